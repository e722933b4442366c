#include "signalhandler.h"

#include "shell/backtrace.h"
#include "shell/crashlog.h"
#include "shell/shutdown.h"
#include "base/threadsignalstack.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeWriteEnd = -1;
std::atomic<pid_t> crashingThread{0};

// Seconds the crash writer may take before the process is ended without it.
// It neither allocates nor takes a lock of the program's own; the alarm is for
// what is left, such as the dynamic linker's lock held by a thread that waits
// for the crashed one.
constexpr unsigned crashWriterAllowance = 10;

extern "C" void forwardSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, the signal is already pending there.
    [[maybe_unused]] const ssize_t written = ::write(pipeWriteEnd, &number, 1);
    errno = savedErrno;
}

void setAction(int signal, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

void raiseWithDefaultAction(int signal)
{
    setAction(signal, SIG_DFL, 0);
    // Pending until the handler returns (the signal is blocked while it
    // runs); a fault re-executes the faulting instruction in any case.
    raise(signal);
}

extern "C" void crashSignal(int signal)
{
    const pid_t self = gettid();
    pid_t expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A fault inside the crash writer itself: give up on the log.
            raiseWithDefaultAction(signal);
            return;
        }
        // Another thread is writing its crash line; its re-raise ends the
        // whole process, this thread included.
        for (;;)
            pause();
    }

    setAction(SIGALRM, SIG_DFL, 0);
    alarm(crashWriterAllowance);

    void* frames[32];
    const int count = Mv::trace(frames, 32);
    CrashLog::write(signal, frames, count);
    raiseWithDefaultAction(signal);
}

} // namespace

SignalHandler::SignalHandler(int readDescriptor, QObject* parent)
    : QObject(parent)
    , m_readDescriptor(readDescriptor)
    , m_notifier(new QSocketNotifier(readDescriptor, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalHandler::readSignals);
}

SignalHandler::~SignalHandler()
{
    // The handlers stay installed and keep writing into the pipe, so its
    // ends are left open for the rest of the process.
    m_notifier->setEnabled(false);
}

bool SignalHandler::install()
{
    static const bool installed = [] {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        pipeWriteEnd = ends[1];
        new SignalHandler(ends[0], QCoreApplication::instance());

        CrashLog::prepare();
        // The other threads install theirs as they start (ThreadSignalStack).
        ThreadSignalStack::install();

        for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
            setAction(signal, forwardSignal, SA_RESTART);
        // A thread without an alternate stack runs the handler on its own.
        setAction(SIGSEGV, crashSignal, SA_ONSTACK);
        setAction(SIGABRT, crashSignal, SA_ONSTACK);
        return true;
    }();
    return installed;
}

void SignalHandler::readSignals()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t count = ::read(m_readDescriptor, numbers, sizeof(numbers));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            const int signal = numbers[i];
            if (signal == SIGHUP)
                reloadConfig(signal);
            else
                exitGracefully(signal);
        }
    }
}
