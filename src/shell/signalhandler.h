#ifndef SIGNALHANDLER_H
#define SIGNALHANDLER_H

#include <QObject>

class QSocketNotifier;

// The daemon's POSIX signal handling.
//
// SIGINT, SIGTERM, SIGQUIT and SIGHUP: the handler only writes the signal
// number into a pipe. The main thread reads it through a socket notifier and
// runs exitGracefully(signal) or reloadConfig(signal) there, with the full
// program at hand; nothing else happens in signal context.
//
// SIGSEGV and SIGABRT: the handler runs in the failing thread, on that
// thread's alternate signal stack (ThreadSignalStack; every thread the daemon
// starts has one, so a stack overflow is handled too), writes the crash line
// with that thread's backtrace straight to the main log (CrashLog), then
// restores the default action and raises the signal again, so the process
// ends killed by it, with a core dump where the system keeps them. The
// application object is not torn down in a crashed process. The crash writer
// neither allocates nor takes the program's locks, so a crash inside the
// allocator is logged at once; should it still hang, an alarm ends the
// process after a few seconds.
class SignalHandler : public QObject
{
    Q_OBJECT

public:
    // Installs every handler. Main thread, once, after the translators are
    // installed and the logger is started, with the core application object
    // existing (the handler object becomes its child). False when the pipe
    // or a handler could not be set up; later calls return the first result.
    static bool install();

    ~SignalHandler() override;

private:
    SignalHandler(int readDescriptor, QObject* parent);
    void readSignals();

    int m_readDescriptor;
    QSocketNotifier* m_notifier;
};

#endif // SIGNALHANDLER_H
