#include "threaddispatcher.h"

#include "base/epolleventdispatcher.h"

#include <QtDebug>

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
    return true;
}

void start(QThread* thread, QThread::Priority priority)
{
    QString error;
    if (!give(thread, &error)) {
        qWarning("Thread %s waits for a descriptor to start: %s", qPrintable(thread->objectName()),
                 qPrintable(error));
        while (!give(thread))
            QThread::msleep(100);
        qWarning("Thread %s starts", qPrintable(thread->objectName()));
    }
    thread->start(priority);
}

} // namespace ThreadDispatcher
