#include "channelendhandlers.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"
#include "base/readwritelock.h"

#include <optional>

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

    QStringList logLines;
    {
        WriteLocker locker(store->channelLock());
        QHash<QString, ChannelInstance>* channels = store->channelList();
        const auto counterpart = channels->constFind(Channel::idFromChannel(serverId, newName + masqueradeSuffix));
        if (counterpart != channels->cend()) {
            // This channel takes over a masqueraded call: it inherits what
            // the call's original channel knew.
            const ChannelInstance& original = counterpart.value();
            logLines << CallStatusExtension::tr(
                            "We recover the original information about channel '%1'. Context: '%2' - Original "
                            "Context '%3'. CallerId: '%4' - Original CallerId: '%5'. DialedNumber: '%6' - Original "
                            "DialedNumber: '%7'. Original channel: '%8'.")
                            .arg(newInstance.channelWithInstanceId(), newInstance.context(), original.context(),
                                 newInstance.callerId(), original.callerId(), newInstance.initialExtension(),
                                 original.initialExtension(), original.channelWithInstanceId());
            newInstance.setContext(original.context());
            newInstance.setCallerIdName(original.callerIdName());
            newInstance.setCallerIdNumber(original.callerIdNumber());
            newInstance.setInitialExtension(original.initialExtension());
            newInstance.setTransferredChannel(true);
            if (newInstance.xepIdForTransferred().isEmpty() && !original.xepIdForTransferred().isEmpty()) {
                logLines << CallStatusExtension::tr(
                                "We recover the original xepId in rename Event. XepId: '%1' - Original XepId: '%2'.")
                                .arg(newInstance.xepIdForTransferred(), original.xepIdForTransferred());
                newInstance.setXepIdForTransferred(original.xepIdForTransferred());
            }
        }
        if (newName.contains(zombieMarker))
            newInstance.setJoinQueue(QString());
        channels->remove(oldInstance.id());
        channels->insert(newInstance.id(), newInstance);
    }
    for (const QString& line : std::as_const(logLines))
        Log::append(line, Log::MainLog);

    if (oldInstance.hasRelation()) {
        WriteLocker locker(store->relationLock());
        const auto relation = store->relationList()->find(oldInstance.relationId());
        if (relation != store->relationList()->end()) {
            if (relation->sourceId() == oldInstance.id()) {
                relation->setSourceId(newInstance.id());
            } else if (relation->containsDestinationId(oldInstance.id())) {
                relation->removeDestinationId(oldInstance.id());
                relation->addDestinationId(newInstance.id());
            }
        }
    }

    const bool intermediate = isIntermediate(oldName) || isIntermediate(newName);
    if (!intermediate && oldInstance.channelType() == Channel::TypeWoomera
        && newInstance.channelType() == Channel::TypeWoomera && woomeraGroup(oldInstance) == woomeraGroup(newInstance)) {
        emit m_tracker.channelRenamed(oldInstance, newInstance);
        return;
    }

    const Channel::HangupCause cause =
        oldInstance.isInternal() ? Channel::HangupNormalClearing : Channel::HangupChannelRenamed;
    if (oldInstance.receivedCdrEvent() && !oldInstance.uniqueId().isEmpty())
        emit m_tracker.updateCdrHangUpCause(oldInstance.uniqueId(), cause);
    store->updateChannelInstanceHangupCause(oldInstance, cause);
    // The old name is gone for good. The entry the cause went into waits
    // for the channel's Cdr; with a hang-up time the store's clean-up takes
    // it afterwards instead of keeping it for ever.
    store->updateChannelInstanceHangupDateTime(oldInstance, Clock::currentDateTime());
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
        leaveRelation(instance);
    }

    if (instance.receivedCdrEvent() && !instance.uniqueId().isEmpty())
        emit m_tracker.updateCdrHangUpCause(instance.uniqueId(), cause);
    store->updateChannelInstanceHangupCause(instance, cause);
    instance.setHangUpCause(cause);
    emit m_tracker.hungUp(instance, cause);

    m_tracker.forgetChannel(instance);

    const QDateTime now = Clock::currentDateTime();
    store->updateChannelInstanceHangupDateTime(instance, now);
    store->updateChannelInstanceQueueHangupDateTime(uniqueId, now);
    store->updateChannelInstanceReceivedHangUpEvent(instance, true);
    store->tryRemoveChannel(instance);
    store->removeWebServiceChannel(instance.uniqueId());

    countQueueCall(instance);
}

void ChannelEndHandlers::leaveRelation(const ChannelInstance& channel)
{
    AsteriskStatus* store = m_tracker.asteriskStatus();
    const QString id = channel.id();
    WriteLocker relationLocker(store->relationLock());
    WriteLocker channelLocker(store->channelLock());
    QHash<int, ChannelRelation>* relations = store->relationList();
    QHash<QString, ChannelInstance>* channels = store->channelList();

    // A member that has meanwhile joined another relation keeps that one.
    auto detach = [channels](const QString& memberId, int relationId) {
        const auto stored = channels->find(memberId);
        if (stored != channels->end() && stored->relationId() == relationId)
            stored->clearRelationId();
    };

    const auto relation = relations->find(channel.relationId());
    if (relation == relations->end()) {
        detach(id, channel.relationId());
        return;
    }
    if (relation->containsDestinationId(id) && relation->destinationIdCount() > 1) {
        // One of several rung phones: the call goes on with the others.
        detach(id, relation->id());
        relation->removeDestinationId(id);
        return;
    }
    const ChannelRelation ended = relation.value();
    relations->erase(relation);
    detach(ended.sourceId(), ended.id());
    const QSet<QString> destinations = ended.destinationIds();
    for (const QString& destinationId : destinations)
        detach(destinationId, ended.id());
}

void ChannelEndHandlers::countQueueCall(const ChannelInstance& channel)
{
    const QString queueId = channel.lastQueueId();
    if (queueId.isEmpty())
        return;
    AsteriskStatus* store = m_tracker.asteriskStatus();
    // A member's own channel (an agent's phone) is no queue call.
    if (store->ownerQueueMember(queueId, channel).isValid())
        return;
    std::optional<Queue> changed;
    {
        WriteLocker locker(store->queueLock());
        const auto queue = store->queueList()->find(queueId);
        if (queue == store->queueList()->end())
            return;
        if (channel.wasLinked())
            queue->setCompleted(queue->completed() + 1);
        else
            queue->setAbandoned(queue->abandoned() + 1);
        changed = queue.value();
    }
    emit store->queueUpdated(*changed);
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
