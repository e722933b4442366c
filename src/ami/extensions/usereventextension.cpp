#include "usereventextension.h"

#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

#include <QSet>

#include <algorithm>

namespace {

const QString userEventName = QStringLiteral("UserEvent");
// Private value of the Originate form: the event's name.
const QString userEventValue = QStringLiteral("UserEvent");

// Line breaks removed, then trimmed: what every sent key and value becomes.
QString cleanText(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text.trimmed();
}

// Keys that would rewrite the action itself rather than add a header to the
// event. Asterisk reads header names without regard to case.
bool isReservedKey(const QString& key)
{
    static const QStringList reserved = {QStringLiteral("Action"), QStringLiteral("ActionID"), userEventName};
    return reserved.contains(key, Qt::CaseInsensitive);
}

// Table keys in a fixed order: the hash's own order changes from run to run.
QStringList sortedKeys(const QStringHash& hash)
{
    QStringList keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

UserEventExtension::UserEventExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

QString UserEventExtension::name() const
{
    return QStringLiteral("UserEventExtension");
}

QStringList UserEventExtension::eventsAttended() const
{
    return {QStringLiteral("UserEvent.*"), QStringLiteral("OriginateFailure"), QStringLiteral("OriginateResponse"),
            QStringLiteral("OriginateSuccess")};
}

void UserEventExtension::attendEvent(const AmiEvent& event)
{
    // The originate names come through exact registration, so they are
    // compared case-sensitively; anything else matched the user-event pattern.
    const QString eventName = event.eventName();
    if (eventName == QLatin1String("OriginateFailure")) {
        settleOriginate(event, false);
    } else if (eventName == QLatin1String("OriginateResponse")) {
        const QString response = event.value(QStringLiteral("Response"));
        if (response == QLatin1String("Success"))
            settleOriginate(event, true);
        else if (response == QLatin1String("Failure"))
            settleOriginate(event, false);
    } else if (eventName == QLatin1String("OriginateSuccess")) {
        settleOriginate(event, true);
    } else {
        receiveUserEvent(event);
    }
}

QStringHash UserEventExtension::headerTable(const AmiEvent& event)
{
    static const QSet<QString> excluded = {QStringLiteral("Channel"), QStringLiteral("Event"), userEventName,
                                           QStringLiteral("Privilege")};
    QStringHash own;
    QStringHash packed;
    const QStringHash& values = event.allValues();
    for (const QString& header : sortedKeys(values)) {
        if (excluded.contains(header))
            continue;
        const QStringList parts = values.value(header).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        // A value made only of "|" leaves nothing for the header itself.
        if (parts.isEmpty())
            continue;
        own.insert(header, parts.first());
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString& part = parts.at(i);
            const qsizetype colon = part.indexOf(QLatin1Char(':'));
            const QString key = (colon < 0 ? part : part.left(colon)).trimmed();
            if (key.isEmpty())
                continue;
            packed.insert(key, colon < 0 ? key : part.mid(colon + 1).trimmed());
        }
    }
    // A header of the event outranks an entry packed into another header's
    // value, so the result does not depend on which header is read first.
    for (auto it = own.constBegin(); it != own.constEnd(); ++it)
        packed.insert(it.key(), it.value());
    return packed;
}

void UserEventExtension::receiveUserEvent(const AmiEvent& event)
{
    const QStringHash headers = headerTable(event);
    // A channel name never holds "|": of a packed value only the first part
    // is the channel. Asterisk 1.4 packs the dialplan's arguments into one
    // header, so a "Channel" argument may arrive as an entry of the table.
    QString channelText = event.value(QStringLiteral("Channel")).section(QLatin1Char('|'), 0, 0).trimmed();
    if (channelText.isEmpty())
        channelText = headers.value(QStringLiteral("Channel"));
    const ChannelInstance channel = asteriskStatus() ? asteriskStatus()->channelInstance(channelText, serverId())
                                                     : ChannelInstance();
    QString eventName = event.value(userEventName);
    if (eventName.isEmpty())
        eventName = event.eventName().mid(userEventName.size());
    emit userEvent(channel, eventName, headers, event.origin() == AmiEvent::PendingAction);
}

void UserEventExtension::settleOriginate(const AmiEvent& event, bool completed)
{
    if (event.origin() != AmiEvent::PendingAction || !event.actionUserValue(userEventValue).isValid())
        return;
    setActionCompleted(event.action());
    if (completed)
        return;
    const QString text = tr("Couldn't send a user event because the extension or the context to park calls is "
                            "wrong.\n\nPlease modify your configuration and specify the right settings.");
    report(AmiError::WrongParkSettings, text, false);
}

bool UserEventExtension::versionHasUserEventAction() const
{
    const auto* version = qobject_cast<VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")));
    if (!version)
        return false;
    const int major = version->asteriskMajorVersion();
    const int minor = version->asteriskMinorVersion();
    return major > 1 || (major == 1 && minor > 3);
}

void UserEventExtension::sendUserEvent(const QString& name, const QStringHash& headers)
{
    if (name.isEmpty())
        return;
    if (versionHasUserEventAction()) {
        AmiAction action(userEventName);
        action.setParameter(userEventName, name);
        for (const QString& key : sortedKeys(headers)) {
            const QString cleanKey = cleanText(key);
            if (cleanKey.isEmpty() || isReservedKey(cleanKey))
                continue;
            action.setParameter(cleanKey, cleanText(headers.value(key)));
        }
        sendAction(action);
        return;
    }

    // Before Asterisk 1.4 the dialplan application raises the event. Its one
    // argument packs the name and the headers with "|", so a "|" inside a
    // name, key or value would forge further headers: it is removed.
    const auto clean = [](const QString& text) { return cleanText(text).remove(QLatin1Char('|')); };
    QString data = clean(name);
    for (const QString& key : sortedKeys(headers)) {
        const QString cleanKey = clean(key);
        const QString cleanValue = clean(headers.value(key));
        if (cleanKey.isEmpty() || cleanValue.isEmpty())
            continue;
        data += QLatin1Char('|') + cleanKey + QStringLiteral(": ") + cleanValue;
    }
    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"), QStringLiteral("Local/") + managerData().parkExtension() +
                                                       QLatin1Char('@') + managerData().parkContext());
    action.setParameter(QStringLiteral("Application"), userEventName);
    action.setParameter(QStringLiteral("Data"), data);
    action.setParameter(QStringLiteral("Async"), true);
    action.setAssociatedEvents(true);
    action.setUserValue(userEventValue, name);
    sendAction(action);
}

void UserEventExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.message();
    if (message == QLatin1String("Permission denied")) {
        //: Please don't translate "user" nor "call" since they are keywords.
        const QString text = tr("Permission to send a user event denied.\n\nPlease set the \"user\" permission "
                                "(Asterisk 1.4 or above) or the \"call\" permission (Asterisk 1.2) of your user in the "
                                "manager.conf configuration file. It is required in order to send notifications of "
                                "changes.");
        report(AmiError::PermissionDenied, text, false);
    } else if (message.startsWith(QLatin1String("Invalid/unknown command"))) {
        const QString text =
            tr("Couldn't send a user event because Asterisk doesn't support it. Notification changes won't work.");
        report(AmiError::UnsupportedAction, text, true);
    } else {
        report(AmiError::UnknownError, tr("Error while trying to send a user event: %1").arg(message), false);
    }
}

void UserEventExtension::report(AmiError::StandardErrorCode code, const QString& text, bool warning)
{
    Log::append(text, Log::MainLog);
    const AmiError error = AmiError::standardError(code, serverId(), name(), text);
    if (warning)
        emit warningHappened(error);
    else
        emit errorHappened(error);
}
