#include "callsetuphandlers.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "phone/unknownnumber.h"
#include "base/appconstants.h"
#include "base/clock.h"

namespace {

const QString subEventKey = QStringLiteral("SubEvent");

bool isLocal(const ChannelInstance& channel)
{
    return channel.channelType() == Channel::TypeLocal;
}

} // namespace

CallSetupHandlers::CallSetupHandlers(CallStatusExtension& tracker)
    : m_tracker(tracker)
{
}

bool CallSetupHandlers::recordExternalChannels()
{
    return AppConstants::readSetting(QStringLiteral("General/RecordExternalChannels"), false).toBool();
}

QString CallSetupHandlers::externalNumber(const QString& callerId) const
{
    return PhoneTools::removePrefix(PhoneTools::decodeMerovantisCallerId(callerId),
                                    m_tracker.managerData().externalPrefix());
}

bool CallSetupHandlers::isLocalDeviceLeg(const ChannelInstance& first, const ChannelInstance& second,
                                         bool* secondIsLeg) const
{
    const bool secondIsLocal = isLocal(second);
    if (!secondIsLocal && !isLocal(first))
        return false;
    const ChannelInstance& local = secondIsLocal ? second : first;
    const ChannelInstance& candidate = secondIsLocal ? first : second;
    // A Local channel's name is "<extension>@<context>": the devices
    // registered there are the ones it stands for.
    const PeerList devices = m_tracker.asteriskStatus()->peers().peersAtExtension(local.channelName());
    const QString candidateText = candidate.channel();
    for (const Peer& device : devices) {
        if (device.channel() == candidateText) {
            if (secondIsLeg)
                *secondIsLeg = !secondIsLocal;
            return true;
        }
    }
    return false;
}

void CallSetupHandlers::dial(const AmiEvent& event)
{
    if (event.contains(subEventKey) && event.value(subEventKey) != QLatin1String("Begin")) {
        // The end of a Dial sets nothing up, but the caller's dialling is
        // over: whatever its dialplan does next is no new outbound call.
        if (event.value(subEventKey) == QLatin1String("End")) {
            const QString uniqueId = event.value(QStringLiteral("UniqueID"));
            if (!uniqueId.isEmpty())
                m_tracker.m_pastOutboundNumber.insert(uniqueId);
        }
        return;
    }
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const int serverId = m_tracker.serverId();

    QString callerText = event.value(QStringLiteral("Source"));
    if (callerText.isEmpty())
        callerText = event.value(QStringLiteral("Channel"));
    ChannelInstance caller = store->channelInstance(callerText, serverId);
    caller.setState(ChannelInstance::StateRinging);
    caller.setUniqueId(event.value(QStringLiteral("SrcUniqueID")));
    if (caller.uniqueId().isEmpty())
        caller.setUniqueId(event.value(QStringLiteral("UniqueID")));
    ChannelInstance callee = store->channelInstance(event.value(QStringLiteral("Destination")), serverId);
    callee.setState(ChannelInstance::StateRing);
    callee.setUniqueId(event.value(QStringLiteral("DestUniqueID")));

    m_tracker.fireUnlinks(caller, callee);

    bool calleeIsLeg = false;
    if (isLocalDeviceLeg(caller, callee, &calleeIsLeg)) {
        // The Local channel rings the very device it stands for: the device
        // leg is a duplicate of the call, and is no longer followed.
        const ChannelInstance& leg = calleeIsLeg ? callee : caller;
        m_tracker.m_ignoredChannels.insert(leg.channelWithInstanceId());
        if (leg.receivedCdrEvent() && !leg.uniqueId().isEmpty())
            emit m_tracker.updateCdrHangUpCause(leg.uniqueId(), Channel::HangupUnallocatedNumber);
        store->updateChannelInstanceHangupCause(leg, Channel::HangupUnallocatedNumber);
        emit m_tracker.hungUp(leg, Channel::HangupUnallocatedNumber);
        return;
    }

    // Internal channels show their device's identity.
    for (ChannelInstance* channel : {&caller, &callee}) {
        if (!channel->isInternal())
            continue;
        const Peer device = store->ownerPeer(*channel);
        if (device.isValid()) {
            channel->setCallerIdName(device.callerIdName());
            channel->setCallerIdNumber(device.callerIdNumber());
        }
    }
    if (callee.isInternal()) {
        if (!caller.isInternal()) {
            const QString number = externalNumber(m_tracker.m_tools.getCallerId(event));
            if (!UnknownNumber::isUnknownNumber(number))
                caller.setCallerId(number);
        }
        if (caller.context().isEmpty() && !callee.context().isEmpty())
            caller.setContext(callee.context());
    }
    if (caller.isInternal()) {
        if (!callee.isInternal()) {
            // An outside callee shows the number the phone dialled.
            const QString number = externalNumber(m_tracker.m_dialledNumbers.value(caller.uniqueId()));
            if (!UnknownNumber::isUnknownNumber(number))
                callee.setCallerId(number);
        }
        if (callee.context().isEmpty() && !caller.context().isEmpty())
            callee.setContext(caller.context());
    }
    caller.setCallerId(UnknownNumber::cleanUnknownNumber(caller.callerId()));
    callee.setCallerId(UnknownNumber::cleanUnknownNumber(callee.callerId()));

    m_tracker.m_tools.updateChannelRelation(caller, callee, ChannelRelation::Ringing);

    if (callee.isInternal())
        m_tracker.emitIncomingCallSignal(caller, callee, ChannelRelation::Ringing);
    if (caller.isInternal())
        m_tracker.emitOutgoingCallSignal(caller, callee, ChannelRelation::Ringing);
    if (!caller.isInternal() && !callee.isInternal() && recordExternalChannels())
        m_tracker.emitIncomingCallSignal(caller, callee, ChannelRelation::Ringing);
}

void CallSetupHandlers::agentCalled(const AmiEvent& event)
{
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const int serverId = m_tracker.serverId();
    ChannelInstance calling = store->channelInstance(event.value(QStringLiteral("ChannelCalling")), serverId);

    // The member's channel is announced before the queue rings it: it is the
    // live, still idle instance of the member's device.
    const QString memberText = event.value(QStringLiteral("AgentCalled"));
    ChannelInstance member;
    const QList<ChannelInstance> idle = store->downChannelInstances(memberText);
    for (const ChannelInstance& instance : idle) {
        if (!instance.receivedHangUpEvent()) {
            member = instance;
            break;
        }
        Log::append(CallStatusExtension::tr(
                        "Ignoring channel %1 at AgentCalled event because the channel has retrieved a hangup.")
                        .arg(instance.id()),
                    Log::MainLog);
    }
    if (!member.isValid())
        member = store->channelInstance(memberText, serverId);

    calling.setCallerId(m_tracker.m_tools.findCallerId(calling, event));
    calling.setContext(event.value(QStringLiteral("Context")));

    m_tracker.fireUnlinks(calling, member);
    m_tracker.m_tools.updateChannelRelation(calling, member, ChannelRelation::Ringing);
    if (member.isInternal())
        m_tracker.emitIncomingCallSignal(calling, member, ChannelRelation::Ringing);
}

void CallSetupHandlers::link(const AmiEvent& event)
{
    const QString bridgeState = QStringLiteral("Bridgestate");
    if (event.contains(bridgeState) && event.value(bridgeState) != QLatin1String("Link"))
        return;
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const int serverId = m_tracker.serverId();
    const QString firstText = event.value(QStringLiteral("Channel1"));
    const QString secondText = event.value(QStringLiteral("Channel2"));
    ChannelInstance first = store->channelInstance(firstText, serverId);
    ChannelInstance second = store->channelInstance(secondText, serverId);

    // Bridged again within the delay of their unlink: the call never ended.
    if (m_tracker.m_unlinkManager.disableUnlinkCommand(first, second))
        return;
    m_tracker.fireUnlinks(first, second);

    completeBridgeCallerId(first, event.value(QStringLiteral("CallerID1")));
    completeBridgeCallerId(second, event.value(QStringLiteral("CallerID2")));
    if (second.isInternal() && second.callerIdNumber() == first.callerIdNumber()) {
        // Asterisk reports the caller's id on both sides of some bridges.
        const Peer device = store->peerFromId(second.peerId());
        if (device.isValid()) {
            second.setCallerIdName(device.callerIdName());
            second.setCallerIdNumber(device.callerIdNumber());
        }
    }
    const QString firstUniqueId = event.value(QStringLiteral("Uniqueid1"));
    const QString secondUniqueId = event.value(QStringLiteral("Uniqueid2"));
    first.setUniqueId(firstUniqueId);
    second.setUniqueId(secondUniqueId);
    updateQueueRingingTime(firstUniqueId, firstText);
    updateQueueRingingTime(secondUniqueId, secondText);

    if (isLocalDeviceLeg(first, second, nullptr))
        return;

    showAgentExtension(second);
    showAgentExtension(first);
    second.setState(ChannelInstance::StateUp);
    first.setState(ChannelInstance::StateUp);
    first.setWasLinked();
    second.setWasLinked();
    store->trackChannel(second);
    store->trackChannel(first);

    if (second.context().isEmpty() && !first.context().isEmpty())
        second.setContext(first.context());
    else if (first.context().isEmpty() && !second.context().isEmpty())
        first.setContext(second.context());

    m_tracker.m_tools.updateChannelRelation(first, second, ChannelRelation::Linked);

    if (second.isInternal())
        m_tracker.emitIncomingCallSignal(first, second, ChannelRelation::Linked);
    if (first.isInternal())
        m_tracker.emitOutgoingCallSignal(first, second, ChannelRelation::Linked);
    if (!first.isInternal() && !second.isInternal() && recordExternalChannels())
        m_tracker.emitIncomingCallSignal(first, second, ChannelRelation::Linked);
    emit m_tracker.linkedCall(first, second);
}

void CallSetupHandlers::completeBridgeCallerId(ChannelInstance& channel, const QString& eventCallerId) const
{
    if (!UnknownNumber::isUnknownNumber(eventCallerId))
        channel.setCallerId(eventCallerId);
    if (UnknownNumber::isUnknownNumber(channel.callerIdNumber())) {
        const std::optional<ChannelInstance> stored = m_tracker.asteriskStatus()->storedChannelInstance(channel.id());
        channel.setCallerId(stored ? stored->callerId() : QString());
    }
    QString number = PhoneTools::decodeMerovantisCallerId(channel.callerIdNumber());
    if (!channel.isInternal())
        number = UnknownNumber::cleanUnknownNumber(
            PhoneTools::removePrefix(number, m_tracker.managerData().externalPrefix()));
    channel.setCallerIdNumber(number);
}

void CallSetupHandlers::updateQueueRingingTime(const QString& uniqueId, const QString& channelText) const
{
    if (uniqueId.isEmpty())
        return;
    const std::optional<ChannelInstance> queued =
        m_tracker.asteriskStatus()->setQueueCallSecondsRinging(uniqueId, Clock::currentDateTime());
    if (!queued)
        return;
    Log::append(CallStatusExtension::tr("Update secondsRinging channel '%1'. Uniqueid '%2'. Seconds '%3'")
                    .arg(channelText, uniqueId, QString::number(queued->secondsRinging())),
                Log::MainLog);
}

void CallSetupHandlers::showAgentExtension(ChannelInstance& channel) const
{
    if (channel.channelType() != Channel::TypeAgent)
        return;
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const Agent agent = store->agentByNumber(m_tracker.serverId(), channel.channelName());
    if (!agent.isValid())
        return;
    const QString extension = store->extensionWhereAgentLogged(agent);
    if (!extension.isEmpty())
        channel.setCallerIdNumber(extension);
}
