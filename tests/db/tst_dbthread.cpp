#include "db/dbaction.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "db/actions/quitdbaction.h"
#include "db/actions/reconnectdbaction.h"
#include "base/appconstants.h"

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/threadrefusal.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QLocalSocket>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace tst_dbthread {

namespace {
// Inserts its number, with the server process that served it, into order_log.
class RecordAction : public DbAction
{
public:
    // `keep`: one that must not be lost to an outage.
    explicit RecordAction(int number, bool keep = false)
        : m_number(number)
        , m_keep(keep)
    {
    }

    static void trigger(int number, bool keep = false)
    {
        DbThread::instance()->postAction(new RecordAction(number, keep));
    }
    int number() const { return m_number; }

    void execute() override
    {
        assertInDatabaseThread();
        if (!(m_keep ? ensureConnectedOrKeep() : ensureConnected()))
            return;
        DbQuery query(database());
        query.prepare(QStringLiteral("INSERT INTO order_log (n, pid) VALUES (:n, pg_backend_pid())"));
        query.bindValue(QStringLiteral(":n"), m_number);
        if (!query.run())
            qWarning("order_log insert failed: %s", qPrintable(query.lastError().text()));
    }

private:
    const int m_number;
    const bool m_keep;
};

// Takes the record actions queued behind it whose number is below `below`
// (at most `max`), as a writer takes the writers queued behind it, and
// keeps their numbers instead of running them.
class TakingAction : public DbAction
{
public:
    TakingAction(int below, int max, std::shared_ptr<QList<int>> taken)
        : m_below(below)
        , m_max(max)
        , m_taken(std::move(taken))
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        const int below = m_below;
        const QList<DbAction*> actions = DbThread::current()->takeLeadingActions(
            [below](const DbAction* action) {
                const auto* record = dynamic_cast<const RecordAction*>(action);
                return record && record->number() < below;
            },
            m_max);
        for (DbAction* action : actions) {
            m_taken->append(static_cast<RecordAction*>(action)->number());
            delete action;
        }
    }

private:
    const int m_below;
    const int m_max;
    const std::shared_ptr<QList<int>> m_taken;
};

// The waits below look at the database many times: through one kept session
// of the test (opened again when the server has ended it), never one
// connection per look, which a loaded server makes slow.
QList<int> recordedNumbers(const TestDatabase& db)
{
    QList<int> numbers;
    for (const QVariantList& row : DbPoll::of(db).rows(QStringLiteral("SELECT n FROM order_log ORDER BY seq")))
        numbers.append(row.first().toInt());
    return numbers;
}

QList<int> recordedPids(const TestDatabase& db)
{
    QList<int> pids;
    for (const QVariantList& row : DbPoll::of(db).rows(QStringLiteral("SELECT pid FROM order_log ORDER BY seq")))
        pids.append(row.first().toInt());
    return pids;
}

// Runs a statement on the server's maintenance database (for statements about
// the test database itself, which cannot run while connected to it).
bool runOnMaintenanceDatabase(const TestDatabase& db, const QString& sql)
{
    bool ok = false;
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("maintenance"));
        connection.setHostName(db.host());
        connection.setPort(db.port());
        connection.setUserName(db.userName());
        connection.setDatabaseName(QStringLiteral("postgres"));
        ok = connection.open() && QSqlQuery(connection).exec(sql);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maintenance"));
    return ok;
}

// The sessions on the test database (the reader's own included).
int sessionCount(const TestDatabase& db)
{
    return DbPoll::of(db)
        .value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1'").arg(db.name()))
        .toInt();
}

// Ends every session on the test database, as a restart of the server does,
// and waits until only the reader's own is left.
bool endSessions(const TestDatabase& db)
{
    return runOnMaintenanceDatabase(
               db, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'")
                       .arg(db.name()))
           && QTest::qWaitFor([&db] { return sessionCount(db) == 1; }, TestDbThread::timeoutMSecs);
}

// A TCP front for the test cluster's Unix socket that passes every byte both
// ways, except the end of the server's stream: when the server closes a
// session, its client's socket stays open until releaseClients(). So the
// server's last message (the FATAL of a terminated session) reaches libpq
// well before the end of the stream, as over a slow network.
class HeldEndProxy : public QObject
{
public:
    explicit HeldEndProxy(const TestDatabase& db)
        : m_path(QStringLiteral("%1/.s.PGSQL.%2").arg(db.host()).arg(db.port()))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                pass(client);
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    // Sessions the server has ended whose client still waits for the end.
    int heldEnds() const { return m_heldEnds; }
    // Error messages of the server passed to clients.
    int errorsPassed() const { return m_errorsPassed; }
    void releaseClients()
    {
        for (QTcpSocket* client : std::as_const(m_clients))
            client->disconnectFromHost();
    }

private:
    void pass(QTcpSocket* client)
    {
        client->setParent(this);
        // Each write leaves at once, not held back by Nagle's algorithm.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients.append(client);
        auto* server = new QLocalSocket(this);
        QObject::connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
        QObject::connect(server, &QLocalSocket::readyRead, client, [this, client, server] {
            const QByteArray bytes = server->readAll();
            // Through to the kernel before it is counted: the client may
            // look at its socket right after.
            client->write(bytes);
            client->flush();
            if (bytes.contains("SFATAL"))
                ++m_errorsPassed;
        });
        QObject::connect(server, &QLocalSocket::disconnected, this, [this] { ++m_heldEnds; });
        QObject::connect(client, &QTcpSocket::disconnected, server, &QLocalSocket::disconnectFromServer);
        server->connectToServer(m_path);
    }

    const QString m_path;
    QTcpServer m_server;
    QList<QTcpSocket*> m_clients;
    int m_heldEnds = 0;
    int m_errorsPassed = 0;
};

const QString orderLogTable = QStringLiteral("CREATE TABLE order_log (seq serial PRIMARY KEY, n integer, pid integer)");
}

class TestDatabaseThread : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void actionsRunInPostingOrderAcrossRuns();
    void actionsReachTheThreadThatRunsThem();
    void quitWhileConnectingEndsThatRun();
    void reconnectActionOpensNewSession();
    void failedReconnectionEndsRunAndAsksForRestart();
    void newRunIsNotTakenForOneAskingForRestart();
    void sessionEndedByTheServerIsReopened_data();
    void sessionEndedByTheServerIsReopened();
    void sessionEndedBeforeItsStreamEndsIsReopened();
    void actionMeetingNoDatabaseIsKeptWhenItAsks_data();
    void actionMeetingNoDatabaseIsKeptWhenItAsks();
    void unreachableDatabaseReportsConnectionFailure();
    void refusedThreadStartBeginsNoRun();
    void silentServerCannotHoldTheOpening();
    void connectionSettings_data();
    void connectionSettings();
    void leadingActionsAreTakenInOrder_data();
    void leadingActionsAreTakenInOrder();

private:
    QString mainLog() const { return QString::fromUtf8(m_environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment m_environment;
    DatabaseThreads m_threads;
};

void TestDatabaseThread::cleanup()
{
    DbThread* thread = DbThread::instance();
    if (thread->isRunning()) {
        thread->quit();
        QVERIFY(QTest::qWaitFor([thread] { return thread->wait(0); }, TestDbThread::timeoutMSecs));
    }
}

void TestDatabaseThread::actionsRunInPostingOrderAcrossRuns()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    TestDbThread runner(db);

    // Posted before any run: the quit and reconnect requests among them are
    // stale by the time a run starts and must be dropped, not executed.
    RecordAction::trigger(1);
    QuitDbAction::trigger(DbThread::instance());
    RecordAction::trigger(2);
    ReconnectDbAction::trigger(DbThread::instance());
    RecordAction::trigger(3);
    QVERIFY(runner.start());
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1, 2, 3}), 10000);
    const QList<int> pids = recordedPids(db);
    QCOMPARE(pids.at(1), pids.at(0));
    QCOMPARE(pids.at(2), pids.at(0));
    QVERIFY(DbThread::instance()->isRunning());

    // A quit posted while serving ends the run after what was posted before
    // it; what follows waits for the next run.
    QSignalSpy finishedSpy(DbThread::instance(), &DbThread::finished);
    QSignalSpy disconnectedSpy(DbThread::instance(), &DbThread::disconnected);
    RecordAction::trigger(4);
    QuitDbAction::trigger(DbThread::instance());
    RecordAction::trigger(5);
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(disconnectedSpy.count(), 1);
    QVERIFY(DbThread::instance()->wait(TestDbThread::timeoutMSecs));
    QVERIFY(!DbThread::instance()->isConnected());
    QCOMPARE(recordedNumbers(db), (QList<int>{1, 2, 3, 4}));

    RecordAction::trigger(6);
    QVERIFY(runner.start());
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1, 2, 3, 4, 5, 6}), 10000);
}

void TestDatabaseThread::actionsReachTheThreadThatRunsThem()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());

    // No registry on the way: what an action uses is the object whose run
    // executes it, with that object's watchdog; outside a run there is none.
    DbThread* seen = nullptr;
    KeepAliveThread* watchdog = nullptr;
    QString connection;
    QVERIFY(runner.run([&] {
        seen = DbThread::current();
        watchdog = seen ? seen->watchdog() : nullptr;
        connection = DbThread::connectionName();
    }));
    QCOMPARE(seen, m_threads.database());
    QCOMPARE(watchdog, m_threads.watchdog());
    QCOMPARE(connection, QStringLiteral("kestrovanedb"));
    QCOMPARE(DbThread::current(), nullptr);
}

void TestDatabaseThread::reconnectActionOpensNewSession()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    TestDbThread runner(db);
    QVERIFY(runner.start());

    RecordAction::trigger(1);
    ReconnectDbAction::trigger(DbThread::instance());
    RecordAction::trigger(2);
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1, 2}), 10000);
    const QList<int> pids = recordedPids(db);
    QVERIFY(pids.at(0) != pids.at(1));
    KV_TRY_VERIFY(mainLog().contains(QStringLiteral("WARNING: Reconnecting the DB.")), 10000);
    QVERIFY(DbThread::instance()->isConnected());
    // The reconnect timer runs again after a successful reopening (the
    // restart of the timer reaches the main thread queued).
    KV_TRY_VERIFY(!DbThread::instance()->needsRestart(), 10000);
}

void TestDatabaseThread::quitWhileConnectingEndsThatRun()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    DbThread* thread = DbThread::instance();
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    thread->setConnectionData(db.userName(), QString(), db.name(), db.host(), db.port());
    QSignalSpy connectedSpy(thread, &DbThread::connected);
    QSignalSpy finishedSpy(thread, &DbThread::finished);

    // The run is still connecting (and creating the tables) when the quit is
    // posted: the quit is this run's, not a stale one.
    thread->start();
    thread->quit();
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(connectedSpy.count(), 1);
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    QVERIFY(!thread->isConnected());
}

void TestDatabaseThread::failedReconnectionEndsRunAndAsksForRestart()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    TestDbThread runner(db);
    QVERIFY(runner.start());
    KV_TRY_VERIFY(!DbThread::instance()->needsRestart(), 10000);

    QVERIFY(runOnMaintenanceDatabase(db, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(db.name())));
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    QSignalSpy finishedSpy(DbThread::instance(), &DbThread::finished);
    ReconnectDbAction::trigger(DbThread::instance());
    RecordAction::trigger(1);
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::DatabaseConnectionFailed);
    QVERIFY(!DbThread::instance()->isConnected());
    // The reconnect timer was left stopped: the first check restarts it and
    // asks for a restart, the next one asks again because nothing is connected.
    QVERIFY(DbThread::instance()->needsRestart());
    QVERIFY(DbThread::instance()->needsRestart());

    QVERIFY(DbThread::instance()->wait(TestDbThread::timeoutMSecs));
    QVERIFY(runOnMaintenanceDatabase(db, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(db.name())));
    // The action queued behind the failed reconnection was kept for the next run.
    QVERIFY(runner.start());
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1}), 10000);
}

void TestDatabaseThread::newRunIsNotTakenForOneAskingForRestart()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());
    KV_TRY_VERIFY(!DbThread::instance()->needsRestart(), 10000);

    QVERIFY(runOnMaintenanceDatabase(db, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(db.name())));
    QSignalSpy finishedSpy(DbThread::instance(), &DbThread::finished);
    ReconnectDbAction::trigger(DbThread::instance());
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, TestDbThread::timeoutMSecs);
    QVERIFY(DbThread::instance()->wait(TestDbThread::timeoutMSecs));
    QVERIFY(runOnMaintenanceDatabase(db, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(db.name())));

    // Restarted without a connection test in between (as after a loss of
    // the database alone): the request of the failed run is answered by
    // this start, and the new run is left alone.
    QVERIFY(runner.start());
    QVERIFY(DbThread::instance()->isConnected());
    QVERIFY(!DbThread::instance()->needsRestart());
    QVERIFY(!DbThread::instance()->needsRestart());
}

void TestDatabaseThread::sessionEndedByTheServerIsReopened_data()
{
    QTest::addColumn<bool>("connectionTest");
    QTest::newRow("by the connection test") << true;
    QTest::newRow("by the next action") << false;
}

void TestDatabaseThread::sessionEndedByTheServerIsReopened()
{
    QFETCH(bool, connectionTest);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    TestDbThread runner(db);
    QVERIFY(runner.start());
    RecordAction::trigger(1);
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1}), 30000);
    QSignalSpy finishedSpy(DbThread::instance(), &DbThread::finished);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);

    // While the thread has nothing to do.
    QVERIFY(endSessions(db));
    if (connectionTest) {
        DbThread::instance()->checkConnection();
        // The thread's session is back before anything else asks for it
        // (the limit is generous: the machine may be loaded). Beside the
        // reader's own, an ended session may still be listed a while.
        KV_TRY_VERIFY(sessionCount(db) >= 2, 30000);
    }
    RecordAction::trigger(2);
    // The new session is opened for it: on a loaded machine that may take
    // more than a few seconds.
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1, 2}), 30000);
    const QList<int> pids = recordedPids(db);
    QVERIFY(pids.at(0) != pids.at(1));
    // Neither the run nor its connection was reported lost.
    QVERIFY(finishedSpy.isEmpty());
    QVERIFY(errorSpy.isEmpty());
    QVERIFY(DbThread::instance()->isConnected());
}

void TestDatabaseThread::sessionEndedBeforeItsStreamEndsIsReopened()
{
    // The server ends the thread's sessions while they wait; its FATAL
    // arrives, the end of the stream does not. The next action that asks to
    // be kept must find the session ended and run on a new one, not send its
    // statement into a session that will never answer.
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    HeldEndProxy proxy(db);
    QVERIFY(proxy.listen());
    auto release = qScopeGuard([&proxy] { proxy.releaseClients(); });
    // A statement sent into the held session would wait for the watchdog,
    // far longer than the wait for the action below.
    KeepAliveThread::instance()->setAllowance(600000);
    auto allowance = qScopeGuard([] { KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs); });
    DbThread* thread = DbThread::instance();
    if (!thread->watchdog()->isRunning())
        thread->watchdog()->start();
    thread->setConnectionData(db.userName(), QString(), db.name(), QStringLiteral("127.0.0.1"), proxy.port());
    QSignalSpy connected(thread, &DbThread::connected);
    QVERIFY(thread->start());
    KV_TRY_VERIFY(!connected.isEmpty(), 30000);
    RecordAction::trigger(1, true);
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1}), 30000);
    const int before = recordedPids(db).constFirst();
    // The thread is done with that action and waits for the next one.
    TestDbThread runner(db);
    QVERIFY(runner.run([] {}));

    // Every session of the thread (its working and presence sessions).
    QVERIFY(runOnMaintenanceDatabase(
        db, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' AND "
                           "application_name LIKE 'Kestrovane %%'")
                .arg(db.name())));
    KV_TRY_VERIFY2(proxy.heldEnds() >= 2 && proxy.errorsPassed() >= 2,
                   qPrintable(QStringLiteral("%1 ends held, %2 errors passed").arg(proxy.heldEnds()).arg(proxy.errorsPassed())),
                   30000);
    RecordAction::trigger(2, true);
    // Recorded long before the watchdog's allowance: nothing waited on the
    // old session.
    KV_TRY_VERIFY2(recordedNumbers(db) == (QList<int>{1, 2}), qPrintable(mainLog()), 120000);
    QVERIFY(!mainLog().contains(QStringLiteral("Kaboom!")));
    QVERIFY(recordedPids(db).constLast() != before);
    QVERIFY(thread->isConnected());
    KV_TRY_VERIFY(mainLog().contains(QStringLiteral("WARNING: Reconnecting the DB.")), 30000);
}

void TestDatabaseThread::actionMeetingNoDatabaseIsKeptWhenItAsks_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QList<int>>("recorded");
    QTest::newRow("asks to be kept") << true << QList<int>{1, 2, 3};
    QTest::newRow("drops its work") << false << QList<int>{1, 3};
}

void TestDatabaseThread::actionMeetingNoDatabaseIsKeptWhenItAsks()
{
    QFETCH(bool, keep);
    QFETCH(QList<int>, recorded);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    TestDbThread runner(db);
    QVERIFY(runner.start());
    RecordAction::trigger(1);
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1}), 10000);

    // The server ends the session and takes no new one: the next action
    // finds the database gone and the run ends after it.
    QVERIFY(endSessions(db));
    QVERIFY(db.setConnectionsAllowed(false));
    QSignalSpy finishedSpy(DbThread::instance(), &DbThread::finished);
    RecordAction::trigger(2, keep);
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, TestDbThread::timeoutMSecs);
    RecordAction::trigger(3);

    QVERIFY(db.setConnectionsAllowed(true));
    QVERIFY(runner.start());
    KV_TRY_COMPARE(recordedNumbers(db), recorded, 10000);
}

void TestDatabaseThread::unreachableDatabaseReportsConnectionFailure()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    DbThread* thread = DbThread::instance();
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    thread->setConnectionData(db.userName(), QString(), db.name() + QStringLiteral("_missing"), db.host(), db.port());
    QSignalSpy errorSpy(thread, &DbThread::error);
    QSignalSpy connectedSpy(thread, &DbThread::connected);
    QSignalSpy finishedSpy(thread, &DbThread::finished);
    thread->start();
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::DatabaseConnectionFailed);
    QCOMPARE(connectedSpy.count(), 0);
    KV_TRY_VERIFY(mainLog().contains(QStringLiteral("Connection to the database server failed. ")), 10000);
}

void TestDatabaseThread::refusedThreadStartBeginsNoRun()
{
    // The system refuses the run's thread (a thread or memory limit): the
    // start answers false at once, no run exists or reports anything, the
    // queue waits, and the next start serves it.
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    DbThread* thread = DbThread::instance();
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    thread->setConnectionData(db.userName(), QString(), db.name(), db.host(), db.port());
    QSignalSpy finished(thread, &DbThread::finished);
    QSignalSpy connected(thread, &DbThread::connected);
    QSignalSpy errors(thread, &DbThread::error);
    RecordAction::trigger(1);
    const int refusedBefore = ThreadRefusal::refusedCount();
    ThreadRefusal::refuseNext("DbWorker");

    QString error;
    QVERIFY(!thread->start(&error));
    QCOMPARE(ThreadRefusal::refusedCount(), refusedBefore + 1);
    QCOMPARE(error, QStringLiteral("the system refused a new thread"));
    QVERIFY(!thread->isRunning());
    QVERIFY(thread->isIdle());
    QVERIFY(thread->wait(0));

    QVERIFY(thread->start());
    KV_TRY_COMPARE(recordedNumbers(db), (QList<int>{1}), 120000);
    QCOMPARE(connected.size(), 1);
    QVERIFY(errors.isEmpty());
    // Nothing came of the refused start: the one end to come is the run's.
    QVERIFY(finished.isEmpty());
    thread->quit();
    KV_TRY_COMPARE(finished.size(), 1, 120000);
}

void TestDatabaseThread::silentServerCannotHoldTheOpening()
{
    // A host that accepts the connection and never answers (the kernel
    // completes the handshake; nothing reads or writes).
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    DbThread* thread = DbThread::instance();
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    thread->setConnectTimeout(2);
    auto restore = qScopeGuard([thread] { thread->setConnectTimeout(DbThread::defaultConnectTimeoutSecs); });
    thread->setConnectionData(QStringLiteral("nobody"), QString(), QStringLiteral("merovantis"),
                              QStringLiteral("127.0.0.1"), silent.serverPort());
    QSignalSpy errorSpy(thread, &DbThread::error);
    QSignalSpy finishedSpy(thread, &DbThread::finished);
    thread->start();
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, 30000);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::DatabaseConnectionFailed);
    KV_TRY_VERIFY(mainLog().contains(QStringLiteral("Connection to the database server failed. connection to server at "
                                                  "\"127.0.0.1\", port %1 failed: timeout expired")
                                       .arg(silent.serverPort())), 10000);
}

void TestDatabaseThread::connectionSettings_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("databaseName");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("allowance");
    QTest::newRow("configured") << "[DatabaseServer]\nDatabaseUserName=agent\nDatabasePassword=s3cret\n"
                                   "DatabaseName=callcentre\nDatabaseServerName=db.example\nDatabasePort=6543\n"
                                   "QueryTimeout=7\n"
                                << "agent" << "s3cret" << "callcentre" << "db.example" << 6543 << 7000;
    QTest::newRow("defaults") << "[AsteriskServer]\nHost=pbx\n"
                              << "" << "" << "merovantis" << "127.0.0.1" << 5432 << 25000;
    QTest::newRow("unusable query timeout") << "[DatabaseServer]\nQueryTimeout=0\n"
                                            << "" << "" << "merovantis" << "127.0.0.1" << 5432 << 25000;
}

void TestDatabaseThread::connectionSettings()
{
    QFETCH(QString, config);
    m_environment.writeConfig(config);
    AppConstants::settings()->sync();

    DbThread* thread = DbThread::instance();
    thread->loadConnectionSettings();
    QTEST(thread->dbUserName(), "userName");
    QTEST(thread->dbPassword(), "password");
    QTEST(thread->getDatabase(), "databaseName");
    QTEST(thread->host(), "hostName");
    QTEST(thread->port(), "port");
    QTEST(thread->watchdog()->allowance(), "allowance");
    QCOMPARE(thread->driverName(), QStringLiteral("QPSQL"));
}

void TestDatabaseThread::leadingActionsAreTakenInOrder_data()
{
    QTest::addColumn<QList<int>>("posted");
    QTest::addColumn<int>("max");
    // Numbers below 5 are accepted.
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<QList<int>>("run");
    QTest::newRow("up to the first refused one") << QList<int>{1, 2, 3, 7, 4} << 10 << QList<int>{1, 2, 3}
                                                 << QList<int>{7, 4};
    QTest::newRow("at most max") << QList<int>{1, 2, 3, 4} << 2 << QList<int>{1, 2} << QList<int>{3, 4};
    QTest::newRow("none behind a refused one") << QList<int>{7, 1, 2} << 10 << QList<int>{} << QList<int>{7, 1, 2};
}

void TestDatabaseThread::leadingActionsAreTakenInOrder()
{
    QFETCH(QList<int>, posted);
    QFETCH(int, max);
    QFETCH(QList<int>, taken);
    QFETCH(QList<int>, run);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(orderLogTable), qPrintable(db.lastError()));
    TestDbThread runner(db);

    // Queued before the run starts, so that all wait behind the taker.
    const auto takenNumbers = std::make_shared<QList<int>>();
    DbThread::instance()->postAction(new TakingAction(5, max, takenNumbers));
    for (int number : posted)
        RecordAction::trigger(number);
    QVERIFY(runner.start());
    QVERIFY(runner.run([] {}));
    QCOMPARE(*takenNumbers, taken);
    QCOMPARE(recordedNumbers(db), run);
}

} // namespace tst_dbthread

KESTROVANE_TEST_GUILESS_MAIN(tst_dbthread::TestDatabaseThread)
#include "tst_dbthread.moc"
