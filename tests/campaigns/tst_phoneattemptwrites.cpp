#include "campaigns/campaigndbaction.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignphonedbwriter.h"
#include "campaigns/unwrittenattempts.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "db/dbthread.h"
#include "model/campaignphone.h"

#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

#include <memory>

namespace tst_phoneattemptwrites {

// The writes of one phone attempt against real rows: CampaignPhone's
// operations through the program's writer, and each action of the family.
namespace {

const int campaignId = 5;

// Records the write-through calls of CampaignPhone in their order.
class RecordingPhoneWriter : public CampaignPhoneWriter
{
public:
    QStringList calls;

    void writeStatus(int, int, int, CampaignPhone::Status status) override
    {
        calls << QStringLiteral("status %1").arg(int(status));
    }
    void writeMoment(int, int, int, MomentType type, const QDateTime&) override
    {
        calls << QStringLiteral("moment %1").arg(int(type));
    }
    void writeAssignedAgent(int, int, const QString&) override { calls << QStringLiteral("agent"); }
    void writeUniqueId(int, int, const QString&) override { calls << QStringLiteral("uniqueid"); }
    void writeCallId(int, int, int, int) override { calls << QStringLiteral("callid"); }
    void writeContactStatus(const QString&, int, int, int, int) override { calls << QStringLiteral("contact"); }
    void checkContactMaximums(int, int, int, int) override { calls << QStringLiteral("contact maximums"); }
    void checkPhoneMaximums(int, int, int, CampaignPhone::Status, const QString&) override
    {
        calls << QStringLiteral("phone maximums");
    }
    void findNextPhone(QObject*, const CampaignPhone::NextPhoneHandler&, int, int, int) override
    {
        calls << QStringLiteral("next phone");
    }
    void insertAutoPingCall(int, int, int, const QDateTime&) override { calls << QStringLiteral("ping"); }
};

} // namespace

class TestPhoneAttemptWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void setStatusPostsTheMomentFirst_data();
    void setStatusPostsTheMomentFirst();
    void operationsWriteTheRow();
    void statusTexts_data();
    void statusTexts();
    void completeIsRefusedOverAnsweringMachineOnly_data();
    void completeIsRefusedOverAnsweringMachineOnly();
    void nothingOfTheWayIsWrittenOverInProcess_data();
    void nothingOfTheWayIsWrittenOverInProcess();
    void statusWriteOutlivesTheEndOfItsSession();
    void missingRowEmptiesTheBuffer();
    void momentsWriteTheirColumns_data();
    void momentsWriteTheirColumns();
    void nullMomentIsRefused();
    void insertStoresNulls();
    void contactStatus_data();
    void contactStatus();

private:
    bool sql(const QString& statements);
    bool settle();
    QString log() const { return QString::fromUtf8(environment.readLogFile(QStringLiteral("mainlog"))); }
    QVariant value(const QString& select) const { return selectValue(database, select); }

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> list;
    CampaignPhoneDbWriter writer;
};

bool TestPhoneAttemptWrites::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

bool TestPhoneAttemptWrites::settle()
{
    return settleDatabaseThread(*runner);
}

void TestPhoneAttemptWrites::initTestCase()
{
    KV_REQUIRE_DATABASE(database);
    AppConstants::settings();
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
}

void TestPhoneAttemptWrites::init()
{
    QVERIFY(sql(QStringLiteral(
        "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_predictivedialer_phonestatus, "
        "merovantis_predictivedialer_phonenumbers, mv_contacts, mv_contacts_laststatus;\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queuesize) "
        "VALUES (5, 1, 'Sales', 'predictive', 64);\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) VALUES "
        "(5, 1, '60001', 70);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact) VALUES (5, 1, 1, 'unassigned', 1)")));
    list = createQuietCampaignList();
    CampaignPhone::setWriter(&writer);
}

void TestPhoneAttemptWrites::cleanup()
{
    QVERIFY(settle());
    CampaignPhone::setWriter(nullptr);
    Clock::reset();
    list.reset();
}

void TestPhoneAttemptWrites::cleanupTestCase()
{
    runner.reset();
}

void TestPhoneAttemptWrites::setStatusPostsTheMomentFirst_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("launched") << int(CampaignPhone::LAUNCHED) << QStringList{"moment 0", "status 2"};
    QTest::newRow("answered") << int(CampaignPhone::ANSWERED) << QStringList{"moment 1", "status 3"};
    QTest::newRow("assigned") << int(CampaignPhone::ASSIGNED) << QStringList{"moment 2", "status 4"};
    QTest::newRow("in process") << int(CampaignPhone::INPROCESS) << QStringList{"moment 3", "status 5"};
    QTest::newRow("rejected") << int(CampaignPhone::REJECTED) << QStringList{"moment 4", "status 11"};
    QTest::newRow("fax: status only") << int(CampaignPhone::FAX_ANSWERED) << QStringList{"status 8"};
}

void TestPhoneAttemptWrites::setStatusPostsTheMomentFirst()
{
    QFETCH(int, status);
    RecordingPhoneWriter recording;
    CampaignPhone::setWriter(&recording);
    CampaignPhone phone(1, 1, campaignId);
    phone.setStatus(CampaignPhone::Status(status));
    CampaignPhone::setWriter(&writer);
    QTEST(recording.calls, "calls");
    QCOMPARE(int(phone.status()), status);
}

void TestPhoneAttemptWrites::operationsWriteTheRow()
{
    const QDateTime now = QDateTime::currentDateTime();
    Clock::setFixed(now);
    CampaignPhone phone(1, 1, campaignId, QStringLiteral("60001"));
    phone.setStatus(CampaignPhone::LAUNCHED);
    phone.setAssignedAgent(QStringLiteral("o'neil"));
    phone.setUniqueId(QStringLiteral("1700000000.42"));
    phone.setCallId(321);
    phone.insertNewAutoPingCall(now.addSecs(600));
    QVERIFY(settle());

    const QList<QVariantList> rows = selectRows(
        database, QStringLiteral("SELECT status, assignedto, uniqueid, callid, launchdate FROM "
                                 "merovantis_predictivedialer_phonestatus WHERE phoneid=1 AND sequenceid=1"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), QStringLiteral("launched"));
    QCOMPARE(rows[0][1].toString(), QStringLiteral("o'neil"));
    QCOMPARE(rows[0][2].toString(), QStringLiteral("1700000000.42"));
    QCOMPARE(rows[0][3].toInt(), 321);
    QCOMPARE(rows[0][4].toDateTime().toMSecsSinceEpoch(), now.toMSecsSinceEpoch());

    const QList<QVariantList> ping = selectRows(
        database, QStringLiteral("SELECT status, assignedto IS NULL, firstincontact, nextphonetocall, "
                                 "maximumcontrol, callbackdate FROM merovantis_predictivedialer_phonestatus "
                                 "WHERE phoneid=1 AND sequenceid=2"));
    QCOMPARE(ping.size(), 1);
    QCOMPARE(ping[0][0].toString(), QStringLiteral("unassigned"));
    QVERIFY(ping[0][1].toBool());
    QCOMPARE(ping[0][2].toInt(), 1);
    QCOMPARE(ping[0][3].toInt(), -1);
    QCOMPARE(ping[0][4].toInt(), 1);
    QCOMPARE(ping[0][5].toDateTime().toMSecsSinceEpoch(), now.addSecs(600).toMSecsSinceEpoch());
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] Predictive Dialer: Registered the agent o'neil with the "
                                                           "phone with id 1\n")),
                             20000);
}

void TestPhoneAttemptWrites::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stored");
    const QStringList texts{"unassigned", "launchpending", "launched",   "answered", "assigned",
                            "inprocess",  "complete",      "congestion", "fax",      "answeringmachine",
                            "unanswered", "rejected",      "autoattended", "invalid", "error"};
    for (int status = 0; status < texts.size(); ++status)
        QTest::addRow("%d", status) << status << texts.at(status);
    QTest::newRow("15 is a bug") << 15 << QString();
    QTest::newRow("-1 is a bug") << -1 << QString();
}

void TestPhoneAttemptWrites::statusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, stored);
    PhoneStatusDbAction::trigger(campaignId, 1, 1, CampaignPhone::Status(status));
    QVERIFY(settle());
    const QString row = value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus "
                                             "WHERE phoneid=1 AND sequenceid=1"))
                            .toString();
    if (stored.isNull()) {
        QCOMPARE(row, QStringLiteral("unassigned"));
        QTRY_VERIFY_WITH_TIMEOUT(
            log().contains(QStringLiteral("] BUG: unknown phone status in PhoneStatusDbAction: %1!!!\n").arg(status)),
            20000);
    } else {
        QCOMPARE(row, stored);
        QCOMPARE(CampaignDbAction::statusText(status), stored);
    }
}

void TestPhoneAttemptWrites::completeIsRefusedOverAnsweringMachineOnly_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("expected");
    QTest::newRow("answering machine stays") << "answeringmachine" << "answeringmachine";
    QTest::newRow("in process completes") << "inprocess" << "complete";
    QTest::newRow("fax completes") << "fax" << "complete";
}

void TestPhoneAttemptWrites::completeIsRefusedOverAnsweringMachineOnly()
{
    QFETCH(QString, previous);
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='%1'").arg(previous)));
    PhoneStatusDbAction::trigger(campaignId, 1, 1, CampaignPhone::COMPLETE);
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus")).toString(), "expected");
    const QString refusal = QStringLiteral("] PredictiveDialer: Not update status to 'complete'. Previous status is: "
                                           "'answeringmachine'. Phoneid: '1'.\n");
    const QString changed =
        QStringLiteral("] Predictive Dialer: Changed the status of the phone with id 1 successfully!. New state: "
                       "complete\n");
    const bool refused = previous == QLatin1String("answeringmachine");
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(refused ? refusal : changed), 20000);
}

void TestPhoneAttemptWrites::nothingOfTheWayIsWrittenOverInProcess_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    // A write of the way to an agent that comes late, once the agent picked
    // the call up, would make the row a call-back again.
    QTest::newRow("launch pending over in process") << "inprocess" << int(CampaignPhone::LAUNCHPENDING) << "inprocess";
    QTest::newRow("assigned over in process") << "inprocess" << int(CampaignPhone::ASSIGNED) << "inprocess";
    QTest::newRow("unassigned over in process") << "inprocess" << int(CampaignPhone::UNASSIGNED) << "inprocess";
    QTest::newRow("launched over in process") << "inprocess" << int(CampaignPhone::LAUNCHED) << "inprocess";
    QTest::newRow("error over in process") << "inprocess" << int(CampaignPhone::DIALERROR) << "error";
    QTest::newRow("launch pending over assigned") << "assigned" << int(CampaignPhone::LAUNCHPENDING)
                                                  << "launchpending";
}

void TestPhoneAttemptWrites::nothingOfTheWayIsWrittenOverInProcess()
{
    QFETCH(QString, previous);
    QFETCH(int, status);
    QFETCH(QString, expected);
    const qsizetype start = log().size();
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='%1'").arg(previous)));
    PhoneStatusDbAction::trigger(campaignId, 1, 1, CampaignPhone::Status(status));
    QVERIFY(settle());
    QCOMPARE(value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus")).toString(), expected);
    const QString kept = QStringLiteral("] Predictive Dialer: The status of the telephone id 1 stays 'inprocess': an "
                                        "agent picked its call up, '%1' is not written over it.\n")
                             .arg(CampaignDbAction::statusText(status));
    const QString changed = QStringLiteral("] Predictive Dialer: Changed the status of the phone with id 1 "
                                           "successfully!. New state: %1\n")
                                .arg(expected);
    const bool stays = expected == previous;
    QTRY_VERIFY_WITH_TIMEOUT(log().mid(start).contains(stays ? kept : changed), 20000);
    QCOMPARE(log().mid(start).contains(kept), stays);
    // Not taken for a deleted row: the buffer stays.
    QVERIFY(!log().mid(start).contains(QStringLiteral("because the telephone doesn't exist")));
}

void TestPhoneAttemptWrites::statusWriteOutlivesTheEndOfItsSession()
{
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='launched'")));
    // The server ends the database thread's session (a restart, a
    // failover) just before the write.
    QVERIFY(sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                               "current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'")));
    PhoneStatusDbAction::trigger(campaignId, 1, 1, CampaignPhone::UNANSWERED);
    QVERIFY(settle());
    // Written all the same: not dropped with the session, nor taken for a
    // refusal that would hold the phone.
    QTRY_COMPARE_WITH_TIMEOUT(value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus"))
                                  .toString(),
                              QStringLiteral("unanswered"), 20000);
    QVERIFY(!UnwrittenAttempts::instance().isHeld(1));
}

void TestPhoneAttemptWrites::missingRowEmptiesTheBuffer()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                               "phonenumber, contactid) VALUES (5, 2, '60002', 71);\n"
                               "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                               "sequenceid, status, firstincontact) VALUES (5, 2, 1, 'unassigned', 1)")));
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(settle());
    QCOMPARE(list->campaignPhoneQueue(campaignId).size(), 2);

    PhoneStatusDbAction::trigger(campaignId, 99, 1, CampaignPhone::LAUNCHED);
    QVERIFY(settle());
    QCOMPARE(list->campaignPhoneQueue(campaignId).size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] Unable to change the status of the telephone id 99 to "
                                                           "'launched' in the database because the telephone doesn't "
                                                           "exist.\n")),
                             20000);
    QVERIFY(!log().contains(QStringLiteral("phone with id 99 successfully")));

    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaignPhoneQueue(campaignId).size(), 2);
    PhoneDateTimeDbAction::trigger(campaignId, 99, 1, PhoneDateTimeDbAction::HangupDateTime,
                                   QDateTime::currentDateTime());
    QVERIFY(settle());
    QCOMPARE(list->campaignPhoneQueue(campaignId).size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] ERROR: Unable to register the hangupdate of the telephone "
                                                           "id 99 in the database because the telephone doesn't "
                                                           "exist.\n")),
                             20000);
}

void TestPhoneAttemptWrites::momentsWriteTheirColumns_data()
{
    // The row was assigned at 10:00:00 and picked up at 10:00:30 (UTC); the
    // new moment is 10:01:30.500.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("earlierStamps");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QVariant>("expectedSeconds");
    QTest::newRow("launch") << 0 << true << "launchdate" << QString() << QVariant();
    QTest::newRow("answer") << 1 << true << "answerdate" << QString() << QVariant();
    QTest::newRow("assignation") << 2 << true << "assignationdate" << QString() << QVariant();
    QTest::newRow("pick-up") << 3 << true << "agentpickupdate" << "responseseconds" << QVariant(90.5);
    QTest::newRow("hang-up") << 4 << true << "hangupdate" << "talkseconds" << QVariant(60.5);
    QTest::newRow("pick-up without assignation") << 3 << false << "agentpickupdate" << "responseseconds"
                                                 << QVariant();
    QTest::newRow("hang-up without pick-up") << 4 << false << "hangupdate" << "talkseconds" << QVariant();
}

void TestPhoneAttemptWrites::momentsWriteTheirColumns()
{
    QFETCH(int, type);
    QFETCH(bool, earlierStamps);
    QFETCH(QString, column);
    QFETCH(QString, seconds);
    QFETCH(QVariant, expectedSeconds);
    if (earlierStamps) {
        QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET "
                                   "assignationdate='2026-01-01 10:00:00+00', "
                                   "agentpickupdate='2026-01-01 10:00:30+00'")));
    }
    const QDateTime moment(QDate(2026, 1, 1), QTime(10, 1, 30, 500), Qt::UTC);
    PhoneDateTimeDbAction::trigger(campaignId, 1, 1, PhoneDateTimeDbAction::DateTimeType(type), moment.toLocalTime());
    QVERIFY(settle());
    const QVariant stored =
        value(QStringLiteral("SELECT %1 FROM merovantis_predictivedialer_phonestatus").arg(column));
    QCOMPARE(stored.toDateTime().toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());
    if (!seconds.isEmpty()) {
        const QVariant written =
            value(QStringLiteral("SELECT %1 FROM merovantis_predictivedialer_phonestatus").arg(seconds));
        QCOMPARE(written.isNull(), expectedSeconds.isNull());
        if (!expectedSeconds.isNull())
            QCOMPARE(written.toDouble(), expectedSeconds.toDouble());
    }
    // The other moments stay as they were.
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE "
                                  "launchdate IS NOT NULL")).toInt(),
             type == 0 ? 1 : 0);
}

void TestPhoneAttemptWrites::nullMomentIsRefused()
{
    PhoneDateTimeDbAction::trigger(campaignId, 1, 1, PhoneDateTimeDbAction::LaunchDateTime, QDateTime());
    PhoneDateTimeDbAction::trigger(campaignId, 1, 1, PhoneDateTimeDbAction::DateTimeType(7),
                                   QDateTime::currentDateTime());
    QVERIFY(settle());
    QVERIFY(value(QStringLiteral("SELECT launchdate FROM merovantis_predictivedialer_phonestatus")).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] ERROR: Unable to register the launchdate of the telephone "
                                                           "id 1 in the database.\n")),
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        log().contains(QStringLiteral("] BUG: unknown date/time type in PhoneDateTimeDbAction: 7!!!\n")), 20000);
}

void TestPhoneAttemptWrites::insertStoresNulls()
{
    CampaignPhoneStatus record;
    record.phoneId = 1;
    record.sequenceId = 2;
    record.campaignId = campaignId;
    record.previousStatus = QStringLiteral("unanswered");
    record.status = QStringLiteral("unassigned");
    record.firstInContact = 0;
    record.nextPhoneToCall = 4;
    InsertPhoneDbAction::trigger(record);
    InsertPhoneDbAction::trigger(record);
    QVERIFY(settle());
    const QList<QVariantList> rows = selectRows(
        database, QStringLiteral("SELECT assignedto IS NULL, callbackdate IS NULL, insertdate IS NOT NULL, "
                                 "firstincontact, nextphonetocall, maximumcontrol FROM "
                                 "merovantis_predictivedialer_phonestatus WHERE sequenceid=2"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0], (QVariantList{true, true, true, 0, 4, 1}));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] Predictive Dialer: Registered a new callback phone with id "
                                                           "1 and sequence id 2 from the campaign 5. \n")),
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] ERROR: Unable to reinsert the phone with id 1 and "
                                                           "sequence id 2 from the campaign with id 5. ")),
                             20000);
}

void TestPhoneAttemptWrites::contactStatus_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("line");
    QTest::newRow("both rows") << "INSERT INTO mv_contacts (id, status) VALUES (70, 'new');\n"
                                  "INSERT INTO mv_contacts_laststatus (contactid, campaignid, status) VALUES "
                                  "(70, 5, 'new'), (70, 6, 'new')"
                               << "inprocess" << "inprocess 1 3|new"
                               << "] Predictive Dialer: Status: 'inprocess' - PhoneId: '1' - SequenceId '3' updated "
                                  "for the contact '70' and campaignid '5'.\n";
    QTest::newRow("no last-status row is a success")
        << "INSERT INTO mv_contacts (id, status) VALUES (70, 'new')" << "inprocess" << ""
        << "] Predictive Dialer: Status: 'inprocess' - PhoneId: '1' - SequenceId '3' updated for the contact '70' and "
           "campaignid '5'.\n";
    QTest::newRow("first statement fails")
        << "INSERT INTO mv_contacts (id, status) VALUES (70, 'new');\n"
           "INSERT INTO mv_contacts_laststatus (contactid, campaignid, status) VALUES (70, 5, 'new');\n"
           "ALTER TABLE mv_contacts ADD CONSTRAINT known_status CHECK (status <> 'inprocess')"
        << "new" << "new"
        << "] ERROR: Unable update the status 'inprocess' for the contact '70'. ";
}

void TestPhoneAttemptWrites::contactStatus()
{
    QFETCH(QString, setup);
    QFETCH(QString, line);
    QVERIFY(sql(QStringLiteral("ALTER TABLE mv_contacts DROP CONSTRAINT IF EXISTS known_status;\n") + setup));
    CampaignPhone phone(1, 3, campaignId, QStringLiteral("60001"), CampaignPhone::LAUNCHED, QString(), QString(), -1,
                        70);
    phone.updateContactStatus(QStringLiteral("inprocess"));
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT string_agg(status, ',') FROM mv_contacts")).toString(), "contact");
    QTEST(value(QStringLiteral("SELECT string_agg(concat_ws(' ', status, lastphoneid, lastsequenceid), '|' ORDER BY "
                               "campaignid) FROM mv_contacts_laststatus"))
              .toString(),
          "last");
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(line), 20000);
    QVERIFY(sql(QStringLiteral("ALTER TABLE mv_contacts DROP CONSTRAINT IF EXISTS known_status")));
}

} // namespace tst_phoneattemptwrites

KESTROVANE_TEST_GUILESS_MAIN(tst_phoneattemptwrites::TestPhoneAttemptWrites)
#include "tst_phoneattemptwrites.moc"
