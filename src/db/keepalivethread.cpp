#include "keepalivethread.h"

#include "db/dbthread.h"
#include "log/log.h"
#include "base/threadsignalstack.h"

#include <QTimer>

std::atomic<int> KeepAliveThread::m_allowance{KeepAliveThread::defaultAllowanceMSecs};

KeepAliveThread::KeepAliveThread() = default;

KeepAliveThread* KeepAliveThread::instance()
{
    // The object moves into the thread it represents, so that its slots run in
    // that thread's event loop once it runs.
    static KeepAliveThread* const singleton = [] {
        auto* thread = new KeepAliveThread;
        thread->moveToThread(thread);
        // DbThread lives in the main thread, so the expiry is handled there.
        connect(thread, &KeepAliveThread::timeBombExploded, DbThread::instance(), &DbThread::explodeTimeBomb);
        return thread;
    }();
    return singleton;
}

void KeepAliveThread::setAllowance(int msecs)
{
    m_allowance.store(msecs);
}

int KeepAliveThread::allowance()
{
    return m_allowance.load();
}

void KeepAliveThread::timeBombExplosionRetrieved()
{
    QMetaObject::invokeMethod(this, "doTimeBombExplosionRetrieved", Qt::QueuedConnection);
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
}

void KeepAliveThread::run()
{
    ThreadSignalStack::install();
    Log::append(tr("Starting keep alive Database monitor."), Log::MainLog);
    lastQueryIdSeen = 0;
    timeBombTimer = new QTimer(this);
    timeBombTimer->setSingleShot(true);
    timeBombTimer->setInterval(0);
    connect(timeBombTimer, &QTimer::timeout, this, &KeepAliveThread::timeBombExploded);

    exec();

    delete timeBombTimer;
    timeBombTimer = nullptr;
    Log::append(tr("Closing Keep Alive database monitor."), Log::MainLog);
}
