#include "queueextension.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/cdrrecorderextension.h"
#include "ami/protocol/amiaction.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/channel.h"
#include "base/clock.h"

namespace {

const QString queueStatusAction = QStringLiteral("QueueStatus");
const QString queueAddAction = QStringLiteral("QueueAdd");
const QString queueRemoveAction = QStringLiteral("QueueRemove");
const QString queuePauseAction = QStringLiteral("QueuePause");

// Asterisk's device state number narrowed to the three states kept.
QueueMember::Status memberStatus(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok && number == QueueMember::MemberNotInUse)
        return QueueMember::MemberNotInUse;
    if (ok && number == QueueMember::MemberInUse)
        return QueueMember::MemberInUse;
    return QueueMember::MemberUnknown;
}

int counter(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok ? number : 0;
}

} // namespace

QueueExtension::QueueExtension(AmiExtensionManager* manager)
    : QueueAbstractExtension(manager)
{
}

QString QueueExtension::name() const
{
    return QStringLiteral("QueueExtension");
}

QStringList QueueExtension::eventsAttended() const
{
    return {QStringLiteral("Join"),
            QStringLiteral("Leave"),
            QStringLiteral("QueueMember"),
            QStringLiteral("QueueMemberAdded"),
            QStringLiteral("QueueMemberRemoved"),
            QStringLiteral("QueueParams"),
            QStringLiteral("QueueStatusComplete"),
            QStringLiteral("QueueCallerAbandon")};
}

void QueueExtension::attendEvent(const AmiEvent& event)
{
    const QString name = event.eventName();
    if (name == QLatin1String("Join"))
        attendJoinEvent(event);
    else if (name == QLatin1String("Leave"))
        attendLeaveEvent(event);
    else if (name == QLatin1String("QueueMember"))
        attendQueueMemberEvent(event);
    else if (name == QLatin1String("QueueMemberAdded"))
        attendQueueMemberAddedEvent(event);
    else if (name == QLatin1String("QueueMemberRemoved"))
        attendQueueMemberRemovedEvent(event);
    else if (name == QLatin1String("QueueParams"))
        attendQueueParamsEvent(event);
    else if (name == QLatin1String("QueueStatusComplete"))
        attendQueueStatusCompleteEvent(event);
    else if (name == QLatin1String("QueueCallerAbandon"))
        attendQueueCallerAbandonEvent(event);
}

// ---- Failures ----

void QueueExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.message();
    const QString type = response.actionType();

    // By the refused action first: the queue list and a pause must not share
    // a text, and the retrieval waits for the end of the queue list.
    if (type == queueStatusAction) {
        Log::append(tr("Couldn't get the list of queues: %1").arg(message), Log::MainLog);
        emit queuesReadFailed(message);
        return;
    }
    if (type == queuePauseAction) {
        const QString interface = response.actionParameter(QStringLiteral("Interface"));
        const bool pausing = response.actionParameter(QStringLiteral("Paused")) == QLatin1String("true");
        Log::append(pausing ? tr("Couldn't pause the member '%1': %2").arg(interface, message)
                            : tr("Couldn't resume the member '%1': %2").arg(interface, message),
                    Log::MainLog);
        return;
    }
    // Asterisk words its refusals of QueueRemove in more than one way ("Unable
    // to remove interface from queue: No such queue", "Unable to remove
    // interface: Not there"): every refused QueueRemove is a failed removal.
    if (type == queueRemoveAction || message.startsWith(QLatin1String("Unable to remove interface from queue"))) {
        Log::append(tr("Queue error: %1").arg(message), Log::MainLog);
        emit queueMemberRemovedFailure();
        return;
    }
    if (type == queueAddAction || message.startsWith(QLatin1String("Unable to add interface"))) {
        Log::append(message, Log::MainLog);
        return;
    }
    Log::append(tr("Couldn't get the list of queues: %1").arg(message), Log::MainLog);
}

// ---- Loading ----

void QueueExtension::queryQueues()
{
    AmiAction action(queueStatusAction);
    action.setAssociatedEvents(true);
    sendAction(action);
    Log::append(tr("Requesting the list of queues, their members and their status."), Log::MainLog);
}

void QueueExtension::attendQueueParamsEvent(const AmiEvent& event)
{
    const QString name = event.value(QStringLiteral("Queue"));
    Queue queue(serverId(), name);
    queue.setAbandoned(counter(event.value(QStringLiteral("Abandoned"))));
    queue.setCompleted(counter(event.value(QStringLiteral("Completed"))));

    // Replaced whole: the members and waiting calls of the earlier entry go.
    asteriskStatus()->addQueue(queue);
}

void QueueExtension::attendQueueMemberEvent(const AmiEvent& event)
{
    if (event.origin() != AmiEvent::PendingAction)
        return;
    attendQueueMemberAddedEvent(event);
}

void QueueExtension::attendQueueStatusCompleteEvent(const AmiEvent& event)
{
    if (event.origin() != AmiEvent::PendingAction)
        return;
    setActionCompleted(event.action());
    emit queuesRead();
}

// ---- Members ----

void QueueExtension::attendQueueMemberAddedEvent(const AmiEvent& event)
{
    const QString queueId = queueIdOf(event);
    const QString location = event.value(QStringLiteral("Location"));
    const QString memberId = Channel::idFromChannel(serverId(), location);
    const QueueMember member(memberId, memberStatus(event.value(QStringLiteral("Status"))),
                             event.value(QStringLiteral("Paused")) == QLatin1String("1"));

    const std::optional<Queue> queue = asteriskStatus()->addQueueMember(queueId, member);
    if (!queue)
        return;
    Log::append(tr("The member '%1' was added to the queue '%2' (%3, status %4)")
                    .arg(memberId, queueId, member.isPaused() ? tr("paused") : tr("not paused"))
                    .arg(int(member.status())),
                Log::MainLog);
    emit queueUpdated(*queue);
}

void QueueExtension::attendQueueMemberRemovedEvent(const AmiEvent& event)
{
    const QString queueId = queueIdOf(event);
    const QString location = event.value(QStringLiteral("Location"));
    const QString memberId = Channel::idFromChannel(serverId(), location);

    const std::optional<Queue> queue = asteriskStatus()->removeQueueMember(queueId, memberId);
    if (!queue)
        return;
    Log::append(tr("The member '%1' was removed from the queue '%2'").arg(memberId, queueId), Log::MainLog);
    emit queueUpdated(*queue);
}

// ---- Waiting calls ----

void QueueExtension::attendJoinEvent(const AmiEvent& event)
{
    const QString queueName = event.value(QStringLiteral("Queue"));
    const QString queueId = queueIdOf(event);
    const QString channelId = Channel::idFromChannel(serverId(), event.value(QStringLiteral("Channel")));
    const QString uniqueId = event.value(QStringLiteral("Uniqueid"));
    AsteriskStatus* status = asteriskStatus();

    const std::optional<Queue> joined = status->joinQueue(queueId, channelId);
    if (!joined)
        return;
    const Queue& queue = *joined;
    ChannelInstance channel = status->storedChannelInstance(channelId).value_or(ChannelInstance());

    // A call handed from one party to the queue leaves its old relation: end
    // it now rather than after the unlink's delay, so the queue call does not
    // look linked to the party that transferred it.
    fireUnlinks(channel);

    status->setChannelJoinedQueue(channelId, queueId, queueName);

    // The copy keeps the join queue it had before this Join.
    channel.addQueueId(queueId);
    if (!uniqueId.isEmpty()) {
        channel.setJoinDateTime(Clock::currentDateTime());
        status->updateChannelInstanceQueue(channel, uniqueId);
    }

    emit queueUpdated(queue);
    if (queue.isValid() && channel.isValid())
        emit queueJoined(queue, channel);
    Log::append(tr("The channel '%1' has joined the queue '%2'. Uniqueid: '%3'").arg(channelId, queueId, uniqueId),
                Log::MainLog);
}

void QueueExtension::attendLeaveEvent(const AmiEvent& event)
{
    const QString queueId = queueIdOf(event);
    const QString channelId = Channel::idFromChannel(serverId(), event.value(QStringLiteral("Channel")));
    const std::optional<AsteriskStatus::QueueLeave> left = asteriskStatus()->leaveQueue(queueId, channelId);
    if (!left)
        return;
    const Queue& queue = left->queue;
    const ChannelInstance& channel = left->channel;

    emit queueUpdated(queue);
    if (queue.isValid() && channel.isValid())
        emit queueLeft(queue, channel);
    Log::append(tr("The channel '%1' has left the queue '%2'. Uniqueid: '%3'")
                    .arg(channelId, queueId, event.value(QStringLiteral("Uniqueid"))),
                Log::MainLog);
}

void QueueExtension::attendQueueCallerAbandonEvent(const AmiEvent& event)
{
    const QString queueId = queueIdOf(event);
    const QString uniqueId = event.value(QStringLiteral("Uniqueid"));
    Log::append(tr("QueueCallerAbandon event received. Queue '%1'. Uniqueid: '%2'.").arg(queueId, uniqueId),
                Log::MainLog);

    if (!isKnownQueue(queueId))
        return;

    // An unknown unique id gives an empty instance, of no type.
    ChannelInstance call = asteriskStatus()->channelInstanceQueue(uniqueId);
    // Only calls that came into the queue through a Local channel are the
    // recorder's abandoned calls; the store's own entry stays as it is.
    if (call.channelType() != Channel::TypeLocal)
        return;
    call.setLastQueueId(queueId);
    call.setSecondsInQueue(0);
    call.setSecondsRinging(0);
    Log::append(tr("Register new CdrRecorder AbandonedCall. Queue '%1'. Uniqueid: '%2'").arg(queueId, uniqueId),
                Log::MainLog);
    registerAbandonedCall(call);
}

// ---- Member actions ----

void QueueExtension::addQueueMember(const QueueMember& member, const Queue& queue)
{
    if (!queue.isValid())
        return;
    const QString interface = Channel::channelFromId(member.channelId());
    AmiAction action(queueAddAction);
    action.setParameter(QStringLiteral("Queue"), queue.name());
    action.setParameter(QStringLiteral("Interface"), interface);
    action.setParameter(QStringLiteral("Penalty"), member.priority());
    sendAction(action);
    Log::append(tr("Request to add '%1' to queue '%2' ").arg(interface, queue.name()), Log::MainLog);
}

void QueueExtension::removeQueueMember(const QueueMember& member, const Queue& queue)
{
    if (!queue.isValid())
        return;
    const QString interface = Channel::channelFromId(member.channelId());
    AmiAction action(queueRemoveAction);
    action.setParameter(QStringLiteral("Queue"), queue.name());
    action.setParameter(QStringLiteral("Interface"), interface);
    sendAction(action);
    Log::append(tr("Request to remove '%1' from queue '%2' ").arg(interface, queue.name()), Log::MainLog);
}

void QueueExtension::setMemberPaused(const QueueMember& member, bool paused)
{
    setMemberPaused(member, paused, Queue());
}

void QueueExtension::setMemberPaused(const QueueMember& member, bool paused, const Queue& queue)
{
    const QString memberId = member.channelId();
    QString line;
    if (queue.isValid())
        line = paused ? tr("Pausing the member '%1' on queue '%2'.").arg(memberId, queue.id())
                      : tr("Resuming the member '%1' on queue '%2'.").arg(memberId, queue.id());
    else
        line = paused ? tr("Pausing the member '%1' on all queues.").arg(memberId)
                      : tr("Resuming the member '%1' on all queues.").arg(memberId);
    Log::append(line, Log::WebServiceLog);

    AmiAction action(queuePauseAction);
    action.setParameter(QStringLiteral("Interface"), Channel::channelFromId(memberId));
    action.setParameter(QStringLiteral("Paused"), paused);
    // Without "Queue" Asterisk changes the interface in all its queues.
    if (queue.isValid())
        action.setParameter(QStringLiteral("Queue"), queue.name());
    sendAction(action);
}

// ---- Helpers ----

QString QueueExtension::queueIdOf(const AmiEvent& event) const
{
    return Channel::idFromChannel(serverId(), event.value(QStringLiteral("Queue")));
}

bool QueueExtension::isKnownQueue(const QString& queueId) const
{
    // An unknown id gives Queue(-1, ...), which is not valid.
    return asteriskStatus()->queueFromId(queueId).isValid();
}

void QueueExtension::fireUnlinks(const ChannelInstance& joining)
{
    if (CallStatusExtension* tracker = m_tracker.get())
        tracker->fireUnlinkCommand(joining, ChannelInstance());
}

void QueueExtension::registerAbandonedCall(const ChannelInstance& call)
{
    if (CdrRecorderExtension* recorder = m_recorder.get())
        recorder->registerAbandonedCall(call);
}
