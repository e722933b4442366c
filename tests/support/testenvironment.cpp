#include "testenvironment.h"

#include "base/appconstants.h"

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
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(iniText.toUtf8());
}

QByteArray TestEnvironment::readLogFile(const QString& fileName) const
{
    QFile file(logDirectory() + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
