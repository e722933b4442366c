#include "appconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSettings>

QString AppConstants::m_configFile;
QString AppConstants::m_logPath;
QString AppConstants::m_spoolPath;
QSettings* AppConstants::m_settings = nullptr;
const QDateTime AppConstants::m_startDateTime = QDateTime::currentDateTime();

namespace {
QMutex& settingsMutex()
{
    static QMutex mutex;
    return mutex;
}
}

void AppConstants::setExecFile(const QString& name)
{
    const QString root = qEnvironmentVariable("KESTROVANE_ROOT");
    m_configFile = root + QStringLiteral("/etc/%1.conf").arg(name);
    m_logPath = root + QStringLiteral("/var/log/%1/").arg(name);
    m_spoolPath = root + QStringLiteral("/var/spool/%1/").arg(name);
}

QString AppConstants::configFile()
{
    return m_configFile;
}

QString AppConstants::logPath()
{
    return m_logPath;
}

QString AppConstants::spoolPath()
{
    return m_spoolPath;
}

QSettings* AppConstants::settings()
{
    QMutexLocker locker(&settingsMutex());
    if (!m_settings)
        m_settings = new QSettings(m_configFile, QSettings::IniFormat, QCoreApplication::instance());
    return m_settings;
}

QVariant AppConstants::settingsValue(const QString& key, const QVariant& defaultValue)
{
    QSettings* shared = settings();
    QMutexLocker locker(&settingsMutex());
    return shared->value(key, defaultValue);
}

QSettings* AppConstants::openSettings()
{
    return new QSettings(m_configFile, QSettings::IniFormat);
}

QVariant AppConstants::readSetting(const QString& key, const QVariant& defaultValue)
{
    const QSettings settings(m_configFile, QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

QString AppConstants::version()
{
    return QStringLiteral(KESTROVANE_VERSION);
}

QDateTime AppConstants::startDateTime()
{
    return m_startDateTime;
}

QString AppConstants::peerName()
{
    return QString();
}

QString AppConstants::asteriskConfigDirectory()
{
    return readSetting(QStringLiteral("Paths/AsteriskConfigDirectory"), QStringLiteral("/etc/asterisk")).toString();
}

QString AppConstants::asteriskConfigFilePath(const QString& fileName)
{
    if (QDir::isAbsolutePath(fileName))
        return fileName;
    return QDir(asteriskConfigDirectory()).filePath(fileName);
}
