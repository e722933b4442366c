#include "qtmessagelog.h"

#include "log/log.h"
#include "shell/shutdown.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

void qtMessageLog(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // A library's message may quote what a client or the database sent (a
    // failed statement's text quotes the value it refused): escaped, and cut
    // like any database text, in the log and on standard error alike.
    const QString text = Log::databaseText(message);
    const QByteArray bytes = text.toLocal8Bit();

    if (!Log::isRunning()) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "Fatal: %s\n", bytes.constData());
            std::fflush(nullptr);
            std::_Exit(ExitFatalMessage);
        }
        std::fprintf(stderr, "%s\n", bytes.constData());
        return;
    }

    switch (type) {
    case QtDebugMsg:
        Log::append(QStringLiteral("Debug: ") + text, Log::QtMessageLog);
        std::fprintf(stderr, "%s\n", bytes.constData());
        break;
    case QtWarningMsg:
        Log::append(QStringLiteral("Warning: ") + text, Log::QtMessageLog);
        std::fprintf(stderr, "Warning: %s\n", bytes.constData());
        break;
    case QtCriticalMsg:
        Log::append(QStringLiteral("Critical: ") + text, Log::QtMessageLog);
        break;
    case QtFatalMsg:
        Log::append(QStringLiteral("Fatal: ") + text, Log::QtMessageLog);
        exitOnFatalMessage();
    default:
        Log::append(QStringLiteral("***UNEXPECTED: ") + text, Log::QtMessageLog);
        break;
    }
}
