#ifndef EPOLLEVENTDISPATCHER_H
#define EPOLLEVENTDISPATCHER_H

#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QHash>

#include <deque>
#include <set>
#include <utility>

class QSocketNotifier;

// The event dispatcher of the web fronts: the sockets wait in one epoll set,
// so a wake-up costs what the sockets that have something to say cost, not
// what all the sockets of the thread do. Qt's own dispatchers hand every
// enabled socket notifier to poll() at each wake-up and walk them all after
// it: thousands of idle kept-alive connections then slow every request of
// the busy ones.
//
// It does what QThread's own dispatcher does for a thread without a user
// interface: posted events first, then the sockets whose notifiers are
// enabled (level-triggered, a notifier activated as poll() would: a read
// notifier on data, end of stream or error, a write notifier on room or
// error, an exception notifier on urgent data), then the timers that are
// due, each once per pass and never again while its own event is being
// delivered (a nested loop in its slot does not fire it twice). A timer's
// next time is its last one plus its interval, or now plus its interval
// when that is past; a very coarse timer's interval is in whole seconds.
//
// Every thread of the daemon runs one (ThreadDispatcher): Qt's own
// dispatchers abort the process when a thread starts with no descriptor
// left for their wake-up; this one is made before the start, in the
// starting thread, which sees the failure (make()) and can wait.
//
// Set on a thread before it starts (QThread::setEventDispatcher); from then
// on it is used and deleted in that thread, but for wakeUp() and
// interrupt(), which any thread may call.
class EpollEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    // A new dispatcher; null when its descriptors cannot be had (the
    // process's open-files limit reached), with the errno in `error`.
    static EpollEventDispatcher* make(int* error = nullptr);
    // Its descriptors were made: it may be given to a thread.
    bool isValid() const { return m_epoll >= 0 && m_wakeOnlyEpoll >= 0 && m_wakeUp >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

    // Sockets with an enabled notifier, and registered timers: what a pass
    // no longer walks.
    int watchedSockets() const { return int(m_watches.size()); }
    int timerCount() const { return int(m_timers.size()); }

private:
    // The enabled notifiers of one descriptor, by QSocketNotifier::Type, and
    // the events the epoll set waits for on it.
    struct Watch
    {
        QSocketNotifier* notifiers[3] = {};
        quint32 events = 0;
    };
    struct Timer
    {
        QObject* object = nullptr;
        qint64 intervalMSecs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        // Steady-clock nanoseconds.
        qint64 deadline = 0;
        // Tells this registration from a later one under the same id.
        quint64 serial = 0;
        bool firing = false;
    };

    // Sets the epoll set's interest in `descriptor` to what `watch` asks;
    // drops the watch when it asks nothing.
    void rewatch(int descriptor, Watch& watch);
    // Marks the notifiers that `events` on `descriptor` activate.
    void markPending(int descriptor, quint32 events);
    int activateSocketNotifiers();
    int activateTimers();
    // Milliseconds until the first timer is due, rounded up; -1 without one.
    int msecsToFirstTimer() const;
    void drainWakeUps();

    // Every descriptor, the wake-up's too; and one of the wake-up alone, for
    // a pass that leaves the sockets out.
    int m_epoll = -1;
    int m_wakeOnlyEpoll = -1;
    // An eventfd, written once per wake-up however many are asked.
    int m_wakeUp = -1;
    // Why the descriptors could not be made.
    int m_error = 0;
    QAtomicInt m_wakeUpAsked;
    QAtomicInt m_interrupted;

    QHash<int, Watch> m_watches;
    // Activated in order; an entry goes when its notifier is disabled.
    std::deque<QSocketNotifier*> m_pending;

    QHash<int, Timer> m_timers;
    // (deadline, id), soonest first.
    std::set<std::pair<qint64, int>> m_deadlines;
    quint64 m_nextSerial = 0;
};

#endif // EPOLLEVENTDISPATCHER_H
