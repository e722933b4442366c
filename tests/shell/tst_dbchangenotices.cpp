#include "shell/dbchangenotices.h"
#include "log/log.h"
#include "users/userlist.h"

#include "support/db/databasethreads.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tst_dbchangenotices {

class TestDbChangeNotices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noticesReloadTheUserList();
    void receiverFilter_data();
    void receiverFilter();
    void burstOfSessionNoticesMerges();

private:
    // The lines "No user changes ..." written since `from`: one per reading
    // that found no new session row.
    int readingsWithoutRows(qsizetype from) const;
    // Appends a marker line and waits until the file shows it; returns where
    // the file goes on after it. Lines appended before (by earlier readings)
    // are written before it: the logger writes in order. -1 if it never shows.
    qsizetype markMainLog();
    QString mainLog() const { return QString::fromUtf8(environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    DbChangeNotices changeNotices{users.list()};
    std::unique_ptr<TestDbThread> runner;
};

void TestDbChangeNotices::initTestCase()
{
    // Only the notices post loads.
    UserList::instance()->setReloadInterval(3600000);
}

void TestDbChangeNotices::cleanupTestCase()
{
    runner.reset();
}

void TestDbChangeNotices::receiverFilter_data()
{
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<QStringHash>("headers");
    QTest::addColumn<bool>("isNotice");
    QTest::addColumn<QString>("effect"); // the one signal expected, or empty

    const QString notice = QStringLiteral("MerovantisDbChanged");
    auto headers = [](std::initializer_list<std::pair<QString, QString>> pairs) { return QStringHash(pairs); };

    QTest::newRow("users") << notice << headers({{"ExtensionName", "UserList"}, {"ChangeName", "users"}}) << true
                           << "userListChanged";
    QTest::newRow("sessions") << notice << headers({{"ExtensionName", "UserList"}, {"ChangeName", "sessions"}})
                              << true << "userSessionsChanged";
    QTest::newRow("campaigns, no extension header")
        << notice << headers({{"ChangeName", "campaigns"}}) << true << "campaignsChanged";
    QTest::newRow("members, empty extension header")
        << notice << headers({{"ExtensionName", ""}, {"ChangeName", "members"}}) << true << "campaignMembersChanged";
    QTest::newRow("empty receiver headers")
        << notice
        << headers({{"ExtensionName", "UserList"},
                    {"ChangeName", "users"},
                    {"ReceiverUserName", ""},
                    {"ReceiverContext", ""},
                    {"ReceiverExtension", ""}})
        << true << "userListChanged";

    QTest::newRow("user list with campaigns")
        << notice << headers({{"ExtensionName", "UserList"}, {"ChangeName", "campaigns"}}) << true << "";
    QTest::newRow("no extension with users") << notice << headers({{"ChangeName", "users"}}) << true << "";
    QTest::newRow("other extension") << notice
                                     << headers({{"ExtensionName", "CampaignList"}, {"ChangeName", "campaigns"}})
                                     << true << "";
    QTest::newRow("extension in other case")
        << notice << headers({{"ExtensionName", "userlist"}, {"ChangeName", "users"}}) << true << "";
    QTest::newRow("change in other case")
        << notice << headers({{"ExtensionName", "UserList"}, {"ChangeName", "Users"}}) << true << "";
    QTest::newRow("header name in other case")
        << notice << headers({{"extensionname", "UserList"}, {"ChangeName", "users"}}) << true << "";
    QTest::newRow("no change name") << notice << headers({{"ExtensionName", "UserList"}}) << true << "";

    QTest::newRow("to a user") << notice
                               << headers({{"ExtensionName", "UserList"},
                                           {"ChangeName", "users"},
                                           {"ReceiverUserName", "ana"}})
                               << false << "";
    QTest::newRow("to a context")
        << notice << headers({{"ChangeName", "campaigns"}, {"ReceiverContext", "agents"}}) << false << "";
    QTest::newRow("to an extension")
        << notice << headers({{"ChangeName", "members"}, {"ReceiverExtension", "200"}}) << false << "";
    QTest::newRow("receiver header name in other case")
        << notice << headers({{"ChangeName", "campaigns"}, {"receiverusername", "ana"}}) << true
        << "campaignsChanged";

    QTest::newRow("event name in other case")
        << "merovantisdbchanged" << headers({{"ExtensionName", "UserList"}, {"ChangeName", "users"}}) << false << "";
    QTest::newRow("other event") << "SetUserStatus"
                                 << headers({{"ExtensionName", "UserList"}, {"ChangeName", "users"}}) << false << "";
}

void TestDbChangeNotices::receiverFilter()
{
    QFETCH(QString, eventName);
    QFETCH(QStringHash, headers);
    QFETCH(bool, isNotice);
    QFETCH(QString, effect);

    DbChangeNotices* notices = &changeNotices;
    QSignalSpy userList(notices, &DbChangeNotices::userListChanged);
    QSignalSpy sessions(notices, &DbChangeNotices::userSessionsChanged);
    QSignalSpy campaigns(notices, &DbChangeNotices::campaignsChanged);
    QSignalSpy members(notices, &DbChangeNotices::campaignMembersChanged);

    QCOMPARE(notices->analyzeUserEvent(eventName, headers), isNotice);
    QCOMPARE(userList.count(), effect == QLatin1String("userListChanged") ? 1 : 0);
    QCOMPARE(sessions.count(), effect == QLatin1String("userSessionsChanged") ? 1 : 0);
    QCOMPARE(campaigns.count(), effect == QLatin1String("campaignsChanged") ? 1 : 0);
    QCOMPARE(members.count(), effect == QLatin1String("campaignMembersChanged") ? 1 : 0);
}

void TestDbChangeNotices::noticesReloadTheUserList()
{
    KV_REQUIRE_DATABASE(database);
    // Left running to the end: the filter table below posts loads too.
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(database.exec(QStringLiteral(
                 "INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x');\n"
                 "INSERT INTO mv_user_status (username, extension, userstatus, loginstatus) "
                 "VALUES ('ana', '200', 'busy', 'logout')")),
             qPrintable(database.lastError()));

    UserList* list = UserList::instance();
    DbChangeNotices* notices = &changeNotices;
    QSignalSpy updated(list, &UserList::userListUpdated);
    QVERIFY(notices->analyzeUserEvent(QStringLiteral("MerovantisDbChanged"),
                                      QStringHash{{"ExtensionName", "UserList"}, {"ChangeName", "users"}}));
    QVERIFY(updated.wait(20000));
    QCOMPARE(list->user(QStringLiteral("ana")).extension(), QStringLiteral("200"));
    QVERIFY(!list->user(QStringLiteral("ana")).isLoggedIn());

    QVERIFY(database.exec(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action) "
                                         "VALUES ('ana', 'agents', '201', now(), 'login')")));
    QSignalSpy changed(list, &UserList::userStatusChanged);
    QVERIFY(notices->analyzeUserEvent(QStringLiteral("MerovantisDbChanged"),
                                      QStringHash{{"ExtensionName", "UserList"}, {"ChangeName", "sessions"}}));
    QVERIFY(changed.wait(20000));
    QCOMPARE(list->user(QStringLiteral("ana")).extension(), QStringLiteral("201"));
    QVERIFY(list->user(QStringLiteral("ana")).isLoggedIn());
}

int TestDbChangeNotices::readingsWithoutRows(qsizetype from) const
{
    return int(mainLog().mid(from).count(QStringLiteral("No user changes with an id higher than")));
}

qsizetype TestDbChangeNotices::markMainLog()
{
    static int marks = 0;
    const QString mark = QStringLiteral("test mark %1").arg(++marks);
    Log::append(mark, Log::MainLog);
    qsizetype at = -1;
    // A time-out leaves `at` at -1, which the callers check.
    (void)QTest::qWaitFor([&] { return (at = mainLog().indexOf(mark)) >= 0; }, 20000);
    return at < 0 ? -1 : at + mark.size();
}

void TestDbChangeNotices::burstOfSessionNoticesMerges()
{
    if (!runner)
        QSKIP("needs the database of noticesReloadTheUserList");
    DbChangeNotices* notices = &changeNotices;
    const QStringHash sessions{{"ExtensionName", "UserList"}, {"ChangeName", "sessions"}};

    // Any AMI client can send notices, also while the database is away: a
    // burst leaves one reading in the queue.
    QVERIFY(runner->stop());
    // The readings the filter table posted have all ended: their lines are
    // before the mark.
    qsizetype from = markMainLog();
    QVERIFY(from >= 0);
    for (int notice = 0; notice < 50; ++notice)
        QVERIFY(notices->analyzeUserEvent(QStringLiteral("MerovantisDbChanged"), sessions));
    QVERIFY(runner->start());
    QVERIFY(runner->run([] {}));
    QTRY_COMPARE(readingsWithoutRows(from), 1);

    // While a reading runs, it may have read the rows before the change now
    // announced: one more reading waits behind it, and only one.
    {
        TableLock tableLock(database, QStringLiteral("merovantis_sessions"));
        QVERIFY(tableLock.lock());
        from = markMainLog();
        QVERIFY(from >= 0);
        QVERIFY(notices->analyzeUserEvent(QStringLiteral("MerovantisDbChanged"), sessions));
        QTRY_VERIFY_WITH_TIMEOUT(tableLock.hasWaiter(), 20000);
        for (int notice = 0; notice < 50; ++notice)
            QVERIFY(notices->analyzeUserEvent(QStringLiteral("MerovantisDbChanged"), sessions));
        QVERIFY(tableLock.release());
    }
    QVERIFY(runner->run([] {}));
    QTRY_COMPARE(readingsWithoutRows(from), 2);
}

} // namespace tst_dbchangenotices

KESTROVANE_TEST_GUILESS_MAIN(tst_dbchangenotices::TestDbChangeNotices)
#include "tst_dbchangenotices.moc"
