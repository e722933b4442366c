#ifndef KEEPALIVETHREAD_H
#define KEEPALIVETHREAD_H

#include <QThread>

#include <atomic>

class QTimer;

// The query watchdog: one thread with an event loop and one single-shot timer.
//
// The database thread reports each watched statement (DbQueryKeepAlive) with
// statementStarted() and statementEnded(): a few atomic stores, no lock and
// no waiting. Only a statement that finds the watchdog idle posts it an
// arming (startDbTimeBomb, a queued invocation); the end of a statement
// posts nothing. When the timer runs out, the watchdog looks at the statement
// in progress: none, and it goes idle; one younger than the allowance, and the
// timer is set for the rest of that statement's allowance; one that has used
// its whole allowance, and timeBombExploded() is emitted from this thread. It
// is connected to DbThread::explodeTimeBomb(), which runs queued in the main
// thread. So a run of short statements costs the watchdog one wake-up per
// allowance, not two per statement.
//
// The application object creates the one watchdog of the daemon and hands it
// to the database thread object, which connects timeBombExploded() to itself
// and reaches the watchdog for its statements (DbThread::watchdog()).
//
// The object lives in its own thread (moved there by the constructor); its
// slots must only be reached through queued invocations. Requests posted
// before the thread runs wait in its event queue and are processed, in order,
// when it starts. The connection manager starts the thread and ends its event loop at
// shutdown.
class KeepAliveThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int defaultAllowanceMSecs = 25000;

    // Created without parent in the thread of its owner, then moved into the
    // thread it represents. Delete it only while that thread does not run.
    KeepAliveThread();
    ~KeepAliveThread() override;

    // The watchdog that the application object created and registered
    // (setInstance()); null before it is registered and after teardown.
    // Never creates one. Callable from any thread once registered.
    static KeepAliveThread* instance();
    static void setInstance(KeepAliveThread* watchdog);

    // The time each watched statement may take, from its start; a change
    // applies to the statement in progress too. Callable from any thread.
    void setAllowance(int msecs);
    int allowance() const;

    // Called by DbThread::explodeTimeBomb() in the main thread: queues the
    // reset of the timer to idle in the watchdog thread.
    void timeBombExplosionRetrieved();

    // The database thread's outermost watched statement `id` begins or ends
    // (DbQueryKeepAlive). Callable from any thread; never waits. Answers
    // false when the arming that an idle watchdog needs could not be posted.
    bool statementStarted(qint64 id);
    void statementEnded(qint64 id);

    // True while the timer runs, and its current interval (0 when idle). Only
    // meaningful in the watchdog thread.
    bool isArmed() const;
    int armedInterval() const;

signals:
    // The allowance of the armed statement ran out. Emitted from the watchdog thread.
    void timeBombExploded();

public slots:
    // Arms for statement `id` when `id` is above the last accepted id: the
    // interval grows by the allowance and the timer restarts. Otherwise
    // ignored. Posted by statementStarted() to an idle watchdog.
    void startDbTimeBomb(qint64 id);
    // Disarms for statement `id` unless a later statement was accepted since.
    // The database thread's statements never post it: their end is seen at
    // the timer's check.
    void stopDbTimeBomb(qint64 id);

protected slots:
    void doTimeBombExplosionRetrieved();

private slots:
    // The timer ran out: explode, follow a younger statement, or go idle.
    void checkRunningStatement();

protected:
    void run() override;

private:
    // The statement in progress, consistent when `runningId` reads the same
    // before and after `runningSince`; written by the database thread.
    struct RunningStatement
    {
        qint64 id = 0;
        qint64 msecs = 0; // how long it has run
    };
    RunningStatement runningStatement() const;
    void goIdle();

    static std::atomic<KeepAliveThread*> m_instance;

    std::atomic<int> m_allowance{defaultAllowanceMSecs};

    // Both are touched only in the watchdog thread.
    QTimer* timeBombTimer = nullptr;
    qint64 lastQueryIdSeen = 0;

    // The watched statement in progress (0: none) and when it began, on a
    // monotonic clock; set by the database thread.
    std::atomic<qint64> runningId{0};
    std::atomic<qint64> runningSince{0};
    // Set by the database thread when it posts an arming, cleared by the
    // watchdog when it goes idle: while it is set, statements post nothing.
    std::atomic<bool> watching{false};
};

#endif // KEEPALIVETHREAD_H
