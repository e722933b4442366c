#ifndef CONNECTIONMANAGERPRIVATE_H
#define CONNECTIONMANAGERPRIVATE_H

#include "ami/amierror.h"
#include "shell/error.h"

#include <QObject>

#include <functional>

class ManagerThread;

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
//   disconnectionProgress() one of two live connections went down
//   disconnected()          the last live connection went down
//   connectionError(...)    a thread reported an error; the flag is cleared
//
// The manager thread is not owned. The destructor ends the manager thread,
// the database thread and the watchdog thread, each within a bounded wait.
class ConnectionManagerPrivate : public QObject
{
    Q_OBJECT

public:
    // How long connectToAsterisk() and connectToDatabase() wait for a run
    // that is still ending before they give up for this attempt.
    static constexpr int restartWaitMSecs = 1000;
    // How long the destructor waits for each thread to end.
    static constexpr int shutdownWaitMSecs = 2000;

    explicit ConnectionManagerPrivate(ManagerThread* manager, QObject* parent = nullptr);
    ~ConnectionManagerPrivate() override;

    bool isConnected() const { return asteriskConnected && databaseConnected; }
    bool isPartiallyConnected() const { return asteriskConnected || databaseConnected; }
    bool isConnectedToAsterisk() const { return asteriskConnected; }
    bool isConnectedToDatabase() const { return databaseConnected; }
    ManagerThread* managerThread() const { return manager; }

    // Starts the manager thread (which connects and logs in) unless a run is
    // still going after the restart wait.
    void connectToAsterisk();
    // Loads the DatabaseServer settings into the database thread and starts
    // it, unless a run is still going after the restart wait.
    void connectToDatabase();
    // Ask the thread to end; true when it was not running.
    bool disconnectFromAsterisk();
    bool disconnectFromDatabase();
    // Starts the query watchdog unless it runs.
    void startKeepAliveThread();

public slots:
    void connectToServers();
    // Asks both threads to end. When neither flag is set, emits
    // disconnected() at once; otherwise a thread that had already stopped is
    // accounted for as if it had just finished.
    void disconnectFromServers();

signals:
    void connected();
    void connectionProgress();
    void connectionError(const AmiError& error);
    void connectionError(Error::ErrorType error);
    void disconnected();
    void disconnectionProgress();

private slots:
    void slotAsteriskConnected();
    void slotAsteriskConnectionError(const AmiError& error);
    void slotAsteriskConnectionError(Error::ErrorType error);
    void slotAsteriskDisconnected();
    void slotDbConnected();
    void slotDbConnectionError(Error::ErrorType error);
    void slotDbDisconnected();
    // The database thread's run was given up (abandoned()).
    void slotDbTerminated();

private:
    // Repeats `quit` until `wait` (given a time in ms) reports the thread
    // ended, for at most shutdownWaitMSecs; false when it still runs.
    static bool endThread(const std::function<void()>& quit, const std::function<bool(int)>& wait);

    bool asteriskConnected = false;
    bool databaseConnected = false;
    // A quit was posted to the current database run; until that run ends it
    // is posted again once the run serves (see slotDbConnected()).
    bool databaseQuitPosted = false;
    ManagerThread* const manager;
};

#endif // CONNECTIONMANAGERPRIVATE_H
