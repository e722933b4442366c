#include "dbworker.h"

#include "db/dbaction.h"
#include "db/dbownerlock.h"
#include "db/dbschema.h"
#include "db/dbstatementcache.h"
#include "db/dbthread.h"
#include "db/pgconnection.h"
#include "log/log.h"
#include "base/threadsignalstack.h"

#include <QSqlError>

#include <libpq-fe.h>

#include <thread>

namespace {
thread_local DbWorker* currentWorker = nullptr;
}

DbWorker::DbWorker(DbThread* owner, const QString& connectionName)
    : m_owner(owner)
    , m_connectionName(connectionName)
{
}

DbWorker::~DbWorker() = default;

DbWorker* DbWorker::current()
{
    return currentWorker;
}

KeepAliveThread* DbWorker::watchdog() const
{
    return m_owner->watchdog();
}

void DbWorker::run()
{
    ThreadSignalStack::install();
    currentWorker = this;
    m_quitRequested = false;
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
    m_statements = std::make_unique<DbStatementCache>(m_connectionName);
    serve();
    m_statements.reset();
    QSqlDatabase::removeDatabase(m_connectionName);
    currentWorker = nullptr;
    m_owner->runEnded(this);
}

void DbWorker::serve()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(m_owner->driverName(), m_connectionName);
    {
        QReadLocker locker(&m_owner->connectionLock);
        db.setHostName(m_owner->m_hostName);
        db.setPort(m_owner->m_port);
        db.setDatabaseName(m_owner->m_databaseName);
        db.setUserName(m_owner->m_userName);
        db.setPassword(m_owner->m_password);
    }
    // A server that accepts the connection and then says nothing would
    // otherwise hold the run in the opening for as long as the socket lives.
    // The application name tells this daemon's sessions from another's.
    db.setConnectOptions(PgConnection::connectOptions(m_owner->connectTimeout(), DbOwnerLock::ownApplicationName()));

    Log::append(tr("Connecting to the database server."), Log::MainLog);
    if (!openConnection(db)) {
        // A refusal has its own line, once for as long as it lasts.
        if (!m_ownerLockRefused)
            Log::append(tr("Connection to the database server failed. %1").arg(m_openError.simplified()),
                        Log::MainLog);
        emit m_owner->error(Error::DatabaseConnectionFailed);
        if (m_ownerLockRefused)
            handOver(db);
        return;
    }
    emit m_owner->ownerLockClaimed();
    Log::append(tr("Connected to the database server."), Log::MainLog);

    if (!DbSchema::createMissingTables(db)) {
        emit m_owner->error(Error::TablesNotCreated);
    } else {
        m_owner->setConnected(true);
        emit m_owner->connected();

        while (!m_quitRequested) {
            DbAction* action = m_owner->takeAction(this);
            if (!action)
                break; // abandoned while waiting
            if (!db.isOpen()) {
                Log::append(tr("Database isn't open, finishing the database thread."), Log::MainLog);
                delete action;
                break;
            }
            executeAction(action);
            if (isAbandoned())
                break;
            // The watchdog cancelled a statement of that action: the session
            // may still hold the cancelled transaction's state, so start over.
            if (takeReconnectRequest())
                m_owner->forceReconnect();
        }
        // An abandoned run has been reported ended already; a new run may be
        // serving by now, so this one must not touch the shared state.
        if (!isAbandoned()) {
            m_owner->setConnected(false);
            emit m_owner->disconnected();
        }
    }

    closeConnection(db);
    closePresence();
    Log::append(tr("Disconnected from the database server."), Log::MainLog);
}

void DbWorker::handOver(QSqlDatabase& db)
{
    DbAction* action = m_owner->takeHandOverAction(this);
    if (!action)
        return;
    // No lock is claimed: the session only writes what this daemon kept,
    // looked for first. A reopening in an action claims as ever, is refused,
    // and ends the hand-over; what was not written waits for the next one.
    if (db.open()) {
        PgConnection::setServerKeepAlives(db);
        PgConnection::disableIdleSessionTimeout(db);
        attachCancelHandle(db);
        while (action) {
            executeAction(action);
            if (isAbandoned() || m_quitRequested || !db.isOpen())
                break;
            action = m_owner->takeHandOverAction(this);
        }
        closeConnection(db);
    } else {
        m_owner->keepForNextRun(action);
    }
}

void DbWorker::executeAction(DbAction* action)
{
    // Actions are created without thread affinity; the run takes each one
    // into its own thread so that it can be used and deleted here.
    action->moveToThread(QThread::currentThread());
    m_actionName = QString::fromLatin1(action->metaObject()->className());
    action->execute();
    m_actionName.clear();
    // An abandoned run hands nothing back: the next run may be serving.
    if (action->takeKeepRequest() && !isAbandoned()) {
        action->moveToThread(nullptr);
        m_owner->keepForNextRun(action);
        return;
    }
    delete action;
}

bool DbWorker::openConnection(QSqlDatabase& db)
{
    // A new session knows none of the statements kept for an earlier one.
    // closeConnection() forgets them when it sees the session end; the
    // driver may instead have closed a lost session by itself.
    if (m_statements)
        m_statements->clear();
    m_ownerLockRefused = false;
    m_openError.clear();
    if (!db.open()) {
        m_openError = db.lastError().text();
        // The time without a server is no quiet time: the owner could not
        // reconnect then either.
        DbOwnerLock::serverMissed(&m_owner->m_ownerWatch);
        return false;
    }
    // Before anything else runs on the session: a daemon that does not hold
    // the database must not touch it. The server answered: a claim is on
    // its way.
    emit m_owner->claimingOwnerLock();
    PgConnection::setServerKeepAlives(db);
    PgConnection::disableIdleSessionTimeout(db);
    if (!claimOwnerLock(db)) {
        db.close();
        return false;
    }
    ensurePresence(db);
    attachCancelHandle(db);
    return true;
}

bool DbWorker::claimOwnerLock(const QSqlDatabase& db)
{
    m_owner->m_ownerWatch.quietMSecs = m_owner->ownerQuietMSecs();
    const DbOwnerLock::Claim claim = DbOwnerLock::claim(db, DbOwnerLock::defaultTakeOverWaitMSecs, &m_owner->m_ownerWatch);
    switch (claim.outcome) {
    case DbOwnerLock::Claim::Held:
        m_owner->ownerLockHeld();
        return true;
    case DbOwnerLock::Claim::Refused:
        m_ownerLockRefused = true;
        m_owner->ownerLockRefused(claim.holder);
        return false;
    case DbOwnerLock::Claim::Failed:
        break;
    }
    DbOwnerLock::serverMissed(&m_owner->m_ownerWatch);
    m_openError = claim.error;
    return false;
}

void DbWorker::closeConnection(QSqlDatabase& db)
{
    // The kept statements are deallocated while the session still exists;
    // of a session already lost they are only forgotten.
    if (m_statements)
        m_statements->clear();
    detachCancelHandle();
    db.close();
}

void DbWorker::closePresence()
{
    const QString name = presenceName();
    if (!QSqlDatabase::contains(name))
        return;
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

bool DbWorker::ensurePresence(const QSqlDatabase& db)
{
    const QString name = presenceName();
    if (QSqlDatabase::contains(name) && PgConnection::isAlive(QSqlDatabase::database(name, false)))
        return true;
    closePresence();
    // Opened next to a session that holds the lock: its claim takes the
    // shared lock beside it, never waiting.
    bool held = false;
    {
        QSqlDatabase presence = QSqlDatabase::cloneDatabase(db, name);
        if (presence.open()) {
            PgConnection::setServerKeepAlives(presence);
            PgConnection::disableIdleSessionTimeout(presence);
            held = DbOwnerLock::claim(presence, 0).outcome == DbOwnerLock::Claim::Held;
        }
        if (!held && !m_presenceFailureTold) {
            Log::append(tr("WARNING: The second session that keeps this daemon's hold on the database could not be "
                           "opened: %1. It is tried again at each connection test.")
                            .arg(presence.isOpen() ? tr("the owner lock was refused") : presence.lastError().text()),
                        Log::MainLog);
        }
    }
    m_presenceFailureTold = !held;
    if (!held)
        closePresence();
    return held;
}

bool DbWorker::ensurePresence()
{
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    return PgConnection::isAlive(db) && ensurePresence(db);
}

bool DbWorker::reopenConnection()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // While the old session lives it holds the owner lock, and the presence
    // session (made again first when the server ended it) holds it beside
    // it; the new session claims it next to the presence session, so that
    // no other daemon can take the database between the two. When both are
    // gone, the new session claims as any opening does, and the presence
    // session is made next to it.
    if (PgConnection::isAlive(db))
        ensurePresence(db);
    closeConnection(db);
    const bool reopened = openConnection(db);
    if (!reopened)
        closePresence();
    return reopened;
}

void DbWorker::attachCancelHandle(QSqlDatabase& db)
{
    // The cancel object holds a copy of the connection's cancel key; libpq
    // allows using it from another thread while the connection is busy.
    PGconn* connection = PgConnection::handle(db);
    PGcancel* cancel = connection ? PQgetCancel(connection) : nullptr;
    QMutexLocker locker(&cancelLock);
    if (cancel)
        m_cancel.reset(cancel, PQfreeCancel);
    else
        m_cancel.reset();
}

void DbWorker::detachCancelHandle()
{
    QMutexLocker locker(&cancelLock);
    m_cancel.reset();
}

bool DbWorker::beginWatchedStatement()
{
    QMutexLocker locker(&cancelLock);
    return ++m_statementsInProgress == 1;
}

bool DbWorker::endWatchedStatement()
{
    QMutexLocker locker(&cancelLock);
    if (m_statementsInProgress == 0 || --m_statementsInProgress > 0)
        return false;
    m_cancelPending = false;
    return true;
}

bool DbWorker::cancelRunningQuery()
{
    std::shared_ptr<PGcancel> cancel;
    {
        QMutexLocker locker(&cancelLock);
        if (m_statementsInProgress == 0)
            return false;
        m_cancelPending = true;
        m_reconnectRequested = true;
        cancel = m_cancel;
    }
    if (!cancel)
        return true;
    // PQcancel connects to the server and waits for it; when the server is
    // unreachable that can take long, so the caller (the main thread) does
    // not wait for it. The shared cancel object outlives a reconnection.
    std::thread([cancel] {
        ThreadSignalStack::install();
        char message[256] = {};
        if (!PQcancel(cancel.get(), message, sizeof message)) {
            Log::append(tr("Unable to cancel the query on the database server: %1")
                            .arg(QString::fromLocal8Bit(message).trimmed()),
                        Log::MainLog);
        }
    }).detach();
    return true;
}

bool DbWorker::isCancelPending() const
{
    QMutexLocker locker(&cancelLock);
    return m_cancelPending;
}

bool DbWorker::takeReconnectRequest()
{
    QMutexLocker locker(&cancelLock);
    const bool requested = m_reconnectRequested;
    m_reconnectRequested = false;
    return requested;
}
