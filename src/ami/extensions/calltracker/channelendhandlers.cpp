#include "channelendhandlers.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

namespace {

const QString masqueradeSuffix = QStringLiteral("<MASQ>");
const QString zombieMarker = QStringLiteral("<ZOMBIE>");

// Masquerade intermediates ("...<MASQ>", "...<ZOMBIE>") end with ">".
bool isIntermediate(const QString& name)
{
    return name.endsWith(QLatin1Char('>'));
}

// The group of a WOOMERA channel name: its text before the first "/".
QString woomeraGroup(const ChannelInstance& channel)
{
    return channel.channelName().section(QLatin1Char('/'), 0, 0);
}

} // namespace

ChannelEndHandlers::ChannelEndHandlers(CallStatusExtension& tracker)
    : m_tracker(tracker)
{
}

void ChannelEndHandlers::rename(const AmiEvent& event)
{
    QString oldName = event.value(QStringLiteral("Oldname"));
    if (oldName.isEmpty())
        oldName = event.value(QStringLiteral("Channel"));
    const QString newName = event.value(QStringLiteral("Newname"));
    if (newName.isEmpty())
        return;
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const int serverId = m_tracker.serverId();

    ChannelInstance oldInstance = store->channelInstance(oldName, serverId);
    if (oldInstance.hasRelation()) {
        // A pending unlink of the relation is final now. It runs before the
        // instance moves, so that the relation hang-up still finds it under
        // its old name; the instance is then read again as it left it.
        m_tracker.m_unlinkManager.fireUnlinkCommand(oldInstance);
        oldInstance = store->channelInstance(oldName, serverId);
    }
    ChannelInstance newInstance = oldInstance;
    newInstance.setChannel(newName);
    // A masquerade hands a device's name to a channel that had none (the
    // parked side of a pick-up was "Parked/SIP/100-..."): it is that
    // device's channel from now on, and its calls are announced as such.
    m_tracker.m_tools.takeDeviceData(newInstance);

    if (newName.contains(zombieMarker))
        newInstance.setJoinQueue(QString());
    const AsteriskStatus::ChannelRename moved = store->renameChannel(
        oldInstance.id(), newInstance, Channel::idFromChannel(serverId, newName + masqueradeSuffix));
    if (moved.original) {
        // This channel took over a masqueraded call: it inherited what the
        // call's original channel knew.
        const ChannelInstance& original = *moved.original;
        Log::append(CallStatusExtension::tr(
                        "We recover the original information about channel '%1'. Context: '%2' - Original "
                        "Context '%3'. CallerId: '%4' - Original CallerId: '%5'. DialedNumber: '%6' - Original "
                        "DialedNumber: '%7'. Original channel: '%8'.")
                        .arg(newInstance.channelWithInstanceId(), newInstance.context(), original.context(),
                             newInstance.callerId(), original.callerId(), newInstance.initialExtension(),
                             original.initialExtension(), original.channelWithInstanceId()),
                    Log::MainLog);
        if (moved.transferIdRecovered) {
            // Recovered only where the renamed channel had none.
            Log::append(CallStatusExtension::tr(
                            "We recover the original xepId in rename Event. XepId: '%1' - Original XepId: '%2'.")
                            .arg(QString(), original.xepIdForTransferred()),
                        Log::MainLog);
        }
    }
    newInstance = moved.renamed;

    if (oldInstance.hasRelation())
        store->renameRelationMember(oldInstance.relationId(), oldInstance.id(), newInstance.id());

    const bool intermediate = isIntermediate(oldName) || isIntermediate(newName);
    if (!intermediate && oldInstance.channelType() == Channel::TypeWoomera
        && newInstance.channelType() == Channel::TypeWoomera && woomeraGroup(oldInstance) == woomeraGroup(newInstance)) {
        emit m_tracker.channelRenamed(oldInstance, newInstance);
        return;
    }

    const Channel::HangupCause cause =
        oldInstance.isInternal() ? Channel::HangupNormalClearing : Channel::HangupChannelRenamed;
    // The old name is gone for good. The entry the cause goes into waits
    // for the channel's Cdr; with a hang-up time the store's clean-up takes
    // it afterwards instead of keeping it for ever.
    // The Cdr of the old name came first: its mark moved with the entry to
    // the new name, or it came meanwhile and is on the entry left here.
    const bool cdrReceived = store->channelRenamedAway(oldInstance, cause, Clock::currentDateTime())
        || newInstance.receivedCdrEvent();
    if (cdrReceived && !oldInstance.uniqueId().isEmpty())
        emit m_tracker.updateCdrHangUpCause(oldInstance.uniqueId(), cause);
    oldInstance.setHangUpCause(cause);
    emit m_tracker.hungUp(oldInstance, cause);

    if (oldInstance.hasRelation() && !intermediate) {
        const ChannelRelation relation = store->channelRelation(oldInstance.relationId());
        const ChannelInstance source = relation.source();
        const ChannelInstance destination = relation.destination();
        if (destination.isInternal())
            m_tracker.emitIncomingCallSignal(source, destination, relation.status());
        if (source.isInternal())
            m_tracker.emitOutgoingCallSignal(source, destination, relation.status());
    }
}

void ChannelEndHandlers::hangup(const AmiEvent& event)
{
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const QString uniqueId = event.value(QStringLiteral("Uniqueid"));
    ChannelInstance instance = store->channelInstance(event.value(QStringLiteral("Channel")), m_tracker.serverId());
    instance.setUniqueId(uniqueId);

    if (instance.isRecording()) {
        m_tracker.notifyRecordStop(instance);
        instance.setRecording(false);
    }

    const QString q850 = event.value(QStringLiteral("Cause"));
    const Channel::HangupCause cause = hangupCause(q850);
    Log::append(CallStatusExtension::tr("'%1' hung up (cause: %2).").arg(instance.id(), q850), Log::MainLog);

    if (instance.hasRelation()) {
        m_tracker.m_unlinkManager.fireUnlinkCommand(instance);
        store->leaveRelation(instance);
    }

    // Marked in the store before anyone hears of it: a receiver, or the
    // call-record side in its own thread, finds the hang-up complete.
    const bool cdrReceived = store->channelHungUp(instance, cause, Clock::currentDateTime());
    if (cdrReceived && !instance.uniqueId().isEmpty())
        emit m_tracker.updateCdrHangUpCause(instance.uniqueId(), cause);
    instance.setHangUpCause(cause);
    emit m_tracker.hungUp(instance, cause);

    m_tracker.forgetChannel(instance);
    store->countQueueCall(instance);
}

Channel::HangupCause ChannelEndHandlers::hangupCause(const QString& q850Cause)
{
    bool ok = false;
    const int number = q850Cause.toInt(&ok, 10);
    if (!ok)
        return Channel::HangupUnknown;
    switch (number) {
    case 1:
    case 3:
    case 6:
        return Channel::HangupUnallocatedNumber;
    case 22:
    case 28:
        return Channel::HangupWrongNumber;
    case 16:
        return Channel::HangupNormalClearing;
    case 17:
        return Channel::HangupUserBusy;
    case 19:
        return Channel::HangupNoAnswer;
    case 18:
        return Channel::HangupNoUserResponse;
    case 21:
        return Channel::HangupCallRejected;
    case 34:
    case 42:
        return Channel::HangupCongestion;
    case 38:
        return Channel::HangupNetworkOutOfOrder;
    case 41:
        return Channel::HangupTemporaryFailure;
    case 27:
        return Channel::HangupDestinationOutOfOrder;
    default:
        return Channel::HangupUnknown;
    }
}
