#include "threaddispatcher.h"

#include "base/epolleventdispatcher.h"

namespace ThreadDispatcher {

bool give(QThread* thread, QString* error)
{
    if (thread->eventDispatcher())
        return true;
    int failure = 0;
    EpollEventDispatcher* dispatcher = EpollEventDispatcher::make(&failure);
    if (!dispatcher) {
        if (error)
            *error = qt_error_string(failure);
        return false;
    }
    thread->setEventDispatcher(dispatcher);
    // A thread that runs deletes its dispatcher as it ends (and the
    // connection with it); one that never ran would leave it, and its
    // descriptors, behind when the thread object goes.
    QObject::connect(
        thread, &QObject::destroyed, dispatcher, [dispatcher] { delete dispatcher; }, Qt::DirectConnection);
    return true;
}

bool start(QThread* thread, QThread::Priority priority, QString* error)
{
    if (!give(thread, error))
        return false;
    thread->start(priority);
    // A refused pthread_create() leaves the thread neither running nor
    // finished (start() clears the finished state of an earlier run first);
    // a thread that was created is one or the other, however fast it ended.
    if (thread->isRunning() || thread->isFinished())
        return true;
    if (error)
        *error = QStringLiteral("the system refused a new thread");
    return false;
}

} // namespace ThreadDispatcher
