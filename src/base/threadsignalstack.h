#ifndef THREADSIGNALSTACK_H
#define THREADSIGNALSTACK_H

#include <cstddef>

// An alternate signal stack for the calling thread, so that the crash handler
// (installed with SA_ONSTACK) still runs when the thread's own stack is
// exhausted: a stack overflow then gives its backtrace instead of a silent
// kill. The kernel keeps one such stack per thread, so every thread the
// daemon starts calls install() first thing in its run(); a pooled thread,
// which runs no code of the daemon's before its first task, calls it at the
// start of every task (cheap once the stack is there).
//
// The stack is mapped with a guard page below it and released when the
// thread exits. Not for use inside a signal handler.
class ThreadSignalStack
{
public:
    ThreadSignalStack() = delete;

    // Gives the calling thread its alternate stack unless it has one already.
    // False when none could be set up; the thread then runs on without one.
    static bool install();

    // The usable size of each stack.
    static std::size_t size();
};

#endif // THREADSIGNALSTACK_H
