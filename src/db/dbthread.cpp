#include "dbthread.h"

#include "base/threaddispatcher.h"
#include "db/dbaction.h"
#include "db/dbdiagnostics.h"
#include "db/dbownerlock.h"
#include "db/dbschema.h"
#include "db/dbworker.h"
#include "db/keepalivethread.h"
#include "db/pgconnection.h"
#include "db/actions/checkconnectiondbaction.h"
#include "db/actions/quitdbaction.h"
#include "db/actions/reconnectdbaction.h"
#include "db/tableanalyzer.h"
#include "log/log.h"
#include "base/appconstants.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace {
const QString baseConnectionName = QStringLiteral("kestrovanedb");
}

DbThread* DbThread::m_instance = nullptr;

DbThread::DbThread(KeepAliveThread* watchdog, QObject* parent)
    : QObject(parent)
    , m_watchdog(watchdog)
{
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(reconnectIntervalMSecs);
    connect(reconnectTimer, &QTimer::timeout, this, &DbThread::reconnect);

    abandonTimer = new QTimer(this);
    abandonTimer->setSingleShot(true);
    abandonTimer->setInterval(defaultAbandonGraceMSecs);
    connect(abandonTimer, &QTimer::timeout, this, &DbThread::abandonIfStillStuck);

    tableAnalyzer = new TableAnalyzer(this, this);

    // Emitted in the watchdog thread; this object lives in the main thread,
    // so the expiry is handled there.
    connect(m_watchdog, &KeepAliveThread::timeBombExploded, this, &DbThread::explodeTimeBomb);

    QTimer::singleShot(0, this, [this] {
        reconnectTimerWanted.store(true);
        syncReconnectTimer();
    });
}

DbThread::~DbThread()
{
    if (m_instance == this)
        m_instance = nullptr;
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
    qDeleteAll(actionQueue);
}

DbThread* DbThread::instance()
{
    return m_instance;
}

void DbThread::setInstance(DbThread* thread)
{
    m_instance = thread;
}

DbThread* DbThread::current()
{
    DbWorker* worker = DbWorker::current();
    return worker ? worker->m_owner : nullptr;
}

void DbThread::setConnectionData(const QString& userName, const QString& password, const QString& databaseName,
                                 const QString& hostName, int port)
{
    QWriteLocker locker(&connectionLock);
    m_driverName = QStringLiteral("QPSQL");
    m_userName = userName;
    m_password = password;
    m_databaseName = databaseName;
    m_hostName = hostName;
    m_port = port;
}

void DbThread::loadConnectionSettings()
{
    const auto value = [](const char* key, const QVariant& defaultValue) {
        return AppConstants::settingsValue(QLatin1String("DatabaseServer/") + QLatin1String(key), defaultValue);
    };
    setConnectionData(value("DatabaseUserName", QString()).toString(),
                      value("DatabasePassword", QString()).toString(),
                      value("DatabaseName", QStringLiteral("merovantis")).toString(),
                      value("DatabaseServerName", QStringLiteral("127.0.0.1")).toString(),
                      value("DatabasePort", 5432).toInt());
    const int allowanceSecs = value("QueryTimeout", KeepAliveThread::defaultAllowanceMSecs / 1000).toInt();
    m_watchdog->setAllowance(allowanceSecs > 0 ? allowanceSecs * 1000 : KeepAliveThread::defaultAllowanceMSecs);
}

QString DbThread::dbUserName() const
{
    QReadLocker locker(&connectionLock);
    return m_userName;
}

QString DbThread::dbPassword() const
{
    QReadLocker locker(&connectionLock);
    return m_password;
}

QString DbThread::getDatabase() const
{
    QReadLocker locker(&connectionLock);
    return m_databaseName;
}

QString DbThread::host() const
{
    QReadLocker locker(&connectionLock);
    return m_hostName;
}

int DbThread::port() const
{
    QReadLocker locker(&connectionLock);
    return m_port;
}

QString DbThread::driverName() const
{
    QReadLocker locker(&connectionLock);
    return m_driverName;
}

bool DbThread::start(QString* error)
{
    if (m_worker && m_worker->isRunning())
        return false;
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
    m_bombedWorker = nullptr;
    abandonTimer->stop();
    // A failed reopening of an earlier run left the renewal timer stopped as
    // its restart request; this start is that restart. Left stopped, the
    // next needsRestart() would end the new run for nothing.
    reconnectTimerWanted.store(true);
    syncReconnectTimer();
    // Dropped here rather than once the new run is connected: a quit posted
    // while it connects (the connection manager giving up on a phase) must
    // end this run, not vanish.
    discardControlActions();
    m_worker = new DbWorker(this, freeConnectionName());
    if (!ThreadDispatcher::start(m_worker, QThread::InheritPriority, error)) {
        // No run: nothing of it will be reported, and the caller tries again.
        delete m_worker;
        m_worker = nullptr;
        return false;
    }
    return true;
}

bool DbThread::isRunning() const
{
    return m_worker && m_worker->isRunning();
}

bool DbThread::wait(int msecs)
{
    return !m_worker || m_worker->wait(QDeadlineTimer(msecs));
}

bool DbThread::isIdle() const
{
    if (isRunning())
        return false;
    QMutexLocker locker(&queueMutex);
    return abandonedNames.isEmpty();
}

QString DbThread::freeConnectionName() const
{
    // A run that was abandoned keeps its connection until it returns; a new
    // run must not replace a connection that is still in use.
    QMutexLocker locker(&queueMutex);
    QString name = baseConnectionName;
    for (int generation = 1; abandonedNames.contains(name); ++generation)
        name = baseConnectionName + QLatin1Char('-') + QString::number(generation);
    return name;
}

void DbThread::postAction(DbAction* action)
{
    if (!action)
        return;
    QMutexLocker locker(&queueMutex);
    actionQueue.append(action);
    queueCondition.wakeAll();
}

DbAction* DbThread::takeAction(DbWorker* worker)
{
    QMutexLocker locker(&queueMutex);
    while (actionQueue.isEmpty() && !worker->isAbandoned())
        queueCondition.wait(&queueMutex);
    if (worker->isAbandoned())
        return nullptr;
    return actionQueue.takeFirst();
}

DbAction* DbThread::takeHandOverAction(DbWorker* worker)
{
    QMutexLocker locker(&queueMutex);
    if (worker->isAbandoned())
        return nullptr;
    for (auto it = actionQueue.begin(); it != actionQueue.end(); ++it) {
        if ((*it)->isHandOver()) {
            DbAction* action = *it;
            actionQueue.erase(it);
            return action;
        }
    }
    return nullptr;
}

void DbThread::keepForNextRun(DbAction* action)
{
    QMutexLocker locker(&queueMutex);
    actionQueue.prepend(action);
}

QList<DbAction*> DbThread::takeLeadingActions(const std::function<bool(const DbAction*)>& accept, int max)
{
    QList<DbAction*> taken;
    DbWorker* worker = DbWorker::current();
    if (!worker || worker->m_owner != this)
        return taken;
    QMutexLocker locker(&queueMutex);
    if (worker->isAbandoned())
        return taken;
    while (taken.size() < max && !actionQueue.isEmpty() && accept(actionQueue.constFirst()))
        taken.append(actionQueue.takeFirst());
    return taken;
}

void DbThread::discardControlActions()
{
    // Quit and reconnect requests posted while no run served were meant for a
    // run that no longer exists.
    QList<DbAction*> discarded;
    {
        QMutexLocker locker(&queueMutex);
        for (auto it = actionQueue.begin(); it != actionQueue.end();) {
            if (qobject_cast<QuitDbAction*>(*it) || qobject_cast<ReconnectDbAction*>(*it)
                || qobject_cast<CheckConnectionDbAction*>(*it)) {
                discarded.append(*it);
                it = actionQueue.erase(it);
            } else {
                ++it;
            }
        }
    }
    qDeleteAll(discarded);
}

void DbThread::runEnded(DbWorker* worker)
{
    bool wasAbandoned = false;
    {
        QMutexLocker locker(&queueMutex);
        worker->m_runEnded = true;
        wasAbandoned = worker->isAbandoned();
        if (wasAbandoned)
            abandonedNames.remove(worker->connectionName());
    }
    if (!wasAbandoned)
        emit finished();
}

void DbThread::ownerLockHeld()
{
    if (m_ownerLockRefused.exchange(false))
        Log::append(tr("The database %1 is free again: this daemon holds it now.").arg(getDatabase()), Log::MainLog);
}

void DbThread::ownerLockRefused(const DbOwnerLock::Holder& holder)
{
    if (m_ownerLockRefused.exchange(true))
        return;
    Log::append(tr("WARNING: Another daemon holds the database %1 (%2). One database serves one daemon: this one "
                   "waits as a standby, without an AMI session, dialling and storing nothing, and claims the "
                   "database at each connection test.")
                    .arg(getDatabase(), DbOwnerLock::describe(holder)),
                Log::MainLog);
}

bool DbThread::isConnected() const
{
    QReadLocker locker(&connectionLock);
    return m_connected;
}

void DbThread::setConnected(bool connected)
{
    QWriteLocker locker(&connectionLock);
    m_connected = connected;
}

bool DbThread::needsRestart()
{
    // Waits here while the database thread is reopening its connection, so
    // that the timer state read below is the outcome of that reopening.
    QWriteLocker locker(&restartLock);
    if (!reconnectTimerWanted.load()) {
        reconnectTimerWanted.store(true);
        syncReconnectTimer();
        return true;
    }
    return !isConnected();
}

void DbThread::syncReconnectTimer()
{
    // The database thread only records whether the timer should run; the
    // timer itself is touched here, in the main thread, in whatever order the
    // requests arrive.
    const bool wanted = reconnectTimerWanted.load();
    if (wanted && !reconnectTimer->isActive())
        reconnectTimer->start();
    else if (!wanted && reconnectTimer->isActive())
        reconnectTimer->stop();
}

bool DbThread::isDatabaseThread()
{
    return DbWorker::current() != nullptr;
}

QString DbThread::connectionName()
{
    DbWorker* worker = DbWorker::current();
    return worker ? worker->connectionName() : QString();
}

QSqlDatabase DbThread::database()
{
    DbWorker* worker = DbWorker::current();
    if (!worker) {
        qCWarning(lcDb, "DbThread::database() called outside the database thread");
        return QSqlDatabase();
    }
    QSqlDatabase db = QSqlDatabase::database(worker->connectionName(), false);
    if (db.isValid() && !db.isOpen())
        worker->openConnection(db);
    return db;
}

bool DbThread::forceReconnect()
{
    DbWorker* worker = DbWorker::current();
    if (!worker || worker->isAbandoned())
        return false;

    bool reopened = false;
    {
        QWriteLocker locker(&restartLock);
        Log::append(QStringLiteral("WARNING: Reconnecting the DB."), Log::MainLog);
        reconnectTimerWanted.store(false);
        QMetaObject::invokeMethod(this, &DbThread::syncReconnectTimer, Qt::QueuedConnection);
        reopened = worker->reopenConnection();
        if (reopened) {
            reconnectTimerWanted.store(true);
            QMetaObject::invokeMethod(this, &DbThread::syncReconnectTimer, Qt::QueuedConnection);
        }
    }
    if (!reopened) {
        // The timer stays stopped: the connection manager's next
        // needsRestart() answers true and restarts the thread.
        worker->requestQuit();
        emit error(Error::DatabaseConnectionFailed);
    }
    return reopened;
}

bool DbThread::ensureConnected()
{
    DbWorker* worker = DbWorker::current();
    if (!worker)
        return false;
    // The library keeps a session the server has ended as open; libpq's own
    // status, after reading what the socket holds, tells.
    if (PgConnection::isAlive(QSqlDatabase::database(worker->connectionName(), false)))
        return true;
    return forceReconnect();
}

bool DbThread::ensurePresence()
{
    DbWorker* worker = DbWorker::current();
    return worker && !worker->isAbandoned() && worker->ensurePresence();
}

void DbThread::requestQuit()
{
    if (DbWorker* worker = DbWorker::current())
        worker->requestQuit();
}

QMap<QString, QString> DbThread::createTableQueries() const
{
    return DbSchema::tableQueries(driverName());
}

void DbThread::setAbandonGracePeriod(int msecs)
{
    abandonTimer->setInterval(msecs);
}

void DbThread::setConnectTimeout(int secs)
{
    m_connectTimeout.store(secs);
}

int DbThread::connectTimeout() const
{
    return m_connectTimeout.load();
}

void DbThread::quit()
{
    QuitDbAction::trigger(this);
}

void DbThread::checkConnection()
{
    CheckConnectionDbAction::trigger(this);
}

void DbThread::reconnect()
{
    Log::append(tr("DB: Disconnect and connect to ensure the connection doesn't get stuck"), Log::MainLog);
    ReconnectDbAction::trigger(this);
}

void DbThread::explodeTimeBomb()
{
    Log::append(tr("Warning: A query took too long to execute, so the database connection has been terminated."),
                Log::MainLog);
    m_watchdog->timeBombExplosionRetrieved();
    setConnected(false);
    if (!isRunning())
        return;

    // The statement is cancelled on the server, so that it returns with an
    // error and the action fails the ordinary way; killing the thread instead
    // could leave the heap or the driver's locks in a broken state. The run
    // reopens its connection itself once the action has returned.
    if (m_worker->cancelRunningQuery()) {
        m_bombedWorker = m_worker;
        abandonTimer->start();
    }
    Log::append(QStringLiteral("Kaboom!"), Log::MainLog);
    emit error(Error::SocketTimeout);
}

void DbThread::abandonIfStillStuck()
{
    DbWorker* worker = m_bombedWorker;
    m_bombedWorker = nullptr;
    if (!worker || worker != m_worker)
        return;

    {
        // Decided under the queue mutex, which the run also takes when it
        // ends: either the run has ended and reported so, or it is abandoned
        // and will report nothing.
        QMutexLocker locker(&queueMutex);
        if (worker->m_runEnded || !worker->isCancelPending())
            return;
        worker->m_abandoned.store(true);
        abandonedNames.insert(worker->connectionName());
        queueCondition.wakeAll();
    }
    m_worker = nullptr;
    // The run deletes itself whenever its statement finally returns.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished())
        worker->deleteLater();

    Log::append(tr("Warning: The database thread did not return from the cancelled query; "
                   "a new one will be started."),
                Log::MainLog);
    emit abandoned();
    emit finished();
}
