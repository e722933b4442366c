#include "keepalivethread.h"

#include "log/log.h"
#include "base/threadsignalstack.h"

#include <QDeadlineTimer>
#include <QTimer>

std::atomic<KeepAliveThread*> KeepAliveThread::m_instance{nullptr};

KeepAliveThread::KeepAliveThread()
{
    // Its slots run in the event loop of the thread it represents once that runs.
    moveToThread(this);
}

KeepAliveThread::~KeepAliveThread()
{
    KeepAliveThread* self = this;
    m_instance.compare_exchange_strong(self, nullptr);
}

KeepAliveThread* KeepAliveThread::instance()
{
    return m_instance.load();
}

void KeepAliveThread::setInstance(KeepAliveThread* watchdog)
{
    m_instance.store(watchdog);
}

void KeepAliveThread::setAllowance(int msecs)
{
    m_allowance.store(msecs);
    // The statement in progress is held to the new allowance at once, not
    // at the check that the old one had planned.
    KeepAliveThread* watchdog = this;
    QMetaObject::invokeMethod(
        this,
        [watchdog] {
            if (watchdog->timeBombTimer && watchdog->timeBombTimer->isActive())
                watchdog->checkRunningStatement();
        },
        Qt::QueuedConnection);
}

int KeepAliveThread::allowance() const
{
    return m_allowance.load();
}

void KeepAliveThread::timeBombExplosionRetrieved()
{
    QMetaObject::invokeMethod(this, &KeepAliveThread::doTimeBombExplosionRetrieved, Qt::QueuedConnection);
}

bool KeepAliveThread::isArmed() const
{
    return timeBombTimer && timeBombTimer->isActive();
}

int KeepAliveThread::armedInterval() const
{
    return timeBombTimer ? timeBombTimer->interval() : 0;
}

void KeepAliveThread::startDbTimeBomb(qint64 id)
{
    if (!timeBombTimer || id <= lastQueryIdSeen)
        return;
    lastQueryIdSeen = id;
    // An arming that finds the timer still running means the previous
    // statement never disarmed (its run was abandoned): the allowances add up.
    timeBombTimer->setInterval(timeBombTimer->interval() + allowance());
    timeBombTimer->start();
}

void KeepAliveThread::stopDbTimeBomb(qint64 id)
{
    // A late disarming (from a run that was abandoned while it hung) carries an
    // id below the last accepted one and must not disarm a newer statement.
    if (!timeBombTimer || id < lastQueryIdSeen)
        return;
    timeBombTimer->stop();
    timeBombTimer->setInterval(0);
    lastQueryIdSeen = id;
}

void KeepAliveThread::doTimeBombExplosionRetrieved()
{
    if (!timeBombTimer)
        return;
    timeBombTimer->stop();
    timeBombTimer->setInterval(0);
    // The next statement arms anew.
    watching.store(false);
}

bool KeepAliveThread::statementStarted(qint64 id)
{
    runningSince.store(QDeadlineTimer::current().deadline());
    runningId.store(id);
    if (watching.exchange(true))
        return true;
    KeepAliveThread* watchdog = this;
    return QMetaObject::invokeMethod(this, [watchdog, id] { watchdog->startDbTimeBomb(id); }, Qt::QueuedConnection);
}

void KeepAliveThread::statementEnded(qint64 id)
{
    // Only the statement that is in progress ends it: one that began later
    // (after this one was given up) stays watched.
    qint64 expected = id;
    runningId.compare_exchange_strong(expected, 0);
}

KeepAliveThread::RunningStatement KeepAliveThread::runningStatement() const
{
    // The database thread writes the start time before the id, and clears
    // the id at the end before the next start time: an id read the same on
    // both sides of the start time owns that start time.
    for (;;) {
        const qint64 id = runningId.load();
        const qint64 since = runningSince.load();
        if (runningId.load() != id)
            continue;
        if (id == 0)
            return {};
        return {id, QDeadlineTimer::current().deadline() - since};
    }
}

void KeepAliveThread::goIdle()
{
    timeBombTimer->stop();
    timeBombTimer->setInterval(0);
    watching.store(false);
}

void KeepAliveThread::checkRunningStatement()
{
    const RunningStatement running = runningStatement();
    if (running.id == 0) {
        goIdle();
        // A statement that began while the flag was still set posted nothing.
        if (runningStatement().id == 0 || watching.exchange(true))
            return;
        checkRunningStatement();
        return;
    }
    const int allowed = allowance();
    if (running.msecs >= allowed) {
        emit timeBombExploded();
        return;
    }
    lastQueryIdSeen = qMax(lastQueryIdSeen, running.id);
    timeBombTimer->setInterval(int(allowed - running.msecs));
    timeBombTimer->start();
}

void KeepAliveThread::run()
{
    ThreadSignalStack::install();
    Log::append(tr("Starting keep alive Database monitor."), Log::MainLog);
    lastQueryIdSeen = 0;
    timeBombTimer = new QTimer(this);
    timeBombTimer->setSingleShot(true);
    timeBombTimer->setInterval(0);
    connect(timeBombTimer, &QTimer::timeout, this, &KeepAliveThread::checkRunningStatement);

    exec();

    delete timeBombTimer;
    timeBombTimer = nullptr;
    // An arming posted from now on waits for the next start.
    watching.store(false);
    Log::append(tr("Closing Keep Alive database monitor."), Log::MainLog);
}
