#include "log/log.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "base/epolleventdispatcher.h"
#include "shell/kestrovane.h"
#include "shell/metatypes.h"
#include "base/programname.h"
#include "shell/qtmessagelog.h"
#include "shell/signalhandler.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <malloc.h>

namespace {

// The web services' replies (tens of KB each) are built in a worker's
// arena and freed in an event-loop thread: with the C library's default
// trim threshold (128 KB) nearly every such free hands the arena's top back
// to the kernel, and the next reply faults it in again, each time with a
// TLB shootdown across the cores. The tops are kept up to 2 MiB per arena;
// blocks from 1 MiB on (the large listings) are mapped on their own and
// return at once.
void tuneAllocator()
{
    mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

} // namespace

int main(int argc, char* argv[])
{
    tuneAllocator();
    Clock::readLocalZoneOnce();

    AppConstants::setExecFile(programName(argc > 0 ? argv[0] : nullptr));

    // From here on every message of the Qt libraries, also those raised while
    // the objects below are built, goes through the handler; before the
    // logger runs it prints them on standard error only.
    qInstallMessageHandler(qtMessageLog);

    if (QAbstractEventDispatcher* dispatcher = EpollEventDispatcher::make()) QCoreApplication::setEventDispatcher(dispatcher);
    QCoreApplication app(argc, argv);

    // A catalogue that is not found leaves the texts in English. The loader
    // drops trailing "_XX" parts, so es_ES finds the "_es" catalogues.
    const QString localeName = QLocale::system().name();
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral(":/translations/qt_") + localeName))
        QCoreApplication::installTranslator(&qtTranslator);
    QTranslator translator;
    if (translator.load(QStringLiteral(":/translations/kestrovane_") + localeName))
        QCoreApplication::installTranslator(&translator);

    registerMetaTypes();
    AppConstants::settings();
    Log::openLog();

    if (!SignalHandler::install())
        Log::append(QCoreApplication::translate("main", "ERROR: Kestrovane can't install its signal handlers."),
                    Log::MainLog);

    server = new Kestrovane();

    // Nothing asks the main loop to quit: the daemon normally ends in
    // exitGracefully(). This is the way out should the loop return anyway.
    const int status = app.exec();
    delete server;
    Log::closeLogForExit();
    return status;
}
