#ifndef APPCONSTANTS_H
#define APPCONSTANTS_H

#include <QDateTime>
#include <QString>

class QSettings;

// Process-wide paths and constants. Static members only.
//
// The configuration file is "/etc/NAME.conf" and the log directory
// "/var/log/NAME/", NAME being the program name given to setExecFile().
// When the environment variable KESTROVANE_ROOT is set, both paths are taken
// below that folder instead ("$KESTROVANE_ROOT/etc/NAME.conf" and
// "$KESTROVANE_ROOT/var/log/NAME/"); the spool folder "/var/spool/NAME/"
// likewise; tests and local runs use it so that
// nothing is written outside their own folder.
//
// Configuration rule: keys of group General live in the INI section
// [%General]; group-less keys (ExternalPrefix) live in [General]. The program
// never writes its configuration file. The shared settings object is loaded
// once; every other reader opens the file anew with openSettings() so that an
// edit takes effect at the next read.
class AppConstants
{
public:
    AppConstants() = delete;

    static void setExecFile(const QString& name);
    static QString configFile();
    static QString logPath();
    static QString spoolPath();

    // The shared settings object, created on first use with the core
    // application object as parent. QSettings is reentrant, not thread-safe:
    // use settingsValue() from threads other than the main thread.
    static QSettings* settings();
    // Reads one key of the shared settings object under its lock.
    static QVariant settingsValue(const QString& key, const QVariant& defaultValue = QVariant());

    // A settings object opened anew on the configuration file, owned by the caller.
    static QSettings* openSettings();
    // Reads one key from the configuration file as it is now.
    static QVariant readSetting(const QString& key, const QVariant& defaultValue = QVariant());
    // Reads one key from a copy of the configuration file kept in memory, for
    // readers on a hot path (one read per call or per event). The copy is
    // read on first use, again after reloadCachedSettings() (SIGHUP), and
    // again when the file's modification time or size has changed, which is
    // looked at no more than once a second (by the program's clock). Safe
    // from any thread.
    static QVariant cachedSetting(const QString& key, const QVariant& defaultValue = QVariant());
    // Drops the copy: the next cachedSetting() reads the file.
    static void reloadCachedSettings();

    static QString version();
    static QDateTime startDateTime();
    static QString peerName();

    static QString asteriskConfigDirectory();
    static QString asteriskConfigFilePath(const QString& fileName);

private:
    static QString m_configFile;
    static QString m_logPath;
    static QString m_spoolPath;
    static QSettings* m_settings;
    static const QDateTime m_startDateTime;
};

#endif // APPCONSTANTS_H
