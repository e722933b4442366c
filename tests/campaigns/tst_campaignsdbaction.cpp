#include "campaigns/campaignsdbaction.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "db/dbthread.h"
#include "users/userlist.h"

#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

#include <memory>

namespace tst_campaignsdbaction {

// The campaign reload against rows of the daemon's own schema and of the
// suite's side tables.
namespace {

QList<int> phoneIds(const CampaignPhoneQueue& buffer)
{
    QList<int> ids;
    for (const CampaignPhone& phone : buffer.queue())
        ids << phone.phoneId();
    return ids;
}

// An unassigned attempt of the campaign, due, with its number.
QString duePhone(int campaignId, int phoneId)
{
    return QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber) "
                          "VALUES (%1, %2, '600%2');\n"
                          "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid) "
                          "VALUES (%1, %2, 1);\n")
        .arg(campaignId)
        .arg(phoneId);
}

} // namespace

class TestCampaignsDbAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void coreSchemaHasTheLoadedColumns();
    void loadedValues_data();
    void loadedValues();
    void columnsReachTheCampaign();
    void modeChangeDropsTheBuffer();
    void disabledAndDeletedCampaignsLeave();
    void noEnabledCampaign();
    void failingCountLeavesTheReloadHalfDone();
    void reloadsMoveTheNightAndOverflowNumbers();
    void sideTables();
    void timeSlotFollowsTheClock();
    void statisticsSurviveAReload();

private:
    bool sql(const QString& statements);
    QByteArray logSince(qsizetype from) const;
    qsizetype logSize() const;

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> list;
};

bool TestCampaignsDbAction::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

qsizetype TestCampaignsDbAction::logSize() const
{
    return environment.readLogFile(QStringLiteral("mainlog")).size();
}

QByteArray TestCampaignsDbAction::logSince(qsizetype from) const
{
    return environment.readLogFile(QStringLiteral("mainlog")).mid(from);
}

void TestCampaignsDbAction::initTestCase()
{
    KV_REQUIRE_DATABASE(database);
    // Made in the main thread, as at start-up, before the database thread reads it.
    AppConstants::settings();
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
    // Older databases allow calling slots without a day.
    QVERIFY(sql(QStringLiteral(
        "ALTER TABLE merovantis_predictivedialer_timetables_slots ALTER COLUMN day DROP NOT NULL")));
}

void TestCampaignsDbAction::init()
{
    QVERIFY(sql(QStringLiteral(
        "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_predictivedialer_members, "
        "merovantis_predictivedialer_phonestatus, merovantis_predictivedialer_phonenumbers, "
        "merovantis_predictivedialer_timetables_slots, mv_maximum_delay_times, merovantis_campaign_maximums, "
        "merovantis_time_slots, merovantis_campaign_time_slots, mv_programed_notices, "
        "merovantis_predictivedialer_argumentarios RESTART IDENTITY")));
    list = createQuietCampaignList();
}

void TestCampaignsDbAction::cleanup()
{
    QVERIFY(settleDatabaseThread(*runner));
    list.reset();
    Clock::reset();
}

void TestCampaignsDbAction::cleanupTestCase()
{
    runner.reset();
}

void TestCampaignsDbAction::coreSchemaHasTheLoadedColumns()
{
    // The columns the reload and the refill read and write, as the daemon creates them.
    const QList<std::pair<QString, QStringList>> tables = {
        {QStringLiteral("merovantis_predictivedialer_campaigns"),
         QStringLiteral("campaignid priority periodbegin periodend enabled maxidleseconds context timeout callerid "
                        "autoattendantfile autoattendantcontext agentpickuptimeout maxautoattendrate dialingmode "
                        "queue queuesize maximumcontrol maxsimultaneouscalls workflow maxlaunchsecond contactbased "
                        "maximumwhencontacted overflownumber nightcallnumber globalmaximum leadcampaign maximumtype "
                        "autopingperiod maxagentcallback campaigncallback")
             .split(QLatin1Char(' '))},
        {QStringLiteral("merovantis_predictivedialer_phonestatus"),
         QStringLiteral("campaignid phoneid sequenceid status assignedto callbackdate launchdate firstincontact "
                        "nextphonetocall maximumcontrol callid")
             .split(QLatin1Char(' '))},
        {QStringLiteral("merovantis_predictivedialer_phonenumbers"),
         QStringLiteral("phoneid campaignid phonenumber tts_file contactid enabled").split(QLatin1Char(' '))},
        {QStringLiteral("merovantis_predictivedialer_members"), {QStringLiteral("campaignid"), QStringLiteral("username")}},
        {QStringLiteral("merovantis_predictivedialer_timetables_slots"),
         QStringLiteral("campaignid timetableid day fromtime totime").split(QLatin1Char(' '))},
        {QStringLiteral("merovantis_callback_sequence"),
         QStringLiteral("sourcephoneid sourcesequenceid destinationphoneid destinationsequenceid")
             .split(QLatin1Char(' '))},
    };
    for (const auto& [table, columns] : tables) {
        for (const QString& column : columns) {
            const QVariant found = selectValue(
                database, QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_name = '%1' "
                                         "AND column_name = '%2'")
                              .arg(table, column));
            QVERIFY2(found.toInt() == 1, qPrintable(table + QLatin1Char('.') + column));
        }
    }
    // The counts and refills of large campaigns go through this index.
    QCOMPARE(selectValue(database, QStringLiteral("SELECT indexdef FROM pg_indexes WHERE indexname = "
                                                  "'merovantis_predictivedialer_phonestatus_campaign'"))
                 .toString(),
             QStringLiteral("CREATE INDEX merovantis_predictivedialer_phonestatus_campaign ON "
                            "public.merovantis_predictivedialer_phonestatus USING btree (campaignid, status, "
                            "callbackdate)"));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT column_default FROM information_schema.columns WHERE "
                                                  "table_name = 'merovantis_predictivedialer_phonestatus' AND "
                                                  "column_name = 'firstincontact'"))
                 .toString(),
             QStringLiteral("1"));
}

void TestCampaignsDbAction::loadedValues_data()
{
    QTest::addColumn<QString>("rows"); // campaign 5 and what else it needs
    QTest::addColumn<int>("queueSize");
    QTest::addColumn<double>("maxAutoAttendRate");
    QTest::addColumn<double>("autoAttendedRate");
    QTest::addColumn<int>("availablePhones");
    QTest::addColumn<bool>("workFlowAgent");
    const QString campaign = QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, maxidleseconds, "
        "queuesize, maxautoattendrate, maximumcontrol, workflow) VALUES (5, 1, 'Sales', '%1', 30, %2, %3, %4, 7);\n");
    // A quarter of today's served attempts went to the automatic attendant.
    const QString served = QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, launchdate) "
        "VALUES (5, 100, 1, 'autoattended', now()), (5, 101, 1, 'complete', now()), "
        "(5, 102, 1, 'complete', now()), (5, 103, 1, 'inprocess', now());\n");
    QTest::newRow("NULL size and rate") << campaign.arg(QStringLiteral("predictive"), QStringLiteral("NULL"),
                                                        QStringLiteral("NULL"), QStringLiteral("false"))
                                        << 64 << 0.13 << 0.0 << 0 << false;
    QTest::newRow("rate within the limit")
        << campaign.arg(QStringLiteral("predictive"), QStringLiteral("10"), QStringLiteral("0.5"),
                        QStringLiteral("false")) + served
        << 10 << 0.5 << 0.25 << 0 << false;
    QTest::newRow("rate above the limit")
        << campaign.arg(QStringLiteral("predictive"), QStringLiteral("10"), QStringLiteral("0.125"),
                        QStringLiteral("false")) + served
        << 10 << 0.0 << 0.25 << 0 << false;
    QTest::newRow("automatic campaign keeps the default rate")
        << campaign.arg(QStringLiteral("auto"), QStringLiteral("10"), QStringLiteral("0.5"), QStringLiteral("false"))
               + served
        << 10 << 0.13 << 0.0 << 0 << false;
    QTest::newRow("phones due")
        << campaign.arg(QStringLiteral("predictive"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                        QStringLiteral("false"))
               + duePhone(5, 1) + duePhone(5, 2) + duePhone(5, 3)
               + QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET callbackdate = now() + "
                                "interval '1 hour' WHERE phoneid = 3;\n")
        << 64 << 0.13 << 0.0 << 2 << false;
    QTest::newRow("argumentary for the agent")
        << campaign.arg(QStringLiteral("predictive"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                        QStringLiteral("true"))
               + QStringLiteral("INSERT INTO merovantis_predictivedialer_argumentarios VALUES (7, 'both');\n")
        << 64 << 0.13 << 0.0 << 0 << true;
    QTest::newRow("argumentary not for the agent")
        << campaign.arg(QStringLiteral("predictive"), QStringLiteral("NULL"), QStringLiteral("NULL"),
                        QStringLiteral("true"))
               + QStringLiteral("INSERT INTO merovantis_predictivedialer_argumentarios VALUES (7, 'none');\n")
        << 64 << 0.13 << 0.0 << 0 << false;
}

void TestCampaignsDbAction::loadedValues()
{
    QFETCH(QString, rows);
    QFETCH(int, queueSize);
    QFETCH(double, maxAutoAttendRate);
    QFETCH(double, autoAttendedRate);
    QFETCH(int, availablePhones);
    QFETCH(bool, workFlowAgent);
    QVERIFY(sql(rows));
    QVERIFY(reloadCampaigns(*runner));
    const Campaign campaign = list->campaign(5);
    QVERIFY(campaign.isValid());
    QCOMPARE(campaign.queueSize(), queueSize);
    QCOMPARE(campaign.maxAutoAttendRate(), maxAutoAttendRate);
    QCOMPARE(campaign.autoAttendedRate(), autoAttendedRate);
    QCOMPARE(campaign.autoAttendedAverage(), autoAttendedRate);
    QCOMPARE(campaign.availablePhones(), availablePhones);
    QCOMPARE(campaign.workFlowAgent(), workFlowAgent);
    QCOMPARE(campaign.maxIdleSeconds(), 4);
    // The reload asked for phones for the empty buffer.
    QCOMPARE(list->campaignPhoneQueue(5).size(), availablePhones);
    QCOMPARE(list->campaignPhoneQueue(5).maxCapacity(), queueSize);
}

void TestCampaignsDbAction::columnsReachTheCampaign()
{
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, periodbegin, periodend, "
        "enabled, context, timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, "
        "dialingmode, queue, maximumcontrol, maxsimultaneouscalls, workflow, maxlaunchsecond, contactbased, "
        "maximumwhencontacted, overflownumber, nightcallnumber, globalmaximum, leadcampaign, maximumtype, "
        "autopingperiod, maxagentcallback, campaigncallback) VALUES (8, 3, 'Ping', '2026-03-01', '2026-03-31', "
        "true, 'outbound', 25, '\"Sales\" <900>', 'welcome.wav', 'attendant', 9, 'auto-ping', 'sales', false, 7, 0, "
        "2, 1, true, '700', '800', true, true, 2, 600, 4, 3)")));
    QVERIFY(reloadCampaigns(*runner));
    const Campaign c = list->campaign(8);
    QCOMPARE(c.campaignId(), 8);
    QCOMPARE(c.priority(), 3);
    QCOMPARE(c.periodBegin(), QDate(2026, 3, 1));
    QCOMPARE(c.periodEnd(), QDate(2026, 3, 31));
    QVERIFY(c.isEnabled());
    QCOMPARE(c.context(), QStringLiteral("outbound"));
    QCOMPARE(c.timeout(), 25);
    QCOMPARE(c.callerId(), QStringLiteral("\"Sales\" <900>"));
    QCOMPARE(c.autoAttendantFile(), QStringLiteral("welcome.wav"));
    QCOMPARE(c.autoAttendantContext(), QStringLiteral("attendant"));
    QCOMPARE(c.agentPickupTimeout(), 9);
    QCOMPARE(c.dialingMode(), Campaign::AutoPing);
    QCOMPARE(c.queue(), QStringLiteral("sales"));
    QVERIFY(!c.isMaximumControlEnabled());
    QCOMPARE(c.maxSimultaneousCalls(), 7);
    QCOMPARE(c.maxLaunchSecond(), 2);
    QCOMPARE(c.contactBased(), 1);
    QVERIFY(c.maximumWhenContacted());
    QCOMPARE(c.overFlowNumber(), QStringLiteral("700"));
    QCOMPARE(c.nightNumber(), QStringLiteral("800"));
    QVERIFY(c.globalMaximum());
    QVERIFY(c.isLeadCampaign());
    QCOMPARE(int(c.maximumControl()), 2);
    QCOMPARE(c.pingPeriod(), 600);
    QCOMPARE(c.maxAgentCallBack(), 4);
    QCOMPARE(c.campaignCallBack(), 3);
    QCOMPARE(list->getCampaignId(QStringLiteral("sales")), 8);
}

void TestCampaignsDbAction::modeChangeDropsTheBuffer()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode) VALUES (5, 1, 'Sales', 'predictive'), (6, 1, 'Kept', 'predictive');\n")
                + duePhone(5, 1) + duePhone(6, 2)));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(phoneIds(list->campaignPhoneQueue(5)), QList<int>{1});
    QCOMPARE(phoneIds(list->campaignPhoneQueue(6)), QList<int>{2});
    // Phones fetched later but still due: the buffers are not empty, so only a
    // dropped buffer is refilled and shows them.
    QVERIFY(sql(duePhone(5, 3) + duePhone(6, 4)));
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET dialingmode = 'auto' "
                               "WHERE campaignid = 5")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(5).dialingMode(), Campaign::Auto);
    QCOMPARE(phoneIds(list->campaignPhoneQueue(5)), (QList<int>{1, 3}));
    QCOMPARE(phoneIds(list->campaignPhoneQueue(6)), QList<int>{2});
}

void TestCampaignsDbAction::disabledAndDeletedCampaignsLeave()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode) VALUES (5, 1, 'A', 'predictive'), (6, 1, 'B', 'auto'), "
                               "(7, 1, 'C', 'predictive');\n")
                + duePhone(5, 1) + duePhone(6, 2) + duePhone(7, 3)));
    qsizetype from = logSize();
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaigns().keys(), (QList<int>{5, 6, 7}));
    QTRY_VERIFY(logSince(from).contains("] Start to reload Campaign list\n"));
    QTRY_VERIFY(logSince(from).contains("] 3 campaigns read from the database.\n"));
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET enabled = false WHERE campaignid = 6;\n"
                               "DELETE FROM merovantis_predictivedialer_campaigns WHERE campaignid = 7")));
    from = logSize();
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaigns().keys(), QList<int>{5});
    QCOMPARE(list->campaignPhoneQueue(6).campaignId(), -1);
    QCOMPARE(list->campaignPhoneQueue(7).campaignId(), -1);
    QCOMPARE(phoneIds(list->campaignPhoneQueue(5)), QList<int>{1});
    QTRY_VERIFY(logSince(from).contains("] 1 campaign read from the database.\n"));
}

void TestCampaignsDbAction::noEnabledCampaign()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) "
                               "VALUES (5, 1, 'A');\n"
                               "INSERT INTO merovantis_predictivedialer_members VALUES (5, 'ana');\n")
                + duePhone(5, 1)));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaignAgents(5), QStringList{QStringLiteral("ana")});
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET enabled = false")));
    const qsizetype from = logSize();
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(list->campaigns().isEmpty());
    QCOMPARE(list->campaignPhoneQueue(5).campaignId(), -1);
    QTRY_VERIFY(logSince(from).contains("] 0 campaigns read from the database.\n"));
}

void TestCampaignsDbAction::failingCountLeavesTheReloadHalfDone()
{
    QVERIFY(sql(QStringLiteral(
                    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                    "maximumcontrol, workflow) VALUES (4, 1, 'Inbound', 'incoming', false, 0), "
                    "(5, 1, 'Sales', 'predictive', true, 7), (6, 1, 'Inbound too', 'incoming', false, 0), "
                    "(7, 1, 'Gone', 'predictive', false, 0);\n"
                    "INSERT INTO merovantis_predictivedialer_argumentarios VALUES (7, 'none');\n")
                + duePhone(5, 1) + duePhone(5, 2)));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(5).availablePhones(), 2);
    QVERIFY(sql(QStringLiteral(
        "UPDATE merovantis_predictivedialer_campaigns SET priority = 9, queue = 'q' || campaignid;\n"
        "DELETE FROM merovantis_predictivedialer_campaigns WHERE campaignid = 7;\n"
        "UPDATE merovantis_predictivedialer_argumentarios SET agent = 'user';\n"
        "ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN firstincontact TO fc")));
    // The rows come in this order; the count of campaign 5 fails.
    QCOMPARE(selectRows(database, QStringLiteral("SELECT campaignid FROM merovantis_predictivedialer_campaigns "
                                                 "WHERE enabled = true")),
             (QList<QVariantList>{{4}, {5}, {6}}));
    const qsizetype from = logSize();
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(QStringLiteral(
        "ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN fc TO firstincontact")));
    QTRY_VERIFY(logSince(from).contains("] CRITICAL: Couldn't get the count of telephone numbers for the campaign 5. "
                                        "Query failed: "));
    QCOMPARE(list->campaign(4).priority(), 9);
    QCOMPARE(list->campaign(4).queue(), QStringLiteral("q4"));
    QCOMPARE(list->campaign(5).priority(), 9);
    QCOMPARE(list->campaign(5).queue(), QStringLiteral("q5"));
    QCOMPARE(list->campaign(5).availablePhones(), 2);
    QVERIFY(!list->campaign(5).workFlowAgent());
    QCOMPARE(list->campaign(6).priority(), 1);
    QVERIFY(list->campaign(6).queue().isEmpty());
    QVERIFY(list->campaign(7).isValid());
    QVERIFY(!logSince(from).contains("campaigns read from the database."));
    // The look-ups by queue see the half that was applied.
    QCOMPARE(list->getCampaignId(QStringLiteral("q4")), 4);
    QCOMPARE(list->getCampaignId(QStringLiteral("q5")), 5);
    QCOMPARE(list->getCampaignId(QStringLiteral("q6")), -1);
}

void TestCampaignsDbAction::reloadsMoveTheNightAndOverflowNumbers()
{
    // Reloads that change, remove and disable campaigns: the numbers and
    // queues that a call record looks up follow each reload.
    const auto shown = [this](const QString& number) {
        const CampaignList::NumberMatch match = list->numberMatch(number, number, QStringLiteral("sales"));
        return QStringLiteral("%1 %2 %3 %4 %5")
            .arg(match.matches)
            .arg(match.campaignId)
            .arg(match.queue, match.overflow ? QStringLiteral("Overflowed") : QStringLiteral("Night"))
            .arg(match.queueCampaignId);
    };
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue, "
        "nightcallnumber, overflownumber) VALUES (4, 1, 'Sales', 'predictive', 'sales', '900', '901'), "
        "(6, 1, 'Support', 'predictive', 'support', '901', NULL), (8, 1, 'Late', 'predictive', 'late', NULL, '901')")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(shown(QStringLiteral("900")), QStringLiteral("1 4 sales Night 4"));
    QCOMPARE(shown(QStringLiteral("901")), QStringLiteral("3 8 late Overflowed 4"));

    QVERIFY(sql(QStringLiteral(
        "UPDATE merovantis_predictivedialer_campaigns SET nightcallnumber = '902', queue = 'sales' WHERE campaignid = 6;\n"
        "DELETE FROM merovantis_predictivedialer_campaigns WHERE campaignid = 8")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(shown(QStringLiteral("901")), QStringLiteral("1 4 sales Overflowed 6"));
    QCOMPARE(shown(QStringLiteral("902")), QStringLiteral("1 6 sales Night 6"));
    QCOMPARE(list->getCampaignId(QStringLiteral("sales")), 4);
    QCOMPARE(list->getCampaignId(QStringLiteral("support")), -1);

    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET enabled = false")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(shown(QStringLiteral("900")), QStringLiteral("0 0  Night 0"));
    QCOMPARE(list->getCampaignId(QStringLiteral("sales")), -1);
}

void TestCampaignsDbAction::sideTables()
{
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) VALUES "
        "(5, 1, 'Sales', 'predictive'), (6, 1, 'Support', 'incoming');\n"
        "INSERT INTO mv_maximum_delay_times VALUES (5, 'unanswered', 2, false), (5, 'busy', 3, false), "
        "(5, 'unanswered', 10, true), (99, 'default', 1, false);\n"
        "INSERT INTO merovantis_campaign_maximums (campaignid, unanswered, globalmaximum, notcontacted) VALUES "
        "(5, 3, 7, 2), (99, 1, 1, 1);\n"
        "INSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, timetableid, day, slot, fromtime, "
        "totime) VALUES (5, 11, 0, 1, '09:00', '14:00'), (5, 12, NULL, 2, '16:00', '18:00'), "
        "(99, 13, 1, 1, '09:00', '14:00');\n"
        "INSERT INTO mv_programed_notices (name, notificationtext, acusticnotice, trigger, period, campaignid, "
        "starttime) VALUES ('First', 'Offer', true, 2, 30, 5, 10), ('Second', 'Close', false, 9, 0, 5, 60), "
        "('Other', 'x', false, 1, 0, 99, 5), ('None', 'x', false, 1, 0, 0, 5);\n"
        "INSERT INTO merovantis_predictivedialer_members VALUES (5, 'ana'), (5, 'bob'), (99, 'zoe'), "
        "(6, 'carl')")));
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(QStringLiteral("DELETE FROM merovantis_predictivedialer_members WHERE campaignid = 6")));
    QVERIFY(reloadCampaigns(*runner));
    const Campaign sales = list->campaign(5);
    QCOMPARE(sales.maximumDelays(),
             (QHash<QString, int>{{QStringLiteral("unanswered"), 120}, {QStringLiteral("busy"), 180}}));
    QCOMPARE(sales.maximumDelaysContacted(), (QHash<QString, int>{{QStringLiteral("unanswered"), 600}}));
    QCOMPARE(sales.maximum(QStringLiteral("unanswered")), 3);
    QCOMPARE(sales.maximum(QStringLiteral("globalmaximum")), 7);
    QCOMPARE(sales.maximum(QStringLiteral("notcontacted")), 2);
    QCOMPARE(sales.maximum(QStringLiteral("complete")), 0);
    QCOMPARE(sales.maximums().size(), 15);
    QVERIFY(list->campaign(6).maximums().isEmpty());
    const QHash<int, TimetableCondition> conditions = sales.timetable().conditions();
    QCOMPARE(conditions.keys().size(), 2);
    QCOMPARE(conditions.value(11).dayOfWeek(), 7);
    QCOMPARE(conditions.value(11).fromTime(), QTime(9, 0));
    QCOMPARE(conditions.value(11).toTime(), QTime(14, 0));
    QCOMPARE(conditions.value(12).dayOfWeek(), -1);
    QVERIFY(list->campaign(6).timetable().conditions().isEmpty());
    const QList<ProgramedNotice> notices = sales.programedNotices();
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(0).name(), QStringLiteral("First"));
    QCOMPARE(notices.at(0).notificationText(), QStringLiteral("Offer"));
    QVERIFY(notices.at(0).acusticNotice());
    QCOMPARE(notices.at(0).startTimerTrigger(), Calls::Answered);
    QCOMPARE(notices.at(0).periodSeconds(), 30);
    QCOMPARE(notices.at(0).startTime(), 10);
    QCOMPARE(notices.at(0).id(), 1);
    QCOMPARE(notices.at(1).name(), QStringLiteral("Second"));
    QCOMPARE(int(notices.at(1).startTimerTrigger()), 9);
    QCOMPARE(sales.assignedAgents(), (QStringList{QStringLiteral("ana"), QStringLiteral("bob")}));
    QVERIFY(list->campaign(6).assignedAgents().isEmpty());
    QVERIFY(!list->campaign(99).isValid());
}

void TestCampaignsDbAction::timeSlotFollowsTheClock()
{
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) VALUES (5, 1, 'Sales');\n"
        "INSERT INTO merovantis_time_slots (starthour, endhour) VALUES ('09:00', '12:00'), ('12:00', '18:00'), "
        "('11:00', '13:00');\n"
        "INSERT INTO merovantis_campaign_time_slots VALUES (5, 1), (5, 2), (99, 3)")));
    const QMap<QTime, QTime> timeSlots = {{QTime(9, 0), QTime(12, 0)}, {QTime(12, 0), QTime(18, 0)}};
    Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(12, 0)));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(5).campaignTimeSlots(), timeSlots);
    QCOMPARE(list->campaign(5).currentTimeSlot(), QTime(12, 0));
    Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(11, 59, 59)));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(5).currentTimeSlot(), QTime(9, 0));
    // Outside every slot the reload leaves no current slot.
    Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(18, 0)));
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(list->campaign(5).currentTimeSlot().isNull());
    QCOMPARE(list->campaign(5).campaignTimeSlots(), timeSlots);
}

void TestCampaignsDbAction::statisticsSurviveAReload()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) "
                               "VALUES (5, 1, 'Sales')")));
    QVERIFY(reloadCampaigns(*runner));
    CampaignPhone phone(1, 1, 5);
    phone.setStatus(CampaignPhone::REJECTED);
    list->updateStatsWithPhone(5, phone);
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET priority = 2")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(5).priority(), 2);
    QCOMPARE(list->campaign(5).assignationRatioCalculator().caseCount(), 1);
    QCOMPARE(list->campaign(5).assignationRatioCalculator().successRatio(), 0.0);
}

} // namespace tst_campaignsdbaction

KESTROVANE_TEST_GUILESS_MAIN(tst_campaignsdbaction::TestCampaignsDbAction)
#include "tst_campaignsdbaction.moc"
