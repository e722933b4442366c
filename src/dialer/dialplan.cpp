#include "dialer/dialplan.h"

#include "base/appconstants.h"
#include "dialer/asteriskconfigfile.h"

#include <QDir>
#include <QFile>

DialPlan::DialPlan(QObject* parent)
    : QObject(parent)
{
    AsteriskConfigFile::wireChecks(this, watcher, timer, &DialPlan::ensureFileIsIncluded);
}

void DialPlan::ensureFileIsIncluded()
{
    const QString path = AppConstants::asteriskConfigFilePath(QStringLiteral("extensions.conf"));
    // The own append must not start the debounce again.
    if (QFile::exists(path))
        watcher.removePath(path);
    setInclude();
    // A file another program replaced meanwhile is watched anew.
    if (QFile::exists(path))
        watcher.addPath(path);
}

bool DialPlan::setInclude()
{
    const QString target =
        QDir(AsteriskConfigFile::sharedDirectory()).absoluteFilePath(QStringLiteral("extensions_kestrovane.conf"));
    if (!AsteriskConfigFile::ensureIncludeLine(AppConstants::asteriskConfigFilePath(QStringLiteral("extensions.conf")),
                                               target, QStringLiteral("extensions_kestrovane.conf"),
                                               QStringLiteral("extensions.conf")))
        return false;
    AsteriskConfigFile::reload(this, QStringLiteral("extensions reload"));
    return true;
}
