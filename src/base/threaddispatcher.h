#ifndef THREADDISPATCHER_H
#define THREADDISPATCHER_H

#include <QString>
#include <QThread>

// Every thread the daemon starts runs the project's own event dispatcher
// (EpollEventDispatcher), made by the starting thread before the start.
// A thread started without one makes Qt's, which aborts the whole process
// when no descriptor is left for its wake-up (the open-files limit reached
// by client connections): made here, the failure is seen by the starter.
//
// Nothing here waits: a start that cannot be made now fails at once and the
// starter tries again later (a timer of its own), so that the starting
// thread, the main thread for the daemon's connections, keeps following
// calls and signals meanwhile.
namespace ThreadDispatcher {

// Gives `thread`, not running, a dispatcher of its own unless it has one;
// false when its descriptors cannot be had, with the reason in `error`. A
// dispatcher given to a thread that never runs goes with the thread object.
bool give(QThread* thread, QString* error = nullptr);

// Starts `thread` with a dispatcher of its own. False, with the reason in
// `error`, when no descriptor can be had for the dispatcher or the system
// refuses a new thread (a thread or memory limit; Qt logs "QThread::start:
// Thread creation error"): the thread does not run and will emit neither
// started() nor finished(). It keeps the dispatcher it was given for the
// next start.
bool start(QThread* thread, QThread::Priority priority = QThread::InheritPriority, QString* error = nullptr);

} // namespace ThreadDispatcher

#endif // THREADDISPATCHER_H
