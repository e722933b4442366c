#ifndef THREADREFUSAL_H
#define THREADREFUSAL_H

#include <QByteArray>

// A refused thread start, injected where a thread or memory limit (systemd's
// TasksMax, RLIMIT_NPROC) would refuse it: pthread_create() answers EAGAIN
// for the QThread the test picks, by its class name (DbWorker for a run of the
// database thread, ManagerThread for an AMI run). Every other creation goes
// through unchanged.
//
// The wrapper of pthread_create() lives in threadrefusal.cpp. Linked into a
// test program (which any use of the functions below does), it stands in
// for the C library's in the whole process; built as the shared library
// kestrovane_threadshim and preloaded (LD_PRELOAD) into the built daemon, it
// is armed through a file instead: when the environment variable
// KESTROVANE_REFUSE_THREAD_FILE names a file holding a class name, the next
// start of a thread of that class is refused and the file removed.
namespace ThreadRefusal {

// The environment variable of the preloaded shim.
constexpr char fileVariable[] = "KESTROVANE_REFUSE_THREAD_FILE";

// Refuses the next `count` starts of a thread of class `className` in this
// process. Any thread.
void refuseNext(const QByteArray& className, int count = 1);
// Starts refused so far, and those still to refuse.
int refusedCount();
int pendingCount();
// Refuses nothing more.
void reset();

} // namespace ThreadRefusal

#endif // THREADREFUSAL_H
