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
    reload();
    return true;
}

QString DialPlan::reloadCommand(int major, int minor)
{
    if (major == 0)
        return QString();
    if (major == 1 && minor < 6)
        return QStringLiteral("extensions reload");
    return QStringLiteral("dialplan reload");
}

void DialPlan::setAsteriskVersion(int major, int minor)
{
    m_major = major;
    m_minor = minor;
    if (m_reloadPending)
        reload();
}

void DialPlan::reload()
{
    const QString command = reloadCommand(m_major, m_minor);
    m_reloadPending = command.isNull();
    if (!m_reloadPending)
        AsteriskConfigFile::reload(this, command);
}
