#include "base/appconstants.h"

#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace tst_daemondatabase {

// The built daemon against the test PostgreSQL cluster when another session
// holds a lock on a table that the daemon reads: the query watchdog cancels
// the blocked statement, the daemon reconnects both connections and loads
// the user list once the lock is gone. The watchdog's allowance is set to
// 2 seconds through the configuration key DatabaseServer/QueryTimeout. The
// test functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connects();
    void blockedUserListIsCancelledAndLoadedAfterReconnecting();
    void callEndingDuringAnOutageIsStoredOnceTheDatabaseIsBack();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonDatabase::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QStringLiteral("QueryTimeout=2\n")));
}

void TestDaemonDatabase::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonDatabase::connects()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("== Log opened. Kestrovane %1 ==============").arg(AppConstants::version())}, startTimeout));
    QVERIFY(m_run->daemon().waitForBothConnections(E2e::tableCreationLines()));
}

void TestDaemonDatabase::blockedUserListIsCancelledAndLoadedAfterReconnecting()
{
    QVERIFY2(m_db.exec(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x');\n"
                                      "INSERT INTO mv_user_status (username, extension, userstatus, loginstatus) "
                                      "VALUES ('ana', '200', 'busy', 'login')")),
             qPrintable(m_db.lastError()));

    {
        TableLock tableLock(m_db, QStringLiteral("merovantis_users"));
        QVERIFY(tableLock.lock());

        // Asterisk goes away and comes back: on the new database session the
        // user list's statements are prepared anew, and the lock holds the
        // first one in its PREPARE.
        QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
        QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectingState"),
                                      QStringLiteral("Connected to the database server.")},
                                     startTimeout));
        QVERIFY(m_run->daemon().waitForLog(
            {QStringLiteral("Warning: A query took too long to execute, so the database connection has been "
                            "terminated."),
             QStringLiteral("Kaboom!")}));
        // Held until the cancelled statement has returned: released earlier,
        // the statement could still finish before the cancel reaches the server.
        const QString errorLine = QStringLiteral("ERROR: Couldn't get the list of users: ");
        QTRY_VERIFY_WITH_TIMEOUT(!m_run->daemon().log().mid(m_run->daemon().seen()).filter(errorLine).isEmpty(), stepTimeout);
        QVERIFY(tableLock.release());
    }

    // The database connection comes up again (alone when the cancel came
    // once both were up, with AMI when it came while still connecting); the
    // load then finds the table free.
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Connected to the database server."),
                                  QStringLiteral("Entered the state ConnectedState"),
                                  QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                 startTimeout));

    // Each cancelled statement has the action's own error line in the main
    // log and one diagnostic in the library-message log, nothing more.
    const QStringList log = m_run->daemon().log();
    const qsizetype failures = log.filter(QStringLiteral("ERROR: Couldn't get the list of users: ")).size();
    QVERIFY(failures >= 1);
    QVERIFY(!log.filter(QStringLiteral("canceling statement due to user request")).isEmpty());
    QVERIFY(log.filter(QStringLiteral("Statement failed")).isEmpty());
    const QString messages = QString::fromUtf8(m_run->env().readLogFile(QStringLiteral("qtmessageslog")));
    QCOMPARE(messages.count(QStringLiteral("Statement failed in UserListDbAction: SQLSTATE 57014; driver: QPSQL: "
                                           "Unable to prepare statement; database: canceling statement due to user "
                                           "request; statement: SELECT username FROM merovantis_users;")),
             failures);
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

void TestDaemonDatabase::callEndingDuringAnOutageIsStoredOnceTheDatabaseIsBack()
{
    const QString stored = QStringLiteral("SELECT count(*) FROM mv_calls WHERE sourceuniqueid = '1797238007.0'");
    QCOMPARE(selectValue(m_db, stored).toInt(), 0);
    {
        // The daemon's sessions end and new ones are refused: the call's
        // record meets a lost session.
        QSqlDatabase admin = m_db.open(QStringLiteral("outage-admin"));
        QVERIFY(admin.isOpen());
        QVERIFY2(m_db.setConnectionsAllowed(false), qPrintable(m_db.lastError()));
        QSqlQuery terminate(admin);
        const QString others =
            QStringLiteral("FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
        // Ended until none is left: a session the daemon was opening as
        // connections were refused is past that check, and is listed only
        // once it has started.
        QTRY_VERIFY_WITH_TIMEOUT(terminate.exec(QStringLiteral("SELECT pg_terminate_backend(pid) ") + others)
                                     && terminate.exec(QStringLiteral("SELECT count(*) ") + others) && terminate.next()
                                     && terminate.value(0).toInt() == 0,
                                 stepTimeout);

        const QString script = E2e::callScript(QStringLiteral("incoming-answered.txt"));
        QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + script),
                 QStringLiteral("played %1 to 1 connection(s)").arg(script));
        // The record meets the lost session at its insert ("... is kept
        // until the database can be reached."), or, on a loaded machine, the
        // daemon finds the loss first and the record waits in the backlog:
        // either way the daemon is without the database while it holds it.
        DaemonProcess& daemon = m_run->daemon();
        const qsizetype from = daemon.seen();
        QVERIFY(daemon.waitForLogFrom({QStringLiteral("'0~SIP/100-00000000' hung up (cause: 16).")}, from,
                                      startTimeout)
                >= 0);
        QVERIFY(daemon.waitForLogFrom({QStringLiteral("Entered the state DatabaseLostState")}, from, startTimeout) >= 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("outage-admin"));
    QVERIFY(m_db.setConnectionsAllowed(true));

    // No other call ends: the reconnection alone brings the record in,
    // whether the writer's own reopening or the database thread's restart
    // reaches the server first.
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("CdrRecorder: Call from xepId '', sourceChannel 'SIP/100-00000000', "
                                                 "destinationChannel 'SIP/101-00000001' inserted successfully!")},
                                 startTimeout));
    QCOMPARE(selectValue(m_db, stored).toInt(), 1);
    // The new session serves the other readers too: the user list's next
    // reload does not run a statement kept for the lost session.
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("User list retrieved. 1 user(s) in the list.")}, startTimeout));
}

void TestDaemonDatabase::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemondatabase

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondatabase::TestDaemonDatabase)
#include "tst_daemondatabase.moc"
