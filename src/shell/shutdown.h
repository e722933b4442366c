#ifndef SHUTDOWN_H
#define SHUTDOWN_H

// The ways the daemon ends, and SIGHUP's reload.
//
// The exit status tells a service supervisor whether to restart the daemon:
// 0 only for a requested stop (SIGINT, SIGTERM, SIGQUIT). A crash (SIGSEGV,
// SIGABRT) ends the process killed by that signal (see SignalHandler).
enum ExitStatus {
    ExitRequested = 0,          // SIGINT, SIGTERM, SIGQUIT
    ExitFatalMessage = 1,       // a fatal message of the Qt libraries
    ExitConnectionsFailed = 2,  // the connection manager gave up reconnecting
    ExitSpoolInUse = 3          // another daemon keeps its call records in the same spool
};

// Orderly end: deletes the application object (`server`), closes the log
// (closing banner last) and ends the process with `status`. Runs in the main
// thread; called from another thread it is handed to the main thread and
// returns. A call while an exit is already under way returns at once.
void exitGracefullyWithStatus(ExitStatus status);

// exitGracefullyWithStatus(ExitRequested).
void exitGracefully();

// SIGINT, SIGTERM and SIGQUIT, run in the main thread (SignalHandler hands the
// signal over): logs "Signal <n> caught. Exiting gracefully..." to the main
// log, then exitGracefully().
void exitGracefully(int signal);

// SIGHUP, run in the main thread: reopens the log files (log rotation), logs
// "Reloading config file" and has the application object, if there is one,
// re-read its reloadable settings.
void reloadConfig(int signal);

// A fatal Qt message while the logger runs, in the thread that raised it:
// logs the signal 6 line with this thread's backtrace, flushes and closes the
// log and ends the process with ExitFatalMessage. No teardown of the
// application object: the message says the program's state is broken, and
// the thread may not be the main thread.
[[noreturn]] void exitOnFatalMessage();

#endif // SHUTDOWN_H
