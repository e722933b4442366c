#include "parkextension.h"

#include "ami/protocol/amiaction.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/channelrelation.h"
#include "phone/unknownnumber.h"
#include "base/clock.h"

namespace {

const QString parkExtensionName = QStringLiteral("ParkExtension");
const QString parkedCallsAction = QStringLiteral("ParkedCalls");
const QString descriptionKey = QStringLiteral("Description");
const QString parkedChannelIdKey = QStringLiteral("ParkedChannelId");
const QString parkDescription = QStringLiteral("Park");
const QString unparkDescription = QStringLiteral("Unpark");
// One hour, in milliseconds, before Asterisk gives a parked call back.
const int parkTimeout = 3600000;

} // namespace

ParkExtension::ParkExtension(AmiExtensionManager* manager)
    : ParkAbstractExtension(manager)
{
}

QString ParkExtension::name() const
{
    return parkExtensionName;
}

QStringList ParkExtension::eventsAttended() const
{
    return {QStringLiteral("ParkedCall"), QStringLiteral("ParkedCallGiveUp"), QStringLiteral("ParkedCallsComplete"),
            QStringLiteral("UnParkedCall")};
}

void ParkExtension::attendEvent(const AmiEvent& event)
{
    const QString name = event.eventName();
    if (name == QLatin1String("ParkedCall"))
        attendParkedCallEvent(event);
    else if (name == QLatin1String("ParkedCallGiveUp"))
        attendParkedCallGiveUpEvent(event);
    else if (name == QLatin1String("ParkedCallsComplete"))
        attendParkedCallsCompleteEvent(event);
    else if (name == QLatin1String("UnParkedCall"))
        attendUnParkedCallEvent(event);
}

bool ParkExtension::parkActionAllowed() const
{
    // The Park action appeared in Asterisk 1.4; an unknown version (0.0)
    // takes the Redirect that every version understands.
    const auto* version = qobject_cast<const VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")));
    if (!version)
        return false;
    const int major = version->asteriskMajorVersion();
    return major > 1 || (major == 1 && version->asteriskMinorVersion() >= 4);
}

void ParkExtension::park(const ChannelInstance& channel)
{
    if (!channel.isValid())
        return;

    if (parkActionAllowed() && channel.hasRelation()) {
        // The store's own read lock; no lock of ours is held here.
        const ChannelRelation relation = asteriskStatus()->channelRelation(channel.relationId());
        const ChannelInstance other = relation.otherParty(channel.id());
        if (other.isValid()) {
            AmiAction action(QStringLiteral("Park"));
            action.setParameter(QStringLiteral("Channel"), channel.channelWithInstanceId());
            action.setParameter(QStringLiteral("Channel2"), other.channelWithInstanceId());
            action.setParameter(QStringLiteral("Timeout"), parkTimeout);
            action.setUserValue(descriptionKey, parkDescription);
            sendAction(action);
            return;
        }
    }

    AmiAction action(QStringLiteral("Redirect"));
    action.setParameter(QStringLiteral("Channel"), channel.channelWithInstanceId());
    action.setParameter(QStringLiteral("Exten"), managerData().parkExtension());
    action.setParameter(QStringLiteral("Context"), managerData().parkContext());
    action.setParameter(QStringLiteral("Priority"), 1);
    action.setUserValue(descriptionKey, parkDescription);
    sendAction(action);
}

void ParkExtension::queryParkedCalls()
{
    AmiAction action(parkedCallsAction);
    action.setAssociatedEvents(true);
    sendAction(action);
}

void ParkExtension::unpark(const ChannelInstance& parked, const ChannelInstance& receiver)
{
    if (!parked.isValid() || !receiver.isValid()) {
        Log::append(tr("Tried to unpark an invalid channel (parkedChannel: '%1', receiver: '%2').")
                        .arg(parked.id(), receiver.id()),
                    Log::MainLog);
        return;
    }
    AmiAction action(QStringLiteral("Redirect"));
    action.setParameter(QStringLiteral("Channel"), receiver.channelWithInstanceId());
    sendUnpark(action, parked);
}

void ParkExtension::unpark(const ChannelInstance& parked, const Peer& receiver)
{
    if (!parked.isValid() || !receiver.isValid()) {
        Log::append(tr("Tried to unpark an invalid channel (parkedChannel: '%1', receiver: '%2').")
                        .arg(parked.id(), receiver.id()),
                    Log::MainLog);
        return;
    }
    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"), receiver.channel());
    action.setParameter(QStringLiteral("CallerID"), parked.callerId());
    action.setParameter(QStringLiteral("Async"), true);
    sendUnpark(action, parked);
}

void ParkExtension::sendUnpark(AmiAction action, const ChannelInstance& parked)
{
    // Judged on the caller's copy: the store may have moved on, but a call
    // the caller never saw parked has no parking extension to go to.
    if (!parked.isParked()) {
        Log::append(tr("Tried to unpark the channel '%1', which is not parked.").arg(parked.id()), Log::MainLog);
        return;
    }
    action.setParameter(QStringLiteral("Exten"), parked.parkedExtension());
    action.setParameter(QStringLiteral("Context"), managerData().parkContext());
    action.setParameter(QStringLiteral("Priority"), 1);
    action.setUserValue(descriptionKey, unparkDescription);
    action.setUserValue(parkedChannelIdKey, parked.id());
    sendAction(action);
}

ChannelInstance ParkExtension::parkedChannelFromEvent(const AmiEvent& event) const
{
    ChannelInstance channel = asteriskStatus()->channelInstance(event.value(QStringLiteral("Channel")), serverId());
    if (UnknownNumber::isUnknownNumber(channel.callerIdName()))
        channel.setCallerIdName(UnknownNumber::cleanUnknownNumber(event.value(QStringLiteral("CallerIDName"))));
    return channel;
}

void ParkExtension::storeParkedMark(const QString& id, const QString& exten, const QDateTime& time)
{
    asteriskStatus()->setParked(id, exten, time);
}

void ParkExtension::attendParkedCallEvent(const AmiEvent& event)
{
    // The same event name serves the live parking and the items of the
    // parked-call list; only the list's items carry our query's ActionID.
    // Their parking moment is unknown: a null time says so.
    const bool listed = event.actionType() == parkedCallsAction;
    const QDateTime time = listed ? QDateTime() : Clock::currentDateTime();

    ChannelInstance channel = asteriskStatus()->channelInstance(event.value(QStringLiteral("Channel")), serverId());
    // Asterisk 1.x names the number "CallerID"; later versions "CallerIDNum".
    const QString number = event.contains(QStringLiteral("CallerID")) ? event.value(QStringLiteral("CallerID"))
                                                                       : event.value(QStringLiteral("CallerIDNum"));
    if (!UnknownNumber::isUnknownNumber(number))
        channel.setCallerIdNumber(UnknownNumber::cleanUnknownNumber(number));
    if (UnknownNumber::isUnknownNumber(channel.callerIdName()))
        channel.setCallerIdName(UnknownNumber::cleanUnknownNumber(event.value(QStringLiteral("CallerIDName"))));

    const QString exten = event.value(QStringLiteral("Exten"));
    channel.setParked(exten, time);
    // Only the parked mark reaches the store; the caller id stays on the copy.
    storeParkedMark(channel.id(), exten, time);

    if (time.isNull())
        Log::append(tr("The channel '%1' is parked on extension '%2'.").arg(channel.id(), exten), Log::MainLog);
    else
        Log::append(tr("The channel '%1' has been parked on extension '%2'.").arg(channel.id(), exten), Log::MainLog);
    emit callParked(channel);
}

void ParkExtension::attendUnParkedCallEvent(const AmiEvent& event)
{
    ChannelInstance parked = parkedChannelFromEvent(event);
    const ChannelInstance by = asteriskStatus()->channelInstance(event.value(QStringLiteral("From")), serverId());
    const QString exten = event.value(QStringLiteral("Exten"));

    parked.setUnParked();
    storeParkedMark(parked.id(), QString(), QDateTime());

    Log::append(tr("The channel '%1' was parked on extension '%2' and has been unparked by '%3'.")
                    .arg(parked.id(), exten, by.id()),
                Log::MainLog);
    emit callUnparked(parked, by, exten);
}

void ParkExtension::attendParkedCallGiveUpEvent(const AmiEvent& event)
{
    ChannelInstance parked = parkedChannelFromEvent(event);
    const QString exten = event.value(QStringLiteral("Exten"));

    parked.setUnParked();
    storeParkedMark(parked.id(), QString(), QDateTime());

    Log::append(tr("The channel '%1' was parked on extension '%2' but has given up.").arg(parked.id(), exten),
                Log::MainLog);
    emit parkedCallGaveUp(parked, exten);
}

void ParkExtension::attendParkedCallsCompleteEvent(const AmiEvent& event)
{
    if (event.actionType() == parkedCallsAction)
        setActionCompleted(event.action());
    // Also the end of another client's query: the list is complete either way.
    Log::append(tr("Parked calls read."), Log::MainLog);
    emit parkedCallsRead();
}

void ParkExtension::failed(AmiError::StandardErrorCode code, const QString& text, bool warning)
{
    Log::append(text, Log::MainLog);
    const AmiError error = AmiError::standardError(code, serverId(), parkExtensionName, text);
    if (warning)
        emit warningHappened(error);
    else
        emit errorHappened(error);
}

void ParkExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.value(QStringLiteral("Message"));
    const QString channelId = Channel::idFromChannel(serverId(), response.actionParameter(QStringLiteral("Channel")));
    const QString description = response.actionUserValue(descriptionKey).toString();
    const bool permissionDenied = message == QLatin1String("Permission denied");
    const bool unsupported = message.startsWith(QLatin1String("Invalid/unknown command"));
    const bool noChannel =
        message == QLatin1String("No such channel") || message.startsWith(QLatin1String("Channel does not exist"));

    if (description == parkDescription) {
        if (permissionDenied)
            //: Please don't translate "call" since it's a keyword.
            failed(AmiError::PermissionDenied,
                   tr("Permission to park the channel '%1' denied.\n\nPlease set the \"call\" permission of your user "
                      "in the manager.conf configuration file if you want to be able to park calls.")
                       .arg(channelId));
        else if (unsupported)
            failed(AmiError::UnsupportedAction,
                   tr("Couldn't park the channel '%1' because Asterisk doesn't support it.").arg(channelId));
        else if (noChannel)
            failed(AmiError::InvalidChannel, tr("Tried to park the channel '%1' but it doesn't exist.").arg(channelId));
        else
            failed(AmiError::UnknownError,
                   tr("Error while trying to park the channel '%1': %2").arg(channelId, message));
        return;
    }

    if (description == unparkDescription) {
        // The parked channel is not the action's own channel (that is the
        // device or channel that receives the call): it travels privately.
        const QString parkedId = response.actionUserValue(parkedChannelIdKey).toString();
        if (permissionDenied)
            //: Please don't translate "call" since it's a keyword.
            failed(AmiError::PermissionDenied,
                   tr("Permission to unpark the channel '%1' and transfer it to '%2' denied.\n\nPlease set the "
                      "\"call\" permission of your user in the manager.conf configuration file if you want to be "
                      "able to park calls.")
                       .arg(parkedId, channelId));
        else if (unsupported)
            failed(AmiError::UnsupportedAction,
                   tr("Couldn't unpark the channel '%1' and transfer it to '%2' because Asterisk doesn't support it.")
                       .arg(parkedId, channelId));
        else if (noChannel)
            failed(AmiError::InvalidChannel, tr("Tried to unpark the channel '%1' but it doesn't exist.").arg(parkedId));
        else
            failed(AmiError::UnknownError,
                   tr("Error while trying to unpark the channel '%1': %2").arg(parkedId, message));
        return;
    }

    if (response.actionType() == parkedCallsAction) {
        if (unsupported) {
            // An Asterisk without the list lets the retrieval go on.
            failed(AmiError::UnsupportedAction,
                   tr("Couldn't get the list of parked calls because Asterisk doesn't support it."), true);
            emit parkedCallsRead();
        } else {
            failed(AmiError::UnknownError, tr("Error while trying to get the list of parked calls: %1").arg(message));
        }
    }
}
