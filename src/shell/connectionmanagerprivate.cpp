#include "connectionmanagerprivate.h"

#include "ami/managerthread.h"
#include "base/threaddispatcher.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "log/log.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <utility>

namespace {
// How often the destructor repeats its quit request to the manager thread.
constexpr int quitRepeatMSecs = 50;
}

ConnectionManagerPrivate::ConnectionManagerPrivate(ManagerThread* manager, DbThread* database,
                                                   KeepAliveThread* watchdog, QObject* parent)
    : QObject(parent)
    , manager(manager)
    , database(database)
    , watchdog(watchdog)
{
    // Qt 6 threads have no terminated(): a run of the manager thread always
    // ends through finished().
    connect(manager, &ManagerThread::connected, this, &ConnectionManagerPrivate::slotAsteriskConnected);
    connect(manager, &QThread::finished, this, &ConnectionManagerPrivate::slotAsteriskDisconnected);
    connect(manager, qOverload<const AmiError&>(&ManagerThread::connectionError), this,
            qOverload<const AmiError&>(&ConnectionManagerPrivate::slotAsteriskConnectionError));
    connect(manager, qOverload<Error::ErrorType>(&ManagerThread::connectionError), this,
            qOverload<Error::ErrorType>(&ConnectionManagerPrivate::slotAsteriskConnectionError));

    connect(database, &DbThread::connected, this, &ConnectionManagerPrivate::slotDbConnected);
    connect(database, &DbThread::finished, this, &ConnectionManagerPrivate::slotDbDisconnected);
    connect(database, &DbThread::abandoned, this, &ConnectionManagerPrivate::slotDbTerminated);
    connect(database, &DbThread::error, this, &ConnectionManagerPrivate::slotDbConnectionError);
    connect(database, &DbThread::ownerLockClaimed, this, &ConnectionManagerPrivate::slotDbClaimed);
    // The server answered: the claim's outcome follows, however long it
    // takes to decide.
    connect(database, &DbThread::claimingOwnerLock, this, [this] {
        if (databaseRuns.isCurrent())
            claimWait.stop();
    });
    claimWait.setSingleShot(true);
    connect(&claimWait, &QTimer::timeout, this, &ConnectionManagerPrivate::releaseAsterisk);

    // A wanted start made again; a stop or a start made meanwhile leaves
    // nothing to do.
    asteriskRuns.retry.setSingleShot(true);
    connect(&asteriskRuns.retry, &QTimer::timeout, this, [this] {
        if (asteriskRuns.startWanted && !asteriskRuns.isOut())
            startAsteriskRun();
    });
    databaseRuns.retry.setSingleShot(true);
    connect(&databaseRuns.retry, &QTimer::timeout, this, [this] {
        if (databaseRuns.startWanted && !databaseRuns.isOut())
            startDatabaseRun();
    });
}

ConnectionManagerPrivate::~ConnectionManagerPrivate()
{
    // Nothing below may reach the state machine any more.
    blockSignals(true);

    // No thread is ever killed: a thread stopped in the middle of its work
    // can leave a lock taken that the log's closing still needs. One that
    // does not end in time is left running; the process is ending.
    if (!endThread([this] { manager->quit(); }, [this](int msecs) { return manager->wait(QDeadlineTimer(msecs)); }))
        Log::append(tr("WARNING: The manager thread did not end within %1 ms; it is left running.")
                        .arg(shutdownWaitMSecs),
                    Log::MainLog);

    if (database->isRunning()) {
        database->quit();
        if (!database->wait(shutdownWaitMSecs))
            Log::append(tr("WARNING: The database thread did not end within %1 ms; it is left running.")
                            .arg(shutdownWaitMSecs),
                        Log::MainLog);
    }

    // Ended after the database thread, so that the last statements of its
    // run are still watched.
    endThread([this] { watchdog->quit(); }, [this](int msecs) { return watchdog->wait(QDeadlineTimer(msecs)); });
}

bool ConnectionManagerPrivate::endThread(const std::function<void()>& quit, const std::function<bool(int)>& wait)
{
    if (wait(0))
        return true;
    // A quit request made before a thread's event loop starts is forgotten
    // when it starts, so it is repeated until the thread ends.
    const QDeadlineTimer deadline(shutdownWaitMSecs);
    do {
        quit();
        if (wait(int(qMin<qint64>(quitRepeatMSecs, deadline.remainingTime()))))
            return true;
    } while (!deadline.hasExpired());
    return false;
}

void ConnectionManagerPrivate::connectToAsterisk()
{
    // The previous run, if any, is over or being ended: what it reports from
    // now on is stale, and it no longer counts as connected.
    asteriskConnected = false;
    // A daemon that does not hold the database logs in to Asterisk only once
    // its claim is decided: refused, it is a standby that never logs in. One
    // that meets no database logs in at once, to follow the calls without it.
    // A server that does not answer within claimWaitMSecs counts as one not
    // reached.
    if (!databaseHeld && !(databaseRunFailed && !database->isOwnerLockRefused())) {
        asteriskAwaitsClaim = true;
        claimWait.start(claimWaitMSecs);
        return;
    }
    beginAsteriskRun();
}

void ConnectionManagerPrivate::releaseAsterisk()
{
    claimWait.stop();
    if (!std::exchange(asteriskAwaitsClaim, false))
        return;
    emit asteriskStarting();
    beginAsteriskRun();
}

void ConnectionManagerPrivate::beginAsteriskRun()
{
    // Decided on the runs counted here, not on the thread's isRunning(),
    // which turns false before the run's queued finished() arrives: a run
    // whose finished() is still to come starts the next one then.
    if (asteriskRuns.isOut()) {
        asteriskRuns.startWanted = true;
        return;
    }
    startAsteriskRun();
}

void ConnectionManagerPrivate::startAsteriskRun()
{
    asteriskRuns.startWanted = false;
    asteriskRuns.retry.stop();
    // A run whose finished() has been handled may still be leaving run();
    // start() would do nothing then.
    manager->wait(QDeadlineTimer(restartWaitMSecs));
    if (manager->isRunning()) {
        retryStart(asteriskRuns);
        return;
    }
    const QString name = QStringLiteral("AMI manager");
    QString error;
    if (!manager->startRun(&error)) {
        // The phase waits for its AMI session as for a slow login: the
        // connecting limit still bounds it.
        startRefused(asteriskRuns, name, error);
        return;
    }
    startMade(asteriskRuns, name);
    ++asteriskRuns.started;
}

void ConnectionManagerPrivate::connectToDatabase()
{
    databaseConnected = false;
    databaseRunFailed = false;
    if (databaseRuns.isOut()) {
        databaseRuns.startWanted = true;
        return;
    }
    startDatabaseRun();
}

void ConnectionManagerPrivate::startDatabaseRun()
{
    databaseRuns.startWanted = false;
    databaseRuns.retry.stop();
    database->wait(restartWaitMSecs);
    if (database->isRunning()) {
        retryStart(databaseRuns);
        return;
    }
    // The run's statements are watched: a watchdog that could not start
    // before starts now.
    startKeepAliveThread();
    database->loadConnectionSettings();
    const QString name = QStringLiteral("database");
    QString error;
    if (!database->start(&error)) {
        startRefused(databaseRuns, name, error);
        // As a run that failed: a phase whose AMI session is up goes on
        // without the database, which is then started again at its tests.
        databaseRunFailed = true;
        if (asteriskConnected && !databaseConnected)
            emit asteriskWithoutDatabase();
        releaseAsterisk();
        return;
    }
    startMade(databaseRuns, name);
    databaseRunFailed = false;
    ++databaseRuns.started;
}

void ConnectionManagerPrivate::retryStart(Runs& runs)
{
    // The ended run still leaves its thread (a loaded machine): the start is
    // made again shortly, unless a stop or another start comes first. No
    // run is counted for it meanwhile.
    runs.startWanted = true;
    Log::append(tr("WARNING: A thread of the connections has not ended %1 ms after its run; its next run starts a "
                   "moment later.")
                    .arg(restartWaitMSecs),
                Log::MainLog);
    runs.retry.start(restartRetryMSecs);
}

void ConnectionManagerPrivate::startRefused(Runs& runs, const QString& name, const QString& error)
{
    // No run is counted: none will report its end. The main thread goes on
    // following the calls; the timer makes the start again.
    runs.startWanted = true;
    const int row = runs.refusedStarts++;
    if (row == 0)
        Log::append(tr("WARNING: The %1 thread cannot start (%2); its start is made again at growing intervals, up "
                       "to every %3 ms, until it runs.")
                        .arg(name, error)
                        .arg(m_startRetryLimit),
                    Log::MainLog);
    runs.retry.start(qMin(m_startRetryLimit, firstStartRetryMSecs << qMin(row, 6)));
}

void ConnectionManagerPrivate::startMade(Runs& runs, const QString& name)
{
    if (runs.refusedStarts > 0)
        Log::append(tr("The %1 thread runs again after %2 failed start(s).").arg(name).arg(runs.refusedStarts),
                    Log::MainLog);
    runs.refusedStarts = 0;
}

bool ConnectionManagerPrivate::reportDatabaseUp()
{
    if (!databaseConnected || !databaseRuns.isCurrent())
        return false;
    QTimer::singleShot(0, this, [this] {
        if (databaseConnected && databaseRuns.isCurrent())
            emit databaseUp();
    });
    return true;
}

void ConnectionManagerPrivate::connectToServers()
{
    connectToAsterisk();
    connectToDatabase();
}

bool ConnectionManagerPrivate::disconnectFromAsterisk()
{
    asteriskAwaitsClaim = false;
    claimWait.stop();
    asteriskRuns.startWanted = false;
    asteriskRuns.retry.stop();
    // A run that has left its thread needs no request: its finished() is
    // on its way.
    if (!manager->isRunning())
        return true;
    manager->managedQuit();
    return false;
}

bool ConnectionManagerPrivate::disconnectFromDatabase()
{
    databaseRuns.startWanted = false;
    databaseRuns.retry.stop();
    if (!database->isRunning())
        return true;
    database->quit();
    return false;
}

void ConnectionManagerPrivate::disconnectFromServers()
{
    disconnectFromAsterisk();
    disconnectFromDatabase();
    // Otherwise the finished() of the thread still flagged is on its way,
    // also when the thread has already ended.
    if (!isPartiallyConnected())
        emit disconnected();
}

void ConnectionManagerPrivate::startKeepAliveThread()
{
    startUnlessRunning(watchdog, watchdogRefused,
                       tr("WARNING: The query watchdog thread cannot start (%1); it is started with the next database "
                          "run."));
}

bool ConnectionManagerPrivate::startUnlessRunning(QThread* thread, bool& refused, const QString& warning)
{
    if (thread->isRunning())
        return true;
    QString error;
    if (ThreadDispatcher::start(thread, QThread::InheritPriority, &error)) {
        refused = false;
        return true;
    }
    if (!std::exchange(refused, true))
        Log::append(warning.arg(error), Log::MainLog);
    return false;
}

void ConnectionManagerPrivate::slotAsteriskConnected()
{
    if (!asteriskRuns.isCurrent())
        return;
    if (!isConnected()) {
        const bool eitherBefore = isPartiallyConnected();
        asteriskConnected = true;
        if (isConnected() && eitherBefore)
            emit connected();
        if (!eitherBefore)
            emit connectionProgress();
    }
    // Before asteriskUp(): a connecting phase whose database run has already
    // failed goes on without it instead of counting both as connected.
    if (!databaseConnected && databaseRunFailed)
        emit asteriskWithoutDatabase();
    emit asteriskUp();
}

void ConnectionManagerPrivate::slotDbConnected()
{
    if (!databaseRuns.isCurrent())
        return;
    if (!isConnected()) {
        const bool eitherBefore = isPartiallyConnected();
        databaseConnected = true;
        if (isConnected() && eitherBefore)
            emit connected();
        if (!eitherBefore)
            emit connectionProgress();
    }
    databaseRunFailed = false;
    emit databaseUp();
}

void ConnectionManagerPrivate::slotDbClaimed()
{
    if (!databaseRuns.isCurrent())
        return;
    databaseHeld = true;
    releaseAsterisk();
}

void ConnectionManagerPrivate::slotAsteriskDisconnected()
{
    const bool current = asteriskRuns.isCurrent();
    ++asteriskRuns.ended;
    if (asteriskRuns.startWanted) {
        asteriskRuns.startWanted = false;
        startAsteriskRun();
    }
    if (!current)
        return;

    const bool bothBefore = isConnected();
    // A standby ends its session on purpose: no connection error.
    if (database->isOwnerLockRefused())
        Log::append(tr("Finished Thread of asterisk. %1 ended its AMI session: another daemon holds the database.")
                        .arg(QStringLiteral("Kestrovane")),
                    Log::MainLog);
    else if (!bothBefore)
        Log::append(tr("Finished Thread of asterisk. %1 has been disconnected due to a connection error.")
                        .arg(QStringLiteral("Kestrovane")),
                    Log::MainLog);
    if (!asteriskConnected)
        return;
    const bool onlyAsterisk = !databaseConnected;
    asteriskConnected = false;
    if (bothBefore)
        emit disconnectionProgress();
    else if (onlyAsterisk)
        emit disconnected();
    emit asteriskDown();
}

void ConnectionManagerPrivate::slotDbDisconnected()
{
    const bool current = databaseRuns.isCurrent();
    ++databaseRuns.ended;
    if (databaseRuns.startWanted) {
        databaseRuns.startWanted = false;
        startDatabaseRun();
    }
    if (!current)
        return;
    databaseRunFailed = true;
    if (!database->isOwnerLockRefused())
        releaseAsterisk();
    if (!isPartiallyConnected())
        return;

    const bool bothBefore = isConnected();
    const bool onlyDatabase = databaseConnected && !asteriskConnected;
    databaseConnected = false;
    if (bothBefore)
        emit databaseLost();
    else if (onlyDatabase)
        emit disconnected();
    else if (asteriskConnected)
        emit asteriskWithoutDatabase();
}

void ConnectionManagerPrivate::slotDbTerminated()
{
    if (!databaseRuns.isCurrent())
        return;
    const bool bothBefore = isConnected();
    databaseConnected = false;
    databaseRunFailed = true;
    releaseAsterisk();
    if (asteriskConnected) {
        emit connectionError(Error::SqlQueryFailed);
        if (bothBefore)
            emit databaseLost();
        else
            emit asteriskWithoutDatabase();
    } else {
        emit disconnected();
    }
}

void ConnectionManagerPrivate::slotAsteriskConnectionError(const AmiError& error)
{
    if (!asteriskRuns.isCurrent())
        return;
    const bool bothBefore = isConnected();
    const bool onlyAsterisk = asteriskConnected && !databaseConnected;
    asteriskConnected = false;
    emit connectionError(error);
    if (bothBefore)
        emit disconnectionProgress();
    else if (onlyAsterisk)
        emit asteriskLost();
    emit asteriskDown();
}

void ConnectionManagerPrivate::slotAsteriskConnectionError(Error::ErrorType error)
{
    if (!asteriskRuns.isCurrent())
        return;
    const bool bothBefore = isConnected();
    const bool onlyAsterisk = asteriskConnected && !databaseConnected;
    asteriskConnected = false;
    emit connectionError(error);
    if (bothBefore)
        emit disconnectionProgress();
    else if (onlyAsterisk)
        emit asteriskLost();
    emit asteriskDown();
}

void ConnectionManagerPrivate::slotDbConnectionError(Error::ErrorType error)
{
    if (!databaseRuns.isCurrent())
        return;
    const bool bothBefore = isConnected();
    databaseConnected = false;
    databaseRunFailed = true;
    emit connectionError(error);
    // Another daemon holds the database: no loss to follow, a standby.
    if (error == Error::DatabaseConnectionFailed && database->isOwnerLockRefused()) {
        databaseHeld = false;
        asteriskAwaitsClaim = false;
        claimWait.stop();
        emit ownerLockRefused();
        return;
    }
    // Met no database: the calls are followed without it.
    releaseAsterisk();
    if (bothBefore)
        emit databaseLost();
    else if (!asteriskConnected)
        emit disconnected();
    else
        emit asteriskWithoutDatabase();
}
