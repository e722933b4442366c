#include "shutdown.h"

#include "cdr/cdrwritebacklog.h"
#include "log/log.h"
#include "shell/backtrace.h"
#include "shell/crashlog.h"
#include "shell/kestrovane.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<bool> exiting{false};

bool inMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

QString signalMessage(int signal)
{
    return QCoreApplication::translate("exitGracefully", "Signal %1 caught. Exiting gracefully...").arg(signal);
}
}

void exitGracefullyWithStatus(ExitStatus status)
{
    if (!inMainThread()) {
        // The application object and the objects it owns live in the main
        // thread; only that thread may delete them.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [status] { exitGracefullyWithStatus(status); },
                                  Qt::QueuedConnection);
        return;
    }
    if (exiting.exchange(true))
        return;

    delete server;
    // The database thread wrote what it could before it was stopped; the
    // call records left wait in the spool file for the next start.
    CdrWriteBacklog& cdrBacklog = CdrWriteBacklog::instance();
    int sideRows = 0;
    const int waiting = cdrBacklog.spoolAll(&sideRows);
    if (waiting > 0 && sideRows == 0) {
        Log::append(QCoreApplication::translate("exitGracefully",
                                                "CdrRecorder: %1 call records wait in '%2' to be written at the next "
                                                "start.")
                        .arg(waiting)
                        .arg(cdrBacklog.spoolFile()),
                    Log::MainLog);
    } else if (waiting > 0) {
        // Rows about calls (abandoned, night and overflow calls, recordings,
        // registrations) are no call records.
        Log::append(QCoreApplication::translate("exitGracefully",
                                                "CdrRecorder: %1 call records and %2 other rows about calls wait in "
                                                "'%3' to be written at the next start.")
                        .arg(waiting - sideRows)
                        .arg(sideRows)
                        .arg(cdrBacklog.spoolFile()),
                    Log::MainLog);
    }
    Log::closeLogForExit();
    // Everything that needed an orderly end has had it; static destructors
    // and exit handlers would now run with the core application object still
    // on main()'s stack, so the process leaves without them.
    std::fflush(nullptr);
    std::_Exit(status);
}

void exitGracefully()
{
    exitGracefullyWithStatus(ExitRequested);
}

void exitGracefully(int signal)
{
    Log::append(signalMessage(signal), Log::MainLog);
    exitGracefully();
}

void reloadConfig(int)
{
    // Log rotation moves the files away and sends SIGHUP: this line is the
    // first of the new files.
    Log::reopenFiles();
    Log::append(QCoreApplication::translate("QObject", "Reloading config file"), Log::MainLog);
    if (server)
        server->reloadConfiguration();
}

void exitOnFatalMessage()
{
    void* frames[32];
    const int count = Mv::trace(frames, 32);

    if (Log::isWriterThread()) {
        // The writer cannot flush its own queue while it is stuck here.
        CrashLog::write(SIGABRT, frames, count);
    } else {
        Log::append(signalMessage(SIGABRT) + QLatin1Char('\n') + Mv::writeSymbols(frames, count), Log::MainLog);
        // Other threads run on and may log until the process is gone: none
        // of their lines may open the log again after its closing banner.
        Log::closeLogForExit();
    }
    std::fflush(nullptr);
    std::_Exit(ExitFatalMessage);
}
