#include "db/dbaction.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "users/userlist.h"

#include "support/db/databasethreads.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tst_userlistwatchdog {

// The user list's database actions under the query watchdog: another session
// holds a lock on a table that they read, so that their statement (prepared
// or not) blocks on the server; the watchdog cancels it, the action ends with
// its own error line, the run renews its connection and the next load works
// once the lock is gone.
class TestUserListWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void blockedStatementIsCancelled_data();
    void blockedStatementIsCancelled();

private:
    QString mainLog() const { return QString::fromUtf8(m_environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment m_environment;
    TestDatabase m_db;
    DatabaseThreads m_threads;
    UserListFixture m_users{m_threads.database()};
    std::unique_ptr<TestDbThread> m_runner;
};

void TestUserListWatchdog::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    UserList::instance()->setReloadInterval(3600000);
}

void TestUserListWatchdog::init()
{
    // A fresh run for every row: nothing is prepared on its connection yet,
    // so the first statement of each action goes through PREPARE.
    m_runner = std::make_unique<TestDbThread>(m_db);
    QVERIFY(m_runner->start());
    QVERIFY2(m_db.exec(QStringLiteral(
                 "TRUNCATE merovantis_users, mv_user_status, merovantis_sessions RESTART IDENTITY;\n"
                 "INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x');\n"
                 "INSERT INTO mv_user_status (username, extension, userstatus, loginstatus) "
                 "VALUES ('ana', '200', 'busy', 'login');\n"
                 "INSERT INTO merovantis_sessions (username, context, extension, date, action) "
                 "VALUES ('ana', 'agents', '200', now(), 'login')")),
             qPrintable(m_db.lastError()));
    UserList::instance()->clear();
    UserList::instance()->setLastStatusId(0);
}

void TestUserListWatchdog::cleanup()
{
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    m_runner.reset();
}

void TestUserListWatchdog::blockedStatementIsCancelled_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("fullLoad"); // else the incremental reading
    QTest::addColumn<QString>("errorLine");

    QTest::newRow("users, full load") << "merovantis_users" << true << "ERROR: Couldn't get the list of users: ";
    QTest::newRow("sessions, full load") << "merovantis_sessions" << true << "ERROR: Couldn't get the latest id: ";
    QTest::newRow("user status, full load")
        << "mv_user_status" << true << "ERROR: Couldn't get the login status of the users: ";
    QTest::newRow("sessions, user changes")
        << "merovantis_sessions" << false << "ERROR: Couldn't get the user changes with id higher than 0. ";
}

void TestUserListWatchdog::blockedStatementIsCancelled()
{
    QFETCH(QString, table);
    QFETCH(bool, fullLoad);
    QFETCH(QString, errorLine);
    UserList* list = UserList::instance();
    QSignalSpy updated(list, &UserList::userListUpdated);
    QSignalSpy changed(list, &UserList::userStatusChanged);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    const qsizetype logBefore = mainLog().size();
    auto newLog = [&] { return mainLog().mid(logBefore); };

    {
        TableLock tableLock(m_db, table);
        QVERIFY(tableLock.lock());

        KeepAliveThread::instance()->setAllowance(1000);
        if (fullLoad)
            list->retrieveUserList();
        else
            list->retrieveUserChanges();
        KV_WAIT_FOR_SIGNALS(errorSpy, 1, 20000);
        QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::SocketTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(newLog().contains(errorLine), 20000);
        const QString log = newLog();
        const qsizetype warning = log.indexOf(QStringLiteral(
            "Warning: A query took too long to execute, so the database connection has been terminated."));
        QVERIFY(warning >= 0);
        QVERIFY(log.indexOf(QStringLiteral("Kaboom!"), warning) > warning);
        QVERIFY(log.indexOf(QStringLiteral("canceling statement due to user request"), warning) > warning);
        QCOMPARE(updated.count(), 0);
        QCOMPARE(changed.count(), 0);
        QVERIFY(tableLock.release());
    }

    // The run has renewed its connection; the same action now succeeds.
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    QTRY_VERIFY_WITH_TIMEOUT(newLog().contains(QStringLiteral("WARNING: Reconnecting the DB.")), 20000);
    if (fullLoad) {
        list->retrieveUserList();
        QVERIFY(updated.wait(20000));
        QCOMPARE(list->user(QStringLiteral("ana")).extension(), QStringLiteral("200"));
    } else {
        // The reading announces the users that the list knows.
        QVERIFY(QMetaObject::invokeMethod(list, "updateUserList", Q_ARG(QList<User>, {User(QStringLiteral("ana"))})));
        list->retrieveUserChanges();
        QVERIFY(changed.wait(20000));
    }
    QCOMPARE(errorSpy.count(), 1);
}

} // namespace tst_userlistwatchdog

KESTROVANE_TEST_GUILESS_MAIN(tst_userlistwatchdog::TestUserListWatchdog)
#include "tst_userlistwatchdog.moc"
