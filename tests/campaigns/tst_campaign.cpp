#include "campaigns/campaign.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "log/log.h"
#include "model/campaignphone.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace tst_campaign {

using Delays = QHash<QString, int>;

namespace {

const QDateTime launched(QDate(2026, 3, 4), QTime(10, 0, 0));

// A finished attempt of campaign 5: launched at 10:00:00, assigned
// `launchSeconds` later (none when negative) and hung up `talkSeconds` after
// the assignation.
CampaignPhone finishedPhone(int phoneId, CampaignPhone::Status status, const QString& agent,
                            double launchSeconds = 3, double talkSeconds = 60)
{
    CampaignPhone phone(phoneId, 1, 5, QStringLiteral("600100200"));
    phone.setStatus(status);
    phone.setAssignedAgent(agent);
    phone.setLaunchDateTime(launched);
    if (launchSeconds >= 0) {
        const QDateTime assigned = launched.addMSecs(qint64(launchSeconds * 1000));
        phone.setAssignationDateTime(assigned);
        phone.setHangupDateTime(assigned.addMSecs(qint64(talkSeconds * 1000)));
    } else {
        phone.setHangupDateTime(launched.addSecs(30));
    }
    return phone;
}

// Adds outcome cases through finished attempts without an assignation.
void addCases(Campaign& campaign, int trues, int falses)
{
    for (int i = 0; i < trues; ++i)
        campaign.updateStatsWithPhone(finishedPhone(1000 + i, CampaignPhone::COMPLETE, QString(), -1));
    for (int i = 0; i < falses; ++i)
        campaign.updateStatsWithPhone(finishedPhone(2000 + i, CampaignPhone::UNANSWERED, QString(), -1));
}

TimetableCondition allDay()
{
    return TimetableCondition();
}

} // namespace

class TestCampaign : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void defaults();
    void copiesAreIndependent();
    void dialingModeText_data();
    void dialingModeText();
    void maxAutoAttendRateIsClamped_data();
    void maxAutoAttendRateIsClamped();
    void retryDelays_data();
    void retryDelays();
    void activeNow_data();
    void activeNow();
    void assignationRatio_data();
    void assignationRatio();
    void attendedAfterLaunchNeedsSixteenCases();
    void agentAvailableAfterLaunchWithRateOne();
    void statsWithPhone_data();
    void statsWithPhone();
    void assignedAgentsTakeTheSettings();
    void agentTableFile_data();
    void agentTableFile();

private:
    QByteArray mainLog() const;

    TestEnvironment environment;
};

void TestCampaign::cleanup()
{
    Clock::reset();
    QSettings* settings = AppConstants::settings();
    settings->remove(QStringLiteral("General/MaxPhonesForStats"));
    settings->remove(QStringLiteral("General/MinTablePhones"));
    settings->remove(QStringLiteral("Paths/TablePath"));
}

QByteArray TestCampaign::mainLog() const
{
    return environment.readLogFile(QStringLiteral("mainlog"));
}

void TestCampaign::defaults()
{
    const Campaign campaign;
    QVERIFY(!campaign.isValid());
    QCOMPARE(campaign.campaignId(), -1);
    QCOMPARE(campaign.dialingMode(), Campaign::Predictive);
    QCOMPARE(campaign.timeout(), 30);
    QCOMPARE(campaign.queueSize(), 64);
    QCOMPARE(campaign.maxAutoAttendRate(), 0.13);
    QCOMPARE(campaign.maxIdleSeconds(), 2);
    QCOMPARE(campaign.agentPickupTimeout(), 5);
    QCOMPARE(campaign.maxSimultaneousCalls(), 5);
    QCOMPARE(campaign.maxLaunchSecond(), 5);
    QCOMPARE(campaign.maximumWhenContacted(), true);
    QCOMPARE(campaign.isEnabled(), false);
    QCOMPARE(campaign.priority(), 0);
    QCOMPARE(campaign.campaignCallBack(), 0);
    QCOMPARE(campaign.maxAgentCallBack(), 0);
    QCOMPARE(int(campaign.maximumControl()), 0);
    QVERIFY(campaign.periodBegin().isNull());
    QVERIFY(campaign.currentTimeSlot().isNull());
    QVERIFY(campaign.timetable().conditions().isEmpty());
    QCOMPARE(campaign.launchStats().lambda(), 0.85);
    QCOMPARE(campaign.launchStats().xOffset(), 0.2);
    QCOMPARE(campaign.launchStats().maximumValueCount(), 128);
    QCOMPARE(campaign.launchStats().minimumValueCount(), 32);
    QCOMPARE(campaign.assignationRatioCalculator().maxCases(), 256);
    QCOMPARE(campaign.assignationRatioCalculator().successRatio(), 1.0);
    QCOMPARE(campaign.averageLaunchTime(), 0.0);
    QVERIFY(Campaign(1).isValid());
    QVERIFY(!Campaign(0).isValid());
}

void TestCampaign::copiesAreIndependent()
{
    Campaign original(5);
    original.setQueue(QStringLiteral("sales"));
    Campaign copy = original;
    copy.setQueue(QStringLiteral("support"));
    copy.updateStatsWithPhone(finishedPhone(7, CampaignPhone::COMPLETE, QStringLiteral("ana")));
    copy.setMaximum(QStringLiteral("unanswered"), 3);
    QCOMPARE(original.queue(), QStringLiteral("sales"));
    QCOMPARE(original.assignationRatioCalculator().caseCount(), 0);
    QVERIFY(original.agentStats().isEmpty());
    QVERIFY(original.launchStats().values().isEmpty());
    QCOMPARE(original.maximum(QStringLiteral("unanswered")), 0);
    QCOMPARE(copy.assignationRatioCalculator().caseCount(), 1);
    QCOMPARE(copy.agentStats().value(QStringLiteral("ana")).values(), QList<double>{60});
    QCOMPARE(copy.launchStats().values(), QList<double>{3});
    QCOMPARE(copy.maximum(QStringLiteral("unanswered")), 3);
}

void TestCampaign::dialingModeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");
    QTest::newRow("predictive") << QStringLiteral("predictive") << 4;
    QTest::newRow("auto") << QStringLiteral("auto") << 8;
    QTest::newRow("auto-ping") << QStringLiteral("auto-ping") << 16;
    QTest::newRow("progressive-auto") << QStringLiteral("progressive-auto") << 1;
    QTest::newRow("progressive-manual") << QStringLiteral("progressive-manual") << 2;
    QTest::newRow("letter case differs") << QStringLiteral("Predictive") << 0;
    QTest::newRow("inbound queue") << QStringLiteral("incoming") << 0;
    QTest::newRow("blank around") << QStringLiteral(" auto") << 0;
    QTest::newRow("empty") << QString() << 0;
}

void TestCampaign::dialingModeText()
{
    QFETCH(QString, text);
    QFETCH(int, mode);
    Campaign campaign(5);
    campaign.setDialingMode(text);
    QCOMPARE(int(campaign.dialingMode()), mode);
}

void TestCampaign::maxAutoAttendRateIsClamped_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("stored");
    QTest::newRow("negative") << -0.5 << 0.0;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("inside") << 0.4 << 0.4;
    QTest::newRow("one") << 1.0 << 1.0;
    QTest::newRow("above one") << 3.0 << 1.0;
}

void TestCampaign::maxAutoAttendRateIsClamped()
{
    QFETCH(double, rate);
    QFETCH(double, stored);
    Campaign campaign(5);
    campaign.setMaxAutoAttendRate(rate);
    QCOMPARE(campaign.maxAutoAttendRate(), stored);
}

void TestCampaign::retryDelays_data()
{
    QTest::addColumn<Delays>("notContacted");
    QTest::addColumn<Delays>("contacted");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("delayContacted");
    const Delays zeroAndDefault{{QStringLiteral("unanswered"), 0}, {QStringLiteral("default"), 600}};
    QTest::newRow("0 falls back to default") << zeroAndDefault << Delays() << QStringLiteral("unanswered") << 600 << 0;
    QTest::newRow("missing falls back to default") << zeroAndDefault << Delays() << QStringLiteral("busy") << 600 << 0;
    const Delays zeroOnly{{QStringLiteral("unanswered"), 0}};
    QTest::newRow("0 without default") << zeroOnly << Delays() << QStringLiteral("unanswered") << 0 << 0;
    QTest::newRow("missing without default") << zeroOnly << Delays() << QStringLiteral("busy") << 0 << 0;
    QTest::newRow("contacted table alone") << Delays() << Delays{{QStringLiteral("unanswered"), 120}}
                                           << QStringLiteral("unanswered") << 0 << 120;
    QTest::newRow("each its own") << Delays{{QStringLiteral("unanswered"), 300}, {QStringLiteral("default"), 600}}
                                  << Delays{{QStringLiteral("default"), 60}} << QStringLiteral("unanswered") << 300
                                  << 60;
}

void TestCampaign::retryDelays()
{
    QFETCH(Delays, notContacted);
    QFETCH(Delays, contacted);
    QFETCH(QString, result);
    QFETCH(int, delay);
    QFETCH(int, delayContacted);
    Campaign campaign(5);
    campaign.setMaximumDelays(notContacted);
    campaign.setMaximumDelaysContacted(contacted);
    QCOMPARE(campaign.maximumDelay(result), delay);
    QCOMPARE(campaign.maximumDelayContacted(result), delayContacted);
    QCOMPARE(campaign.maximum(result), 0);
}

void TestCampaign::activeNow_data()
{
    // Now is Wednesday 2026-03-04 at 10:00:00.000.
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<bool>("withTimetable"); // an all-day condition
    QTest::addColumn<bool>("active");
    const QDate today(2026, 3, 4);
    QTest::newRow("no timetable") << QDate() << QDate() << false << false;
    QTest::newRow("open period") << QDate() << QDate() << true << true;
    QTest::newRow("ended yesterday") << QDate() << today.addDays(-1) << true << false;
    QTest::newRow("ends today") << QDate() << today << true << true;
    QTest::newRow("begins today") << today << QDate() << true << true;
    QTest::newRow("begins tomorrow") << today.addDays(1) << QDate() << true << false;
    QTest::newRow("inside, without timetable") << today.addDays(-1) << today.addDays(1) << false << false;
}

void TestCampaign::activeNow()
{
    QFETCH(QDate, begin);
    QFETCH(QDate, end);
    QFETCH(bool, withTimetable);
    QFETCH(bool, active);
    Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(10, 0)));
    Campaign campaign(5);
    campaign.setPeriodBegin(begin);
    campaign.setPeriodEnd(end);
    if (withTimetable) {
        Timetable timetable;
        timetable.addCondition(1, allDay());
        campaign.setTimetable(timetable);
    }
    QCOMPARE(campaign.isActiveNow(), active);
}

void TestCampaign::assignationRatio_data()
{
    QTest::addColumn<int>("agents");
    QTest::addColumn<int>("trues");
    QTest::addColumn<int>("falses");
    QTest::addColumn<double>("ratio");
    QTest::newRow("3 agents, 11 false cases") << 3 << 0 << 11 << 1.0;
    QTest::newRow("3 agents, 12 false cases") << 3 << 0 << 12 << 0.05;
    QTest::newRow("3 agents, 6 of 12") << 3 << 6 << 6 << 0.5;
    QTest::newRow("3 agents, 1 of 20") << 3 << 1 << 19 << 0.05;
    QTest::newRow("no agent, no case") << 0 << 0 << 0 << 1.0;
    QTest::newRow("no agent, one false case") << 0 << 0 << 1 << 0.05;
    QTest::newRow("80 agents, the window decides") << 80 << 0 << 256 << 0.05;
}

void TestCampaign::assignationRatio()
{
    QFETCH(int, agents);
    QFETCH(int, trues);
    QFETCH(int, falses);
    QFETCH(double, ratio);
    Campaign campaign(5);
    QStringList names;
    for (int i = 0; i < agents; ++i)
        names << QStringLiteral("agent%1").arg(i);
    campaign.setAssignedAgents(names);
    addCases(campaign, trues, falses);
    QCOMPARE(campaign.assignationRatio(), ratio);
}

void TestCampaign::attendedAfterLaunchNeedsSixteenCases()
{
    Campaign campaign(5);
    for (int i = 0; i < 15; ++i)
        campaign.updateStatsWithPhone(finishedPhone(i, CampaignPhone::COMPLETE, QStringLiteral("ana"), 2 + i % 3));
    QCOMPARE(campaign.probabilityCallAttendedAfterLaunch(5), 0.0);
    QCOMPARE(campaign.probabilityCallAttendedAfterLaunch(1e6), 0.0);
    campaign.updateStatsWithPhone(finishedPhone(15, CampaignPhone::UNANSWERED, QString(), -1));
    // 16 cases, 15 of them successful; the launch window (mean 3) is still
    // exponential: the delay is -3 ln(1 - 0.13) / 0.85, rounded to 0.
    const CumuledProbabilityTable launch = campaign.launchStats();
    QCOMPARE(launch.findValueWithProbability(0.13), 0);
    QCOMPARE(campaign.probabilityCallAttendedAfterLaunch(5),
             15.0 / 16 * (1 - std::exp(-0.85 * (5 / launch.average() - 0.2))));
}

void TestCampaign::agentAvailableAfterLaunchWithRateOne()
{
    Campaign campaign(5);
    campaign.setMaxAutoAttendRate(1.0);
    // Eight assigned attempts: launch times up to 12.2 s, talk times of 10 s.
    const QList<double> launchTimes{3, 4, 12.2, 5, 6, 7, 8, 9};
    for (qsizetype i = 0; i < launchTimes.size(); ++i)
        campaign.updateStatsWithPhone(
            finishedPhone(int(i), CampaignPhone::COMPLETE, QStringLiteral("ana"), launchTimes.at(i), 10));
    // The launch delay for a rate of 1 is the largest launch time rounded up
    // (13 s); the agent's exponential table of mean 10 is then read at
    // 0 + 13 - 2 idle seconds.
    const double probability = campaign.probabilityAgentAvailableAfterLaunch(QStringLiteral("ana"), 0);
    QVERIFY(std::isfinite(probability));
    QCOMPARE(probability, 1 - std::exp(-1.1));
    QCOMPARE(campaign.probabilityAgentAvailableAfterLaunch(QStringLiteral("nobody"), 0), 0.0);
    campaign.setMaxAutoAttendRate(0);
    QCOMPARE(campaign.probabilityAgentAvailableAfterLaunch(QStringLiteral("ana"), 0), 0.0);
}

void TestCampaign::statsWithPhone_data()
{
    QTest::addColumn<int>("priorTrues");
    QTest::addColumn<CampaignPhone::Status>("status");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<bool>("assigned"); // with launch, assignation and hang-up times
    QTest::addColumn<bool>("durationsAdded");
    QTest::addColumn<int>("cases");
    QTest::addColumn<QString>("line"); // %1 the phone id
    const QString ana = QStringLiteral("ana");
    QTest::newRow("COMPLETE") << 0 << CampaignPhone::COMPLETE << ana << true << true << 1
                              << QStringLiteral("Phone id '%1' statistics added. Sucess: true. Assignation ratio: "
                                                "100.00 (1 cases)");
    QTest::newRow("AUTOATTENDED") << 0 << CampaignPhone::AUTOATTENDED << QString() << false << false << 1
                                  << QStringLiteral("Phone id '%1' statistics added. Sucess: true. Assignation "
                                                    "ratio: 100.00 (1 cases)");
    QTest::newRow("CONGESTION") << 2 << CampaignPhone::CONGESTION << ana << true << true << 2
                                << QStringLiteral("Phone id '%1' statistics added. Sucess: ignored. Assignation "
                                                  "ratio: 100.00 (2 cases)");
    QTest::newRow("REJECTED") << 2 << CampaignPhone::REJECTED << ana << true << true << 3
                              << QStringLiteral("Phone id '%1' statistics added. Sucess: false. Assignation ratio: "
                                                "66.67 (3 cases)");
    QTest::newRow("assigned agent, no assignation") << 0 << CampaignPhone::COMPLETE << ana << false << false << 1
                                                    << QStringLiteral("Phone id '%1' statistics added. Sucess: true. "
                                                                      "Assignation ratio: 100.00 (1 cases)");
    QTest::newRow("assignation without agent") << 0 << CampaignPhone::UNANSWERED << QString() << true << false << 1
                                               << QStringLiteral("Phone id '%1' statistics added. Sucess: false. "
                                                                 "Assignation ratio: 0.00 (1 cases)");
}

void TestCampaign::statsWithPhone()
{
    QFETCH(int, priorTrues);
    QFETCH(CampaignPhone::Status, status);
    QFETCH(QString, agent);
    QFETCH(bool, assigned);
    QFETCH(bool, durationsAdded);
    QFETCH(int, cases);
    QFETCH(QString, line);
    static int phoneId = 500;
    ++phoneId;
    Campaign campaign(5);
    addCases(campaign, priorTrues, 0);
    campaign.updateStatsWithPhone(finishedPhone(phoneId, status, agent, assigned ? 4.5 : -1, 61.25));
    QCOMPARE(campaign.assignationRatioCalculator().caseCount(), cases);
    QCOMPARE(campaign.launchStats().values(), durationsAdded ? QList<double>{4.5} : QList<double>());
    QCOMPARE(campaign.agentStats().value(agent).values(), durationsAdded ? QList<double>{61.25} : QList<double>());
    QCOMPARE(campaign.agentStats().contains(agent), durationsAdded);
    const QByteArray expected = "] " + line.arg(phoneId).toUtf8() + '\n';
    QTRY_VERIFY_WITH_TIMEOUT(mainLog().contains(expected), 20000);
}

void TestCampaign::assignedAgentsTakeTheSettings()
{
    QSettings* settings = AppConstants::settings();
    Campaign campaign(5);
    for (int i = 0; i < 12; ++i)
        campaign.updateStatsWithPhone(finishedPhone(i, CampaignPhone::COMPLETE, QStringLiteral("ana"), 3, 10 + i));

    // Unset: the defaults 128 and 32.
    campaign.setAssignedAgents({QStringLiteral("bob")});
    QCOMPARE(campaign.agentStats().value(QStringLiteral("bob")).maximumValueCount(), 128);
    QCOMPARE(campaign.agentStats().value(QStringLiteral("bob")).minimumValueCount(), 32);

    settings->setValue(QStringLiteral("General/MaxPhonesForStats"), 10);
    settings->setValue(QStringLiteral("General/MinTablePhones"), 4);
    campaign.setAssignedAgents({QStringLiteral("ana"), QStringLiteral("bob")});
    QCOMPARE(campaign.assignedAgents(), (QStringList{QStringLiteral("ana"), QStringLiteral("bob")}));
    const CumuledProbabilityTable ana = campaign.agentStats().value(QStringLiteral("ana"));
    QCOMPARE(ana.lambda(), 1.2);
    QCOMPARE(ana.maximumValueCount(), 10);
    QCOMPARE(ana.minimumValueCount(), 4);
    // The window of 12 was trimmed to room for one more value.
    QCOMPARE(ana.values().size(), 9);
    QCOMPARE(ana.values().first(), 13.0);
    QCOMPARE(campaign.agentStats().value(QStringLiteral("bob")).maximumValueCount(), 10);

    // Read at every call; a value that is not a number leaves the table's own.
    settings->setValue(QStringLiteral("General/MaxPhonesForStats"), 5);
    settings->setValue(QStringLiteral("General/MinTablePhones"), QStringLiteral("many"));
    campaign.setAssignedAgents({QStringLiteral("bob")});
    QCOMPARE(campaign.assignedAgents(), QStringList{QStringLiteral("bob")});
    QCOMPARE(campaign.agentStats().value(QStringLiteral("bob")).maximumValueCount(), 5);
    QCOMPARE(campaign.agentStats().value(QStringLiteral("bob")).minimumValueCount(), 4);
    // Ana is no longer assigned: her table stays as it was.
    const CumuledProbabilityTable kept = campaign.agentStats().value(QStringLiteral("ana"));
    QCOMPARE(kept.maximumValueCount(), 10);
    QCOMPARE(kept.values(), ana.values());
}

void TestCampaign::agentTableFile_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("ordinary") << QStringLiteral("ana") << QStringLiteral("campaign-5-ana.csv");
    QTest::newRow("ordinary characters stay") << QStringLiteral("maría.lópez_2@acme-sales")
                                              << QStringLiteral("campaign-5-maría.lópez_2@acme-sales.csv");
    QTest::newRow("climbing out") << QStringLiteral("../../etc/x") << QStringLiteral("campaign-5-_._.._etc_x.csv");
    QTest::newRow("quote and blank") << QStringLiteral("o'neil smith") << QStringLiteral("campaign-5-o_neil_smith.csv");
    QTest::newRow("control character") << QStringLiteral("a\nb") << QStringLiteral("campaign-5-a_b.csv");
}

void TestCampaign::agentTableFile()
{
    QFETCH(QString, agent);
    QFETCH(QString, fileName);
    QTemporaryDir root;
    const QString tables = QDir(root.path()).filePath(QStringLiteral("tables/campaigns"));
    QVERIFY(QDir().mkpath(tables));
    AppConstants::settings()->setValue(QStringLiteral("Paths/TablePath"), tables);
    Campaign campaign(5);
    for (int i = 0; i < 32; ++i)
        campaign.updateStatsWithPhone(finishedPhone(i, CampaignPhone::COMPLETE, agent, 3, 3));
    campaign.dumpAgentStatistics(agent);
    campaign.dumpAgentStatistics(QStringLiteral("nobody"));

    QCOMPARE(QDir(tables).entryList(QDir::Files), QStringList{fileName});
    QFile file(QDir(tables).filePath(fileName));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("0\t0\n1\t0.333333\n2\t0.666667\n3\t1\n"));
    // Nothing landed anywhere else below the root.
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("tables")});
    QCOMPARE(QDir(root.path() + QStringLiteral("/tables")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("campaigns")});
}

} // namespace tst_campaign

KESTROVANE_TEST_GUILESS_MAIN(tst_campaign::TestCampaign)
#include "tst_campaign.moc"
