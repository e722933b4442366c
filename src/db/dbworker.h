#ifndef DBWORKER_H
#define DBWORKER_H

#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class DbAction;
class DbStatementCache;
class DbThread;
class KeepAliveThread;
struct pg_cancel;

// One run of the database thread (see DbThread): the thread that owns one
// connection and serves the shared action queue until the run ends.
//
// Created, started and deleted by DbThread in the main thread. Everything but
// cancelRunningQuery(), isCancelPending() and isAbandoned() is for the run's
// own thread. The connection is only ever touched in that thread.
class DbWorker : public QThread
{
    Q_OBJECT

public:
    DbWorker(DbThread* owner, const QString& connectionName);
    ~DbWorker() override;

    // The run of the calling thread, null outside the database thread.
    static DbWorker* current();

    QString connectionName() const { return m_connectionName; }
    // The watchdog of the database thread that owns this run.
    KeepAliveThread* watchdog() const;

    // Opens the connection, claims the owner lock on it (DbOwnerLock) before
    // anything else runs and keeps the handle that can cancel its statements.
    // False, with the connection closed, when the database could not be
    // opened or another daemon holds it (ownerLockRefused()).
    bool openConnection(QSqlDatabase& db);
    void closeConnection(QSqlDatabase& db);
    // Closes and reopens this run's connection; true when it is open again
    // and holds the owner lock, which does not lapse meanwhile.
    bool reopenConnection();
    // The presence session: a second, idle session of this run that holds
    // the owner lock beside the working one, so that the server ending the
    // working session does not free the database while this daemon lives.
    // Opened (again) next to the working session when it is not alive; false
    // when it could not be (one line per episode). Closed when the run ends.
    bool ensurePresence();
    // The last opening failed because another daemon holds the database.
    bool ownerLockRefused() const { return m_ownerLockRefused; }

    // Bracket every watched statement (DbQueryKeepAlive); they may nest.
    // True for the outermost one.
    bool beginWatchedStatement();
    bool endWatchedStatement();

    // The class name of the action being executed (for diagnostics).
    QString currentActionName() const { return m_actionName; }

    // Any thread: asks the server to cancel the statement in progress, if
    // any, without waiting for the server; the run reopens its connection
    // after the current action. Returns whether a statement was in progress.
    bool cancelRunningQuery();
    // Any thread: a cancel was sent and the statement has not returned yet.
    bool isCancelPending() const;

    bool isAbandoned() const { return m_abandoned.load(); }
    void requestQuit() { m_quitRequested = true; }

protected:
    void run() override;

private:
    void serve();
    // A refused run's last work: the hand-over actions, on a session of the
    // database that claims nothing.
    void handOver(QSqlDatabase& db);
    void executeAction(DbAction* action);
    bool claimOwnerLock(const QSqlDatabase& db);
    bool ensurePresence(const QSqlDatabase& db);
    void closePresence();
    QString presenceName() const { return m_connectionName + QStringLiteral("-presence"); }
    void attachCancelHandle(QSqlDatabase& db);
    void detachCancelHandle();
    bool takeReconnectRequest();

    friend class DbThread;

    DbThread* const m_owner;
    const QString m_connectionName;
    bool m_quitRequested = false;
    bool m_ownerLockRefused = false;
    bool m_presenceFailureTold = false;
    // Why the last opening failed, for the operator.
    QString m_openError;
    QString m_actionName;
    // The prepared statements of this run's connection; created and used in
    // the run's thread, emptied before the connection closes.
    std::unique_ptr<DbStatementCache> m_statements;
    // Set under DbThread's queue mutex.
    std::atomic<bool> m_abandoned{false};
    bool m_runEnded = false;

    // Guards the four members below; taken briefly by the run around each
    // watched statement and by the main thread when the allowance runs out.
    mutable QMutex cancelLock;
    std::shared_ptr<pg_cancel> m_cancel;
    int m_statementsInProgress = 0;
    bool m_cancelPending = false;
    bool m_reconnectRequested = false;
};

#endif // DBWORKER_H
