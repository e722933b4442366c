#include "epolleventdispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

namespace {

// Events taken from the kernel in one call; more wait for the next pass.
constexpr int epollBatch = 256;

qint64 steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What poll() would report the notifier of `type` for.
quint32 activatingEvents(QSocketNotifier::Type type)
{
    switch (type) {
    case QSocketNotifier::Read:
        return EPOLLIN | EPOLLHUP | EPOLLERR;
    case QSocketNotifier::Write:
        return EPOLLOUT | EPOLLHUP | EPOLLERR;
    case QSocketNotifier::Exception:
        return EPOLLPRI;
    }
    return 0;
}

quint32 awaitedEvents(QSocketNotifier::Type type)
{
    switch (type) {
    case QSocketNotifier::Read:
        return EPOLLIN;
    case QSocketNotifier::Write:
        return EPOLLOUT;
    case QSocketNotifier::Exception:
        return EPOLLPRI;
    }
    return 0;
}

qint64 timerInterval(qint64 interval, Qt::TimerType type)
{
    // Whole seconds, as Qt's own dispatchers keep a very coarse timer.
    if (type == Qt::VeryCoarseTimer)
        return (interval + 500) / 1000 * 1000;
    return interval;
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wakeOnlyEpoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!isValid()) {
        // No descriptor left: the maker sees it (isValid()) and gives this
        // dispatcher to no thread.
        m_error = errno;
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wakeUp;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeUp, &event);
    ::epoll_ctl(m_wakeOnlyEpoll, EPOLL_CTL_ADD, m_wakeUp, &event);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    for (const int descriptor : {m_wakeUp, m_wakeOnlyEpoll, m_epoll}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

EpollEventDispatcher* EpollEventDispatcher::make(int* error)
{
    auto* made = new EpollEventDispatcher;
    if (made->isValid())
        return made;
    if (error)
        *error = made->m_error;
    delete made;
    return nullptr;
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted.storeRelaxed(0);
    emit awake();
    // An event posted from here on asks for a wake-up, which the wait below
    // then sees at once.
    QCoreApplication::sendPostedEvents();

    const bool withTimers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool withSockets = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_interrupted.loadRelaxed();
    if (mayWait)
        emit aboutToBlock();
    if (m_interrupted.loadRelaxed())
        return false;

    int timeout = 0;
    if (mayWait)
        timeout = withTimers ? msecsToFirstTimer() : -1;
    epoll_event events[epollBatch];
    int ready = ::epoll_wait(withSockets ? m_epoll : m_wakeOnlyEpoll, events, epollBatch, timeout);
    if (ready < 0) {
        if (errno != EINTR)
            qWarning("EpollEventDispatcher: epoll_wait: %s", qPrintable(qt_error_string(errno)));
        ready = 0;
    }
    int handled = 0;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == m_wakeUp) {
            drainWakeUps();
            ++handled;
        } else {
            markPending(events[i].data.fd, events[i].events);
        }
    }
    if (withSockets)
        handled += activateSocketNotifiers();
    if (withTimers)
        handled += activateTimers();
    return handled > 0;
}

void EpollEventDispatcher::drainWakeUps()
{
    quint64 count = 0;
    while (::read(m_wakeUp, &count, sizeof count) == sizeof count) {
    }
    // Read before this is cleared: a wake-up asked from now on writes again.
    m_wakeUpAsked.storeRelease(0);
}

void EpollEventDispatcher::markPending(int descriptor, quint32 events)
{
    const auto found = m_watches.constFind(descriptor);
    if (found == m_watches.cend())
        return;
    for (QSocketNotifier::Type type : {QSocketNotifier::Read, QSocketNotifier::Write, QSocketNotifier::Exception}) {
        QSocketNotifier* notifier = found->notifiers[type];
        if (notifier && (events & activatingEvents(type))
            && std::find(m_pending.cbegin(), m_pending.cend(), notifier) == m_pending.cend())
            m_pending.push_back(notifier);
    }
}

int EpollEventDispatcher::activateSocketNotifiers()
{
    int activated = 0;
    // A nested loop started by a slot takes from the same queue.
    while (!m_pending.empty()) {
        QSocketNotifier* notifier = m_pending.front();
        m_pending.pop_front();
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    return activated;
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int descriptor = int(notifier->socket());
    Watch& watch = m_watches[descriptor];
    QSocketNotifier*& slot = watch.notifiers[notifier->type()];
    if (slot && slot != notifier)
        qWarning("EpollEventDispatcher: more than one socket notifier of one type for descriptor %d", descriptor);
    slot = notifier;
    rewatch(descriptor, watch);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int descriptor = int(notifier->socket());
    const auto found = m_watches.find(descriptor);
    if (found != m_watches.end() && found->notifiers[notifier->type()] == notifier) {
        found->notifiers[notifier->type()] = nullptr;
        rewatch(descriptor, *found);
    }
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), notifier), m_pending.end());
}

void EpollEventDispatcher::rewatch(int descriptor, Watch& watch)
{
    quint32 events = 0;
    for (QSocketNotifier::Type type : {QSocketNotifier::Read, QSocketNotifier::Write, QSocketNotifier::Exception}) {
        if (watch.notifiers[type])
            events |= awaitedEvents(type);
    }
    if (events == watch.events)
        return;
    const quint32 before = watch.events;
    if (events == 0) {
        // Fails only when the descriptor was closed first, which ended its
        // place in the set already.
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        m_watches.remove(descriptor);
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = descriptor;
    int result = ::epoll_ctl(m_epoll, before == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &event);
    // A number closed and given out again while still in the set, or one
    // whose place went with its close: the other operation is right.
    if (result != 0 && (errno == EEXIST || errno == ENOENT))
        result = ::epoll_ctl(m_epoll, errno == EEXIST ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event);
    if (result != 0) {
        qWarning("EpollEventDispatcher: cannot watch descriptor %d: %s", descriptor, qPrintable(qt_error_string(errno)));
        return;
    }
    watch.events = events;
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    Timer timer;
    timer.object = object;
    timer.type = timerType;
    timer.intervalMSecs = timerInterval(interval, timerType);
    timer.deadline = steadyNanos() + timer.intervalMSecs * 1000000;
    timer.serial = ++m_nextSerial;
    unregisterTimer(timerId);
    m_timers.insert(timerId, timer);
    m_deadlines.emplace(timer.deadline, timerId);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return false;
    m_deadlines.erase({found->deadline, timerId});
    m_timers.erase(found);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->object == object) {
            m_deadlines.erase({it->deadline, it.key()});
            it = m_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> timers;
    for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
        if (it->object == object)
            timers.append(TimerInfo(it.key(), int(it->intervalMSecs), it->type));
    }
    return timers;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto found = m_timers.constFind(timerId);
    if (found == m_timers.cend())
        return -1;
    const qint64 left = found->deadline - steadyNanos();
    return left <= 0 ? 0 : int(std::min<qint64>((left + 999999) / 1000000, INT_MAX));
}

int EpollEventDispatcher::msecsToFirstTimer() const
{
    // A timer whose event is being delivered (a nested loop in its slot)
    // does not count: it cannot fire before that loop ends.
    for (const auto& [deadline, id] : m_deadlines) {
        if (m_timers.value(id).firing)
            continue;
        const qint64 left = deadline - steadyNanos();
        if (left <= 0)
            return 0;
        return int(std::min<qint64>((left + 999999) / 1000000, INT_MAX));
    }
    return -1;
}

int EpollEventDispatcher::activateTimers()
{
    if (m_deadlines.empty())
        return 0;
    const qint64 now = steadyNanos();
    // The timers due now, each fired once in this pass: one started or
    // restarted by a slot waits for a later pass.
    std::vector<std::pair<int, quint64>> due;
    for (auto it = m_deadlines.cbegin(); it != m_deadlines.cend() && it->first <= now; ++it)
        due.emplace_back(it->second, m_timers.value(it->second).serial);
    int fired = 0;
    for (const auto& [id, serial] : due) {
        auto timer = m_timers.find(id);
        if (timer == m_timers.end() || timer->serial != serial || timer->firing || timer->deadline > now)
            continue;
        m_deadlines.erase({timer->deadline, id});
        const qint64 interval = timer->intervalMSecs * 1000000;
        timer->deadline = timer->deadline + interval >= now ? timer->deadline + interval : now + interval;
        m_deadlines.emplace(timer->deadline, id);
        timer->firing = true;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(timer->object, &event);
        ++fired;
        // The slot may have stopped the timer, or stopped it and started
        // another under the same id.
        timer = m_timers.find(id);
        if (timer != m_timers.end() && timer->serial == serial)
            timer->firing = false;
    }
    return fired;
}

void EpollEventDispatcher::wakeUp()
{
    if (m_wakeUpAsked.testAndSetAcquire(0, 1)) {
        const quint64 one = 1;
        if (::write(m_wakeUp, &one, sizeof one) != sizeof one)
            qWarning("EpollEventDispatcher: cannot wake up: %s", qPrintable(qt_error_string(errno)));
    }
}

void EpollEventDispatcher::interrupt()
{
    m_interrupted.storeRelaxed(1);
    wakeUp();
}
