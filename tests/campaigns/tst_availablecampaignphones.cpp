#include "campaigns/availablecampaignphonesdbaction.h"
#include "base/appconstants.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignsdbaction.h"
#include "db/dbthread.h"
#include "users/userlist.h"

#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tst_availablecampaignphones {

// The refill of a campaign's phone buffer against real rows. The test runs
// with the daemon's TZ set to New York (see CMakeLists.txt) while the
// database sessions use Auckland time: due-ness must not depend on either.
namespace {

const int campaignId = 5;

// One attempt row (sequence 1) of campaign 5 with its number row; `callback`
// is an interval from the database's now ("-1 hour"), empty for NULL.
QString phone(int phoneId, const QString& status, const QString& agent = QString(),
              const QString& callback = QString(), int firstInContact = 1)
{
    const QString agentValue = agent.isNull() ? QStringLiteral("NULL")
                                              : QLatin1Char('\'') + QString(agent).replace(QLatin1Char('\''),
                                                                                         QLatin1String("''"))
                                                    + QLatin1Char('\'');
    const QString callbackValue =
        callback.isEmpty() ? QStringLiteral("NULL") : QStringLiteral("now() + interval '%1'").arg(callback);
    return QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                          "tts_file, contactid) VALUES (5, %1, '6000%1', 'tts%1', %2);\n"
                          "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                          "status, assignedto, callbackdate, firstincontact, nextphonetocall) VALUES "
                          "(5, %1, 1, '%3', %4, %5, %6, %7);\n")
        .arg(phoneId)
        .arg(phoneId + 1000)
        .arg(status, agentValue, callbackValue)
        .arg(firstInContact)
        .arg(phoneId + 1);
}

QString phones(const QList<int>& ids, const QString& status, const QString& agent = QString())
{
    QString sql;
    for (const int id : ids)
        sql += phone(id, status, agent, QStringLiteral("-%1 minutes").arg(100 - id % 100));
    return sql;
}

} // namespace

class TestAvailableCampaignPhones : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void refill_data();
    void refill();
    void bufferedAndRecentPhonesStayOut();
    void capacityZeroFetchesNothing();
    void runningOutMarkFollowsTheRefills();
    void handOverStaysRecentlyDequeued_data();
    void handOverStaysRecentlyDequeued();
    void missingNextPhoneReadsAsNone();
    void failedQueriesClearTheFlag_data();
    void failedQueriesClearTheFlag();

private:
    bool sql(const QString& statements);
    void refillAndWait(int count);
    QList<int> bufferedIds() const;

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> list;
};

bool TestAvailableCampaignPhones::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

void TestAvailableCampaignPhones::refillAndWait(int count)
{
    {
        QWriteLocker locker(&list->listLock);
        list->campaignPhoneQueues[campaignId].setRetrievingMore(true);
    }
    AvailableCampaignPhonesDbAction::trigger(campaignId, count);
    QVERIFY(settleDatabaseThread(*runner));
    QVERIFY(!list->campaignPhoneQueue(campaignId).isRetrievingMore());
}

QList<int> TestAvailableCampaignPhones::bufferedIds() const
{
    QList<int> ids;
    const QList<CampaignPhone> queue = list->campaignPhoneQueue(campaignId).queue();
    for (const CampaignPhone& phone : queue)
        ids << phone.phoneId();
    return ids;
}

void TestAvailableCampaignPhones::initTestCase()
{
    QCOMPARE(qgetenv("TZ"), QByteArray("America/New_York"));
    KV_REQUIRE_DATABASE(database);
    // Made in the main thread, as at start-up, before the database thread reads it.
    AppConstants::settings();
    QVERIFY(sql(QStringLiteral("ALTER DATABASE \"%1\" SET timezone = 'Pacific/Auckland'").arg(database.name())));
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x'), ('bob', 'x'), ('carl', 'x'), "
        "('o''neil', 'x'), ('x'') OR (''1''=''1', 'x'), ('dave', 'x');\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ana', 'agents', '201', 'available', 'login'), ('bob', 'agents', '202', 'available', 'logout'), "
        "('carl', 'agents', '203', 'lunch', 'break'), ('o''neil', 'agents', '204', 'available', 'login'), "
        "('x'') OR (''1''=''1', 'agents', '205', 'available', 'login'), "
        "('dave', 'agents', '206', 'available', 'login')")));
    QSignalSpy loaded(users.list(), &UserList::userListUpdated);
    users.list()->retrieveUserList();
    QVERIFY(loaded.wait(20000));
    QCOMPARE(users.list()->users().size(), 6);
}

void TestAvailableCampaignPhones::init()
{
    QVERIFY(sql(QStringLiteral(
        "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_predictivedialer_members, "
        "merovantis_predictivedialer_phonestatus, merovantis_predictivedialer_phonenumbers;\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queuesize) "
        "VALUES (5, 1, 'Sales', 'predictive', 64)")));
    list = createQuietCampaignList();
}

void TestAvailableCampaignPhones::cleanup()
{
    QVERIFY(settleDatabaseThread(*runner));
    list.reset();
}

void TestAvailableCampaignPhones::cleanupTestCase()
{
    runner.reset();
}

void TestAvailableCampaignPhones::refill_data()
{
    QTest::addColumn<QStringList>("agents");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("expected");
    // The refill found fewer phones than it asked for.
    QTest::addColumn<bool>("runningOut");
    const QString ana = QStringLiteral("ana");
    QTest::newRow("due phones") << QStringList()
                                << phone(1, QStringLiteral("unassigned")) + phone(2, QStringLiteral("unassigned"), {},
                                                                                  QStringLiteral("1 hour"))
                                       + phone(3, QStringLiteral("unassigned"), {}, {}, 0)
                                       + phone(4, QStringLiteral("unassigned"))
                                       + QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus "
                                                        "(campaignid, phoneid, sequenceid, status) VALUES "
                                                        "(5, 4, 2, 'complete');\n")
                                       + phone(5, QStringLiteral("unassigned"), {}, QStringLiteral("-1 hour"))
                                       + phone(6, QStringLiteral("complete"))
                                << 64 << QList<int>{5, 1} << true;
    QTest::newRow("count 1 asks for no assigned phone")
        << QStringList{ana} << phone(10, QStringLiteral("assigned"), ana) + phone(11, QStringLiteral("unassigned"))
        << 1 << QList<int>{11} << false;
    QTest::newRow("count 7 asks for 3 assigned phones")
        << QStringList{ana}
        << phones({20, 21, 22, 23, 24}, QStringLiteral("assigned"), ana)
               + phones({30, 31, 32, 33, 34, 35}, QStringLiteral("unassigned"))
        << 7 << QList<int>{20, 21, 22, 30, 31, 32, 33} << false;
    QTest::newRow("few assigned phones leave room")
        << QStringList{ana}
        << phones({20}, QStringLiteral("assigned"), ana) + phones({30, 31, 32, 33, 34, 35}, QStringLiteral("unassigned"))
        << 7 << QList<int>{20, 30, 31, 32, 33, 34, 35} << false;
    QTest::newRow("logged-in agents, break counts")
        << QStringList{ana, QStringLiteral("bob"), QStringLiteral("carl")}
        << phones({40}, QStringLiteral("assigned"), ana) + phones({41}, QStringLiteral("assigned"), QStringLiteral("bob"))
               + phones({42}, QStringLiteral("assigned"), QStringLiteral("carl"))
               + phones({43}, QStringLiteral("assigned"), QStringLiteral("dave"))
               + phones({44}, QStringLiteral("unassigned"))
        << 64 << QList<int>{40, 42, 44} << true;
    QTest::newRow("nobody logged in, no assigned phone")
        << QStringList{QStringLiteral("bob")}
        << phones({50}, QStringLiteral("assigned"), QStringLiteral("bob"))
               + phones({51}, QStringLiteral("assigned"), ana) + phones({52}, QStringLiteral("unassigned"))
        << 64 << QList<int>{52} << true;
    QTest::newRow("agent with a quote")
        << QStringList{QStringLiteral("o'neil")}
        << phones({60}, QStringLiteral("assigned"), QStringLiteral("o'neil"))
               + phones({61}, QStringLiteral("assigned"), QStringLiteral("x') OR ('1'='1"))
               + phones({62}, QStringLiteral("assigned"), ana)
        << 64 << QList<int>{60} << true;
    QTest::newRow("agent named like an injection")
        << QStringList{QStringLiteral("x') OR ('1'='1")}
        << phones({60}, QStringLiteral("assigned"), QStringLiteral("o'neil"))
               + phones({61}, QStringLiteral("assigned"), QStringLiteral("x') OR ('1'='1"))
               + phones({62}, QStringLiteral("assigned"), ana)
        << 64 << QList<int>{61} << true;
    // Launched and handed to ana (her phone rings) or picked up by her: a
    // call in its hand-over, not a call-back waiting for her.
    QTest::newRow("a hand-over is no call-back")
        << QStringList{ana}
        << phones({80, 81, 82}, QStringLiteral("assigned"), ana)
               + QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET launchdate = now() WHERE phoneid "
                                "= 81;\nUPDATE merovantis_predictivedialer_phonestatus SET launchdate = now(), "
                                "status = 'inprocess' WHERE phoneid = 82;\n")
        << 64 << QList<int>{80} << true;
    // Every call-back asked for found: there may be more of them.
    QTest::newRow("call-backs left beyond half the count")
        << QStringList{ana}
        << phones({20, 21, 22}, QStringLiteral("assigned"), ana) + phones({30}, QStringLiteral("unassigned")) << 4
        << QList<int>{20, 21, 30} << false;
    QTest::newRow("missing number row")
        << QStringList()
        << phones({70, 71}, QStringLiteral("unassigned"))
               + QStringLiteral("DELETE FROM merovantis_predictivedialer_phonenumbers WHERE phoneid = 70;\n")
        << 64 << QList<int>{71} << true;
}

void TestAvailableCampaignPhones::refill()
{
    QFETCH(QStringList, agents);
    QFETCH(QString, rows);
    QFETCH(int, count);
    QFETCH(QList<int>, expected);
    for (const QString& agent : agents)
        QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_members (campaignid, username) "
                                   "VALUES (5, '%1')")
                        .arg(QString(agent).replace(QLatin1Char('\''), QLatin1String("''")))));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaignAgents(campaignId), agents);
    QVERIFY(bufferedIds().isEmpty());
    QVERIFY(sql(rows));
    refillAndWait(count);
    QCOMPARE(bufferedIds(), expected);
    QTEST(list->campaignPhoneQueue(campaignId).isListRunningOut(), "runningOut");
    const CampaignPhone first = list->campaignPhoneQueue(campaignId).head();
    QCOMPARE(first.status(), CampaignPhone::UNASSIGNED);
    QCOMPARE(first.campaignId(), campaignId);
    QCOMPARE(first.sequenceId(), 1);
    QCOMPARE(first.phoneNumber(), QStringLiteral("6000%1").arg(first.phoneId()));
    QCOMPARE(first.ttsFile(), QStringLiteral("tts%1").arg(first.phoneId()));
    QCOMPARE(first.contactId(), first.phoneId() + 1000);
    QCOMPARE(first.nextPhoneToCall(), first.phoneId() + 1);
}

void TestAvailableCampaignPhones::bufferedAndRecentPhonesStayOut()
{
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(phones({1, 2, 3, 4}, QStringLiteral("unassigned"))));
    refillAndWait(2);
    QCOMPARE(bufferedIds(), (QList<int>{1, 2}));
    // Phone 1 is handed out; its row still says unassigned until the dialer
    // writes its new status, so the next refill leaves it out.
    QCOMPARE(list->nextPhoneToCall(campaignId).phoneId(), 1);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(bufferedIds(), (QList<int>{2, 3, 4}));
    QCOMPARE(list->campaignPhoneQueue(campaignId).recentlyDequeued(), QList<int>());
    // Released from the recently dequeued ids by that refill: the next one may take it again.
    QVERIFY(sql(QStringLiteral("DELETE FROM merovantis_predictivedialer_phonestatus WHERE phoneid IN (2, 3, 4)")));
    {
        QWriteLocker locker(&list->listLock);
        list->campaignPhoneQueues[campaignId].invalidate();
    }
    refillAndWait(4);
    QCOMPARE(bufferedIds(), QList<int>{1});
}

void TestAvailableCampaignPhones::handOverStaysRecentlyDequeued_data()
{
    QTest::addColumn<QString>("update");
    QTest::addColumn<bool>("released");

    QTest::newRow("a call-back waiting for ana") << "status = 'assigned', assignedto = 'ana'" << true;
    QTest::newRow("its hand-over ringing at ana")
        << "status = 'assigned', assignedto = 'ana', launchdate = now()" << false;
    QTest::newRow("picked up by ana") << "status = 'inprocess', assignedto = 'ana', launchdate = now()" << false;
}

void TestAvailableCampaignPhones::handOverStaysRecentlyDequeued()
{
    QFETCH(QString, update);
    QFETCH(bool, released);
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_members (campaignid, username) "
                               "VALUES (5, 'ana')")));
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(phones({1, 2}, QStringLiteral("unassigned"))));
    refillAndWait(4);
    QCOMPARE(bufferedIds(), (QList<int>{1, 2}));
    // Phone 1's row reads as its dialler left it when the refill its
    // dequeue posts looks at it.
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET %1 WHERE phoneid = 1")
                    .arg(update)));
    QCOMPARE(list->nextPhoneToCall(campaignId).phoneId(), 1);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(list->campaignPhoneQueue(campaignId).recentlyDequeued().contains(1), !released);
    // Released or not, this refill leaves it out; the next takes only a
    // call-back.
    refillAndWait(4);
    QCOMPARE(bufferedIds().contains(1), released);
}

void TestAvailableCampaignPhones::missingNextPhoneReadsAsNone()
{
    // As the intakes insert first attempts: without the column, which has no
    // default. The dialers take 0, not -1, as "no next phone".
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (5, 1, '60001', 1001), (5, 2, '60002', 1002);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, assignedto, "
        "firstincontact) VALUES (5, 1, 1, 'unassigned', NULL, 1), (5, 2, 1, 'unassigned', NULL, 1)")));
    refillAndWait(4);
    const QList<CampaignPhone> buffered = list->campaignPhoneQueue(campaignId).queue();
    QCOMPARE(buffered.size(), 2);
    for (const CampaignPhone& phone : buffered)
        QCOMPARE(phone.nextPhoneToCall(), 0);
}

void TestAvailableCampaignPhones::capacityZeroFetchesNothing()
{
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET queuesize = 0")));
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(phones({1, 2}, QStringLiteral("unassigned"))));
    refillAndWait(4);
    QVERIFY(bufferedIds().isEmpty());
    QCOMPARE(list->campaignPhoneQueue(campaignId).maxCapacity(), 0);
}

void TestAvailableCampaignPhones::runningOutMarkFollowsTheRefills()
{
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(phones({1, 2}, QStringLiteral("unassigned"))));
    refillAndWait(4);
    QCOMPARE(list->phonesLeftOfRunningOutList(campaignId), 2);
    // A refill that fails says nothing of the list: the mark stays.
    QVERIFY(sql(phones({3, 4, 5, 6, 7, 8}, QStringLiteral("unassigned"))));
    QVERIFY(sql(QStringLiteral(
        "ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN firstincontact TO fc")));
    refillAndWait(4);
    QCOMPARE(bufferedIds(), (QList<int>{1, 2}));
    QCOMPARE(list->phonesLeftOfRunningOutList(campaignId), 2);
    QVERIFY(sql(QStringLiteral(
        "ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN fc TO firstincontact")));
    // New phones in the list: all four asked for are found.
    refillAndWait(4);
    QCOMPARE(bufferedIds(), (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(list->phonesLeftOfRunningOutList(campaignId), -1);
    refillAndWait(4);
    QCOMPARE(list->phonesLeftOfRunningOutList(campaignId), 8);
    // Dropped phones: what the list holds is not known any more.
    list->invalidateCampaignPhoneQueue(campaignId);
    QCOMPARE(list->phonesLeftOfRunningOutList(campaignId), -1);
}

void TestAvailableCampaignPhones::failedQueriesClearTheFlag_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("line");
    QTest::newRow("recently dequeued check")
        << QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN callbackdate TO cb")
        << QStringLiteral("CRITICAL: Error in query check dequeue. Campaign 5. Query failed: ");
    QTest::newRow("assigned phones")
        << QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN nextphonetocall TO np")
        << QStringLiteral("CRITICAL: Couldn't get the list of assigned telephone numbers for the campaign 5. "
                          "Query failed: ");
    QTest::newRow("unassigned phones")
        << QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN firstincontact TO fc")
        << QStringLiteral("CRITICAL: Couldn't get the list of unassigned telephone numbers for the campaign 5. "
                          "Query failed: ");
    QTest::newRow("numbers")
        << QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonenumbers RENAME COLUMN tts_file TO tts")
        << QStringLiteral("CRITICAL: Couldn't get the list of telephone numbers associated with the available "
                          "telephone ids for the campaign 5. Query failed: ");
}

void TestAvailableCampaignPhones::failedQueriesClearTheFlag()
{
    QFETCH(QString, breakage);
    QFETCH(QString, line);
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_members (campaignid, username) "
                               "VALUES (5, 'ana')")));
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(phones({1, 2, 3}, QStringLiteral("unassigned"))
                + phones({4}, QStringLiteral("assigned"), QStringLiteral("ana"))));
    {
        // A phone handed out before: the refill checks the recently dequeued ids first.
        QWriteLocker locker(&list->listLock);
        CampaignPhoneQueue& buffer = list->campaignPhoneQueues[campaignId];
        buffer.setRetrievingMore(true);
        buffer.enqueue(CampaignPhone(9, 1, campaignId));
        QCOMPARE(buffer.dequeue().phoneId(), 9);
    }
    QVERIFY(sql(breakage));
    refillAndWait(8);
    QVERIFY(bufferedIds().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(environment.readLogFile(QStringLiteral("mainlog")).contains(line.toUtf8()), 20000);
    static const QRegularExpression renamed(QStringLiteral("COLUMN (\\w+) TO (\\w+)"));
    QVERIFY(sql(QString(breakage).replace(renamed, QStringLiteral("COLUMN \\2 TO \\1"))));
    // Repaired, the next refill goes through.
    refillAndWait(8);
    QCOMPARE(bufferedIds(), (QList<int>{4, 1, 2, 3}));
}

} // namespace tst_availablecampaignphones

KESTROVANE_TEST_GUILESS_MAIN(tst_availablecampaignphones::TestAvailableCampaignPhones)
#include "tst_availablecampaignphones.moc"
