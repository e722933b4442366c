#ifndef KEEPALIVETHREAD_H
#define KEEPALIVETHREAD_H

#include <QThread>

#include <atomic>

class QTimer;

// The query watchdog: one thread with an event loop and one single-shot timer.
//
// Every watched statement (DbQuery::run) arms the timer with the allowance
// before it executes and disarms it when it returns; both reach this thread as
// queued invocations posted by the database thread, in that order. When the
// timer fires, timeBombExploded() is emitted from this thread; it is connected
// to DbThread::explodeTimeBomb(), which therefore runs queued in the main thread.
//
// The object lives in its own thread (moved there by instance()); its slots
// must only be reached through queued invocations. Requests posted before the
// thread runs wait in its event queue and are processed, in order, when it
// starts. The connection manager starts the thread and ends its event loop at
// shutdown.
class KeepAliveThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int defaultAllowanceMSecs = 25000;

    // The singleton, created on first use without parent. Callable from any thread.
    static KeepAliveThread* instance();

    // The time each watched statement may take. Read at every arming, so a
    // change affects the next statements. Callable from any thread (test seam).
    static void setAllowance(int msecs);
    static int allowance();

    // Called by DbThread::explodeTimeBomb() in the main thread: queues the
    // reset of the timer to idle in the watchdog thread.
    void timeBombExplosionRetrieved();

    // True while the timer runs, and its current interval (0 when idle). Only
    // meaningful in the watchdog thread.
    bool isArmed() const;
    int armedInterval() const;

signals:
    // The allowance of the armed statement ran out. Emitted from the watchdog thread.
    void timeBombExploded();

public slots:
    // Arms for statement `id` when `id` is above the last accepted id: the
    // interval grows by the allowance and the timer restarts. Otherwise ignored.
    void startDbTimeBomb(qint64 id);
    // Disarms for statement `id` unless a later statement was accepted since.
    void stopDbTimeBomb(qint64 id);

protected slots:
    void doTimeBombExplosionRetrieved();

protected:
    void run() override;

private:
    KeepAliveThread();

    static std::atomic<int> m_allowance;

    // Both are touched only in the watchdog thread.
    QTimer* timeBombTimer = nullptr;
    qint64 lastQueryIdSeen = 0;
};

#endif // KEEPALIVETHREAD_H
