#include "db/dbaction.h"
#include "db/dbquery.h"
#include "db/dbquerykeepalive.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"

#include "support/db/databasethreads.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace tst_dbwatchdog {

namespace {
// What a watched statement run by an action reported.
struct StatementOutcome
{
    QMutex lock;
    bool done = false;
    bool ok = true;
    QString sqlState;
};

// Runs one watched statement and records its outcome.
class StatementAction : public DbAction
{
public:
    StatementAction(QString statement, StatementOutcome* outcome, bool prepared = false)
        : m_statement(std::move(statement))
        , m_outcome(outcome)
        , m_prepared(prepared)
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        DbQuery query(database());
        const bool ok = m_prepared ? query.prepare(m_statement) && query.run() : query.run(m_statement);
        QMutexLocker locker(&m_outcome->lock);
        m_outcome->ok = ok;
        m_outcome->sqlState = query.lastError().nativeErrorCode();
        m_outcome->done = true;
    }

private:
    const QString m_statement;
    StatementOutcome* const m_outcome;
    const bool m_prepared;
};

// Writes one call-back sequence row, as the campaign model's retry actions do.
class CallBackSequenceAction : public DbAction
{
public:
    void execute() override
    {
        assertInDatabaseThread();
        insertCallBackSequence(1, 2, 3, 4);
    }
};

// A watched statement that does not return until the test lets it: the
// run's thread stays inside the watchdog's guard, and a cancel on the server
// cannot reach it.
class StuckAction : public DbAction
{
public:
    StuckAction(QSemaphore* entered, QSemaphore* release)
        : m_entered(entered)
        , m_release(release)
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        const DbQueryKeepAlive guard;
        m_entered->release();
        m_release->acquire();
    }

private:
    QSemaphore* const m_entered;
    QSemaphore* const m_release;
};

bool outcomeDone(StatementOutcome& outcome)
{
    QMutexLocker locker(&outcome.lock);
    return outcome.done;
}

}

class TestDbWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void armingRules_data();
    void armingRules();
    void overrunningStatementIsCancelledAndTheConnectionReturns_data();
    void overrunningStatementIsCancelledAndTheConnectionReturns();
    void blockedInsertActionIsCancelled();
    void stuckRunIsAbandonedAndAFreshRunServes();

private:
    // The main log from `from` on (earlier tests of the run write to it too).
    QString mainLog(qsizetype from = 0) const
    {
        return QString::fromUtf8(m_environment.readLogFile(QStringLiteral("mainlog"))).mid(from);
    }

    TestEnvironment m_environment;
    DatabaseThreads m_threads;
    qint64 m_nextId = 1000000;
};

void TestDbWatchdog::initTestCase()
{
    KeepAliveThread::instance()->start();
}

void TestDbWatchdog::cleanup()
{
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    DbThread::instance()->setAbandonGracePeriod(DbThread::defaultAbandonGraceMSecs);
    DbThread* thread = DbThread::instance();
    if (thread->isRunning()) {
        thread->quit();
        QVERIFY(QTest::qWaitFor([thread] { return thread->wait(0); }, TestDbThread::timeoutMSecs));
    }
}

void TestDbWatchdog::armingRules_data()
{
    // Requests as offsets from a fresh base id: positive arms, negative disarms.
    QTest::addColumn<QList<int>>("requests");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<int>("allowances");
    QTest::newRow("armed then disarmed") << QList<int>{1, -1} << false << 0;
    QTest::newRow("armed") << QList<int>{1} << true << 1;
    QTest::newRow("earlier disarming ignored") << QList<int>{2, -1} << true << 1;
    QTest::newRow("later disarming accepted") << QList<int>{1, -5} << false << 0;
    QTest::newRow("arming not above the last id ignored") << QList<int>{2, -2, 1} << false << 0;
    QTest::newRow("undisarmed allowances add up") << QList<int>{1, 2, 3} << true << 3;
}

void TestDbWatchdog::armingRules()
{
    QFETCH(QList<int>, requests);
    KeepAliveThread::instance()->setAllowance(600000);
    KeepAliveThread* watchdog = KeepAliveThread::instance();
    const qint64 base = m_nextId;
    m_nextId += 1000;
    for (int request : requests) {
        const qint64 id = base + qAbs(request);
        if (request > 0)
            QMetaObject::invokeMethod(watchdog, [watchdog, id] { watchdog->startDbTimeBomb(id); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(watchdog, [watchdog, id] { watchdog->stopDbTimeBomb(id); }, Qt::QueuedConnection);
    }
    const QPair<bool, int> state = watchdogState();
    QTEST(state.first, "armed");
    QFETCH(int, allowances);
    QCOMPARE(state.second, allowances * 600000);

    // A new start of the watchdog thread forgets these ids, so that the real
    // statements' ids count again.
    watchdog->quit();
    QVERIFY(watchdog->wait(TestDbThread::timeoutMSecs));
    watchdog->start();
    QVERIFY(!watchdogState().first);
}

void TestDbWatchdog::overrunningStatementIsCancelledAndTheConnectionReturns_data()
{
    QTest::addColumn<bool>("prepared");
    // The library prepares a statement in a round trip of its own, where a
    // lock blocks it before anything is executed.
    QTest::newRow("one-shot statement") << false;
    QTest::newRow("prepared statement") << true;
}

void TestDbWatchdog::overrunningStatementIsCancelledAndTheConnectionReturns()
{
    QFETCH(bool, prepared);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(QStringLiteral("CREATE TABLE locked_t (n integer);\nINSERT INTO locked_t VALUES (1)")),
             qPrintable(db.lastError()));
    TestDbThread runner(db);
    QVERIFY(runner.start());
    int firstPid = 0;
    QVERIFY(runner.run([&] {
        QSqlQuery query(DbThread::instance()->database());
        query.exec(QStringLiteral("SELECT pg_backend_pid()"));
        query.next();
        firstPid = query.value(0).toInt();
    }));

    // Another session holds a lock the watched statement has to wait for.
    TableLock tableLock(db, QStringLiteral("locked_t"));
    QVERIFY(tableLock.lock());

    const qsizetype logFrom = mainLog().size();
    KeepAliveThread::instance()->setAllowance(300);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    QSignalSpy abandonedSpy(DbThread::instance(), &DbThread::abandoned);
    StatementOutcome blocked;
    DbThread::instance()->postAction(
        new StatementAction(QStringLiteral("SELECT count(*) FROM locked_t"), &blocked, prepared));
    StatementOutcome after;
    DbThread::instance()->postAction(new StatementAction(QStringLiteral("SELECT 1"), &after));

    KV_WAIT_FOR_SIGNALS(errorSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::SocketTimeout);
    QTRY_VERIFY(outcomeDone(blocked));
    QVERIFY(!blocked.ok);
    QCOMPARE(blocked.sqlState, QStringLiteral("57014")); // query_canceled
    QTRY_VERIFY(outcomeDone(after));
    QVERIFY(after.ok);
    QTRY_VERIFY(mainLog(logFrom).contains(
        QStringLiteral("Warning: A query took too long to execute, so the database connection has been terminated.")));
    QVERIFY(mainLog(logFrom).contains(QStringLiteral("Kaboom!")));
    QTRY_VERIFY(mainLog(logFrom).contains(QStringLiteral("WARNING: Reconnecting the DB.")));

    // The lock holder is unharmed and nothing is left waiting or locked.
    QVERIFY(tableLock.release());
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    int pidAfter = 0;
    QVERIFY(runner.run([&] {
        QSqlQuery query(DbThread::instance()->database());
        query.exec(QStringLiteral("UPDATE locked_t SET n = n + 1 RETURNING pg_backend_pid()"));
        query.next();
        pidAfter = query.value(0).toInt();
    }));
    QVERIFY(pidAfter != 0);
    QVERIFY(pidAfter != firstPid);
    QCOMPARE(selectValue(db, QStringLiteral("SELECT n FROM locked_t")).toInt(), 2);
    QTRY_COMPARE(
        selectValue(db, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(firstPid)).toInt(),
        0);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(abandonedSpy.count(), 0);
    // Marked lost so that the connection manager restarts the thread.
    QVERIFY(!DbThread::instance()->isConnected());
    QVERIFY(DbThread::instance()->isRunning());
}

void TestDbWatchdog::blockedInsertActionIsCancelled()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());
    TableLock tableLock(db, QStringLiteral("merovantis_callback_sequence"));
    QVERIFY(tableLock.lock());

    const qsizetype logFrom = mainLog().size();
    KeepAliveThread::instance()->setAllowance(500);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    DbThread::instance()->postAction(new CallBackSequenceAction);
    KV_WAIT_FOR_SIGNALS(errorSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::SocketTimeout);
    QTRY_VERIFY(mainLog(logFrom).contains(QStringLiteral("Predictive Dialer: Unable to insert the callback sequence with "
                                                  "phoneid 1 and sequenceid 2 for the maximum control. Error: ")));
    QVERIFY(mainLog(logFrom).contains(QStringLiteral("canceling statement due to user request")));

    QVERIFY(tableLock.release());
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    DbThread::instance()->postAction(new CallBackSequenceAction);
    QVERIFY(runner.run([] {}));
    QCOMPARE(selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_callback_sequence "
                                            "WHERE sourcephoneid = 1 AND destinationsequenceid = 4"))
                 .toInt(),
             1);
    QCOMPARE(errorSpy.count(), 1);
}

void TestDbWatchdog::stuckRunIsAbandonedAndAFreshRunServes()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());
    QString firstConnection;
    QVERIFY(runner.run([&] { firstConnection = DbThread::connectionName(); }));
    QCOMPARE(firstConnection, QStringLiteral("kestrovanedb"));

    KeepAliveThread::instance()->setAllowance(200);
    DbThread::instance()->setAbandonGracePeriod(200);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    QSignalSpy abandonedSpy(DbThread::instance(), &DbThread::abandoned);
    QSignalSpy finishedSpy(DbThread::instance(), &DbThread::finished);
    QSemaphore entered;
    QSemaphore release;
    auto releaseOnFailure = qScopeGuard([&release] { release.release(); });
    DbThread::instance()->postAction(new StuckAction(&entered, &release));
    StatementOutcome queued;
    DbThread::instance()->postAction(new StatementAction(QStringLiteral("SELECT 1"), &queued));

    KV_WAIT_FOR_SIGNALS(abandonedSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(finishedSpy.count(), 1);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::SocketTimeout);
    QVERIFY(!DbThread::instance()->isRunning());
    QVERIFY(!outcomeDone(queued));

    // A fresh run serves the queue on a connection of its own.
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    QVERIFY(runner.start());
    QTRY_VERIFY(outcomeDone(queued));
    QVERIFY(queued.ok);
    QString freshConnection;
    QVERIFY(runner.run([&] { freshConnection = DbThread::connectionName(); }));
    QVERIFY(freshConnection != firstConnection);

    // Let the abandoned run return: it ends quietly without taking anything.
    QCOMPARE(entered.available(), 1);
    QSignalSpy disconnectedSpy(DbThread::instance(), &DbThread::disconnected);
    releaseOnFailure.dismiss();
    release.release();
    QTRY_VERIFY(!QSqlDatabase::contains(firstConnection));
    QVERIFY(DbThread::instance()->isRunning());
    QVERIFY(runner.run([] {}));
    QCOMPARE(disconnectedSpy.count(), 0);
    QCOMPARE(finishedSpy.count(), 1);

    // Its connection name is free again for the next run.
    QVERIFY(runner.stop());
    QVERIFY(runner.start());
    QString nextConnection;
    QVERIFY(runner.run([&] { nextConnection = DbThread::connectionName(); }));
    QCOMPARE(nextConnection, firstConnection);
}

} // namespace tst_dbwatchdog

KESTROVANE_TEST_GUILESS_MAIN(tst_dbwatchdog::TestDbWatchdog)
#include "tst_dbwatchdog.moc"
