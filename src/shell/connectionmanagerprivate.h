#ifndef CONNECTIONMANAGERPRIVATE_H
#define CONNECTIONMANAGERPRIVATE_H

#include "ami/protocol/amierror.h"
#include "base/error.h"

#include <QObject>
#include <QTimer>

#include <functional>

class DbThread;
class KeepAliveThread;
class ManagerThread;
class QThread;

// The bookkeeping half of the connection manager: one flag per connection
// (AMI, database), the starting and stopping of the manager thread, the
// database thread and the watchdog thread, and the translation of those
// threads' signals into the progress signals the connection state machine
// follows.
//
// Threads: created, used and deleted in the main thread. The manager thread's
// and the database thread's signals are emitted from their own threads and
// reach the slots here queued (the watchdog's error(SocketTimeout) and the
// database thread's abandoned() come from the main thread directly), so the
// two flags are only ever read and written by the main thread. Every signal
// of this object is emitted synchronously from the slot that decides it.
//
// Progress signals, decided on the flags as they were before the change:
//   connected()             both connections are up again (never for the first one)
//   connectionProgress()    the first of the two came up
//   disconnectionProgress() the AMI connection went down while both were up
//   databaseLost()          the database connection went down while both
//                           were up (the AMI connection stays)
//   asteriskLost()          the AMI connection reported an error while it was
//                           the only one up
//   disconnected()          the last live connection went down
//   connectionError(...)    a thread reported an error; the flag is cleared
//   asteriskUp(), databaseUp()  that thread's current run reports connected
//   asteriskDown()          the current AMI run reported an error, or ended
//                           while it was connected (after the signals above)
//   asteriskWithoutDatabase()  the AMI connection is up, the two were not
//                           both up, and the latest database run has failed
//                           or ended: at the AMI connection (before
//                           asteriskUp()) or at the database's failure
//
// Runs. Each connectTo...() begins a new run of its thread and clears its
// flag; while a run that was started has not reported its end (its queued
// finished(), which can arrive after the thread already stopped running), the
// new run is begun once that finished() arrives. Only runs that really began
// are counted: a start whose thread cannot run (no descriptor for its
// dispatcher, or the system refuses a new thread) counts none, says so in one
// warning line and is made again by a timer, 250 ms later and then at
// intervals that double up to startRetryLimit(), until one runs (one line
// says so) or a stop or another start comes first. Nothing waits for it.
// A thread's signals reach this object in the order it sent them,
// ending with finished(), so every signal is attributed to the oldest run
// whose finished() has not arrived: what a run reports after a newer one was
// begun (a late error, connected() or finished() of a phase already given up)
// is ignored, and cannot end the newer phase or set its flags.
//
// The three threads are not owned. The destructor ends the manager thread,
// the database thread and the watchdog thread, each within a bounded wait.
class ConnectionManagerPrivate : public QObject
{
    Q_OBJECT

public:
    // How long a start waits for a run whose finished() has arrived to leave
    // its thread.
    static constexpr int restartWaitMSecs = 1000;
    // How long the destructor waits for each thread to end.
    static constexpr int shutdownWaitMSecs = 2000;
    // How long an AMI login waits for a database that does not answer
    // before it goes on without it (connectToAsterisk()).
    static constexpr int claimWaitMSecs = 1000;
    // How soon a start that found the ended run still in its thread is made
    // again.
    static constexpr int restartRetryMSecs = 100;
    // How soon a start whose thread could not run is made again the first
    // time; the interval then doubles up to startRetryLimit().
    static constexpr int firstStartRetryMSecs = 250;

    ConnectionManagerPrivate(ManagerThread* manager, DbThread* database, KeepAliveThread* watchdog,
                             QObject* parent = nullptr);
    ~ConnectionManagerPrivate() override;

    bool isConnected() const { return asteriskConnected && databaseConnected; }
    bool isPartiallyConnected() const { return asteriskConnected || databaseConnected; }
    bool isConnectedToAsterisk() const { return asteriskConnected; }
    bool isConnectedToDatabase() const { return databaseConnected; }
    // The AMI login waits for the database's claim (connectToAsterisk()).
    bool isAsteriskAwaitingClaim() const { return asteriskAwaitsClaim; }
    ManagerThread* managerThread() const { return manager; }
    DbThread* databaseThread() const { return database; }

    // Starts the manager thread (which connects and logs in), at once or as
    // soon as its previous run has ended. While this daemon does not hold
    // the database, only once the database's claim is decided: held, or
    // the database not reached (a refusal makes a standby, which never logs
    // in). A database that has not answered within claimWaitMSecs counts as
    // not reached.
    void connectToAsterisk();
    // Loads the DatabaseServer settings into the database thread and starts
    // it, at once or as soon as its previous run has ended.
    void connectToDatabase();
    // Ask the thread to end, and forget a start still waiting for it; true
    // when it was not running.
    bool disconnectFromAsterisk();
    bool disconnectFromDatabase();
    // A run of the thread has been started whose finished() has not arrived.
    bool isAsteriskRunOut() const { return asteriskRuns.isOut(); }
    bool isDatabaseRunOut() const { return databaseRuns.isOut(); }
    // The current database run is connected: databaseUp() is emitted again
    // on the next turn of the event loop (for a phase that begins with the
    // database already up); false, and nothing emitted, otherwise.
    bool reportDatabaseUp();
    // Starts the query watchdog unless it runs; a start that fails is made
    // again at the next database run.
    void startKeepAliveThread();
    // Starts `thread` unless it runs; false when it cannot start (no
    // descriptor, or the system refuses a new thread), with `warning` (%1 the
    // reason) logged for the first failure of a row, which `refused` keeps.
    static bool startUnlessRunning(QThread* thread, bool& refused, const QString& warning);
    // The longest interval between the starts of a thread that cannot run
    // (the connection manager's test interval).
    int startRetryLimit() const { return m_startRetryLimit; }
    void setStartRetryLimit(int msecs) { m_startRetryLimit = msecs; }

public slots:
    void connectToServers();
    // Asks both threads to end. When neither flag is set, emits
    // disconnected() at once; otherwise the finished() of the flagged thread
    // brings the news.
    void disconnectFromServers();

signals:
    void connected();
    void connectionProgress();
    void connectionError(const AmiError& error);
    void connectionError(Error::ErrorType error);
    void disconnected();
    void disconnectionProgress();
    void databaseLost();
    void asteriskLost();
    void asteriskUp();
    void databaseUp();
    void asteriskDown();
    void asteriskWithoutDatabase();
    // The AMI run that waited for the database's claim begins now.
    void asteriskStarting();
    // The current database run was refused: another daemon holds the
    // database (DbThread::isOwnerLockRefused()). Instead of the signals of
    // a failed database run.
    void ownerLockRefused();

private slots:
    void slotAsteriskConnected();
    void slotAsteriskConnectionError(const AmiError& error);
    void slotAsteriskConnectionError(Error::ErrorType error);
    void slotAsteriskDisconnected();
    void slotDbConnected();
    // The current database run holds the database (DbThread::ownerLockClaimed()).
    void slotDbClaimed();
    void slotDbConnectionError(Error::ErrorType error);
    void slotDbDisconnected();
    // The database thread's run was given up (abandoned()).
    void slotDbTerminated();

private:
    // The runs of one thread as seen here (see Runs above).
    struct Runs {
        int started = 0;          // runs that really began (the thread started)
        int ended = 0;            // finished() received
        bool startWanted = false; // a run begins once the running one has ended
        // Starts in a row whose thread could not run; 0 once one ran.
        int refusedStarts = 0;
        // Makes a wanted start again (retryStart(), startRefused()).
        QTimer retry;
        // Whether the signal now arriving comes from the latest run.
        bool isCurrent() const { return !startWanted && ended + 1 >= started; }
        // A started run has not reported its end yet: it will.
        bool isOut() const { return ended < started; }
    };

    // The AMI run that connectToAsterisk() decided, made now or once the
    // previous run has ended; releaseAsterisk() makes the one that waited
    // for the claim.
    void beginAsteriskRun();
    void releaseAsterisk();
    // Each clears the wanted start and counts a run only when the thread
    // really started.
    void startAsteriskRun();
    void startDatabaseRun();
    // The ended run still leaves its thread: the start is made again shortly.
    void retryStart(Runs& runs);
    // The thread of `name` could not run (`error`): the first of a row is
    // logged, and the start is made again later.
    void startRefused(Runs& runs, const QString& name, const QString& error);
    // The thread of `name` runs: the end of a row of refused starts is logged.
    void startMade(Runs& runs, const QString& name);
    // Repeats `quit` until `wait` (given a time in ms) reports the thread
    // ended, for at most shutdownWaitMSecs; false when it still runs.
    static bool endThread(const std::function<void()>& quit, const std::function<bool(int)>& wait);

    bool asteriskConnected = false;
    bool databaseConnected = false;
    // The latest database run has failed or ended; a new run clears it.
    bool databaseRunFailed = false;
    // This daemon holds the database, or held it last (its latest claim was
    // not refused): its AMI logins do not wait for a claim.
    bool databaseHeld = false;
    // connectToAsterisk() waits for the database's claim (see there), for
    // at most claimWaitMSecs until the server answers.
    bool asteriskAwaitsClaim = false;
    QTimer claimWait;
    Runs asteriskRuns;
    Runs databaseRuns;
    int m_startRetryLimit = 10000;
    // The watchdog's last start failed; logged once until one succeeds.
    bool watchdogRefused = false;
    ManagerThread* const manager;
    DbThread* const database;
    KeepAliveThread* const watchdog;
};

#endif // CONNECTIONMANAGERPRIVATE_H
