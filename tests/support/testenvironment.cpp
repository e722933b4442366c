#include "testenvironment.h"

#include "base/appconstants.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

TestEnvironment::TestEnvironment(const QString& programName)
    : m_programName(programName)
{
    qputenv("KESTROVANE_ROOT", m_dir.path().toLocal8Bit());
    AppConstants::setExecFile(programName);
    QDir().mkpath(m_dir.filePath(QStringLiteral("etc")));
    QDir().mkpath(logDirectory());
}

TestEnvironment::~TestEnvironment()
{
    qunsetenv("KESTROVANE_ROOT");
}

QString TestEnvironment::root() const
{
    return m_dir.path();
}

QString TestEnvironment::configFile() const
{
    return AppConstants::configFile();
}

QString TestEnvironment::logDirectory() const
{
    return m_dir.path() + QStringLiteral("/var/log/") + m_programName + QLatin1Char('/');
}

void TestEnvironment::writeConfig(const QString& iniText) const
{
    QFile file(configFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(iniText.toUtf8());
    file.flush();
    // QSettings rereads a file it has read only when its size or modification time
    // changed, and the kernel stamps files from a clock that moves every few
    // milliseconds: settings of the same length written again at once (one table
    // row after another) would still read as the old ones. Every write of this
    // process therefore gets a modification time later than the one before.
    static QDateTime lastStamp;
    QDateTime stamp = QDateTime::currentDateTimeUtc();
    if (lastStamp.isValid() && stamp <= lastStamp)
        stamp = lastStamp.addMSecs(1);
    file.setFileTime(stamp, QFileDevice::FileModificationTime);
    lastStamp = stamp;
    // An edit the operator makes takes effect for the daemon's hot readers
    // within a second or at once on SIGHUP; a test's edit does at once.
    AppConstants::reloadCachedSettings();
}

QByteArray TestEnvironment::readLogFile(const QString& fileName) const
{
    QFile file(logDirectory() + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
