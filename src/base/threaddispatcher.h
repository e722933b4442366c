#ifndef THREADDISPATCHER_H
#define THREADDISPATCHER_H

#include <QString>
#include <QThread>

// Every thread the daemon starts runs the project's own event dispatcher
// (EpollEventDispatcher), made by the starting thread before the start.
// A thread started without one makes Qt's, which aborts the whole process
// when no descriptor is left for its wake-up (the open-files limit reached
// by client connections): made here, the failure is seen by the starter,
// which says so and waits, or tries again later.
namespace ThreadDispatcher {

// Gives `thread`, not running, a dispatcher of its own unless it has one;
// false when its descriptors cannot be had, with the reason in `error`.
bool give(QThread* thread, QString* error = nullptr);

// Starts `thread` with a dispatcher of its own. While none can be made it
// says so once (a warning) and tries again every 100 ms: the start waits
// for descriptors instead of aborting the process.
void start(QThread* thread, QThread::Priority priority = QThread::InheritPriority);

} // namespace ThreadDispatcher

#endif // THREADDISPATCHER_H
