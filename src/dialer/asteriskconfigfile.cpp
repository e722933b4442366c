#include "dialer/asteriskconfigfile.h"

#include "base/appconstants.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace {

int g_asteriskCheckDelay = 5000;

void logReloadFailure(const QString& program, const QString& asteriskCommand, const QString& reason)
{
    Log::append(QCoreApplication::translate("AsteriskConfigFile", "Couldn't run %1 %2: %3")
                    .arg(program, asteriskCommand, reason),
                Log::MainLog);
}

void logOpenForWriteFailure(const QString& path)
{
    Log::append(QCoreApplication::translate("AsteriskConfigFile", "Couldn't open %1 for write.").arg(path), Log::MainLog);
}

} // namespace

QString AsteriskConfigFile::sharedDirectory()
{
    // Where `cmake --install` puts share/: <prefix>/share/kestrovane.
    return QStringLiteral(KESTROVANE_DATA_DIRECTORY);
}

bool AsteriskConfigFile::ensureIncludeLine(const QString& path, const QString& target, const QString& targetName,
                                           const QString& fileName)
{
    const QString includeLine = QStringLiteral("#include ") + target;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::append(QCoreApplication::translate("AsteriskConfigFile", "Couldn't open %1 for read.").arg(path),
                    Log::MainLog);
        return false;
    }
    while (!file.atEnd()) {
        QString line = QString::fromLocal8Bit(file.readLine());
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        if (line == includeLine)
            return false;
    }
    file.close();

    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        logOpenForWriteFailure(path);
        return false;
    }
    const QByteArray appended = "\n\n#include " + target.toLocal8Bit();
    // A short write (a full disk) leaves Asterisk without the include: say so
    // instead of claiming it was added.
    if (file.write(appended) != appended.size() || !file.flush()) {
        logOpenForWriteFailure(path);
        return false;
    }
    file.close();
    Log::append(QCoreApplication::translate("AsteriskConfigFile", "An include for %1 has been added to %2.")
                    .arg(targetName, fileName),
                Log::MainLog);
    return true;
}

QString AsteriskConfigFile::refusal(const QByteArray& output)
{
    // `asterisk -rx` ends with status 0 whatever Asterisk answered: a command
    // it does not know, or a console it could not reach, only shows in the text.
    static const QRegularExpression refused(QStringLiteral(
        "^(No such command\\b.*|Unable to connect to remote asterisk\\b.*|Command '.*' failed\\b.*)$"));
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        const QRegularExpressionMatch match = refused.match(line.trimmed());
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}

void AsteriskConfigFile::reload(QObject* parent, const QString& asteriskCommand)
{
    const QString program =
        AppConstants::readSetting(QStringLiteral("Paths/AsteriskProgram"), QStringLiteral("asterisk")).toString();
    auto* process = new QProcess(parent);
    // Without the reload Asterisk lacks the dialers' contexts: a failure is told.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, program, asteriskCommand](QProcess::ProcessError error) {
                         // Other errors are followed by finished(), which tells them.
                         if (error != QProcess::FailedToStart)
                             return;
                         logReloadFailure(program, asteriskCommand, process->errorString());
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, program, asteriskCommand](int exitCode, QProcess::ExitStatus status) {
                         const QString refused = refusal(process->readAllStandardOutput());
                         if (status != QProcess::NormalExit)
                             logReloadFailure(program, asteriskCommand, process->errorString());
                         else if (exitCode != 0)
                             logReloadFailure(program, asteriskCommand,
                                              QCoreApplication::translate("AsteriskConfigFile", "exit status %1")
                                                  .arg(exitCode));
                         else if (!refused.isNull())
                             logReloadFailure(program, asteriskCommand,
                                              QCoreApplication::translate("AsteriskConfigFile", "Asterisk answered '%1'")
                                                  .arg(refused));
                         process->deleteLater();
                     });
    // The answer is read at the end; the process object keeps what arrives
    // meanwhile, so the pipe never fills.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, {QStringLiteral("-rx"), asteriskCommand});
}

int AsteriskConfigFile::checkDelay()
{
    return g_asteriskCheckDelay;
}

void AsteriskConfigFile::setCheckDelay(int msecs)
{
    g_asteriskCheckDelay = msecs;
}
