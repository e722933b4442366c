#include "versionextension.h"

#include "log/log.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

VersionExtension::VersionExtension(AmiExtensionManager* manager)
    : VersionAbstractExtension(manager)
{
}

QString VersionExtension::name() const
{
    return QStringLiteral("VersionExtension");
}

void VersionExtension::queryAsteriskVersion()
{
    // CoreSettings came with manager protocol 1.1 (Asterisk 1.6); before it
    // the console command is the only way to ask.
    const QString protocol = managerVersion();
    if (protocol.isEmpty() || protocol == QLatin1String("1.0")) {
        AmiAction action(QStringLiteral("Command"));
        action.setParameter(QStringLiteral("Command"), QStringLiteral("show version"));
        sendAction(action);
    } else {
        sendAction(AmiAction(QStringLiteral("CoreSettings")));
    }
    Log::append(tr("Getting the version of Asterisk."), Log::MainLog);
}

QString VersionExtension::versionInAnswer(const AmiResponse& response)
{
    if (response.contains(QStringLiteral("AsteriskVersion")))
        return response.value(QStringLiteral("AsteriskVersion"));

    // The "show version" output line ("Asterisk 1.4.21 built by ... on
    // 2008-07-29 16:07:27 UTC") holds the colons of its time, so the reader
    // made a header of it, split at the first colon; key, ": " and value
    // give back a text that starts as the line did. Headers are visited in
    // key order, so that the result never depends on hash order.
    static const QRegularExpression versionLine(QStringLiteral("^Asterisk (\\d+(\\.\\d+)+)"));
    const QHash<QString, QString>& headers = response.allValues();
    QStringList keys = headers.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        const QRegularExpressionMatch match = versionLine.match(key + QLatin1String(": ") + headers.value(key));
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}

void VersionExtension::attendResponse(const AmiResponse& response)
{
    const QString version = versionInAnswer(response);
    int major = 0;
    int minor = 0;
    int micro = 0;
    {
        QMutexLocker locker(&m_lock);
        m_version = version.isEmpty() ? QString() : version;
        if (!version.isEmpty()) {
            // A development build's name ("SVN-trunk-r12345") has no numbers
            // to give: the earlier ones stay.
            const QStringList parts = version.split(QLatin1Char('.'));
            if (parts.size() >= 2) {
                m_major = parts.at(0).toInt();
                m_minor = parts.at(1).toInt();
            }
            if (parts.size() >= 3)
                m_micro = parts.at(2).toInt();
        }
        major = m_major;
        minor = m_minor;
        micro = m_micro;
    }

    if (version.isEmpty()) {
        Log::append(tr("Warning: Couldn't find the version of Asterisk. Whisper spy won't be available. Check the "
                       "output of the command \"show version\"."),
                    Log::MainLog);
        emit couldntGetAsteriskVersion();
        return;
    }
    Log::append(tr("Asterisk version: %1").arg(version), Log::MainLog);
    emit asteriskVersionFound(version, major, minor, micro);
}

void VersionExtension::actionFailed(const AmiResponse& response)
{
    {
        QMutexLocker locker(&m_lock);
        m_version = QString();
        m_major = 0;
        m_minor = 0;
        m_micro = 0;
    }

    const QString message = response.message();
    if (message == QLatin1String("Permission denied")) {
        //: Please don't translate "command" nor "system" since they are keywords.
        const QString text = tr("Permission to get the version of Asterisk denied.\n\nIf you are using Asterisk 1.4 or "
                                "below, please set the \"command\" permission of your user in the manager.conf "
                                "configuration file. Starting from Asterisk 1.6, the right permission is \"system\".");
        Log::append(text, Log::MainLog);
        emit errorHappened(AmiError::standardError(AmiError::PermissionDenied, serverId(), name(), text));
        return;
    }

    const QString text = tr("Couldn't find the version of Asterisk. Whisper spy won't be available. %1").arg(message);
    Log::append(tr("Warning") + QLatin1String(": ") + text, Log::MainLog);
    emit warningHappened(AmiError::standardError(AmiError::UnknownError, serverId(), name(), text));
    emit couldntGetAsteriskVersion();
}

QString VersionExtension::asteriskVersion() const
{
    QMutexLocker locker(&m_lock);
    return m_version;
}

int VersionExtension::asteriskMajorVersion() const
{
    QMutexLocker locker(&m_lock);
    return m_major;
}

int VersionExtension::asteriskMinorVersion() const
{
    QMutexLocker locker(&m_lock);
    return m_minor;
}

int VersionExtension::asteriskMicroVersion() const
{
    QMutexLocker locker(&m_lock);
    return m_micro;
}

bool VersionExtension::supportsAgents() const
{
    QMutexLocker locker(&m_lock);
    return m_major == 1 && m_minor < 5;
}
