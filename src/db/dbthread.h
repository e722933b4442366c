#ifndef DBTHREAD_H
#define DBTHREAD_H

#include "base/error.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <functional>

#include "db/dbownerlock.h"

class DbAction;
class DbWorker;
class KeepAliveThread;
class QTimer;
class TableAnalyzer;

// The database thread: the one connection of the daemon to PostgreSQL (the
// QPSQL connection "kestrovanedb") and the first-in, first-out queue of
// database actions that every other thread posts to it. Actions run one after
// another, strictly in posting order, in the database thread; the thread
// deletes each action after running it.
//
// The application object creates the one database thread object of the
// daemon, over the query watchdog, in the main thread, where the object
// lives, and hands it to those that post work; it deletes it at teardown once
// no run is left (isIdle()). Each start() begins one run in a thread of its
// own: connect, create the missing core tables, emit connected(), serve the
// queue until a QuitDbAction (or a failed reconnection) ends the run, emit
// disconnected() and finished(). The queue outlives the runs: actions posted
// while no run serves wait for the next one (and so does an action that met
// no database and asked to be kept), except quit, reconnect and
// connection-check actions, which start() discards: such a request belongs to the run that is
// current when it is posted, and one posted while a run is still connecting
// is served by that run once it serves.
//
// Query watchdog: when a watched statement (DbQuery) overruns its allowance,
// explodeTimeBomb() (main thread) cancels the statement on the server, logs,
// reports error(SocketTimeout) and marks the connection as lost; the run lets
// the action fail normally and then closes and reopens its connection in its
// own thread. A run that still has not returned from the statement after the
// grace period is abandoned: it is left to end on its own (it takes no further
// action and emits nothing), abandoned() and then finished() are emitted, and
// the next start() begins a fresh run with a connection of its own. No thread
// is ever killed.
//
// Each run gives the opening of its connection connectTimeout() seconds, and
// keeps the statements prepared on the connection (DbStatementCache) until
// it closes it.
//
// One daemon per database: each opening of the connection claims the owner
// lock (DbOwnerLock) before anything else runs on it, and a run holds it on a
// second, idle presence session as well. When another daemon holds it the
// opening fails as one that met no server (error(DatabaseConnectionFailed),
// the run ends as then) and isOwnerLockRefused() answers true until a claim
// succeeds; the main log says so once, naming the holder, and again when a
// claim succeeds. A key found free is left alone for ownerQuietMSecs() after
// another holder was last seen (that owner may be reconnecting). A refused
// run still serves the queued hand-over actions (DbAction::isHandOver()) on
// a session that holds no lock, and leaves every other action queued for a
// run that holds the database.
//
// Threads: start(), isRunning(), wait(), needsRestart() and the slots are for
// the main thread. postAction(), isConnected() and the connection data are
// callable from any thread. database(), ensureConnected(), forceReconnect()
// and requestQuit() act on the run of the calling thread and are only
// meaningful in the database thread (isDatabaseThread()).
//
// Signals leave from the database thread, except error(SocketTimeout),
// abandoned() and the finished() that follows it, which the main thread emits;
// receivers in other threads get them queued. Nothing is emitted while a lock
// is held.
class DbThread : public QObject
{
    Q_OBJECT

public:
    static constexpr int reconnectIntervalMSecs = 300000;
    static constexpr int defaultAbandonGraceMSecs = 5000;
    static constexpr int defaultConnectTimeoutSecs = 10;
    static constexpr int defaultOwnerQuietMSecs = 21000;

    // The object lives in the thread that creates it (the main thread). The
    // watchdog is not owned and must outlive it; its timeBombExploded() is
    // connected to explodeTimeBomb() here. Starts nothing: the connection
    // manager starts the runs.
    explicit DbThread(KeepAliveThread* watchdog, QObject* parent = nullptr);
    // Only once isIdle(); the actions still queued are deleted unexecuted.
    ~DbThread() override;

    // The database thread that the application object created and
    // registered (setInstance()), for static triggers that are handed none;
    // null before it is registered and after teardown. Never creates one.
    static DbThread* instance();
    static void setInstance(DbThread* thread);

    // The database thread object whose run is the calling thread; null
    // outside the database thread. What an action reaches while it executes.
    static DbThread* current();

    KeepAliveThread* watchdog() const { return m_watchdog; }

    // Takes effect at the next start(). The driver becomes "QPSQL".
    void setConnectionData(const QString& userName, const QString& password, const QString& databaseName,
                           const QString& hostName, int port);
    // Reads the group DatabaseServer of the shared settings and stores it with
    // setConnectionData(): DatabaseUserName, DatabasePassword, DatabaseName
    // ("merovantis"), DatabaseServerName ("127.0.0.1"), DatabasePort (5432).
    // QueryTimeout (seconds, 25) sets the watchdog's allowance per statement.
    void loadConnectionSettings();

    QString dbUserName() const;
    QString dbPassword() const;
    QString getDatabase() const;
    QString host() const;
    int port() const;
    QString driverName() const;

    // Run control, main thread only. start() does nothing while a run is
    // active and answers false; otherwise it begins a run, starts the renewal
    // timer again (see needsRestart()) and answers true once the run's
    // thread runs. When the thread cannot start (no descriptor for its
    // dispatcher, or the system refuses a new thread) it answers false with
    // the reason in `error`: no run exists, none will report anything, and
    // the caller starts again later.
    bool start(QString* error = nullptr);
    bool isRunning() const;
    // Waits up to `msecs` for the current run to end; true when none runs.
    bool wait(int msecs);
    // No run is active and no abandoned run is still out: the object may go.
    bool isIdle() const;

    // Appends the action to the queue and takes ownership of it. Any thread,
    // also while no run serves.
    void postAction(DbAction* action);

    // Takes out of the queue, in order, the actions at its front that
    // `accept` answers true for, at most `max`, stopping at the first it
    // refuses; the caller owns them and runs their work in their place
    // (they would have run next, so the order of the work holds). Only for
    // an action executing in the calling run; nothing once the run is
    // abandoned. `accept` runs under the queue's lock: it only looks.
    QList<DbAction*> takeLeadingActions(const std::function<bool(const DbAction*)>& accept, int max);

    bool isConnected() const;
    void setConnected(bool connected);

    // Asked by the connection manager every 10 seconds. True when the
    // reconnect timer was stopped (it is started again here) or when the
    // thread is not connected.
    bool needsRestart();

    // True in the thread of a run (also of an abandoned one).
    static bool isDatabaseThread();
    // The connection of the calling run, opened first when it is closed.
    // Outside the database thread: an invalid connection and a warning.
    QSqlDatabase database();
    // Closes and reopens the calling run's connection. On failure emits
    // error(DatabaseConnectionFailed) and ends the run after the current action.
    bool forceReconnect();
    // True when the connection is open and its session alive (libpq's status
    // after reading what the socket holds), else the result of forceReconnect().
    bool ensureConnected();
    // Ends the calling run before it takes its next action.
    void requestQuit();

    // The name of the connection the calling run uses ("kestrovanedb", unless
    // an abandoned run still holds that name).
    static QString connectionName();

    // The core tables as they are created when missing, name to statement.
    QMap<QString, QString> createTableQueries() const;

    // Test seam: how long a run may take to return from a cancelled statement
    // before it is abandoned.
    void setAbandonGracePeriod(int msecs);

    // How long opening the connection may take, in seconds (libpq's
    // connect_timeout; it counts 2 at least). Read at each opening; test seam.
    void setConnectTimeout(int secs);
    int connectTimeout() const;

    // Another daemon held the database at the last claim (or held it so
    // lately that this one leaves it alone). Any thread.
    bool isOwnerLockRefused() const { return m_ownerLockRefused.load(); }
    // How long a key found free is left alone after another daemon was last
    // seen holding it: longer than that daemon's reconnection takes. The
    // connection manager sets it from its test interval; read at each claim.
    void setOwnerQuietMSecs(int msecs) { m_ownerQuiet.store(msecs); }
    int ownerQuietMSecs() const { return m_ownerQuiet.load(); }
    // The calling run's presence session (DbWorker::ensurePresence()),
    // opened again when the server has ended it; false outside a run.
    bool ensurePresence();

signals:
    void connected();
    void disconnected();
    void error(Error::ErrorType error);
    // The run's opening reached the server and claims the owner lock now;
    // then it claimed it: this daemon holds the database (before the tables
    // are made and connected() comes).
    void claimingOwnerLock();
    void ownerLockClaimed();
    // A run ended (after disconnected(), or after error() when it never served).
    void finished();
    // A run was given up because it did not return from a cancelled
    // statement; finished() follows.
    void abandoned();

public slots:
    // The watchdog's allowance ran out (queued from the watchdog thread).
    void explodeTimeBomb();
    // Posts a QuitDbAction: the run ends after every action queued before it.
    void quit();
    // Logs and posts a ReconnectDbAction (every five minutes).
    void reconnect();
    // Posts a CheckConnectionDbAction: a session the server has ended is
    // reopened at once (the connection manager's test, every 10 seconds).
    void checkConnection();

private slots:
    void syncReconnectTimer();
    void abandonIfStillStuck();

private:
    friend class DbWorker;

    DbAction* takeAction(DbWorker* worker);
    // The first queued action that a refused run serves (isHandOver()),
    // taken; null when none waits. Does not wait.
    DbAction* takeHandOverAction(DbWorker* worker);
    // Puts an action its run could not serve (DbAction::ensureConnectedOrKeep())
    // back at the front of the queue.
    void keepForNextRun(DbAction* action);
    void discardControlActions();
    void runEnded(DbWorker* worker);
    // The outcome of a claim of the owner lock; any run's thread.
    void ownerLockHeld();
    void ownerLockRefused(const DbOwnerLock::Holder& holder);
    QString freeConnectionName() const;

    static DbThread* m_instance;

    KeepAliveThread* const m_watchdog;

    // Guards the connection data and `m_connected`.
    mutable QReadWriteLock connectionLock;
    // Serialises a forced reconnection against needsRestart().
    QReadWriteLock restartLock;

    QString m_driverName;
    QString m_userName;
    QString m_password;
    QString m_databaseName;
    QString m_hostName;
    int m_port = 0;
    bool m_connected = false;

    // Guards actionQueue, the abandoned flag of the runs and abandonedNames.
    mutable QMutex queueMutex;
    QWaitCondition queueCondition;
    QList<DbAction*> actionQueue;
    // Connection names still held by abandoned runs.
    QSet<QString> abandonedNames;

    // Main thread only.
    DbWorker* m_worker = nullptr;
    DbWorker* m_bombedWorker = nullptr;
    QTimer* reconnectTimer = nullptr;
    QTimer* abandonTimer = nullptr;
    TableAnalyzer* tableAnalyzer = nullptr;

    // Whether the reconnect timer should run; written by forceReconnect() in
    // the database thread, applied to the timer in the main thread.
    std::atomic<bool> reconnectTimerWanted{false};
    std::atomic<int> m_connectTimeout{defaultConnectTimeoutSecs};
    // Another daemon held the database at the last claim; its line is logged.
    std::atomic<bool> m_ownerLockRefused{false};
    std::atomic<int> m_ownerQuiet{defaultOwnerQuietMSecs};
    // Used by the runs' threads, one run at a time (DbWorker::claimOwnerLock()).
    DbOwnerLock::Watch m_ownerWatch;
};

#endif // DBTHREAD_H
