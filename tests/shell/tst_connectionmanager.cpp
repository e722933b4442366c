#include "ami/client/amiclient.h"
#include "ami/client/amiconnection.h"
#include "ami/client/amiextensionmanager.h"
#include "shell/connectionmanager.h"
#include "shell/connectionmanagerprivate.h"
#include "ami/extensions/usereventextension.h"
#include "ami/managerthread.h"
#include "db/dbaction.h"
#include "shell/dbchangenotices.h"
#include "db/dbquery.h"
#include "db/dbquerykeepalive.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "log/log.h"
#include "base/appconstants.h"
#include "shell/kestrovane.h"
#include "shell/metatypes.h"
#include "shell/shutdown.h"
#include "users/userlist.h"

#include "support/ami/retrievalextensions.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/threadrefusal.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_connectionmanager {

// The connection manager over a real manager thread talking to the simulated
// Asterisk and the real database thread on a test database. The give-up path
// ends the process, so it runs in a child: this executable started again with
// KESTROVANE_CONNMGR_CHILD set (see childMain() at the end).
namespace {

const char childModeVariable[] = "KESTROVANE_CONNMGR_CHILD";
// How many failed tests past the failure limit a child lets the database
// alone be away.
constexpr int childMargin = 10;
// How long a wait for what the threads and the servers do may take: far
// beyond what a machine loaded by other tests and busy loops takes, and
// only ever reached when what is awaited does not come.
constexpr int loadedWaitMSecs = 120000;

const QString connecting = QStringLiteral("Entered the state ConnectingState");
const QString connectingDone = QStringLiteral("Finished the state ConnectingState");
const QString connectedState = QStringLiteral("Entered the state ConnectedState");
const QString failedState = QStringLiteral("Entered the state FailedToConnectState");
const QString partialState = QStringLiteral("Entered the state PartiallyDisconnectState");
const QString lostState = QStringLiteral("Entered the state LostConnectionState");
const QString waitingState = QStringLiteral("Entered the state WaitingForReconnectState");
const QString databaseLostState = QStringLiteral("Entered the state DatabaseLostState");
const QString needsRestart = QStringLiteral("DbThread needs restart. Disconnect from DB.");

// The retrieval after login, answered at once.
void answerRetrieval(SimulatedAsterisk& asterisk)
{
    asterisk.setReply("CoreSettings", "Response: Success\nAsteriskVersion: 11.25.3\n");
    asterisk.setReply("SIPpeers", "Response: Success\n\nEvent: PeerlistComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("IAXpeerlist", "Response: Success\n\nEvent: PeerlistComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("QueueStatus", "Response: Success\n\nEvent: QueueStatusComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("Status", "Response: Success\n\nEvent: StatusComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("ParkedCalls", "Response: Success\n\nEvent: ParkedCallsComplete\nActionID: ${ActionID}\n");
}

// The lines of a log file without their bracketed time stamps.
QStringList logTexts(const QByteArray& content)
{
    QStringList texts;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype end = line.startsWith(QLatin1Char('[')) ? line.indexOf(QLatin1String("] ")) : -1;
        texts.append(end < 0 ? line : line.mid(end + 2));
    }
    while (!texts.isEmpty() && texts.constLast().isEmpty())
        texts.removeLast();
    return texts;
}

// The first and the last lines of a log, for a failure message.
QString logEnds(const QByteArray& log)
{
    constexpr int part = 3000;
    if (log.size() <= 2 * part)
        return QString::fromUtf8(log);
    return QString::fromUtf8(log.left(part)) + QStringLiteral("\n[...]\n") + QString::fromUtf8(log.right(part));
}

QStringList linesStartingWith(const QStringList& lines, const QStringList& prefixes)
{
    QStringList found;
    for (const QString& line : lines) {
        for (const QString& prefix : prefixes) {
            if (line.startsWith(prefix)) {
                found << line;
                break;
            }
        }
    }
    return found;
}

// The numbers the lines matching `pattern` (one capture) carry, in log order.
QList<int> lineNumbers(const QStringList& lines, const QRegularExpression& pattern)
{
    QList<int> numbers;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            numbers << match.captured(1).toInt();
    }
    return numbers;
}

// The numbers of the failure lines of connecting phases, in log order.
QList<int> failureNumbers(const QStringList& lines)
{
    static const QRegularExpression failure(
        QStringLiteral("^Failed to connect to the server\\. Failed attemps to connect: (\\d+)\\.$"));
    return lineNumbers(lines, failure);
}

// The counts before each failed connection test, in log order.
QList<int> failedTestNumbers(const QStringList& lines)
{
    static const QRegularExpression check(
        QStringLiteral("^Checking connection to servers, previously failed reconnects: (\\d+)\\.$"));
    return lineNumbers(lines, check);
}

QList<int> oneTo(int last)
{
    QList<int> numbers;
    for (int number = 1; number <= last; ++number)
        numbers << number;
    return numbers;
}

// A port on 127.0.0.1 where nothing listens: connections are refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// A watched statement run in the database thread.
class StatementAction : public DbAction
{
public:
    explicit StatementAction(QString statement)
        : m_statement(std::move(statement))
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        DbQuery query(database());
        query.run(m_statement);
    }

private:
    const QString m_statement;
};

// A watched statement that only returns when the test lets it: the run can
// neither be cancelled nor end, so the database thread gives it up.
class StuckAction : public DbAction
{
public:
    explicit StuckAction(QSemaphore* release)
        : m_release(release)
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        const DbQueryKeepAlive guard;
        m_release->acquire();
    }

private:
    QSemaphore* const m_release;
};

// The private part over a manager thread and the database thread, followed
// for one of the two threads (a row's `asterisk`): its runs and their coming
// up.
struct OneThreadRuns
{
    OneThreadRuns(bool asterisk, ManagerThread* manager, DatabaseThreads& threads)
        : asterisk(asterisk)
        , manager(manager)
        , database(threads.database())
        , runs(manager, threads.database(), threads.watchdog())
        , up(&runs, asterisk ? &ConnectionManagerPrivate::asteriskUp : &ConnectionManagerPrivate::databaseUp)
    {
    }

    void connect() { asterisk ? runs.connectToAsterisk() : runs.connectToDatabase(); }
    bool disconnect() { return asterisk ? runs.disconnectFromAsterisk() : runs.disconnectFromDatabase(); }
    bool isRunning() const { return asterisk ? manager->isRunning() : database->isRunning(); }
    bool isRunOut() const { return asterisk ? runs.isAsteriskRunOut() : runs.isDatabaseRunOut(); }
    bool isConnected() const { return asterisk ? runs.isConnectedToAsterisk() : runs.isConnectedToDatabase(); }

    const bool asterisk;
    ManagerThread* const manager;
    DbThread* const database;
    // Ends the threads when it goes.
    ConnectionManagerPrivate runs;
    QSignalSpy up;
};

} // namespace

class TestConnectionManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void bothUpIsConnected();
    void asteriskLossRestartsBoth();
    void databaseLossKeepsAsterisk_data();
    void databaseLossKeepsAsterisk();
    void sessionEndedByTheServerIsReopenedByTheTest();
    void slowRetrievalKeepsConnecting_data();
    void slowRetrievalKeepsConnecting();
    void refusedAsteriskCountsFailedPhases();
    void refusedAsteriskIsTriedEveryTwoSecondsAndCountedOnceATest();
    void connectingLimitEndsThePhase();
    void testFindsTheDatabaseDown();
    void databaseDownUntilItComesBack();
    void startWithoutTheDatabase_data();
    void startWithoutTheDatabase();
    void userEventsReachTheChangeNotices_data();
    void userEventsReachTheChangeNotices();
    void givesUpAfterTheFailureLimit_data();
    void givesUpAfterTheFailureLimit();
    void startsTheWebServiceThreadOnce();
    void runEndedBeforeItsFinishedArrives_data();
    void runEndedBeforeItsFinishedArrives();
    void testTickBeforeTheRunsFinishedArrives();
    void asteriskBackIsFollowedBeforeTheNextTest();
    void refusedThreadStartIsMadeAgain_data();
    void refusedThreadStartIsMadeAgain();
    void stopBeforeARefusedStartIsMadeAgain_data();
    void stopBeforeARefusedStartIsMadeAgain();
    void refusedWebServiceThreadStartsAtALaterTest();

private:
    // A manager over a new manager thread; the machine starts with the event loop.
    ConnectionManager* createManager();
    // A new manager thread whose client answers the retrieval, for a test
    // of the private part alone.
    ManagerThread* createManagerThread();
    // The runs begun so far: AMI connections, or database openings.
    int runsBegun(bool asterisk) const;
    // Deletes the manager and the manager thread, closes the log and returns
    // its lines; the log file is removed for the next test.
    QStringList finish();
    // Points the database settings at `silent` (a server that accepts and
    // never answers), or back at the test database with null; the web
    // service on a port of its own either way.
    void useDatabaseServer(const QTcpServer* silent);
    // What a wait for the reconnection saw, for its failure message.
    QString reconnectionPicture(ConnectionManager* manager, int connections) const;
    static QStringList stateLines(const QStringList& lines);
    // The failed phases entered so far, as the main log shows them.
    int failedPhases() const
    {
        return int(stateLines(logTexts(m_env->readLogFile(QStringLiteral("mainlog")))).count(failedState));
    }
    // The AMI session of the first login is still the only one, and the
    // manager never reported a loss of both.
    void verifyAsteriskUntouched(const QSignalSpy& disconnected) const;

    TestDatabase m_db;
    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
    DatabaseThreads m_threads;
    UserListFixture m_users{m_threads.database()};
    DbChangeNotices m_changeNotices{m_users.list()};
    ManagerThread* m_thread = nullptr;
    ConnectionManager* m_manager = nullptr;
    QSemaphore m_stuckRelease;
    bool m_stuckPosted = false;
};

void TestConnectionManager::initTestCase()
{
    registerMetaTypes();
    // One program root for the whole case: the database settings are read
    // through the shared settings object, which is loaded once.
    m_env = new TestEnvironment;
    // Only the notices post loads of the user list.
    m_users.list()->setReloadInterval(3600000);
    KV_REQUIRE_DATABASE(m_db);
}

void TestConnectionManager::init()
{
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    answerRetrieval(*m_asterisk);
    m_env->writeConfig(m_asterisk->configSection() + m_db.configSection()
                       + QStringLiteral("\n[WebService]\nWebServicePort=0\nWebServiceAddress=127.0.0.1\n"));
    // The database settings are read from the shared settings object, which
    // a test may have pointed elsewhere.
    AppConstants::settings()->sync();
    Log::openLog();
}

void TestConnectionManager::cleanup()
{
    ThreadRefusal::reset();
    finish();
    // A failed renewal of the database connection leaves a restart request
    // that the next connected manager's first test would act on.
    DbThread::instance()->needsRestart();
    if (m_stuckPosted)
        m_stuckRelease.release();
    m_stuckPosted = false;
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    DbThread::instance()->setAbandonGracePeriod(DbThread::defaultAbandonGraceMSecs);
    DbThread::instance()->setConnectTimeout(DbThread::defaultConnectTimeoutSecs);
    m_db.setConnectionsAllowed(true);
    delete m_asterisk;
    m_asterisk = nullptr;
}

void TestConnectionManager::cleanupTestCase()
{
    m_db.drop();
    delete m_env;
    m_env = nullptr;
}

ConnectionManager* TestConnectionManager::createManager()
{
    m_thread = new ManagerThread;
    m_thread->setClientSetup([](AmiClient* client) {
        addRetrievalDoubles(client->extensionManager());
        UserEventExtensionFactory userEvents;
        client->extensionManager()->addExtension(&userEvents);
        client->connection()->setWaitIntervals(2000, 2000, 2000);
    });
    m_manager = new ConnectionManager(m_thread, m_threads.database(), m_threads.watchdog());
    m_manager->setChangeNotices(&m_changeNotices);
    m_manager->setTestInterval(50);
    // Beyond a loaded machine's login and retrieval: the tests of the limit
    // set their own.
    m_manager->setConnectingLimit(loadedWaitMSecs);
    return m_manager;
}

ManagerThread* TestConnectionManager::createManagerThread()
{
    m_thread = new ManagerThread;
    m_thread->setClientSetup([](AmiClient* client) { addRetrievalDoubles(client->extensionManager()); });
    return m_thread;
}

int TestConnectionManager::runsBegun(bool asterisk) const
{
    return asterisk ? int(m_asterisk->connectionCount())
                    : int(m_env->readLogFile(QStringLiteral("mainlog")).count("Connecting to the database server."));
}

void TestConnectionManager::useDatabaseServer(const QTcpServer* silent)
{
    const QString webService = QStringLiteral("\n[WebService]\nWebServicePort=0\nWebServiceAddress=127.0.0.1\n");
    const QString database = silent ? QStringLiteral("[DatabaseServer]\nDatabaseServerName=127.0.0.1\nDatabasePort=%1\n"
                                                     "DatabaseName=%2\n")
                                          .arg(silent->serverPort())
                                          .arg(m_db.name())
                                    : m_db.configSection();
    m_env->writeConfig(m_asterisk->configSection() + database + webService);
    AppConstants::settings()->sync();
}

QString TestConnectionManager::reconnectionPicture(ConnectionManager* manager, int connections) const
{
    return QStringLiteral("state %1, database thread connected: %2, connected %3 time(s); the log:\n%4")
        .arg(manager->stateName())
        .arg(DbThread::instance()->isConnected())
        .arg(connections)
        .arg(logEnds(m_env->readLogFile(QStringLiteral("mainlog"))));
}

QStringList TestConnectionManager::finish()
{
    delete m_manager;
    m_manager = nullptr;
    delete m_thread;
    m_thread = nullptr;
    Log::closeLog();
    const QStringList lines = logTexts(m_env->readLogFile(QStringLiteral("mainlog")));
    QFile::remove(m_env->logDirectory() + QStringLiteral("mainlog"));
    return lines;
}

QStringList TestConnectionManager::stateLines(const QStringList& lines)
{
    return linesStartingWith(lines, {QStringLiteral("Entered the state "), QStringLiteral("Finished the state ")});
}

void TestConnectionManager::verifyAsteriskUntouched(const QSignalSpy& disconnected) const
{
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);
    QCOMPARE(m_asterisk->connectionCount(), 1);
    QVERIFY(disconnected.isEmpty());
    QVERIFY(m_thread->isConnected());
}

void TestConnectionManager::bothUpIsConnected()
{
    ConnectionManager* manager = createManager();
    QSignalSpy connected(manager, &ConnectionManager::connected);
    QSignalSpy disconnected(manager, &ConnectionManager::disconnected);
    QCOMPARE(manager->stateName(), QString());

    KV_TRY_VERIFY2(manager->stateName() == QStringLiteral("ConnectedState"),
                   qPrintable(reconnectionPicture(manager, int(connected.size()))), loadedWaitMSecs);
    QVERIFY(manager->isConnectedToAsterisk());
    QVERIFY(manager->isConnectedToDatabase());
    QVERIFY(m_thread->isConnected());
    QVERIFY(DbThread::instance()->isConnected());
    QCOMPARE(manager->managerThread(), m_thread);
    // Once from the private part, once on entering the state.
    QCOMPARE(connected.size(), 2);
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(manager->failureCount(), 0);
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);

    const QStringList lines = finish();
    QCOMPARE(stateLines(lines), QStringList({connecting, connectingDone, connectedState}));
    QVERIFY(linesStartingWith(lines, {QStringLiteral("No emit connected"), QStringLiteral("Checking connection"),
                                      QStringLiteral("Failed to connect")})
                .isEmpty());
    // The teardown ends every thread it started.
    QVERIFY(!DbThread::instance()->isRunning());
    QVERIFY(!KeepAliveThread::instance()->isRunning());
    KV_TRY_COMPARE(m_asterisk->openConnectionCount(), 0, loadedWaitMSecs);
}

void TestConnectionManager::asteriskLossRestartsBoth()
{
    ConnectionManager* manager = createManager();
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QSignalSpy connected(manager, &ConnectionManager::connected);
    QSignalSpy disconnected(manager, &ConnectionManager::disconnected);
    QSignalSpy databaseConnected(DbThread::instance(), &DbThread::connected);

    m_asterisk->closeConnection();

    KV_TRY_VERIFY(!disconnected.isEmpty(), loadedWaitMSecs);
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    // Both sides were renewed.
    QVERIFY(m_asterisk->actions(QStringLiteral("Login")).size() >= 2);
    QVERIFY(!databaseConnected.isEmpty());
    QVERIFY(connected.size() >= 2);
    QVERIFY(manager->isConnectedToAsterisk() && manager->isConnectedToDatabase());
    QCOMPARE(manager->failureCount(), 0);

    const QStringList states = stateLines(finish());
    QVERIFY(states.size() >= 7);
    QCOMPARE(states.mid(0, 4), QStringList({connecting, connectingDone, connectedState, partialState}));
    QVERIFY(states.contains(lostState));
    QVERIFY(!states.contains(databaseLostState));
    QCOMPARE(states.mid(states.size() - 3), QStringList({connecting, connectingDone, connectedState}));
}

void TestConnectionManager::databaseLossKeepsAsterisk_data()
{
    QTest::addColumn<int>("loss");
    QTest::newRow("the watchdog cancels a slow query") << 0;
    QTest::newRow("the watchdog gives a stuck run up") << 1;
}

void TestConnectionManager::databaseLossKeepsAsterisk()
{
    QFETCH(int, loss);
    ConnectionManager* manager = createManager();
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QSignalSpy connected(manager, &ConnectionManager::connected);
    QSignalSpy disconnected(manager, &ConnectionManager::disconnected);
    QSignalSpy databaseLost(manager, &ConnectionManager::databaseLost);
    QSignalSpy databaseConnected(DbThread::instance(), &DbThread::connected);

    KeepAliveThread::instance()->setAllowance(200);
    if (loss == 0) {
        DbThread::instance()->postAction(new StatementAction(QStringLiteral("SELECT pg_sleep(30)")));
    } else {
        DbThread::instance()->setAbandonGracePeriod(100);
        m_stuckPosted = true;
        DbThread::instance()->postAction(new StuckAction(&m_stuckRelease));
    }

    KV_TRY_VERIFY(!databaseLost.isEmpty(), loadedWaitMSecs);
    // The loss is made. The reconnection's own statements (the user list,
    // the campaigns) get the usual allowance back: on a machine busy with
    // other tests the server may take longer than the short one, and each
    // cancellation would be one more loss.
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    // The reconnection waits for the next connection test and a new
    // session: generous, for a machine busy with other tests.
    KV_TRY_VERIFY2(manager->stateName() == QLatin1String("ConnectedState")
                                  && DbThread::instance()->isConnected() && !databaseConnected.isEmpty(),
                              qPrintable(reconnectionPicture(manager, databaseConnected.size())), loadedWaitMSecs);
    KV_TRY_VERIFY(!connected.isEmpty(), loadedWaitMSecs);
    QCOMPARE(manager->failureCount(), 0);
    verifyAsteriskUntouched(disconnected);

    const QStringList lines = finish();
    const QStringList states = stateLines(lines);
    QCOMPARE(states.mid(0, 4), QStringList({connecting, connectingDone, connectedState, databaseLostState}));
    QCOMPARE(states.constLast(), connectedState);
    QVERIFY(!states.contains(partialState) && !states.contains(lostState));
    QVERIFY(!lines.contains(needsRestart));
}

void TestConnectionManager::sessionEndedByTheServerIsReopenedByTheTest()
{
    ConnectionManager* manager = createManager();
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    // One test period long enough that the ending is found by a test, not by
    // chance, and short enough for the test.
    manager->setTestInterval(300);
    QSignalSpy databaseLost(manager, &ConnectionManager::databaseLost);
    QSignalSpy databaseConnected(DbThread::instance(), &DbThread::connected);

    // The server ends the daemon's session, as a restart does; nothing is
    // asked of the database meanwhile.
    const QString session = QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = '%1' "
                                           "AND pid <> pg_backend_pid()")
                                .arg(m_db.name());
    const int endedPid = selectValue(m_db, session).toInt();
    QVERIFY(endedPid > 0);
    {
        QSqlDatabase admin = m_db.open(QStringLiteral("terminator"));
        QSqlQuery terminate(admin);
        QVERIFY2(terminate.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                               "WHERE datname = current_database() AND pid <> pg_backend_pid()")),
                 qPrintable(terminate.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("terminator"));

    // A test reopens the daemon's session.
    KV_TRY_VERIFY(selectValue(m_db, session).toInt() > 0 && selectValue(m_db, session).toInt() != endedPid,
                             loadedWaitMSecs);
    // The session is new and works.
    QSemaphore done;
    bool works = false;
    class Probe : public DbAction
    {
    public:
        Probe(QSemaphore* done, bool* works)
            : m_done(done)
            , m_works(works)
        {
        }
        void execute() override
        {
            DbQuery query(database());
            *m_works = query.run(QStringLiteral("SELECT 1"));
            m_done->release();
        }
        QSemaphore* m_done;
        bool* m_works;
    };
    DbThread::instance()->postAction(new Probe(&done, &works));
    QVERIFY(done.tryAcquire(1, loadedWaitMSecs));
    QVERIFY(works);
    QCOMPARE(manager->stateName(), QStringLiteral("ConnectedState"));
    QVERIFY(databaseLost.isEmpty());
    QVERIFY(databaseConnected.isEmpty());
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);
    QVERIFY(finish().contains(QStringLiteral("WARNING: Reconnecting the DB.")));
}

void TestConnectionManager::slowRetrievalKeepsConnecting_data()
{
    QTest::addColumn<int>("peers");
    QTest::addColumn<int>("answered");
    QTest::addColumn<bool>("connects");
    // Each answer comes well within the limit; all of them take three times
    // as long.
    QTest::newRow("a slow PBX with many peers") << 24 << 24 << true;
    QTest::newRow("a PBX that stops answering") << 24 << 6 << false;
}

void TestConnectionManager::slowRetrievalKeepsConnecting()
{
    QFETCH(int, peers);
    QFETCH(int, answered);
    QFETCH(bool, connects);
    const int limitMSecs = 1000;
    const int answerMSecs = 125;

    QString list = QStringLiteral("Response: Success\n\n");
    for (int peer = 0; peer < peers; ++peer)
        list += QStringLiteral("Event: PeerEntry\nActionID: ${ActionID}\nObjectName: %1\n\n").arg(100 + peer);
    list += QStringLiteral("Event: PeerlistComplete\nActionID: ${ActionID}\n");
    // Tried before the empty list of the usual retrieval.
    m_asterisk->clearReplies();
    m_asterisk->setReply(QStringLiteral("SIPpeers"), list);
    answerRetrieval(*m_asterisk);
    // The details of each peer are answered late, by the test's own timer,
    // and only for the first `answered` peers asked on each connection.
    QHash<int, int> asked;
    QObject answering;
    connect(m_asterisk, &SimulatedAsterisk::actionReceived, &answering,
            [this, &asked, answered, answerMSecs](const SimulatedAsteriskAction& action) {
                if (action.type().compare(QLatin1String("SIPshowpeer"), Qt::CaseInsensitive) != 0)
                    return;
                if (++asked[action.connection()] > answered)
                    return;
                QTimer::singleShot(answerMSecs, m_asterisk, [this, action] {
                    m_asterisk->reply(action, QStringLiteral("Response: Success\nObjectName: %1\n")
                                                  .arg(action.value(QStringLiteral("Peer"))));
                });
            });

    ConnectionManager* manager = createManager();
    manager->setConnectingLimit(limitMSecs);
    QElapsedTimer clock;
    clock.start();
    if (connects) {
        KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
        // It took longer than the limit, and needed no second attempt.
        QVERIFY2(clock.elapsed() > limitMSecs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(manager->failureCount(), 0);
        QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);
        QCOMPARE(m_asterisk->actions(QStringLiteral("SIPshowpeer")).size(), peers);
    } else {
        KV_TRY_VERIFY(manager->failureCount() >= 1, loadedWaitMSecs);
        // The limit counted from the last answer, not from the start.
        QVERIFY2(clock.elapsed() >= answered * answerMSecs + limitMSecs * 95 / 100,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!manager->isConnectedToAsterisk());
    }
    finish();
}

void TestConnectionManager::refusedAsteriskCountsFailedPhases()
{
    m_asterisk->stopListening();
    ConnectionManager* manager = createManager();
    QSignalSpy connected(manager, &ConnectionManager::connected);

    KV_TRY_VERIFY(manager->failureCount() >= 3, loadedWaitMSecs);
    // Held between two phases: whatever a failed phase had started has ended,
    // also a database run that came up after the phase had already failed.
    manager->setTestInterval(60000);
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("WaitingForReconnectState"), loadedWaitMSecs);
    KV_TRY_VERIFY2(!DbThread::instance()->isRunning() && !manager->isConnectedToDatabase(),
                              qPrintable(QStringLiteral("running %1, flag %2, state %3")
                                             .arg(DbThread::instance()->isRunning())
                                             .arg(manager->isConnectedToDatabase())
                                             .arg(manager->stateName())),
                              loadedWaitMSecs);
    KV_TRY_VERIFY(!m_thread->isRunning(), loadedWaitMSecs);
    QVERIFY(!manager->isConnectedToAsterisk());
    QVERIFY(connected.isEmpty());

    QVERIFY(m_asterisk->listen(m_asterisk->port()));
    manager->setTestInterval(50);
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QCOMPARE(manager->failureCount(), 0);
    QCOMPARE(connected.size(), 2);

    const QStringList lines = finish();
    const QStringList states = stateLines(lines);
    const QList<int> numbers = failureNumbers(lines);
    QVERIFY(numbers.size() >= 3);
    QCOMPARE(numbers, oneTo(numbers.size()));
    // One count per failed phase entered, at most one a test interval.
    QVERIFY(int(states.count(failedState)) >= int(numbers.size()));
    QCOMPARE(states.mid(0, 2), QStringList({connecting, failedState}));
    QCOMPARE(states.mid(states.size() - 4), QStringList({waitingState, connecting, connectingDone, connectedState}));
    QVERIFY(lines.contains(
        QStringLiteral("Finished Thread of asterisk. Kestrovane has been disconnected due to a connection error.")));
}

void TestConnectionManager::refusedAsteriskIsTriedEveryTwoSecondsAndCountedOnceATest()
{
    // Asterisk refuses for long: the phases go on every two seconds at most
    // (calls that end while no session is up are lost at the source), while
    // the failures are counted once a test interval, so that the failure
    // limit still stands for the same time without Asterisk.
    m_asterisk->stopListening();
    ConnectionManager* manager = createManager();
    manager->setTestInterval(3600000);
    // 250 ms, 500 ms, 1 s, then 2 s each: the twelfth phase starts some
    // 18 s after the first (intervals doubling without that cap: 255 s).
    QElapsedTimer clock;
    clock.start();
    KV_TRY_VERIFY2(failedPhases() >= 12, qPrintable(QStringLiteral("%1 failed phase(s)").arg(failedPhases())),
                   loadedWaitMSecs);
    QCOMPARE(manager->failureCount(), 1);
    const QStringList lines = finish();
    QCOMPARE(failureNumbers(lines), QList<int>{1});
    qInfo("12 phases in %lld ms", clock.elapsed());
}

void TestConnectionManager::connectingLimitEndsThePhase()
{
    // Logged in, but the retrieval never gets its first answer.
    m_asterisk->clearReplies();
    ConnectionManager* manager = createManager();
    manager->setConnectingLimit(400);
    QElapsedTimer clock;
    clock.start();

    KV_TRY_VERIFY(manager->failureCount() >= 1, loadedWaitMSecs);
    const qint64 elapsed = clock.elapsed();
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(elapsed >= 380, qPrintable(QString::number(elapsed)));
    QVERIFY(!manager->isConnectedToAsterisk());
    // The phase's connection was ended and a new one is being made.
    KV_TRY_VERIFY(m_asterisk->actions(QStringLiteral("Login")).size() >= 2, loadedWaitMSecs);

    answerRetrieval(*m_asterisk);
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QCOMPARE(manager->failureCount(), 0);

    const QStringList lines = finish();
    const QList<int> numbers = failureNumbers(lines);
    QVERIFY(!numbers.isEmpty());
    QCOMPARE(numbers, oneTo(numbers.size()));
    const QStringList states = stateLines(lines);
    QCOMPARE(states.mid(0, 3), QStringList({connecting, failedState, waitingState}));
    // The new phase ends connected. On a busy machine its database session
    // may still be opening when the retrieval is done: the phase then
    // passes through the database's absence, which counts no failure.
    const QStringList lastPhase = states.mid(states.lastIndexOf(connecting));
    if (lastPhase.contains(databaseLostState))
        QCOMPARE(lastPhase, QStringList({connecting, databaseLostState, connectedState}));
    else
        QCOMPARE(lastPhase, QStringList({connecting, connectingDone, connectedState}));
}

void TestConnectionManager::testFindsTheDatabaseDown()
{
    ConnectionManager* manager = createManager();
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QSignalSpy databaseLost(manager, &ConnectionManager::databaseLost);
    QSignalSpy disconnected(manager, &ConnectionManager::disconnected);

    // The database thread marks its connection lost without reporting it
    // (as when the watchdog gives up a statement): only the test sees it.
    DbThread::instance()->setConnected(false);
    KV_TRY_VERIFY2(!databaseLost.isEmpty(), qPrintable(reconnectionPicture(manager, 0)), loadedWaitMSecs);
    KV_TRY_VERIFY2(manager->stateName() == QLatin1String("ConnectedState") && DbThread::instance()->isConnected(),
                   qPrintable(reconnectionPicture(manager, 0)), loadedWaitMSecs);
    const int failures = manager->failureCount();
    verifyAsteriskUntouched(disconnected);

    const QStringList lines = finish();
    QVERIFY2(failures == 0, qPrintable(lines.join(QLatin1Char('\n'))));
    const QStringList checks = linesStartingWith(lines, {QStringLiteral("Checking connection to servers"),
                                                         QStringLiteral("DbThread needs restart")});
    QVERIFY(checks.size() >= 2);
    QCOMPARE(checks.mid(0, 2),
             QStringList({QStringLiteral("Checking connection to servers, previously failed reconnects: 0."),
                          needsRestart}));
    // Each test until the new run is up counts once more.
    const QList<int> counts = failedTestNumbers(lines);
    QCOMPARE(counts, QList<int>{0} + oneTo(counts.size() - 1));
    QCOMPARE(stateLines(lines), QStringList({connecting, connectingDone, connectedState, databaseLostState,
                                             connectedState}));
}

void TestConnectionManager::databaseDownUntilItComesBack()
{
    ConnectionManager* manager = createManager();
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QSignalSpy disconnected(manager, &ConnectionManager::disconnected);

    QVERIFY2(m_db.setConnectionsAllowed(false), qPrintable(m_db.lastError()));
    // The periodic renewal of the connection finds the database closed.
    DbThread::instance()->reconnect();
    KV_TRY_VERIFY(manager->failureCount() >= 3, loadedWaitMSecs);
    QVERIFY(!manager->isConnectedToDatabase());
    QCOMPARE(manager->stateName(), QStringLiteral("DatabaseLostState"));
    QVERIFY(manager->isConnectedToAsterisk());

    QVERIFY2(m_db.setConnectionsAllowed(true), qPrintable(m_db.lastError()));
    KV_TRY_VERIFY(manager->stateName() == QLatin1String("ConnectedState")
                                 && DbThread::instance()->isConnected(),
                             loadedWaitMSecs);
    QCOMPARE(manager->failureCount(), 0);
    verifyAsteriskUntouched(disconnected);
    // The next test must not take the new run for one that asks to be
    // restarted (the failed renewal of the old run left that request).
    QVERIFY(!DbThread::instance()->needsRestart());

    const QStringList lines = finish();
    // A test may have found the failed renewal before its run had ended;
    // none after the new run is up.
    QVERIFY(!lines.mid(lines.lastIndexOf(databaseLostState)).contains(needsRestart));
    // Each test tick while the database is away is one failed test, counted
    // on from where it was; no connecting phase of both is started.
    const QList<int> counts = failedTestNumbers(lines);
    QVERIFY(counts.size() >= 3);
    QCOMPARE(counts, QList<int>{0} + oneTo(counts.size() - 1));
    QVERIFY(failureNumbers(lines).isEmpty());
    QCOMPARE(stateLines(lines), QStringList({connecting, connectingDone, connectedState, databaseLostState,
                                             connectedState}));
    // The attempts in between were new runs of the database thread (on a
    // busy machine a run may still be connecting at the next test tick,
    // which then starts none).
    QVERIFY(lines.count(QStringLiteral("Connecting to the database server.")) >= 2);
}

void TestConnectionManager::startWithoutTheDatabase_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("connectTimeoutSecs");
    QTest::addColumn<int>("limitMSecs");
    // Whether the database's run has failed when the phase goes on without it.
    QTest::addColumn<bool>("failedFirst");
    QTest::newRow("refused by the server") << true << 10 << 5000 << true;
    QTest::newRow("a silent server that fails after the retrieval") << false << 2 << 5000 << true;
    QTest::newRow("a silent server past the connecting limit") << false << 10 << 1000 << false;
}

void TestConnectionManager::startWithoutTheDatabase()
{
    QFETCH(bool, refused);
    QFETCH(int, connectTimeoutSecs);
    QFETCH(int, limitMSecs);
    QFETCH(bool, failedFirst);
    QFile::remove(m_env->logDirectory() + QStringLiteral("webservicelog"));
    // Accepts connections and never answers: the opening waits for its time-out.
    QTcpServer silent;
    if (refused) {
        QVERIFY2(m_db.setConnectionsAllowed(false), qPrintable(m_db.lastError()));
    } else {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        useDatabaseServer(&silent);
        DbThread::instance()->setConnectTimeout(connectTimeoutSecs);
    }
    ConnectionManager* manager = createManager();
    manager->setConnectingLimit(limitMSecs);
    QSignalSpy connected(manager, &ConnectionManager::connected);
    QSignalSpy databaseLost(manager, &ConnectionManager::databaseLost);

    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("DatabaseLostState"), loadedWaitMSecs);
    QVERIFY(manager->isConnectedToAsterisk());
    QVERIFY(!databaseLost.isEmpty());
    // Each test while the database stays away is counted; the AMI session
    // stays, and nothing counts as connected.
    KV_TRY_VERIFY(manager->failureCount() >= 3, loadedWaitMSecs);
    QCOMPARE(manager->stateName(), QStringLiteral("DatabaseLostState"));
    QVERIFY(connected.isEmpty());
    QVERIFY(!m_env->readLogFile(QStringLiteral("webservicelog")).contains("Webservice server started"));

    if (refused)
        QVERIFY2(m_db.setConnectionsAllowed(true), qPrintable(m_db.lastError()));
    else
        useDatabaseServer(nullptr);
    KV_TRY_VERIFY2(manager->stateName() == QLatin1String("ConnectedState")
                                  && DbThread::instance()->isConnected(),
                              qPrintable(reconnectionPicture(manager, int(connected.size()))), loadedWaitMSecs);
    QVERIFY(!connected.isEmpty());
    QCOMPARE(manager->failureCount(), 0);
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);
    QCOMPARE(m_asterisk->connectionCount(), 1);
    QVERIFY(m_thread->isConnected());
    // The web service starts once both are up.
    KV_TRY_VERIFY(
        m_env->readLogFile(QStringLiteral("webservicelog")).contains("Webservice server started"), loadedWaitMSecs);

    const QStringList lines = finish();
    QCOMPARE(stateLines(lines), QStringList({connecting, databaseLostState, connectedState}));
    QVERIFY(failureNumbers(lines).isEmpty());
    const QList<int> counts = failedTestNumbers(lines);
    QVERIFY(counts.size() >= 3);
    QCOMPARE(counts, QList<int>{0} + oneTo(counts.size() - 1));
    const qsizetype failure = std::find_if(lines.cbegin(), lines.cend(),
                                           [](const QString& line) {
                                               return line.startsWith(
                                                   QLatin1String("Connection to the database server failed."));
                                           })
                              - lines.cbegin();
    QVERIFY(failure < lines.size());
    QCOMPARE(failure < lines.indexOf(databaseLostState), failedFirst);
}

void TestConnectionManager::userEventsReachTheChangeNotices_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("reaches");

    const auto notice = [](const QString& name, const QString& receiver = QString()) {
        return QStringLiteral("Event: UserEvent\nPrivilege: user,all\nUserEvent: %1\n"
                              "ExtensionName: UserList\nChangeName: users\n")
                   .arg(name)
            + receiver;
    };
    QTest::newRow("broadcast") << notice("MerovantisDbChanged") << true;
    QTest::newRow("addressed to one user") << notice("MerovantisDbChanged", "ReceiverUserName: ana\n") << false;
    QTest::newRow("addressed to one extension") << notice("MerovantisDbChanged", "ReceiverExtension: 100\n")
                                                << false;
    QTest::newRow("name in another case") << notice("merovantisdbchanged") << false;
    QTest::newRow("another user event") << notice("SetUserStatus") << false;
}

void TestConnectionManager::userEventsReachTheChangeNotices()
{
    QFETCH(QString, event);
    QFETCH(bool, reaches);
    ConnectionManager* manager = createManager();
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QSignalSpy users(&m_changeNotices, &DbChangeNotices::userListChanged);
    QSignalSpy sessions(&m_changeNotices, &DbChangeNotices::userSessionsChanged);

    m_asterisk->send(event);
    // A broadcast of another change behind it marks when the first has been handled.
    m_asterisk->send(QStringLiteral("Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\n"
                                    "ExtensionName: UserList\nChangeName: sessions\n"));
    KV_TRY_COMPARE(sessions.size(), 1, loadedWaitMSecs);
    QCOMPARE(users.size(), reaches ? 1 : 0);
}

void TestConnectionManager::givesUpAfterTheFailureLimit_data()
{
    // The child's mode: which side answers, and what it does once the
    // failure limit is well passed.
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("nothing answers") << QByteArray("give-up");
    QTest::newRow("the database alone is away") << QByteArray("database-away");
    QTest::newRow("AMI lost after a long database outage") << QByteArray("asterisk-lost");
}

void TestConnectionManager::givesUpAfterTheFailureLimit()
{
    QFETCH(QByteArray, mode);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("etc"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("var/log/kestrovane"))));
    QFile config(root.filePath(QStringLiteral("etc/kestrovane.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The database never answers; in the mode "give-up" neither does AMI
    // (the other modes add the simulated Asterisk of the child).
    config.write(QStringLiteral("[DatabaseServer]\nDatabaseServerName=%1\nDatabasePort=5432\n"
                                "DatabaseUserName=postgres\nDatabaseName=merovantis\n")
                     .arg(root.filePath(QStringLiteral("no-server")))
                     .toUtf8());
    if (mode == "give-up") {
        config.write(QStringLiteral("[AsteriskServer]\nAsteriskServerName=127.0.0.1\nAsteriskPort=%1\n"
                                    "AsteriskUserName=kestrovane\nAsteriskPassword=secret\n")
                         .arg(closedPort())
                         .toUtf8());
    }
    config.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childModeVariable), QString::fromLatin1(mode));
    environment.insert(QStringLiteral("KESTROVANE_ROOT"), root.path());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(root.path());
    child.start(QCoreApplication::applicationFilePath(), {});
    // Waited for as long as its log grows: a loaded machine slows the child
    // down, one that is stuck writes nothing more.
    const QString logPath = root.filePath(QStringLiteral("var/log/kestrovane/mainlog"));
    qint64 logSize = -1;
    QDeadlineTimer quiet(loadedWaitMSecs);
    while (!child.waitForFinished(1000)) {
        const qint64 size = QFileInfo(logPath).size();
        if (size != logSize) {
            logSize = size;
            quiet.setRemainingTime(loadedWaitMSecs);
        } else if (quiet.hasExpired()) {
            child.kill();
            child.waitForFinished();
            break;
        }
    }

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    const QStringList lines = logTexts(content);
    QVERIFY2(child.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("the child stopped logging and was killed; its log:\n") + logEnds(content)));
    QCOMPARE(lines.constLast(), QStringLiteral("== Log closed =============="));
    const QList<int> failures = failureNumbers(lines);
    const QList<int> tests = failedTestNumbers(lines);
    const bool exiting = !linesStartingWith(lines, {QStringLiteral(" Failed reconnects ")}).isEmpty();

    if (mode == "give-up") {
        QCOMPARE(child.exitCode(), int(ExitConnectionsFailed));
        QCOMPARE(failures, oneTo(ConnectionManager::failureLimit));
        // The phase after the 120th failure ends the process.
        QVERIFY(lines.count(failedState) > ConnectionManager::failureLimit);
        return;
    }
    // Each test while only the database is away is counted and logged, well
    // past the limit, in the one AMI session of the run.
    QVERIFY(tests.size() >= ConnectionManager::failureLimit + childMargin);
    QCOMPARE(tests.mid(0, ConnectionManager::failureLimit + childMargin),
             QList<int>{0} + oneTo(ConnectionManager::failureLimit + childMargin - 1));
    QVERIFY(!exiting);
    if (mode == "database-away") {
        // The child ended itself with a requested stop.
        QCOMPARE(child.exitCode(), int(ExitRequested));
        QVERIFY(failures.isEmpty());
        QCOMPARE(tests, QList<int>{0} + oneTo(tests.size() - 1));
        QCOMPARE(stateLines(lines), QStringList({connecting, databaseLostState}));
        QCOMPARE(lines.count(QStringLiteral("Logged into Asterisk Manager Interface.")), 1);
        return;
    }
    // Without AMI the count goes on from there, and 120 failed phases in a
    // row end the process.
    QCOMPARE(child.exitCode(), int(ExitConnectionsFailed));
    QList<int> expected;
    for (int failure = 1; failure <= ConnectionManager::failureLimit; ++failure)
        expected << tests.size() + failure;
    QCOMPARE(failures, expected);
    QCOMPARE(lines.count(QStringLiteral("Logged into Asterisk Manager Interface.")), 1);
}

namespace {
// The daemon's start-up as far as the give-up needs it, with short intervals.
// Modes: "give-up" with the configuration as written; "database-away" and
// "asterisk-lost" add a simulated Asterisk that answers the retrieval, and
// once childMargin tests past the failure limit have been counted either end
// the process with a requested stop or take AMI away for good.
int childMain(int argc, char* argv[], const QByteArray& mode)
{
    AppConstants::setExecFile(QStringLiteral("kestrovane"));
    QCoreApplication app(argc, argv);
    if (mode != "give-up" && mode != "database-away" && mode != "asterisk-lost")
        return 99;
    registerMetaTypes();

    SimulatedAsterisk asterisk;
    if (mode != "give-up") {
        if (!asterisk.listen())
            return 98;
        answerRetrieval(asterisk);
        QFile config(AppConstants::configFile());
        if (!config.open(QIODevice::Append) || config.write(asterisk.configSection().toUtf8()) < 0)
            return 97;
    }
    AppConstants::settings();
    Log::openLog();
    ConnectionManager::setDefaultIntervals(5, 5000);
    server = new Kestrovane();
    server->setManagerClientSetup([](AmiClient* client) {
        addRetrievalDoubles(client->extensionManager());
        client->connection()->setWaitIntervals(2000, 2000, 2000);
    });

    QTimer watch;
    bool dropped = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ConnectionManager* manager = server ? server->connectionManager() : nullptr;
        if (!manager)
            return;
        if (dropped) {
            // No test runs between the drop and the machine's own finding of
            // it: every failure from here on is one without AMI.
            if (manager->stateName() != QLatin1String("DatabaseLostState")) {
                manager->setTestInterval(5);
                watch.stop();
            }
            return;
        }
        if (manager->failureCount() < ConnectionManager::failureLimit + childMargin)
            return;
        if (mode == "database-away") {
            exitGracefullyWithStatus(ExitRequested);
            return;
        }
        manager->setTestInterval(60000);
        asterisk.stopListening();
        asterisk.closeConnection();
        dropped = true;
    });
    if (mode != "give-up")
        watch.start(1);
    return app.exec();
}
} // namespace

void TestConnectionManager::startsTheWebServiceThreadOnce()
{
    QFile::remove(m_env->logDirectory() + QStringLiteral("webservicelog"));
    ConnectionManager* manager = createManager();
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    QSignalSpy disconnected(manager, &ConnectionManager::disconnected);
    m_asterisk->closeConnection();
    KV_TRY_VERIFY(!disconnected.isEmpty(), loadedWaitMSecs);
    KV_TRY_COMPARE(manager->stateName(), QStringLiteral("ConnectedState"), loadedWaitMSecs);
    finish();
    // Started on the first connection, kept through the loss, stopped with
    // the manager.
    // Port 0 is configured: the line names the port bound.
    QStringList lines = logTexts(m_env->readLogFile(QStringLiteral("webservicelog")));
    QVERIFY(!lines.isEmpty());
    static const QRegularExpression starting(
        QStringLiteral("^== Starting web service thread\\. Listening at port [1-9][0-9]* ===$"));
    QVERIFY2(starting.match(lines.takeFirst()).hasMatch(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines, (QStringList{QStringLiteral("Webservice server started"),
                                 QStringLiteral("Exiting web service thread")}));
}

int testMain(int argc, char* argv[])
{
    const QByteArray mode = qgetenv(childModeVariable);
    if (!mode.isEmpty())
        return childMain(argc, argv, mode);

    QCoreApplication app(argc, argv);
    TestConnectionManager test;
    return QTest::qExec(&test, argc, argv);
}

void TestConnectionManager::runEndedBeforeItsFinishedArrives_data()
{
    QTest::addColumn<bool>("asterisk");
    QTest::newRow("the manager thread") << true;
    QTest::newRow("the database thread") << false;
}

void TestConnectionManager::runEndedBeforeItsFinishedArrives()
{
    // A run's thread can end before its queued finished() is handled: a
    // start asked for meanwhile, while a start was already wanted, must
    // begin exactly one run, and that run must be followed.
    QFETCH(bool, asterisk);
    OneThreadRuns thread(asterisk, createManagerThread(), m_threads);

    thread.connect();
    QVERIFY(QTest::qWaitFor([&] { return thread.up.size() == 1; }, loadedWaitMSecs));
    QCOMPARE(runsBegun(asterisk), 1);
    // A start while the run is out: it follows the run's end.
    thread.connect();
    // The run ends; nothing turns the event loop, so its finished() waits.
    if (asterisk) {
        // QThread::quit() reaches the thread's own loop; managedQuit() would
        // go through the main thread's.
        m_thread->quit();
        QVERIFY(m_thread->wait(QDeadlineTimer(loadedWaitMSecs)));
    } else {
        thread.database->quit();
        QVERIFY(thread.database->wait(loadedWaitMSecs));
    }
    // Another start before that finished() is handled.
    thread.connect();
    QVERIFY2(QTest::qWaitFor([&] { return thread.up.size() == 2; }, loadedWaitMSecs),
             qPrintable(QStringLiteral("up %1 time(s), %2 run(s) begun").arg(thread.up.size()).arg(runsBegun(asterisk))));
    QVERIFY(thread.isConnected());
    QCOMPARE(runsBegun(asterisk), 2);
    QVERIFY(thread.isRunOut());
}

void TestConnectionManager::testTickBeforeTheRunsFinishedArrives()
{
    // The database is a silent server at the start: the AMI session comes
    // up, the connecting limit passes while the database's run still waits
    // for its opening, and the manager asks for a new run once that one has
    // ended. The run then ends while the event loop does not turn, and a
    // test tick comes before its finished(): it must start no run of its
    // own, and the one wanted starts once finished() arrives.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    useDatabaseServer(&silent);
    DbThread::instance()->setConnectTimeout(6);
    ConnectionManager* manager = createManager();
    // Only the test's own ticks.
    manager->setTestInterval(3600000);
    // The limit passes only once the AMI session is up, however long a
    // loaded machine takes for the login and the retrieval: a phase that
    // passed it before would fail as a whole, and the next one would wait
    // for a test tick (here an hour away). The database's opening waits for
    // its time-out meanwhile (or, past it, a new run does).
    manager->setConnectingLimit(3600000);
    QVERIFY2(QTest::qWaitFor([manager] { return manager->isConnectedToAsterisk(); }, loadedWaitMSecs),
             qPrintable(reconnectionPicture(manager, 0)));
    if (manager->stateName() == QLatin1String("ConnectingState"))
        manager->setConnectingLimit(1);

    QVERIFY2(QTest::qWaitFor([manager] { return manager->stateName() == QLatin1String("DatabaseLostState"); },
                             loadedWaitMSecs),
             qPrintable(reconnectionPicture(manager, 0)));
    QVERIFY(manager->isConnectedToAsterisk());
    QVERIFY(DbThread::instance()->wait(loadedWaitMSecs));
    const QByteArray before = m_env->readLogFile(QStringLiteral("mainlog"));
    useDatabaseServer(nullptr);
    manager->runTestNow();

    QVERIFY2(QTest::qWaitFor(
                 [manager] {
                     return manager->stateName() == QLatin1String("ConnectedState") && DbThread::instance()->isConnected();
                 },
                 loadedWaitMSecs),
             qPrintable(reconnectionPicture(manager, 0)));
    const QByteArray after = m_env->readLogFile(QStringLiteral("mainlog")).mid(before.size());
    QCOMPARE(after.count("Connecting to the database server."), 1);
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);
}

void TestConnectionManager::asteriskBackIsFollowedBeforeTheNextTest()
{
    // Calls that end while AMI is away are lost at the source: a lost AMI
    // session is sought again at once, then at growing intervals, not at
    // the next connection test (here an hour away).
    ConnectionManager* manager = createManager();
    manager->setTestInterval(3600000);
    QVERIFY(QTest::qWaitFor([manager] { return manager->stateName() == QLatin1String("ConnectedState"); }, loadedWaitMSecs));
    m_asterisk->stopListening();
    m_asterisk->closeConnection();
    QVERIFY2(QTest::qWaitFor([this] { return failedPhases() >= 3; }, loadedWaitMSecs),
             qPrintable(reconnectionPicture(manager, 0)));
    QVERIFY(m_asterisk->listen(m_asterisk->port()));
    QVERIFY2(QTest::qWaitFor(
                 [manager] {
                     return manager->stateName() == QLatin1String("ConnectedState") && manager->isConnectedToAsterisk();
                 },
                 loadedWaitMSecs),
             qPrintable(reconnectionPicture(manager, 0)));
    QCOMPARE(manager->failureCount(), 0);

    // Each failed phase is followed by a new one without a test between;
    // they are counted once in the test interval.
    const QStringList lines = finish();
    QVERIFY(failedTestNumbers(lines).isEmpty());
    QVERIFY(stateLines(lines).count(failedState) >= 3);
    QCOMPARE(failureNumbers(lines), QList<int>{1});
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 2);
}

void TestConnectionManager::refusedThreadStartIsMadeAgain_data()
{
    // The class of the thread whose start the system refuses, how many
    // starts in a row, whether after both were up (the database found down
    // by a test), and the thread's name in the log.
    QTest::addColumn<QByteArray>("threadClass");
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("afterConnected");
    QTest::addColumn<QString>("name");
    QTest::newRow("a database run at the start") << QByteArray("DbWorker") << 1 << false << QStringLiteral("database");
    QTest::newRow("three database runs in a row") << QByteArray("DbWorker") << 3 << false
                                                  << QStringLiteral("database");
    QTest::newRow("an AMI run at the start") << QByteArray("ManagerThread") << 1 << false
                                             << QStringLiteral("AMI manager");
    QTest::newRow("three AMI runs in a row") << QByteArray("ManagerThread") << 3 << false
                                             << QStringLiteral("AMI manager");
    QTest::newRow("a database run after a loss of the database")
        << QByteArray("DbWorker") << 1 << true << QStringLiteral("database");
}

void TestConnectionManager::refusedThreadStartIsMadeAgain()
{
    // pthread_create() answers EAGAIN (a thread or memory limit): no run is
    // counted for the start, it is made again by a timer, and the
    // connection comes up; one warning line, however many in a row.
    QFETCH(QByteArray, threadClass);
    QFETCH(int, refusals);
    QFETCH(bool, afterConnected);
    QFETCH(QString, name);
    const int refusedBefore = ThreadRefusal::refusedCount();
    if (!afterConnected)
        ThreadRefusal::refuseNext(threadClass, refusals);
    ConnectionManager* manager = createManager();
    QSignalSpy connected(manager, &ConnectionManager::connected);
    const auto bothUp = [manager] {
        return manager->stateName() == QLatin1String("ConnectedState") && manager->isConnectedToAsterisk()
            && manager->isConnectedToDatabase() && DbThread::instance()->isConnected();
    };
    if (afterConnected) {
        KV_TRY_VERIFY2(bothUp(), qPrintable(reconnectionPicture(manager, int(connected.size()))), 120000);
        ThreadRefusal::refuseNext(threadClass, refusals);
        // Seen by the next test: the database run is restarted.
        DbThread::instance()->setConnected(false);
        KV_TRY_VERIFY2(ThreadRefusal::refusedCount() - refusedBefore == refusals,
                       qPrintable(reconnectionPicture(manager, int(connected.size()))), 120000);
    }
    KV_TRY_VERIFY2(bothUp() && ThreadRefusal::refusedCount() - refusedBefore == refusals,
                   qPrintable(QStringLiteral("%1 start(s) refused; ").arg(ThreadRefusal::refusedCount() - refusedBefore)
                              + reconnectionPicture(manager, int(connected.size()))),
                   120000);
    QCOMPARE(ThreadRefusal::pendingCount(), 0);
    QCOMPARE(manager->failureCount(), 0);
    // Only a refused database run leaves the AMI session alone; a refused
    // AMI run never logged in.
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);

    const QStringList lines = finish();
    const QStringList warnings =
        linesStartingWith(lines, {QStringLiteral("WARNING: The %1 thread cannot start").arg(name)});
    QVERIFY2(warnings.size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(warnings.constFirst().startsWith(
                 QStringLiteral("WARNING: The %1 thread cannot start (the system refused a new thread); its start is "
                                "made again at growing intervals, up to every 50 ms, until it runs.")
                     .arg(name)),
             qPrintable(warnings.constFirst()));
    QVERIFY2(lines.contains(QStringLiteral("The %1 thread runs again after %2 failed start(s).").arg(name).arg(refusals)),
             qPrintable(lines.join(QLatin1Char('\n'))));
    // No other thread of the connections was refused.
    static const QRegularExpression cannotStart(QStringLiteral("^WARNING: The .* thread cannot start"));
    QCOMPARE(int(lines.filter(cannotStart).size()), 1);
}

void TestConnectionManager::stopBeforeARefusedStartIsMadeAgain_data()
{
    QTest::addColumn<bool>("asterisk");
    QTest::newRow("the manager thread") << true;
    QTest::newRow("the database thread") << false;
}

void TestConnectionManager::stopBeforeARefusedStartIsMadeAgain()
{
    // The retry of a refused start comes after a stop (a failed phase
    // stops both threads): it must start nothing, and the next start made
    // runs as ever.
    QFETCH(bool, asterisk);
    OneThreadRuns thread(asterisk, createManagerThread(), m_threads);
    const int refusedBefore = ThreadRefusal::refusedCount();
    if (asterisk) {
        // The AMI login follows the database's claim.
        QSignalSpy databaseUp(&thread.runs, &ConnectionManagerPrivate::databaseUp);
        thread.runs.connectToDatabase();
        QVERIFY(QTest::qWaitFor([&] { return !databaseUp.isEmpty(); }, loadedWaitMSecs));
    }

    ThreadRefusal::refuseNext(asterisk ? "ManagerThread" : "DbWorker");
    thread.connect();
    QCOMPARE(ThreadRefusal::refusedCount(), refusedBefore + 1);
    QVERIFY(!thread.isRunning());
    QVERIFY(!thread.isRunOut());
    QVERIFY(thread.disconnect());

    // Well past the time the retry was due.
    bool retryDue = false;
    QTimer::singleShot(4 * ConnectionManagerPrivate::firstStartRetryMSecs, [&retryDue] { retryDue = true; });
    QVERIFY(QTest::qWaitFor([&] { return retryDue; }, loadedWaitMSecs));
    QVERIFY(!thread.isRunning());
    QVERIFY(!thread.isRunOut());
    QCOMPARE(runsBegun(asterisk), 0);
    QVERIFY(thread.up.isEmpty());

    thread.connect();
    QVERIFY2(QTest::qWaitFor([&] { return thread.up.size() == 1; }, loadedWaitMSecs),
             qPrintable(QStringLiteral("up %1 time(s), %2 run(s) begun").arg(thread.up.size()).arg(runsBegun(asterisk))));
    QCOMPARE(runsBegun(asterisk), 1);
    QVERIFY(thread.isRunOut());
}

void TestConnectionManager::refusedWebServiceThreadStartsAtALaterTest()
{
    // Its start at the connection is refused: one warning line, and a test
    // while connected starts it.
    QFile::remove(m_env->logDirectory() + QStringLiteral("webservicelog"));
    ThreadRefusal::refuseNext("WebServiceThread");
    const int refusedBefore = ThreadRefusal::refusedCount();
    ConnectionManager* manager = createManager();
    KV_TRY_VERIFY2(ThreadRefusal::refusedCount() == refusedBefore + 1, qPrintable(reconnectionPicture(manager, 0)),
                   loadedWaitMSecs);
    KV_TRY_VERIFY2(m_env->readLogFile(QStringLiteral("webservicelog")).contains("Webservice server started"),
                   qPrintable(reconnectionPicture(manager, 0)), loadedWaitMSecs);
    QCOMPARE(manager->stateName(), QStringLiteral("ConnectedState"));

    const QStringList lines = finish();
    QCOMPARE(linesStartingWith(lines, {QStringLiteral("WARNING: The web-service thread cannot start")}),
             QStringList{QStringLiteral("WARNING: The web-service thread cannot start (the system refused a new "
                                        "thread); it is started at a later connection test.")});
}

} // namespace tst_connectionmanager

KESTROVANE_TEST_MAIN_FUNCTION(tst_connectionmanager::testMain)
#include "tst_connectionmanager.moc"
