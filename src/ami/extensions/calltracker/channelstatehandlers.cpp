#include "channelstatehandlers.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/unknownnumber.h"

#include <optional>

namespace {

const QString channelKey = QStringLiteral("Channel");
const QString uniqueIdKey = QStringLiteral("Uniqueid");
const QString actionIdKey = QStringLiteral("ActionID");
const QString powerDialerMarker = QStringLiteral("PowerDialer-");
const QString spyMarker = QStringLiteral("Spy-");

} // namespace

ChannelStateHandlers::ChannelStateHandlers(CallStatusExtension& tracker)
    : m_tracker(tracker)
{
}

bool ChannelStateHandlers::isIgnored(const QString& channelText) const
{
    return !m_tracker.m_ignoredChannels.isEmpty() && m_tracker.m_ignoredChannels.contains(channelText);
}

QString ChannelStateHandlers::stateText(const AmiEvent& event) const
{
    const QString state = event.value(QStringLiteral("State"));
    return state.isEmpty() ? event.value(QStringLiteral("ChannelStateDesc")) : state;
}

QString ChannelStateHandlers::refreshCallerId(ChannelInstance& instance, const AmiEvent& event) const
{
    const QString callerId = m_tracker.m_tools.findCallerId(instance, event);
    if (!UnknownNumber::isUnknownNumber(callerId))
        instance.setCallerId(callerId);
    return callerId;
}

bool ChannelStateHandlers::isAnnounced(const ChannelInstance& instance)
{
    return !instance.hasRelation() && instance.channelType() != Channel::TypeAgent
        && instance.state() != ChannelInstance::StateDown;
}

void ChannelStateHandlers::newChannel(const AmiEvent& event)
{
    const QString channelText = event.value(channelKey);
    if (isIgnored(channelText))
        return;
    ChannelInstance instance = m_tracker.asteriskStatus()->channelInstance(channelText, m_tracker.serverId());
    // Without a channel there is nothing to key, store or announce.
    if (instance.id().isEmpty())
        return;
    instance.setState(stateText(event));
    instance.setUniqueId(event.value(uniqueIdKey));
    instance.setReceivedHangUpEvent(false);
    const QString callerId = refreshCallerId(instance, event);
    m_tracker.asteriskStatus()->trackChannel(instance);

    if (isAnnounced(instance)) {
        ChannelInstance caller;
        caller.setCallerId(callerId);
        m_tracker.emitIncomingCallSignal(caller, instance, ChannelRelation::Invalid);
    }
}

void ChannelStateHandlers::newState(const AmiEvent& event)
{
    const QString channelText = event.value(channelKey);
    if (channelText.isEmpty() || isIgnored(channelText))
        return;
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const int serverId = m_tracker.serverId();
    const QString uniqueId = event.value(uniqueIdKey);

    std::optional<ChannelInstance> known =
        store->channelInstanceByUniqueId(uniqueId, Channel::idFromChannel(serverId, channelText));
    if (!known) {
        // Unknown unique id: the channel as Newchannel would enter it.
        known = store->channelInstance(channelText, serverId);
        if (!uniqueId.isEmpty())
            known->setUniqueId(uniqueId);
    } else if (known->channelWithInstanceId() != channelText) {
        // Asterisk renamed the channel without telling (a masquerade seen
        // only through its states): move the instance to its new key.
        const ChannelInstance old = *known;
        known->setChannel(channelText);
        m_tracker.m_tools.takeDeviceData(*known);
        Log::append(CallStatusExtension::tr("Remove channel '%1' to rename '%2' in New State.")
                        .arg(old.id(), known->id()),
                    Log::MainLog);
        *known = store->renameChannel(old.id(), *known).renamed;
        emit m_tracker.channelRenamed(old, *known);
    }
    ChannelInstance& instance = *known;
    if (instance.id().isEmpty())
        return;

    instance.setState(stateText(event));
    if (instance.callerIdNumber().isEmpty() || instance.hasRelation())
        refreshCallerId(instance, event);
    store->trackChannel(instance);

    if (isAnnounced(instance)) {
        ChannelInstance caller;
        caller.setCallerIdNumber(instance.callerIdNumber());
        caller.setCallerIdName(instance.callerIdName());
        m_tracker.emitIncomingCallSignal(caller, instance, ChannelRelation::Invalid);
    }
}

void ChannelStateHandlers::newCallerId(const AmiEvent& event)
{
    const QString channelText = event.value(channelKey);
    if (isIgnored(channelText))
        return;
    ChannelInstance instance = m_tracker.asteriskStatus()->channelInstance(channelText, m_tracker.serverId());
    if (instance.id().isEmpty())
        return;
    refreshCallerId(instance, event);
    m_tracker.asteriskStatus()->trackChannel(instance);
}

void ChannelStateHandlers::newAccountCode(const AmiEvent& event)
{
    ChannelInstance instance =
        m_tracker.asteriskStatus()->channelInstance(event.value(channelKey), m_tracker.serverId());
    instance.setAccountCode(event.value(QStringLiteral("AccountCode")));
    m_tracker.asteriskStatus()->trackChannel(instance);
}

void ChannelStateHandlers::originateSuccess(const AmiEvent& event)
{
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const int serverId = m_tracker.serverId();
    const QString uniqueId = event.value(uniqueIdKey);
    const QString channelText = event.value(channelKey);

    ChannelInstance instance;
    if (const std::optional<ChannelInstance> known = store->channelInstanceByUniqueId(uniqueId, QString()))
        instance = *known;
    else {
        // Not seen yet: the originated device stands for it; not stored.
        instance.setServerId(serverId);
        const Peer peer = store->peerFromChannel(serverId, channelText);
        if (peer.isValid()) {
            instance.setChannel(peer.channel());
            instance.setContext(peer.context());
            instance.setCallerIdName(peer.callerIdName());
            instance.setCallerIdNumber(peer.callerIdNumber());
            instance.setStatus(peer.status());
        }
        if (!instance.isValid())
            instance.setChannel(channelText);
        instance.setUniqueId(uniqueId);
    }

    const QString actionId = event.value(actionIdKey);
    if (instance.isValid()) {
        if (actionId.contains(powerDialerMarker)) {
            m_tracker.m_powerDialerPhoneIds.insert(instance.id(), actionId.mid(powerDialerMarker.size()).toInt());
        } else if (actionId.startsWith(spyMarker)) {
            // The listen-in origination names the spied channel by its id
            // (server id, "~", channel text); the Unlink that follows names
            // channel texts, so the text is what is kept.
            const QString spied = Channel::channelFromId(actionId.mid(spyMarker.size()));
            m_tracker.m_spiedChannels.insert(spied, instance.channelWithInstanceId());
        }
    }
    emit m_tracker.callOriginated(instance, actionId);
}

void ChannelStateHandlers::originateFailure(const AmiEvent& event)
{
    const QString channelText = event.value(channelKey);
    Channel channel = m_tracker.asteriskStatus()->peerFromChannel(m_tracker.serverId(), channelText);
    if (!channel.isValid())
        channel.setChannel(channelText);
    emit m_tracker.callOriginateFailed(channel, event.value(actionIdKey),
                                       failureReason(event.value(QStringLiteral("Reason"))));
}

void ChannelStateHandlers::originateResponse(const AmiEvent& event)
{
    const QString response = event.value(QStringLiteral("Response"));
    if (response == QLatin1String("Success"))
        originateSuccess(event);
    else if (response == QLatin1String("Failure"))
        originateFailure(event);
}

Channel::FailureReason ChannelStateHandlers::failureReason(const QString& reason)
{
    bool ok = false;
    const int number = reason.toInt(&ok, 10);
    if (!ok)
        return Channel::UnknownFailure;
    switch (number) {
    case 0:
        return Channel::NoExtensionOrNumber;
    case 1:
        return Channel::UserHungup;
    case 3:
        return Channel::RingTimeout;
    case 5:
        return Channel::UserBusy;
    case 8:
        return Channel::ChannelCongestion;
    default:
        return Channel::UnknownFailure;
    }
}
