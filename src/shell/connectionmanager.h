#ifndef CONNECTIONMANAGER_H
#define CONNECTIONMANAGER_H

#include "ami/protocol/amierror.h"
#include "model/channelinstance.h"
#include "base/error.h"
#include "shell/metatypes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStateMachine>
#include <QString>
#include <QTimer>

class ConnectionManagerPrivate;
class DbChangeNotices;
class DbThread;
class KeepAliveThread;
class ManagerThread;
class QState;
class WebServiceThread;

// Keeps the daemon's two connections up: the AMI connection of the manager
// thread and the database connection of the database thread.
//
// Both are brought up side by side; the system counts as connected only when
// both are. A state machine (states "ConnectingState", "ConnectedState",
// "FailedToConnectState", "PartiallyDisconnectState", "LostConnectionState",
// "WaitingForReconnectState", "DatabaseLostState", "StandbyState") drives it:
// - the first turn of the event loop after construction starts the machine in
//   ConnectingState, which starts both threads; while this daemon does not
//   hold the database, the AMI login waits for the database's claim (held,
//   or the database not reached), so that a daemon refused the database
//   never logs in to Asterisk;
// - a connecting phase in which the AMI side fails, or in which the
//   connecting limit (90 s) passes without progress (each answer of the
//   status retrieval after the AMI login starts it again) before the AMI
//   connection is up, is counted as a failure; both threads are stopped and
//   connecting starts again 250 ms later, then at intervals that double up
//   to 2 s (or the test interval, when shorter; or at the next test tick,
//   when sooner), and failed phases are counted at most once a test
//   interval; after a loss of AMI (LostConnectionState) connecting starts
//   again at once, and the intervals start over once the AMI session is up;
// - a connecting phase whose AMI connection is up (its status retrieval
//   done) while the database is not, because the database's run failed or
//   because the connecting limit passed, goes on as after a loss of the
//   database alone (DatabaseLostState); a failure of the database before
//   then fails nothing;
// - while connected, a test every 10 s counts a connection found down,
//   restarts the database thread when it asks for it (DbThread::needsRestart())
//   and otherwise has the database thread check its session
//   (DbThread::checkConnection()), which reopens one the server has ended;
// - the loss of the database alone (DatabaseLostState) leaves the AMI
//   connection up: databaseLost() is emitted, the database thread is started
//   again at once and then at every test tick (each tick counted as a failed
//   test) until it is connected, which is ConnectedState again;
// - the loss of the AMI connection stops both threads and reconnects both,
//   at once;
// - another daemon holding the database (DbThread::isOwnerLockRefused(), at
//   any opening of the database's session) makes this one a standby
//   (StandbyState): standby() and disconnected() are emitted, the AMI
//   session is ended, nothing is counted as a failure, and at each test tick
//   a database run claims the database again; once one holds it, connecting
//   starts as at a start (ConnectingState, keeping that database run);
// - the count of failures returns to 0 whenever both are up. Failures counted
//   while the AMI session is up (tests in DatabaseLostState) never end the
//   process; 120 failures in a row without it (failed phases, tests that
//   find AMI down) end it through
//   exitGracefullyWithStatus(ExitConnectionsFailed). The AMI session coming
//   up without the database starts that row again.
// Every state entered and finished is logged ("Entered the state
// ConnectedState").
//
// Signals: connected() when both connections are up and disconnected() after
// a loss of AMI or a failed phase (or a failure of the database while the AMI
// connection is still being made); databaseLost() when the database alone
// went, or the AMI session came up without it (connected() follows once it
// is back). Both can come twice for one event (receivers must
// tolerate a repeat), and disconnected() also follows failed phases in which
// nothing was connected. requestReconnect() is emitted once per loss until
// the next connection test; requestWait() is never emitted.
//
// Web services: the web-service thread is started the first time both
// connections are up (and again only after it has ended by itself, as when
// its port was taken, or when its thread could not start: then at the next
// connection test too); it keeps serving through later losses and is
// stopped by the destructor.
//
// Threads that cannot start (no descriptor, or the system refuses a new
// thread) are started again by timers, never waited for: see
// ConnectionManagerPrivate.
//
// Database-change notices: the AMI user event "MerovantisDbChanged" relayed
// by the manager thread is handed to the DbChangeNotices given with
// setChangeNotices() (dropped while none is given).
//
// Threads: create, use and delete it in the main thread. The manager, database
// and watchdog threads are not owned; they must outlive this object. The destructor stops the state
// machine and ends the manager, database and watchdog threads (bounded
// waits; a thread that does not end in time is left running, never killed).
class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTestIntervalMSecs = 10000;
    static constexpr int defaultConnectingLimitMSecs = 90000;
    // Failed phases and failed tests in a row without the AMI session after
    // which the process gives up.
    static constexpr int failureLimit = 120;
    // The first retry after a failed phase, and the longest wait between two.
    static constexpr int firstRetryMSecs = 250;
    static constexpr int retryLimitMSecs = 2000;
    // Added to another daemon's reconnection before a free key is taken.
    static constexpr int ownerQuietMarginMSecs = 1000;

    ConnectionManager(ManagerThread* manager, DbThread* database, KeepAliveThread* watchdog,
                      QObject* parent = nullptr);
    ~ConnectionManager() override;

    // Not owned; must outlive this object or be replaced before it goes.
    void setChangeNotices(DbChangeNotices* notices);

    ManagerThread* managerThread() const;
    DbThread* databaseThread() const;
    bool isConnectedToDatabase() const;
    bool isConnectedToAsterisk() const;

    // Failed connecting phases and failed tests since both were last up
    // (the count the log names).
    int failureCount() const { return failedCount; }
    // The object name of the named state the machine is in; empty before the
    // machine has started.
    QString stateName() const;

    // Interval seams. The defaults apply to managers constructed afterwards
    // (the daemon's is created by the application object); the setters change
    // this manager's timers, taking effect at their next start. The test
    // interval's default is taken from the environment variable
    // KESTROVANE_CONNECTION_TEST_MSECS when it holds a positive number (the
    // end-to-end tests' seam into the built daemon), and the database's
    // connect time-out, in seconds, from KESTROVANE_DB_CONNECT_TIMEOUT_SECS
    // at construction.
    static void setDefaultIntervals(int testIntervalMSecs, int connectingLimitMSecs);
    void setTestInterval(int msecs);
    void setConnectingLimit(int msecs);
    // Test seam: one tick of the connection test, as the test timer gives
    // it, handled before this returns (the machine takes a signal's
    // transition at once when it is not busy).
    void runTestNow();

signals:
    void connected();
    void disconnected();
    void requestReconnect();
    void databaseLost();
    // This daemon became a standby (another holds the database);
    // disconnected() follows.
    void standby();
    // Declared for receivers that connect by name; never emitted.
    void requestWait();
    // A tick of the connection test (the test timer's, or runTestNow()).
    void testTick();

private slots:
    void analyzeUserEvent(const ChannelInstance& channel, const QString& eventName, const QStringHash& headers);
    void connectToAsterisk();
    void connectToDatabase();
    void connectToServers();
    void handleConnectedSlot();
    void handleDisconnected();
    void handleFailedToConnect();
    // DatabaseLostState: its entry, and its test ticks.
    void handleDatabaseLost();
    void retryDatabase();
    // WaitingForReconnectState: when the next phase starts.
    void scheduleRetry();
    // StandbyState: its entry, and its test ticks.
    void handleStandby();
    void claimDatabase();
    void launchWebService();
    void updateConnectionStatus();
    // Log a connection error; nothing connects them by default.
    void handleConnectionError(const AmiError& error);
    void handleConnectionError(Error::ErrorType error);
    void testConnection();
    void registeredEnteredState();
    void registeredFinishedState();

private:
    void buildStateMachine();
    void buildConnectingStateDetails(QState* connecting);
    // The common head of the test: the exit at the failure limit without AMI
    // (false then), and the count of a connection found down.
    bool countFailedTest();
    // Ends the process from the event loop, out of the machine's processing.
    void giveUp();
    // The database thread's quiet time for a free owner key, from the test
    // interval and its connect time-out.
    void updateOwnerQuiet();

    ConnectionManagerPrivate* d;
    DbChangeNotices* changeNotices = nullptr;
    // Created without parent, owned here; started once both connections are up.
    WebServiceThread* webServiceThread;
    bool reconnectRequested = false;
    // The web-service thread's last start failed (launchWebService()).
    bool webServiceRefused = false;
    int failedCount = 0;
    // The failures among them in a row without the AMI session: the count
    // that ends the process at failureLimit.
    int failuresWithoutAsterisk = 0;
    QStateMachine connectionMachine;
    QTimer testTimer;
    QTimer connectingTimer;
    // The next phase after a failed one (scheduleRetry()).
    QTimer retryTimer;
    int retryStep = 0;
    // When the last failed phase was counted (one a test interval at most).
    QElapsedTimer lastCountedFailure;

    static int m_defaultTestInterval;
    static int m_defaultConnectingLimit;
};

#endif // CONNECTIONMANAGER_H
