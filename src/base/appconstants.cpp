#include "appconstants.h"

#include "clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QReadWriteLock>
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

namespace {

// The configuration file's keys and values as last read, with what the file
// looked like then.
struct CachedSettings
{
    QReadWriteLock lock;
    bool loaded = false;
    QString file;
    QDateTime modified;
    qint64 size = -1;
    qint64 checkedAtMSecs = 0;
    QHash<QString, QVariant> values;
};

CachedSettings& cachedSettings()
{
    static CachedSettings cache;
    return cache;
}

constexpr qint64 fileCheckIntervalMSecs = 1000;

} // namespace

QVariant AppConstants::cachedSetting(const QString& key, const QVariant& defaultValue)
{
    CachedSettings& cache = cachedSettings();
    const qint64 now = Clock::currentMSecsSinceEpoch();
    {
        QReadLocker locker(&cache.lock);
        const bool fresh = cache.loaded && cache.file == m_configFile
                           && qAbs(now - cache.checkedAtMSecs) < fileCheckIntervalMSecs;
        if (fresh)
            return cache.values.value(key, defaultValue);
    }
    QWriteLocker locker(&cache.lock);
    if (!cache.loaded || cache.file != m_configFile || qAbs(now - cache.checkedAtMSecs) >= fileCheckIntervalMSecs) {
        const QFileInfo info(m_configFile);
        const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
        const qint64 size = info.exists() ? info.size() : -1;
        if (!cache.loaded || cache.file != m_configFile || modified != cache.modified || size != cache.size) {
            const QSettings settings(m_configFile, QSettings::IniFormat);
            cache.values.clear();
            for (const QString& name : settings.allKeys())
                cache.values.insert(name, settings.value(name));
            cache.file = m_configFile;
            cache.modified = modified;
            cache.size = size;
            cache.loaded = true;
        }
        cache.checkedAtMSecs = now;
    }
    return cache.values.value(key, defaultValue);
}

void AppConstants::reloadCachedSettings()
{
    CachedSettings& cache = cachedSettings();
    QWriteLocker locker(&cache.lock);
    cache.loaded = false;
    cache.values.clear();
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
