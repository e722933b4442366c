#include "dialer/mohconfigurationeditor.h"

#include "base/appconstants.h"
#include "dialer/asteriskconfigfile.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

MohConfigurationEditor::MohConfigurationEditor(QObject* parent)
    : QObject(parent)
{
    AsteriskConfigFile::wireChecks(this, watcher, timer, &MohConfigurationEditor::setMusicOnHold);
}

QStringList MohConfigurationEditor::watchedFiles() const
{
    return {AppConstants::asteriskConfigFilePath(QStringLiteral("musiconhold.conf")),
            AppConstants::asteriskConfigFilePath(QStringLiteral("musiconhold_kestrovane.conf"))};
}

void MohConfigurationEditor::setMusicOnHold()
{
    const QStringList files = watchedFiles();
    // The own writes must not start the debounce again.
    for (const QString& path : files) {
        if (QFile::exists(path))
            watcher.removePath(path);
    }
    setNoneMusic();
    for (const QString& path : files) {
        if (QFile::exists(path))
            watcher.addPath(path);
    }
}

bool MohConfigurationEditor::setInclude()
{
    return AsteriskConfigFile::ensureIncludeLine(AppConstants::asteriskConfigFilePath(QStringLiteral("musiconhold.conf")),
                                                 QStringLiteral("musiconhold_kestrovane.conf"),
                                                 QStringLiteral("musiconhold_kestrovane.conf"),
                                                 QStringLiteral("musiconhold.conf"));
}

bool MohConfigurationEditor::setNoneMusic()
{
    bool changed = setInclude();
    const QString path = AppConstants::asteriskConfigFilePath(QStringLiteral("musiconhold_kestrovane.conf"));
    const QString wantedDirectory = QDir(AsteriskConfigFile::sharedDirectory()).absoluteFilePath(QStringLiteral("moh"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("none"));
        if (settings.value(QStringLiteral("mode")).toString() != QLatin1String("files")
            || settings.value(QStringLiteral("directory")).toString() != wantedDirectory) {
            settings.setValue(QStringLiteral("mode"), QStringLiteral("files"));
            settings.setValue(QStringLiteral("directory"), wantedDirectory);
            settings.sync();
            // A write that failed is no change: no reload claims it was made.
            if (settings.status() == QSettings::NoError)
                changed = true;
            else
                Log::append(QCoreApplication::translate("MohConfigurationEditor", "Couldn't write %1.").arg(path),
                            Log::MainLog);
        }
    }
    if (changed)
        AsteriskConfigFile::reload(this, QStringLiteral("moh reload"));
    return changed;
}
