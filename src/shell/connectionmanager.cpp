#include "connectionmanager.h"

#include "shell/connectionmanagerprivate.h"
#include "ami/managerthread.h"
#include "shell/dbchangenotices.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "shell/shutdown.h"
#include "web/webservicethread.h"

#include <QCoreApplication>
#include <QFinalState>
#include <QSignalTransition>
#include <QState>

#include <functional>

namespace {

// Runs of the built daemon in the tests shorten the connection test through
// the environment, so that an outage of many tests takes seconds.
int testIntervalOfTheEnvironment()
{
    bool valid = false;
    const int msecs = qEnvironmentVariableIntValue("KESTROVANE_CONNECTION_TEST_MSECS", &valid);
    return valid && msecs > 0 ? msecs : ConnectionManager::defaultTestIntervalMSecs;
}

// A signal transition taken only while `guard` answers true.
class GuardedTransition : public QSignalTransition
{
public:
    template <typename Signal>
    GuardedTransition(const typename QtPrivate::FunctionPointer<Signal>::Object* sender, Signal signal,
                      QState* source, std::function<bool()> guard)
        : QSignalTransition(sender, signal, source)
        , m_guard(std::move(guard))
    {
    }

protected:
    bool eventTest(QEvent* event) override { return QSignalTransition::eventTest(event) && m_guard(); }

private:
    const std::function<bool()> m_guard;
};

} // namespace

int ConnectionManager::m_defaultTestInterval = testIntervalOfTheEnvironment();
int ConnectionManager::m_defaultConnectingLimit = ConnectionManager::defaultConnectingLimitMSecs;

ConnectionManager::ConnectionManager(ManagerThread* manager, DbThread* database, KeepAliveThread* watchdog,
                                     QObject* parent)
    : QObject(parent)
    , d(new ConnectionManagerPrivate(manager, database, watchdog))
    , webServiceThread(new WebServiceThread)
{
    // Connected before the machine is built: these handlers run before the
    // machine takes the transitions on the same signals.
    connect(manager, &ManagerThread::userEvent, this, &ConnectionManager::analyzeUserEvent);
    connect(d, &ConnectionManagerPrivate::connected, this, &ConnectionManager::handleConnectedSlot);
    connect(d, &ConnectionManagerPrivate::disconnected, this, &ConnectionManager::handleDisconnected);
    // The connecting limit counts time without progress: a slow PBX with
    // many peers answers one peer at a time, a stuck one not at all.
    connect(manager, &ManagerThread::statusProgress, this, [this] {
        if (connectingTimer.isActive())
            connectingTimer.start();
    });
    // Nor does the wait of the AMI login for the database's claim count.
    connect(d, &ConnectionManagerPrivate::asteriskStarting, this, [this] {
        if (connectingTimer.isActive())
            connectingTimer.start();
    });

    d->startKeepAliveThread();
    buildStateMachine();

    testTimer.setInterval(m_defaultTestInterval);
    d->setStartRetryLimit(testTimer.interval());
    connect(&testTimer, &QTimer::timeout, this, &ConnectionManager::testTick);
    retryTimer.setSingleShot(true);
    // The end-to-end tests' seam into the built daemon, beside the test
    // interval: a shorter connect time-out shortens a standby's quiet time.
    bool valid = false;
    const int connectTimeoutSecs = qEnvironmentVariableIntValue("KESTROVANE_DB_CONNECT_TIMEOUT_SECS", &valid);
    if (valid && connectTimeoutSecs > 0)
        database->setConnectTimeout(connectTimeoutSecs);
    updateOwnerQuiet();
    QTimer::singleShot(0, this, &ConnectionManager::connectToServers);
    connectingTimer.setInterval(m_defaultConnectingLimit);
}

ConnectionManager::~ConnectionManager()
{
    // First of all: no request is taken from here on.
    webServiceThread->stop();
    // The stop takes effect in the event loop, which does not turn again for
    // this object; the private part emits nothing while it ends the threads.
    connectionMachine.stop();
    delete d;
    d = nullptr;
    // Its stop lets running requests end for up to 5 s. A thread that has not
    // ended after that is left running, never deleted under it.
    if (webServiceThread->wait(3 * WebServiceThread::drainMSecs))
        delete webServiceThread;
    webServiceThread = nullptr;
    // The timers and the machine go with the members.
}

void ConnectionManager::setDefaultIntervals(int testIntervalMSecs, int connectingLimitMSecs)
{
    m_defaultTestInterval = testIntervalMSecs;
    m_defaultConnectingLimit = connectingLimitMSecs;
}

void ConnectionManager::setTestInterval(int msecs)
{
    testTimer.setInterval(msecs);
    d->setStartRetryLimit(msecs);
    updateOwnerQuiet();
}

void ConnectionManager::updateOwnerQuiet()
{
    // An owner whose sessions the server ended finds it at its next test
    // and opens a new one within the connect time-out: until then another
    // daemon leaves the free key alone.
    DbThread* db = d->databaseThread();
    db->setOwnerQuietMSecs(testTimer.interval() + db->connectTimeout() * 1000 + ownerQuietMarginMSecs);
}

void ConnectionManager::setConnectingLimit(int msecs)
{
    connectingTimer.setInterval(msecs);
}

void ConnectionManager::runTestNow()
{
    emit testTick();
}

void ConnectionManager::setChangeNotices(DbChangeNotices* notices)
{
    changeNotices = notices;
}

ManagerThread* ConnectionManager::managerThread() const
{
    return d->managerThread();
}

DbThread* ConnectionManager::databaseThread() const
{
    return d->databaseThread();
}

bool ConnectionManager::isConnectedToDatabase() const
{
    return d->isConnectedToDatabase();
}

bool ConnectionManager::isConnectedToAsterisk() const
{
    return d->isConnectedToAsterisk();
}

QString ConnectionManager::stateName() const
{
    // The regions of ConnectingState and their children carry no name; only
    // one named state is active at a time.
    const QSet<QAbstractState*> active = connectionMachine.configuration();
    for (const QAbstractState* state : active) {
        if (state->parentState() == &connectionMachine && !state->objectName().isEmpty())
            return state->objectName();
    }
    return QString();
}

void ConnectionManager::buildStateMachine()
{
    auto* connecting = new QState(QState::ParallelStates, &connectionMachine);
    connecting->setObjectName(QStringLiteral("ConnectingState"));
    auto* connectedState = new QState(&connectionMachine);
    connectedState->setObjectName(QStringLiteral("ConnectedState"));
    auto* failed = new QState(&connectionMachine);
    failed->setObjectName(QStringLiteral("FailedToConnectState"));
    auto* partiallyDisconnected = new QState(&connectionMachine);
    partiallyDisconnected->setObjectName(QStringLiteral("PartiallyDisconnectState"));
    auto* lost = new QState(&connectionMachine);
    lost->setObjectName(QStringLiteral("LostConnectionState"));
    auto* waiting = new QState(&connectionMachine);
    waiting->setObjectName(QStringLiteral("WaitingForReconnectState"));
    auto* databaseLost = new QState(&connectionMachine);
    databaseLost->setObjectName(QStringLiteral("DatabaseLostState"));
    auto* standby = new QState(&connectionMachine);
    standby->setObjectName(QStringLiteral("StandbyState"));
    connectionMachine.setInitialState(connecting);

    const auto privateError = qOverload<Error::ErrorType>(&ConnectionManagerPrivate::connectionError);

    // Connecting: both threads side by side (regions), within the limit.
    // Only the AMI side can fail the phase: once the status retrieval is done
    // without the database (its run failed, or it is still not up at the
    // limit), the calls are followed as after a loss of the database alone.
    connect(connecting, &QState::entered, &connectingTimer, qOverload<>(&QTimer::start));
    buildConnectingStateDetails(connecting);
    connecting->addTransition(connecting, &QState::finished, connectedState);
    connecting->addTransition(d, &ConnectionManagerPrivate::disconnectionProgress, failed);
    connecting->addTransition(d, &ConnectionManagerPrivate::asteriskDown, failed);
    connecting->addTransition(d, &ConnectionManagerPrivate::databaseLost, databaseLost);
    connecting->addTransition(d, &ConnectionManagerPrivate::asteriskWithoutDatabase, databaseLost);
    const auto asteriskUp = [this] { return d->isConnectedToAsterisk(); };
    auto* limitWithAsterisk = new GuardedTransition(&connectingTimer, &QTimer::timeout, connecting, asteriskUp);
    limitWithAsterisk->setTargetState(databaseLost);
    // An AMI login that still waits for the database's claim has not begun:
    // the limit counts from its start (ConnectionManagerPrivate::asteriskStarting()).
    auto* limit = new GuardedTransition(&connectingTimer, &QTimer::timeout, connecting, [this, asteriskUp] {
        return !asteriskUp() && !d->isAsteriskAwaitingClaim();
    });
    limit->setTargetState(failed);

    // Connected: tested at every tick without leaving the state.
    connect(connectedState, &QState::entered, this, &ConnectionManager::handleConnectedSlot);
    auto* test = new QSignalTransition(this, &ConnectionManager::testTick, connectedState);
    connect(test, &QSignalTransition::triggered, this, &ConnectionManager::testConnection);
    connectedState->addTransition(d, &ConnectionManagerPrivate::disconnectionProgress, partiallyDisconnected);
    connectedState->addTransition(d, &ConnectionManagerPrivate::disconnected, lost);
    connectedState->addTransition(d, &ConnectionManagerPrivate::databaseLost, databaseLost);

    // The database alone is gone: the AMI session, and everything that
    // follows the calls, stays up while the database thread is restarted at
    // once and then at every test tick. Both up again is ConnectedState.
    connect(databaseLost, &QState::entered, this, &ConnectionManager::handleDatabaseLost);
    auto* retry = new QSignalTransition(this, &ConnectionManager::testTick, databaseLost);
    connect(retry, &QSignalTransition::triggered, this, &ConnectionManager::retryDatabase);
    databaseLost->addTransition(d, &ConnectionManagerPrivate::connected, connectedState);
    // The loss of AMI on top of it is a loss of both, as ever.
    databaseLost->addTransition(d, &ConnectionManagerPrivate::asteriskLost, partiallyDisconnected);
    databaseLost->addTransition(d, &ConnectionManagerPrivate::disconnected, partiallyDisconnected);

    // A failed phase is counted and both threads are stopped. A thread that
    // comes up meanwhile counts once more and is stopped again.
    connect(failed, &QState::entered, this, &ConnectionManager::handleFailedToConnect);
    connect(failed, &QState::entered, d, &ConnectionManagerPrivate::disconnectFromServers);
    failed->addTransition(d, &ConnectionManagerPrivate::connectionProgress, failed);
    failed->addTransition(d, &ConnectionManagerPrivate::disconnected, waiting);
    failed->addTransition(d, privateError, waiting);

    connect(partiallyDisconnected, &QState::entered, d, &ConnectionManagerPrivate::disconnectFromServers);
    partiallyDisconnected->addTransition(d, &ConnectionManagerPrivate::disconnected, lost);

    connect(lost, &QState::entered, this, &ConnectionManager::handleDisconnected);
    connect(lost, &QState::entered, this, &ConnectionManager::scheduleRetry);
    connect(lost, &QState::exited, &retryTimer, &QTimer::stop);
    lost->addTransition(&retryTimer, &QTimer::timeout, connecting);
    lost->addTransition(this, &ConnectionManager::requestReconnect, connecting);
    lost->addTransition(this, &ConnectionManager::testTick, connecting);

    // A failed phase is tried again soon, then at growing intervals up to
    // two seconds, as a loss is (LostConnectionState): the calls that end
    // while AMI is away are lost at the source.
    connect(waiting, &QState::entered, this, &ConnectionManager::scheduleRetry);
    connect(waiting, &QState::exited, &retryTimer, &QTimer::stop);
    waiting->addTransition(&retryTimer, &QTimer::timeout, connecting);
    waiting->addTransition(this, &ConnectionManager::testTick, connecting);

    // Another daemon holds the database: a standby, without an AMI session,
    // dialling and storing nothing, that claims the database at each test.
    // Once it holds it, everything starts as at a fresh start.
    for (QState* state : {connecting, connectedState, databaseLost, failed, waiting, lost})
        state->addTransition(d, &ConnectionManagerPrivate::ownerLockRefused, standby);
    connect(standby, &QState::entered, this, &ConnectionManager::handleStandby);
    auto* claim = new QSignalTransition(this, &ConnectionManager::testTick, standby);
    connect(claim, &QSignalTransition::triggered, this, &ConnectionManager::claimDatabase);
    standby->addTransition(d, &ConnectionManagerPrivate::databaseUp, connecting);

    // After the entry actions above, so that the log line follows their work.
    for (QState* state :
         {connecting, connectedState, failed, partiallyDisconnected, lost, waiting, databaseLost, standby}) {
        connect(state, &QState::entered, this, &ConnectionManager::registeredEnteredState);
        connect(state, &QState::finished, this, &ConnectionManager::registeredFinishedState);
    }
}

void ConnectionManager::buildConnectingStateDetails(QState* connecting)
{
    auto* asteriskRegion = new QState(connecting);
    auto* asteriskWaiting = new QState(asteriskRegion);
    auto* asteriskDone = new QFinalState(asteriskRegion);
    asteriskRegion->setInitialState(asteriskWaiting);
    // On the private part's view of the threads' connected(), which leaves
    // out what a run of an earlier phase reports late.
    asteriskWaiting->addTransition(d, &ConnectionManagerPrivate::asteriskUp, asteriskDone);
    connect(asteriskRegion, &QState::entered, this, &ConnectionManager::connectToAsterisk);

    auto* databaseRegion = new QState(connecting);
    auto* databaseWaiting = new QState(databaseRegion);
    auto* databaseDone = new QFinalState(databaseRegion);
    databaseRegion->setInitialState(databaseWaiting);
    databaseWaiting->addTransition(d, &ConnectionManagerPrivate::databaseUp, databaseDone);
    connect(databaseRegion, &QState::entered, this, &ConnectionManager::connectToDatabase);
}

void ConnectionManager::connectToServers()
{
    if (!connectionMachine.isRunning())
        connectionMachine.start();
}

void ConnectionManager::connectToAsterisk()
{
    if (!testTimer.isActive())
        testTimer.start();
    d->connectToAsterisk();
}

void ConnectionManager::connectToDatabase()
{
    if (!testTimer.isActive())
        testTimer.start();
    // A standby that has just claimed the database keeps the run that holds
    // it: a new run would let the key go between the two.
    if (d->reportDatabaseUp())
        return;
    d->connectToDatabase();
}

void ConnectionManager::handleConnectedSlot()
{
    // Runs twice for one connection (the private part's connected() and the
    // entry of ConnectedState); both find the connections up.
    const bool asteriskUp = d->managerThread()->isConnected();
    if (asteriskUp && d->databaseThread()->isConnected()) {
        emit connected();
        launchWebService();
        failedCount = 0;
        failuresWithoutAsterisk = 0;
        lastCountedFailure.invalidate();
        retryStep = 0;
        connectingTimer.stop();
    } else {
        Log::append(tr("No emit connected Kestrovane is not connected to %1.")
                        .arg(asteriskUp ? QStringLiteral("Database") : QStringLiteral("Asterisk")),
                    Log::MainLog);
    }
}

void ConnectionManager::handleDisconnected()
{
    emit disconnected();
    if (!reconnectRequested) {
        reconnectRequested = true;
        emit requestReconnect();
    }
}

void ConnectionManager::handleDatabaseLost()
{
    // Also the end of a connecting phase that has the AMI session without the
    // database: its limit no longer applies, and the failures in a row
    // without AMI end here.
    connectingTimer.stop();
    failuresWithoutAsterisk = 0;
    lastCountedFailure.invalidate();
    retryStep = 0;
    emit databaseLost();
    // A run may outlive the loss (it reopens its connection itself after a
    // cancelled statement) or still be ending (a failed renewal ends after
    // its action): it is asked to end, and the new run follows as soon as it
    // has.
    d->disconnectFromDatabase();
    d->connectToDatabase();
}

void ConnectionManager::retryDatabase()
{
    if (!countFailedTest())
        return;
    // A run that is still opening its connection is left to it: its
    // connected() or error() decides. So is one that has ended but whose
    // finished() is still on its way: it starts the next run itself if one
    // is wanted.
    if (!d->isDatabaseRunOut())
        d->connectToDatabase();
}

void ConnectionManager::scheduleRetry()
{
    // At once after a loss, then 250 ms, then twice as long each time, up to
    // two seconds (or the test interval, when shorter).
    const int step = retryStep++;
    const int limit = qMin(testTimer.interval(), retryLimitMSecs);
    retryTimer.start(step == 0 ? 0 : qMin(limit, firstRetryMSecs << qMin(step - 1, 6)));
}

void ConnectionManager::handleStandby()
{
    // No limit, no count of failures: a standby waits for as long as the
    // other daemon holds the database.
    connectingTimer.stop();
    failedCount = 0;
    failuresWithoutAsterisk = 0;
    lastCountedFailure.invalidate();
    retryStep = 0;
    if (!testTimer.isActive())
        testTimer.start();
    Log::append(tr("Kestrovane is a standby: it keeps no AMI session and dials, settles and stores nothing until "
                   "it holds the database."),
                Log::MainLog);
    emit standby();
    // Everything that follows the connections stops as after a loss.
    emit disconnected();
    d->disconnectFromAsterisk();
    d->disconnectFromDatabase();
}

void ConnectionManager::claimDatabase()
{
    // The run's opening claims the owner lock; connected, it is
    // ConnectingState as at a start.
    if (!d->isDatabaseRunOut())
        d->connectToDatabase();
}

void ConnectionManager::handleFailedToConnect()
{
    // Only the AMI side fails a phase.
    if (failuresWithoutAsterisk >= failureLimit) {
        giveUp();
        return;
    }
    // The phases are tried again every two seconds at most, but the failures
    // are counted at most once a test interval, so that the limit still
    // stands for some twenty minutes without Asterisk.
    if (lastCountedFailure.isValid() && !lastCountedFailure.hasExpired(testTimer.interval()))
        return;
    lastCountedFailure.start();
    ++failedCount;
    ++failuresWithoutAsterisk;
    Log::append(tr("Failed to connect to the server. Failed attemps to connect: %1.").arg(failedCount),
                Log::MainLog);
}

void ConnectionManager::launchWebService()
{
    // Once started it keeps serving through later losses until the
    // destructor stops it.
    ConnectionManagerPrivate::startUnlessRunning(
        webServiceThread, webServiceRefused,
        tr("WARNING: The web-service thread cannot start (%1); it is started at a later connection test."));
}

void ConnectionManager::testConnection()
{
    updateConnectionStatus();
}

bool ConnectionManager::countFailedTest()
{
    if (failuresWithoutAsterisk >= failureLimit) {
        Log::append(tr(" Failed reconnects %1. Exiting gracefully...").arg(failedCount), Log::MainLog);
        giveUp();
        return false;
    }
    reconnectRequested = false;

    // A database out of reach while the AMI session is up is counted and
    // logged, but it never ends the process: the calls are still followed
    // and their records kept.
    const bool asteriskUp = d->isConnectedToAsterisk() && d->managerThread()->isConnected();
    if (!asteriskUp || !d->isConnectedToDatabase() || !d->databaseThread()->isConnected()) {
        Log::append(tr("Checking connection to servers, previously failed reconnects: %1.").arg(failedCount),
                    Log::MainLog);
        ++failedCount;
        if (!asteriskUp)
            ++failuresWithoutAsterisk;
    }
    return true;
}

void ConnectionManager::updateConnectionStatus()
{
    if (!countFailedTest())
        return;
    // A web-service thread that could not start is started again; one that
    // ended by itself (its port taken) is not.
    if (webServiceRefused)
        launchWebService();
    DbThread* db = d->databaseThread();
    // The thread's run then ends, the private part reports the loss of the
    // database, and the machine restarts that thread alone.
    if (db->needsRestart()) {
        db->quit();
        Log::append(tr("DbThread needs restart. Disconnect from DB."), Log::MainLog);
        return;
    }
    // A session the server has ended (a restart in a quiet period) is
    // reopened now rather than at the next statement.
    db->checkConnection();
}

void ConnectionManager::giveUp()
{
    // The exit deletes this object; it must not happen inside the machine's
    // processing, which is still on the stack here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { exitGracefullyWithStatus(ExitConnectionsFailed); }, Qt::QueuedConnection);
}

void ConnectionManager::analyzeUserEvent(const ChannelInstance&, const QString& eventName,
                                         const QStringHash& headers)
{
    // Everything but a broadcast "MerovantisDbChanged" is ignored there.
    if (changeNotices)
        changeNotices->analyzeUserEvent(eventName, headers);
}

void ConnectionManager::handleConnectionError(const AmiError& error)
{
    Log::append(tr("Connection error: AMI '%1'.").arg(error.errorDescription()), Log::MainLog);
}

void ConnectionManager::handleConnectionError(Error::ErrorType error)
{
    Log::append(tr("Connection error: %1.").arg(Error::errorString(error)), Log::MainLog);
}

void ConnectionManager::registeredEnteredState()
{
    if (const QObject* state = sender())
        Log::append(tr("Entered the state %1").arg(state->objectName()), Log::MainLog);
    if (connectionMachine.error() != QStateMachine::NoError)
        Log::append(tr("Error at connection machine %1").arg(connectionMachine.errorString()), Log::MainLog);
}

void ConnectionManager::registeredFinishedState()
{
    if (const QObject* state = sender())
        Log::append(tr("Finished the state %1").arg(state->objectName()), Log::MainLog);
    if (connectionMachine.error() != QStateMachine::NoError)
        Log::append(tr("Error at connection machine %1").arg(connectionMachine.errorString()), Log::MainLog);
}
