#include "connectionmanagerprivate.h"

#include "ami/managerthread.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "log/log.h"

#include <QDeadlineTimer>

namespace {
// How often the destructor repeats its quit request to the manager thread.
constexpr int quitRepeatMSecs = 50;
}

ConnectionManagerPrivate::ConnectionManagerPrivate(ManagerThread* manager, QObject* parent)
    : QObject(parent)
    , manager(manager)
{
    // Qt 6 threads have no terminated(): a run of the manager thread always
    // ends through finished().
    connect(manager, &ManagerThread::connected, this, &ConnectionManagerPrivate::slotAsteriskConnected);
    connect(manager, &QThread::finished, this, &ConnectionManagerPrivate::slotAsteriskDisconnected);
    connect(manager, qOverload<const AmiError&>(&ManagerThread::connectionError), this,
            qOverload<const AmiError&>(&ConnectionManagerPrivate::slotAsteriskConnectionError));
    connect(manager, qOverload<Error::ErrorType>(&ManagerThread::connectionError), this,
            qOverload<Error::ErrorType>(&ConnectionManagerPrivate::slotAsteriskConnectionError));

    DbThread* db = DbThread::instance();
    connect(db, &DbThread::connected, this, &ConnectionManagerPrivate::slotDbConnected);
    connect(db, &DbThread::finished, this, &ConnectionManagerPrivate::slotDbDisconnected);
    connect(db, &DbThread::abandoned, this, &ConnectionManagerPrivate::slotDbTerminated);
    connect(db, &DbThread::error, this, &ConnectionManagerPrivate::slotDbConnectionError);
}

ConnectionManagerPrivate::~ConnectionManagerPrivate()
{
    // Nothing below may reach the state machine any more.
    blockSignals(true);

    // Neither thread is ever killed: a thread stopped in the middle of its
    // work can leave a lock taken that the log's closing still needs. One
    // that does not end in time is left running; the process is ending.
    if (!endThread([this] { manager->quit(); }, [this](int msecs) { return manager->wait(QDeadlineTimer(msecs)); }))
        Log::append(tr("WARNING: The manager thread did not end within %1 ms; it is left running.")
                        .arg(shutdownWaitMSecs),
                    Log::MainLog);

    // A run that is still connecting drops the quit requests posted before,
    // so the request is repeated; the surplus is dropped by the next run.
    DbThread* db = DbThread::instance();
    if (!endThread([db] { db->quit(); }, [db](int msecs) { return db->wait(msecs); }))
        Log::append(tr("WARNING: The database thread did not end within %1 ms; it is left running.")
                        .arg(shutdownWaitMSecs),
                    Log::MainLog);

    // Ended after the database thread, so that the last statements of its
    // run are still watched.
    KeepAliveThread* watchdog = KeepAliveThread::instance();
    endThread([watchdog] { watchdog->quit(); },
              [watchdog](int msecs) { return watchdog->wait(QDeadlineTimer(msecs)); });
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
    if (manager->isRunning() && !manager->wait(QDeadlineTimer(restartWaitMSecs)))
        return;
    manager->start(QThread::InheritPriority);
}

void ConnectionManagerPrivate::connectToDatabase()
{
    DbThread* db = DbThread::instance();
    if (db->isRunning() && !db->wait(restartWaitMSecs))
        return;
    databaseQuitPosted = false;
    db->loadConnectionSettings();
    db->start();
}

void ConnectionManagerPrivate::connectToServers()
{
    connectToAsterisk();
    connectToDatabase();
}

bool ConnectionManagerPrivate::disconnectFromAsterisk()
{
    if (!manager->isRunning())
        return true;
    manager->managedQuit();
    return false;
}

bool ConnectionManagerPrivate::disconnectFromDatabase()
{
    DbThread* db = DbThread::instance();
    if (!db->isRunning())
        return true;
    db->quit();
    databaseQuitPosted = true;
    return false;
}

void ConnectionManagerPrivate::disconnectFromServers()
{
    const bool asteriskStopped = disconnectFromAsterisk();
    const bool databaseStopped = disconnectFromDatabase();
    if (!isPartiallyConnected()) {
        emit disconnected();
        return;
    }
    // A thread that has already ended sends no finished() any more.
    if (asteriskStopped)
        slotAsteriskDisconnected();
    if (databaseStopped)
        slotDbDisconnected();
}

void ConnectionManagerPrivate::startKeepAliveThread()
{
    KeepAliveThread* watchdog = KeepAliveThread::instance();
    if (!watchdog->isRunning())
        watchdog->start(QThread::InheritPriority);
}

void ConnectionManagerPrivate::slotAsteriskConnected()
{
    if (isConnected())
        return;
    const bool eitherBefore = isPartiallyConnected();
    asteriskConnected = true;
    if (isConnected() && eitherBefore)
        emit connected();
    if (!eitherBefore)
        emit connectionProgress();
}

void ConnectionManagerPrivate::slotDbConnected()
{
    // A run drops the quit requests posted before it was connected, as meant
    // for an earlier run; this one was asked to stop while connecting, and
    // would otherwise stay up unseen by the machine, whose next connecting
    // phase waits for a connected() that will not come again.
    if (databaseQuitPosted)
        DbThread::instance()->quit();
    if (isConnected())
        return;
    const bool eitherBefore = isPartiallyConnected();
    databaseConnected = true;
    if (isConnected() && eitherBefore)
        emit connected();
    if (!eitherBefore)
        emit connectionProgress();
}

void ConnectionManagerPrivate::slotAsteriskDisconnected()
{
    const bool bothBefore = isConnected();
    if (!bothBefore)
        Log::append(tr("Finished Thread of asterisk. %1 has been disconnected due to a connection error.")
                        .arg(QStringLiteral("Kestrovane")),
                    Log::MainLog);
    if (!isPartiallyConnected())
        return;
    const bool onlyAsterisk = asteriskConnected && !databaseConnected;
    asteriskConnected = false;
    if (bothBefore)
        emit disconnectionProgress();
    else if (onlyAsterisk)
        emit disconnected();
}

void ConnectionManagerPrivate::slotDbDisconnected()
{
    databaseQuitPosted = false;
    if (!isPartiallyConnected())
        return;
    const bool bothBefore = isConnected();
    const bool onlyDatabase = databaseConnected && !asteriskConnected;
    databaseConnected = false;
    if (bothBefore)
        emit disconnectionProgress();
    else if (onlyDatabase)
        emit disconnected();
}

void ConnectionManagerPrivate::slotDbTerminated()
{
    databaseConnected = false;
    if (asteriskConnected)
        emit connectionError(Error::SqlQueryFailed);
    else
        emit disconnected();
}

void ConnectionManagerPrivate::slotAsteriskConnectionError(const AmiError& error)
{
    const bool bothBefore = isConnected();
    asteriskConnected = false;
    emit connectionError(error);
    if (bothBefore)
        emit disconnectionProgress();
}

void ConnectionManagerPrivate::slotAsteriskConnectionError(Error::ErrorType error)
{
    const bool bothBefore = isConnected();
    asteriskConnected = false;
    emit connectionError(error);
    if (bothBefore)
        emit disconnectionProgress();
}

void ConnectionManagerPrivate::slotDbConnectionError(Error::ErrorType error)
{
    const bool bothBefore = isConnected();
    databaseConnected = false;
    emit connectionError(error);
    if (bothBefore)
        emit disconnectionProgress();
    else if (!asteriskConnected)
        emit disconnected();
}
