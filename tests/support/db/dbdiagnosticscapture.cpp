#include "dbdiagnosticscapture.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstring>

namespace {
QMutex captureMutex;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::strcmp(context.category, "kestrovane.db") == 0) {
        QMutexLocker locker(&captureMutex);
        captured.append(text);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}
} // namespace

DbDiagnosticsCapture::DbDiagnosticsCapture()
{
    clear();
    previousHandler = qInstallMessageHandler(captureHandler);
}

DbDiagnosticsCapture::~DbDiagnosticsCapture()
{
    qInstallMessageHandler(previousHandler);
}

QStringList DbDiagnosticsCapture::messages() const
{
    QMutexLocker locker(&captureMutex);
    return captured;
}

void DbDiagnosticsCapture::clear()
{
    QMutexLocker locker(&captureMutex);
    captured.clear();
}
