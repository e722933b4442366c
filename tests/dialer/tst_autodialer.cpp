#include "ami/managerthread.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignphonedbwriter.h"
#include "campaigns/timetable.h"
#include "campaigns/timetablecondition.h"
#include "dialer/autodialer.h"
#include "log/log.h"
#include "shell/metatypes.h"

#include "support/ami/recordingtelephony.h"
#include "support/ami/managerthreadnotices.h"
#include "support/ami/storefixture.h"
#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QTest>

#include <functional>
#include <memory>

namespace tst_autodialer {

// The automatic dialer over the real campaign list and database thread, with
// the phone attempts written to the test cluster. Its telephony operations
// go to a RecordingTelephony, which shows each Originate with its arguments;
// the manager thread is not started: its notices are emitted from another
// thread, as the relays do. The Originate's bytes are checked end to end
// (tests/e2e).
//
// Campaigns 11, 12 and 13 are automatic and active, by priority in that
// order; phones 1 to 40 belong to campaign 12 in the database.
namespace {

const QDateTime noon(QDate(2026, 3, 4), QTime(12, 0, 15));
const int first = 11;
const int second = 12;
const int third = 13;

Campaign automaticCampaign(int id, int priority, Campaign::DialingMode mode = Campaign::Auto)
{
    Campaign campaign(id);
    campaign.setPriority(priority);
    campaign.setDialingMode(mode);
    campaign.setEnabled(true);
    Timetable timetable;
    timetable.addCondition(1, TimetableCondition());
    campaign.setTimetable(timetable);
    campaign.setContext(QStringLiteral("from-campaign"));
    campaign.setCallerId(QStringLiteral("Robot <900>"));
    campaign.setTimeout(25);
    campaign.setMaxLaunchSecond(10);
    campaign.setMaxSimultaneousCalls(100);
    campaign.setAutoAttendantFile(QStringLiteral("survey"));
    campaign.setAutoAttendantContext(QStringLiteral("aa-survey"));
    return campaign;
}

QString number(int phoneId)
{
    return QStringLiteral("700%1").arg(phoneId, 3, 10, QLatin1Char('0'));
}

CampaignPhone attempt(int campaignId, int phoneId, const QString& ttsFile = QString())
{
    return CampaignPhone(phoneId, 1, campaignId, number(phoneId), CampaignPhone::UNASSIGNED, QString(), ttsFile);
}

template<typename T>
T onServer(const QString& text)
{
    T channel;
    channel.setServerId(0);
    channel.setChannel(text);
    return channel;
}

} // namespace

class TestAutoDialer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tickTimerFollowsTheConnection();
    void visitsTwoCampaigns_data();
    void visitsTwoCampaigns();
    void launchLimits_data();
    void launchLimits();
    void pingOriginate_data();
    void pingOriginate();
    void refusedOriginateValues_data();
    void refusedOriginateValues();
    void lifeCycle_data();
    void lifeCycle();
    void statusLines_data();
    void statusLines();
    void maximumControl_data();
    void maximumControl();
    void reconnectionFinishesVanishedCalls_data();
    void reconnectionFinishesVanishedCalls();
    void launchedWithoutOutcomeTimesOut_data();
    void launchedWithoutOutcomeTimesOut();
    void failedWithoutHangUpTimesOut_data();
    void failedWithoutHangUpTimesOut();
    void earlierRunLeftovers_data();
    void earlierRunLeftovers();
    void originateRefusedByAsterisk();
    void reconnectionSettlesLostAnswers_data();
    void reconnectionSettlesLostAnswers();

private:
    bool sql(const QString& statements);
    bool settle() { return settleDatabaseThread(*runner); }
    QString log() const
    {
        return QString::fromUtf8(environment.readLogFile(QStringLiteral("mainlog")).mid(logStart));
    }
    QString campaignLog(int campaignId) const;
    QString rowStatus(int phoneId, int sequenceId = 1) const;
    void fromManagerThread(const std::function<void()>& emitSignals);
    void storeCampaign(const Campaign& campaign);
    void buffer(int campaignId, int firstPhone, int count);
    void tick();
    // Originates asked for campaign `campaignId` so far.
    int originates(int campaignId) const;
    void play(const QString& step);
    QString whereHeld(int phoneId) const;
    // "sequence status" of each row of the phone, by sequence.
    QStringList rows(int phoneId) const;
    int count(const QString& table) const;

    TestEnvironment environment;
    qsizetype logStart = 0;
    TestDatabase database;
    std::unique_ptr<DatabaseThreads> threads;
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> list;
    CampaignPhoneDbWriter writer;
    std::unique_ptr<ManagerThread> manager;
    std::unique_ptr<RecordingTelephony> telephony;
    std::unique_ptr<AutoDialer> dialer;
    ChannelInstance call;
    ChannelInstance secondLeg;
};

bool TestAutoDialer::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

QString TestAutoDialer::campaignLog(int campaignId) const
{
    const QStringList files = QDir(environment.logDirectory())
                                  .entryList({QStringLiteral("stats-Campaign%1-*.log").arg(campaignId)});
    return files.isEmpty() ? QString() : QString::fromUtf8(environment.readLogFile(files.constFirst()));
}

QString TestAutoDialer::rowStatus(int phoneId, int sequenceId) const
{
    return selectValue(database,
                       QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1 "
                                      "AND sequenceid=%2")
                           .arg(phoneId)
                           .arg(sequenceId))
        .toString();
}

void TestAutoDialer::initTestCase()
{
    registerMetaTypes();
    KV_REQUIRE_DATABASE(database);
    AppConstants::settings();
    threads = std::make_unique<DatabaseThreads>();
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
}

void TestAutoDialer::cleanupTestCase()
{
    runner.reset();
    threads.reset();
}

void TestAutoDialer::init()
{
    Log::closeLog();
    QDir(environment.logDirectory()).removeRecursively();
    QDir().mkpath(environment.logDirectory());
    logStart = environment.readLogFile(QStringLiteral("mainlog")).size();
    Clock::setFixed(noon);
    QString phones;
    for (int id = 1; id <= 40; ++id) {
        phones += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                                 "phonenumber) VALUES (12, %1, '%2');\n"
                                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                 "sequenceid, status, firstincontact) VALUES (12, %1, 1, 'unassigned', 1)")
                      .arg(id)
                      .arg(number(id));
    }
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_predictivedialer_campaigns, "
                               "merovantis_predictivedialer_phonestatus, merovantis_predictivedialer_phonenumbers, "
                               "merovantis_phone_maximums, merovantis_callback_sequence;\n"
                               "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode, queuesize) VALUES (12, 2, 'Survey', 'auto', 64)") +
                phones));

    list = createQuietCampaignList();
    CampaignPhone::setWriter(&writer);
    CampaignPhoneQueue::setRefillPoster([](int, int) {});
    manager = std::make_unique<ManagerThread>();
    telephony = std::make_unique<RecordingTelephony>();
    StoreFixture store(telephony->asteriskStatus());
    call = store.channel(QStringLiteral("Local/700001@from-campaign-00000001;1"), QStringLiteral("1700000000.11"));
    secondLeg =
        store.channel(QStringLiteral("Local/700001@from-campaign-00000001;2"), QStringLiteral("1700000000.12"));
    dialer = std::make_unique<AutoDialer>(manager.get(), list.get());
    dialer->setTelephony(telephony.get());
    storeCampaign(automaticCampaign(first, 1));
    storeCampaign(automaticCampaign(second, 2));
    storeCampaign(automaticCampaign(third, 3));
}

void TestAutoDialer::cleanup()
{
    dialer.reset();
    QVERIFY(settle());
    telephony.reset();
    manager.reset();
    CampaignPhoneQueue::setRefillPoster(nullptr);
    CampaignPhone::setWriter(nullptr);
    list.reset();
    Clock::reset();
}

void TestAutoDialer::fromManagerThread(const std::function<void()>& emitSignals)
{
    QVERIFY(emitAsManagerThread(dialer.get(), emitSignals));
}

void TestAutoDialer::storeCampaign(const Campaign& campaign)
{
    QWriteLocker locker(&list->listLock);
    list->campaignsById.insert(campaign.campaignId(), campaign);
}

void TestAutoDialer::buffer(int campaignId, int firstPhone, int count)
{
    QWriteLocker locker(&list->listLock);
    CampaignPhoneQueue& queue = list->campaignPhoneQueues[campaignId];
    queue.bind(campaignId, 64);
    for (int id = firstPhone; id < firstPhone + count; ++id)
        queue.enqueue(attempt(campaignId, id));
}

void TestAutoDialer::tick()
{
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "launchCalls"));
}

int TestAutoDialer::originates(int campaignId) const
{
    int count = 0;
    for (const RecordingTelephony::Call& made : telephony->calls()) {
        if (made.operation == QLatin1String("originateCall")
            && made.arguments.value(8).toString() == QStringLiteral("Brenvoctil_%1").arg(campaignId))
            ++count;
    }
    return count;
}

void TestAutoDialer::play(const QString& step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString event = words.at(0);
    const int argument = words.size() > 1 ? words.at(1).toInt() : 0;
    ManagerThread* thread = manager.get();
    const ChannelInstance dialed = call;
    if (event == QLatin1String("originated")) {
        fromManagerThread([=] { emit thread->callOriginated(dialed, 1, 1); });
    } else if (event == QLatin1String("failed")) {
        const Channel failed = onServer<Channel>(QStringLiteral("Local/700001@from-campaign/n"));
        fromManagerThread([=] { emit thread->callOriginateFailed(failed, 1, 1, Channel::FailureReason(argument)); });
    } else if (event == QLatin1String("fax")) {
        fromManagerThread([=] { emit thread->faxDetected(1, dialed); });
    } else if (event == QLatin1String("machine")) {
        fromManagerThread([=] { emit thread->answeringMachineDetected(1, dialed); });
    } else if (event == QLatin1String("autoattended")) {
        fromManagerThread([=] { emit thread->callAutoAttended(1); });
    } else if (event == QLatin1String("hangup")) {
        fromManagerThread([=] { emit thread->hungUp(dialed, Channel::HangupCause(argument)); });
    } else if (event == QLatin1String("leg2hangup")) {
        const ChannelInstance leg = secondLeg;
        fromManagerThread([=] { emit thread->hungUp(leg, Channel::HangupCause(argument)); });
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

QString TestAutoDialer::whereHeld(int phoneId) const
{
    QStringList tables;
    if (dialer->launchedPhones().contains(phoneId))
        tables << QStringLiteral("launched");
    if (dialer->inProcessPhones().contains(phoneId))
        tables << QStringLiteral("inprocess");
    if (dialer->failedPhones().contains(phoneId))
        tables << QStringLiteral("failed");
    return tables.isEmpty() ? QStringLiteral("none") : tables.join(QLatin1Char(','));
}

void TestAutoDialer::tickTimerFollowsTheConnection()
{
    QCOMPARE(dialer->tickInterval(), 2000);
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startTicks"));
    QVERIFY(dialer->isTickRunning());
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopTicks"));
    QVERIFY(!dialer->isTickRunning());
}

void TestAutoDialer::visitsTwoCampaigns_data()
{
    QTest::addColumn<int>("clockSecond");
    QTest::addColumn<bool>("warned");

    QTest::newRow("second 30") << 30 << true;
    QTest::newRow("second 31") << 31 << true;
    QTest::newRow("second 32") << 32 << false;
    QTest::newRow("second 29") << 29 << false;
}

void TestAutoDialer::visitsTwoCampaigns()
{
    QFETCH(int, clockSecond);
    QFETCH(bool, warned);
    Clock::setFixed(QDateTime(noon.date(), QTime(12, 0, clockSecond)));
    // The first campaign by priority has no phones: it is visited all the same.
    buffer(second, 1, 5);
    buffer(third, 101, 5);
    tick();
    QCOMPARE(originates(first), 0);
    QCOMPARE(originates(second), 5);
    QCOMPARE(originates(third), 0);
    Log::closeLog();
    QCOMPARE(log().contains(QStringLiteral("AutoDialer: Warning, the limit of simultaneous campaigns has been "
                                           "exceeded. Maximum: 2.")),
             warned);
    QVERIFY(log().contains(QStringLiteral("AutoDialer: Launch phoneid 1.")));
}

void TestAutoDialer::launchLimits_data()
{
    QTest::addColumn<int>("maxLaunchSecond");
    QTest::addColumn<int>("maxSimultaneous");
    QTest::addColumn<int>("inProcess");
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("launched");
    QTest::addColumn<int>("elsewhere");
    QTest::addColumn<int>("firstLaunches");
    QTest::addColumn<int>("secondLaunches");

    QTest::newRow("launches a second above the tick's cap") << 50 << 100 << 0 << 0 << 0 << 0 << 20 << 0;
    QTest::newRow("tick's cap shared") << 15 << 100 << 0 << 0 << 0 << 0 << 15 << 5;
    QTest::newRow("simultaneous calls taken") << 10 << 5 << 3 << 0 << 2 << 0 << 0 << 10;
    QTest::newRow("answered calls do not count") << 10 << 5 << 0 << 2 << 0 << 0 << 5 << 10;
    QTest::newRow("480 in flight") << 10 << 1000 << 0 << 0 << 0 << 480 << 0 << 0;
    QTest::newRow("478 in flight") << 10 << 1000 << 0 << 0 << 0 << 478 << 2 << 0;
}

void TestAutoDialer::launchLimits()
{
    QFETCH(int, maxLaunchSecond);
    QFETCH(int, maxSimultaneous);
    QFETCH(int, inProcess);
    QFETCH(int, answered);
    QFETCH(int, launched);
    QFETCH(int, elsewhere);
    Campaign busy = automaticCampaign(first, 1);
    busy.setMaxLaunchSecond(maxLaunchSecond);
    busy.setMaxSimultaneousCalls(maxSimultaneous);
    storeCampaign(busy);
    // Calls already in flight, of this campaign and of one outside the tick.
    int phoneId = 1000;
    ManagerThread* thread = manager.get();
    for (int i = 0; i < inProcess + answered + launched; ++i) {
        const int id = ++phoneId;
        QVERIFY(QMetaObject::invokeMethod(dialer.get(), "callPhone", Q_ARG(CampaignPhone, attempt(first, id))));
        if (i >= inProcess + answered)
            continue;
        const ChannelInstance channel =
            onServer<ChannelInstance>(QStringLiteral("Local/%1@from-campaign-0000%1;1").arg(id));
        fromManagerThread([=] {
            emit thread->callOriginated(channel, id, 1);
            if (i < inProcess)
                emit thread->callAutoAttended(id);
        });
    }
    for (int i = 0; i < elsewhere; ++i)
        QVERIFY(QMetaObject::invokeMethod(dialer.get(), "callPhone", Q_ARG(CampaignPhone, attempt(99, 5000 + i))));
    // A status write that finds no row empties its campaign's buffer, as it
    // should, whenever the database thread runs it. The attempts in flight
    // have no rows: their writes land before the buffers are filled. Those
    // the tick launches have rows (campaign 11 shares those of 12).
    QVERIFY(settle());
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                               "phonenumber) SELECT 12, n, '6' || n FROM generate_series(101, 130) AS n;\n"
                               "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                               "status, firstincontact) SELECT 12, n, 1, 'unassigned', 1 "
                               "FROM generate_series(101, 130) AS n")));
    telephony->clear();

    buffer(first, 1, 30);
    buffer(second, 101, 30);
    tick();
    QTEST(originates(first), "firstLaunches");
    QTEST(originates(second), "secondLaunches");
}

void TestAutoDialer::pingOriginate_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<QString>("pingRow");

    QTest::newRow("period 300") << 300 << "unassigned 1 -1 2026-03-04 12:05:15";
    QTest::newRow("period 0") << 0 << QString();
}

void TestAutoDialer::pingOriginate()
{
    QFETCH(int, period);
    Campaign ping = automaticCampaign(second, 2, Campaign::AutoPing);
    ping.setPingPeriod(period);
    storeCampaign(ping);
    {
        QWriteLocker locker(&list->listLock);
        CampaignPhoneQueue& queue = list->campaignPhoneQueues[second];
        queue.bind(second, 64);
        queue.enqueue(attempt(second, 7, QStringLiteral("tts-7.wav")));
    }
    tick();
    QCOMPARE(telephony->callTexts().size(), 1);
    const RecordingTelephony::Call made = telephony->calls().constFirst();
    QCOMPARE(made.operation, QStringLiteral("originateCall"));
    QCOMPARE(made.arguments,
             (QVariantList{number(7), QStringLiteral("from-campaign"), 7, 1, QStringLiteral("Robot <900>"), 25,
                           QStringLiteral("tts-7.wav"), QStringLiteral("aa-survey"),
                           QStringLiteral("Brenvoctil_12")}));
    QVERIFY(settle());
    QCOMPARE(rowStatus(7), QStringLiteral("launched"));
    const QVariant row = selectValue(
        database, QStringLiteral("SELECT status || ' ' || firstincontact || ' ' || nextphonetocall || ' ' || "
                                 "to_char(callbackdate, 'YYYY-MM-DD HH24:MI:SS') FROM "
                                 "merovantis_predictivedialer_phonestatus WHERE phoneid=7 AND sequenceid=2"));
    QTEST(row.toString(), "pingRow");
}

void TestAutoDialer::refusedOriginateValues_data()
{
    QTest::addColumn<QString>("phoneNumber");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("ttsFile");
    QTest::addColumn<QString>("attendantContext");
    QTest::addColumn<bool>("dialled");

    const QString safe = QStringLiteral("aa-survey");
    QTest::newRow("separator in the number") << "700,01" << "from-campaign" << "" << safe << false;
    QTest::newRow("line feed in the context") << "70001" << "from-campaign\nAction: Hangup" << "" << safe << false;
    QTest::newRow("NUL in the context") << "70001" << QStringLiteral("from") + QChar(0) << "" << safe << false;
    QTest::newRow("separator in the file") << "70001" << "from-campaign" << "tts-7.wav,X=1" << safe << false;
    QTest::newRow("carriage return in the attendant context")
        << "70001" << "from-campaign" << "tts-7.wav" << "aa\rsurvey" << false;
    // The file is played to the person called: no folder, no "..".
    QTest::newRow("a folder in the file") << "70001" << "from-campaign" << "../../../../etc/passwd" << safe << false;
    QTest::newRow("another mailbox's message")
        << "70001" << "from-campaign" << "/var/spool/asterisk/voicemail/default/100/INBOX/msg0000" << safe << false;
    QTest::newRow("a plain file name") << "70001" << "from-campaign" << "tts-7.wav" << safe << true;
    // Without a file the attendant context does not reach the Originate.
    QTest::newRow("attendant context without a file") << "70001" << "from-campaign" << "" << "aa,survey" << true;
}

void TestAutoDialer::refusedOriginateValues()
{
    QFETCH(QString, phoneNumber);
    QFETCH(QString, context);
    QFETCH(QString, ttsFile);
    QFETCH(QString, attendantContext);
    QFETCH(bool, dialled);
    Campaign ping = automaticCampaign(second, 2, Campaign::AutoPing);
    ping.setPingPeriod(300);
    ping.setContext(context);
    ping.setAutoAttendantContext(attendantContext);
    storeCampaign(ping);
    {
        QWriteLocker locker(&list->listLock);
        CampaignPhoneQueue& queue = list->campaignPhoneQueues[second];
        queue.bind(second, 64);
        queue.enqueue(CampaignPhone(7, 1, second, phoneNumber, CampaignPhone::UNASSIGNED, QString(), ttsFile));
    }
    tick();
    QCOMPARE(originates(second), dialled ? 1 : 0);
    QCOMPARE(whereHeld(7), dialled ? QStringLiteral("launched") : QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(7), dialled ? QStringLiteral("launched") : QStringLiteral("error"));
    // A refused phone gets no next ping: it would carry the same values.
    QCOMPARE(selectValue(database, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus "
                                                  "WHERE phoneid=7"))
                 .toInt(),
             dialled ? 2 : 1);
    Log::closeLog();
    QCOMPARE(log().contains(QStringLiteral("] ERROR: The phone id 7 was not dialled: its ")), !dialled);
}

void TestAutoDialer::lifeCycle_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("held");

    QTest::newRow("launched") << "" << "launched" << "launched";
    QTest::newRow("answered") << "originated" << "answered" << "launched";
    QTest::newRow("answered, hung up") << "originated,hangup 3" << "complete" << "none";
    QTest::newRow("auto-attended") << "originated,autoattended" << "inprocess" << "inprocess";
    QTest::newRow("auto-attended, hung up") << "originated,autoattended,hangup 3" << "complete" << "none";
    QTest::newRow("auto-attended ignores a fax") << "originated,autoattended,fax" << "inprocess" << "inprocess";
    QTest::newRow("fax, hung up") << "originated,fax,hangup 3" << "fax" << "none";
    QTest::newRow("machine, hung up") << "originated,machine,hangup 3" << "answeringmachine" << "none";
    QTest::newRow("auto-attended needs an answer") << "autoattended" << "launched" << "launched";
    QTest::newRow("ring timeout") << "failed 3" << "unanswered" << "failed";
    QTest::newRow("busy") << "failed 4" << "rejected" << "failed";
    QTest::newRow("congestion, no answer") << "failed 5,hangup 5" << "unanswered" << "none";
    QTest::newRow("congestion, normal clearing") << "failed 5,hangup 3" << "congestion" << "none";
    QTest::newRow("congestion, unallocated") << "failed 5,hangup 1" << "invalid" << "none";
    QTest::newRow("invalid, normal clearing") << "failed 1,hangup 3" << "unanswered" << "none";
    QTest::newRow("unanswered, hung up") << "failed 3,hangup 5" << "unanswered" << "none";
    QTest::newRow("legs gone before the failure") << "leg2hangup 3,failed 5" << "congestion" << "none";
}

void TestAutoDialer::lifeCycle()
{
    QFETCH(QString, steps);
    QFETCH(QString, status);
    QFETCH(QString, held);
    buffer(second, 1, 1);
    tick();
    QCOMPARE(originates(second), 1);
    for (const QString& step : steps.split(QLatin1Char(','), Qt::SkipEmptyParts))
        play(step);
    QCOMPARE(whereHeld(1), held);
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), status);
}

void TestAutoDialer::statusLines_data()
{
    QTest::addColumn<int>("clockSecond");
    QTest::addColumn<bool>("header");

    QTest::newRow("second 0") << 0 << true;
    QTest::newRow("second 1") << 1 << true;
    QTest::newRow("second 30") << 30 << true;
    QTest::newRow("second 31") << 31 << true;
    QTest::newRow("second 2") << 2 << false;
    QTest::newRow("second 59") << 59 << false;
}

void TestAutoDialer::statusLines()
{
    QFETCH(int, clockSecond);
    QFETCH(bool, header);
    Clock::setFixed(QDateTime(noon.date(), QTime(12, 0, clockSecond)));
    Campaign other = automaticCampaign(20, 1);
    other.setDialingMode(Campaign::Predictive);
    storeCampaign(other);
    Campaign survey = automaticCampaign(second, 2);
    survey.setMaxLaunchSecond(3);
    storeCampaign(survey);
    buffer(second, 1, 8);
    tick();
    Log::closeLog();
    // Launched, in process, simultaneous calls, buffered, dequeued, phones
    // due, calls in flight, launches of the tick; each after its stamp.
    QStringList expected{QStringLiteral("3\t0\t100\t5\t3\t0\t3\t3")};
    if (header)
        expected << QStringLiteral("Launch\tInproc\tMaxSim\tInQueue\tDequeue\tPhones\tTotChan\tTotLaSec");
    QStringList written;
    for (const QString& line : campaignLog(second).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        written << line.section(QLatin1Char('\t'), 1);
    QCOMPARE(written, expected);
    QCOMPARE(campaignLog(first).count(QLatin1Char('\n')), header ? 2 : 1);
    QVERIFY(campaignLog(20).isEmpty());
}

QStringList TestAutoDialer::rows(int phoneId) const
{
    QStringList found;
    for (const QVariantList& row :
         selectRows(database, QStringLiteral("SELECT sequenceid, status FROM merovantis_predictivedialer_phonestatus "
                                             "WHERE phoneid=%1 ORDER BY sequenceid")
                                  .arg(phoneId)))
        found << row.value(0).toString() + QLatin1Char(' ') + row.value(1).toString();
    return found;
}

int TestAutoDialer::count(const QString& table) const
{
    return selectValue(database, QStringLiteral("SELECT count(*) FROM ") + table).toInt();
}

void TestAutoDialer::maximumControl_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("period");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("counters");
    QTest::addColumn<bool>("pingNotice");

    // The launch planned the ping: the hang-up adds nothing to it.
    QTest::newRow("ping every 300 s") << int(Campaign::AutoPing) << 300
                                      << QStringList{"1 unanswered", "2 unassigned"} << 0 << true;
    QTest::newRow("ping without period") << int(Campaign::AutoPing) << 0
                                         << QStringList{"1 unanswered", "2 unassigned"} << 1 << false;
    QTest::newRow("automatic") << int(Campaign::Auto) << 0 << QStringList{"1 unanswered", "2 unassigned"} << 1
                               << false;
}

void TestAutoDialer::maximumControl()
{
    QFETCH(int, mode);
    QFETCH(int, period);
    QFETCH(int, counters);
    QFETCH(bool, pingNotice);
    Campaign controlled = automaticCampaign(second, 2, Campaign::DialingMode(mode));
    controlled.setPingPeriod(period);
    controlled.setMaximumControlEnabled(true);
    controlled.setMaximum(QStringLiteral("unanswered"), 3);
    storeCampaign(controlled);
    buffer(second, 1, 1);
    tick();
    play(QStringLiteral("failed 3"));
    play(QStringLiteral("hangup 16"));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QTEST(rows(1), "rows");
    QCOMPARE(count(QStringLiteral("merovantis_phone_maximums")), counters);
    // The retry, and only the retry, is linked to the attempt it follows.
    QCOMPARE(count(QStringLiteral("merovantis_callback_sequence")), counters);
    Log::closeLog();
    QVERIFY(!log().contains(QStringLiteral("ERROR: Unable to reinsert")));
    QCOMPARE(log().contains(QStringLiteral("AutoDialer: Phoneid 1 has its next ping planned; no maximum control.")),
             pingNotice);
}

void TestAutoDialer::reconnectionFinishesVanishedCalls_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("autoAttended");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("held");

    QTest::newRow("answered, channel gone") << false << false << "error" << "none";
    QTest::newRow("auto-attended, channel gone") << false << true << "error" << "none";
    QTest::newRow("answered, channel live") << true << false << "answered" << "launched";
    QTest::newRow("auto-attended, channel live") << true << true << "inprocess" << "inprocess";
}

void TestAutoDialer::reconnectionFinishesVanishedCalls()
{
    QFETCH(bool, live);
    QFETCH(bool, autoAttended);
    QFETCH(QString, held);
    Campaign controlled = automaticCampaign(second, 2);
    controlled.setMaximumControlEnabled(true);
    controlled.setMaximum(QStringLiteral("notattended"), 3);
    storeCampaign(controlled);
    buffer(second, 1, 1);
    tick();
    ManagerThread* thread = manager.get();
    // `call` is in the store; the other one ended while the connection was down.
    const ChannelInstance answered =
        live ? call : onServer<ChannelInstance>(QStringLiteral("Local/700001@from-campaign-00000009;1"));
    fromManagerThread([=] {
        emit thread->callOriginated(answered, 1, 1);
        if (autoAttended)
            emit thread->callAutoAttended(1);
    });
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopTicks"));
    // Kept across the disconnection: the call may outlive it.
    QVERIFY(whereHeld(1) != QLatin1String("none"));
    telephony->clear();
    fromManagerThread([=] { emit thread->connected(); });
    QCOMPARE(whereHeld(1), held);
    // A live call is the dialer's extension's again on the new connection;
    // one not yet at the attendant gets its variables again.
    QList<QStringList> followed;
    if (live)
        followed << QStringList{"followDialerCall", call.id(), "1", "1"};
    if (live && !autoAttended)
        followed << QStringList{"setAutoAttendant", call.id(), "survey", "aa-survey"};
    QCOMPARE(telephony->callTexts(), followed);
    QVERIFY(settle());
    QTEST(rowStatus(1), "status");
    // A vanished call ends as any other: its retry under the maximums.
    QCOMPARE(rows(1).size(), live ? 1 : 2);
    Log::closeLog();
    QCOMPARE(log().contains(QStringLiteral("Removing the channel '%1' corresponding to the phone id '1'.")
                                .arg(answered.channelWithInstanceId())),
             !live);
}

void TestAutoDialer::launchedWithoutOutcomeTimesOut_data()
{
    QTest::addColumn<int>("later");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("status");

    // The campaign's time-out is 25 s; the outcome may come 60 s past it.
    QTest::newRow("at time-out + 60 s") << 85 << false << "launched";
    QTest::newRow("past time-out + 60 s") << 86 << false << "error";
    // Its person may be on the line: never settled while the call is up.
    QTest::newRow("past time-out + 60 s, its call up") << 86 << true << "launched";
}

void TestAutoDialer::launchedWithoutOutcomeTimesOut()
{
    QFETCH(int, later);
    QFETCH(bool, live);
    QFETCH(QString, status);
    if (!live) {
        telephony->asteriskStatus()->removeChannel(call.id());
        telephony->asteriskStatus()->removeChannel(secondLeg.id());
    }
    buffer(second, 1, 1);
    tick();
    Clock::setFixed(noon.addSecs(later));
    tick();
    QCOMPARE(whereHeld(1), status == QLatin1String("error") ? QStringLiteral("none") : QStringLiteral("launched"));
    QVERIFY(settle());
    QTEST(rowStatus(1), "status");
    // Not launched again in that tick: it left the buffer at its launch.
    QCOMPARE(originates(second), 1);
    Log::closeLog();
    QVERIFY2(log().contains(QStringLiteral("ERROR: The phone id 1 got no answer to its origination, set to 'DIALERROR'."))
                 == (status == QLatin1String("error")),
             qPrintable(log()));
}

void TestAutoDialer::failedWithoutHangUpTimesOut_data()
{
    QTest::addColumn<int>("later");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("status");

    // Still waiting at 60 s: the hang-up that then comes applies the cause
    // table. Finished at 61 s with the status of its failure: a hang-up
    // after that changes nothing.
    QTest::newRow("60 s after the failure") << 60 << "failed" << "invalid";
    QTest::newRow("61 s after the failure") << 61 << "none" << "congestion";
}

void TestAutoDialer::failedWithoutHangUpTimesOut()
{
    QFETCH(int, later);
    QFETCH(QString, held);
    buffer(second, 1, 1);
    tick();
    play(QStringLiteral("failed 5"));
    Clock::setFixed(noon.addSecs(later));
    tick();
    QCOMPARE(whereHeld(1), held);
    play(QStringLiteral("hangup 1"));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QTEST(rowStatus(1), "status");
}

void TestAutoDialer::earlierRunLeftovers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("automatic") << int(Campaign::Auto) << QStringList{"1 error", "2 unassigned"};
    QTest::newRow("automatic with ping") << int(Campaign::AutoPing) << QStringList{"1 error", "2 unassigned"};
    QTest::newRow("predictive: not this dialer's") << int(Campaign::Predictive) << QStringList{"1 error"};
}

void TestAutoDialer::earlierRunLeftovers()
{
    QFETCH(int, mode);
    Campaign controlled = automaticCampaign(second, 2, Campaign::DialingMode(mode));
    controlled.setMaximumControlEnabled(true);
    controlled.setMaximum(QStringLiteral("notattended"), 3);
    storeCampaign(controlled);
    // As the start-up settling hands it over: its row already says "error".
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='error' WHERE phoneid=1")));
    const CampaignPhone leftover(1, 1, second, number(1), CampaignPhone::DIALERROR);
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "finishAbandonedAttempt", Q_ARG(CampaignPhone, leftover),
                                      Q_ARG(int, mode)));
    QVERIFY(settle());
    QTEST(rows(1), "rows");
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
}

void TestAutoDialer::originateRefusedByAsterisk()
{
    // One simultaneous call: the refused one holds the only slot until settled.
    Campaign campaign = automaticCampaign(second, 2);
    campaign.setMaxSimultaneousCalls(1);
    campaign.setMaximumControlEnabled(true);
    campaign.setMaximum(QStringLiteral("notattended"), 3);
    storeCampaign(campaign);
    buffer(second, 1, 2);
    tick();
    QCOMPARE(originates(second), 1);
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->callOriginateRefused(1, 1, QStringLiteral("Originate failed")); });
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    tick();
    QCOMPARE(originates(second), 2);
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("error"));
    // Finished as any other end: its retry under the maximums.
    QCOMPARE(rows(1).size(), 2);
    Log::closeLog();
    QVERIFY(log().contains(QStringLiteral("AutoDialer: Asterisk refused the origination of phoneid: 1, reason: "
                                          "'Originate failed'. Set to 'DIALERROR'.")));
}

void TestAutoDialer::reconnectionSettlesLostAnswers_data()
{
    QTest::addColumn<int>("state"); // of the call's first Local leg; -1: none left
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("held");

    QTest::newRow("answered meanwhile") << int(ChannelInstance::StateUp) << "answered" << "launched";
    QTest::newRow("still ringing") << int(ChannelInstance::StateRinging) << "launched" << "launched";
    QTest::newRow("ended unheard") << -1 << "error" << "none";
}

void TestAutoDialer::reconnectionSettlesLostAnswers()
{
    QFETCH(int, state);
    QFETCH(QString, held);
    ChannelInstance leg;
    if (state >= 0) {
        StoreFixture store(telephony->asteriskStatus());
        leg = store.channel(QStringLiteral("Local/700002@from-campaign-00000005;1"), QStringLiteral("1700000000.51"),
                            ChannelInstance::State(state));
    }
    buffer(second, 2, 1);
    tick();
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopTicks"));
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->connected(); });
    QCOMPARE(whereHeld(2), held);
    QVERIFY(settle());
    QTEST(rowStatus(2), "status");
    Log::closeLog();
    QCOMPARE(log().contains(QStringLiteral("ERROR: The phone id 2 lost the answer to its origination with the "
                                           "connection and has no call any more, set to 'DIALERROR'.")),
             state < 0);
    if (state != int(ChannelInstance::StateUp))
        return;
    // Followed again: its hang-up finishes it.
    fromManagerThread([=] { emit thread->hungUp(leg, Channel::HangupNormalClearing); });
    QCOMPARE(whereHeld(2), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(2), QStringLiteral("complete"));
}

} // namespace tst_autodialer

KESTROVANE_TEST_GUILESS_MAIN(tst_autodialer::TestAutoDialer)
#include "tst_autodialer.moc"
