#ifndef QUEUEEXTENSION_H
#define QUEUEEXTENSION_H

#include "ami/client/amiextensionfactory.h"
#include "ami/retrieval/queueabstractextension.h"
#include "model/channelinstance.h"
#include "model/queue.h"
#include "model/queuemember.h"

#include <QString>
#include <QStringList>

class CallStatusExtension;
class CdrRecorderExtension;

// Keeps the Asterisk queues of the live status store up to date and carries
// out the queue-membership actions the web services ask for. Registered as
// "QueueExtension"; the status retrieval's queue step, the manager thread and
// the store's queueUpdated() relay find it by that name.
//
// Loading: queryQueues() sends "QueueStatus"; its QueueParams, QueueMember
// and QueueStatusComplete events fill the store's queue list (each queue
// replaced whole, then its members, one queueUpdated() per member), and the
// answer ends with queuesRead(). A refused "QueueStatus" is logged and ends
// with queuesReadFailed(message) instead, so the retrieval goes on without
// the queues. QueueMember and QueueStatusComplete count only while they
// answer the program's own pending "QueueStatus"; QueueParams always counts.
//
// Following: QueueMemberAdded/Removed keep the members and the queue ids of
// the member's agent or peer; Join/Leave keep the waiting calls and the
// channel's queue ids, and Join stores the joining call in the store's
// queue-call list under its Uniqueid. Events naming a queue the store does
// not hold change nothing (queues are known only from a "QueueStatus").
//
// Acting: addQueueMember(), removeQueueMember() and setMemberPaused() send
// QueueAdd, QueueRemove and QueuePause; the store follows only from the
// events Asterisk sends when it carried them out. Pause and resume requests
// are logged to the web-service log; everything else to the main log.
//
// Calls to sibling extensions, found by class once and called directly in
// this thread, before the handler goes on (nothing happens when the sibling
// is not registered):
// - Join: CallStatusExtension::fireUnlinkCommand() with the joining channel
//   as stored before the Join and an empty instance, so that a delayed
//   unlink pending for the channel's relation is carried out at once;
// - QueueCallerAbandon of a caller that came in through a Local channel:
//   CdrRecorderExtension::registerAbandonedCall() with the queue-call
//   instance, its last queue set to the queue and its seconds in queue and
//   ringing set to 0.
// No store lock is held during either call.
//
// Thread: the manager thread only, like every extension. The extension keeps
// no data but the siblings it calls; the store is changed through its own
// operations, each whole under the store's locks, and no signal is emitted
// while one of them runs. Signals carry copies.
class QueueExtension : public QueueAbstractExtension
{
    Q_OBJECT

public:
    explicit QueueExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    QStringList eventsAttended() const override;

public slots:
    void queryQueues() override;
    // Nothing is sent for an invalid queue.
    void addQueueMember(const QueueMember& member, const Queue& queue);
    void removeQueueMember(const QueueMember& member, const Queue& queue);
    // An invalid queue means every queue of the member.
    void setMemberPaused(const QueueMember& member, bool paused, const Queue& queue);
    void setMemberPaused(const QueueMember& member, bool paused);

    void attendJoinEvent(const AmiEvent& event);
    void attendLeaveEvent(const AmiEvent& event);
    void attendQueueMemberEvent(const AmiEvent& event);
    void attendQueueMemberAddedEvent(const AmiEvent& event);
    void attendQueueMemberRemovedEvent(const AmiEvent& event);
    void attendQueueParamsEvent(const AmiEvent& event);
    void attendQueueStatusCompleteEvent(const AmiEvent& event);
    void attendQueueCallerAbandonEvent(const AmiEvent& event);

signals:
    // The queue as stored after a member or a waiting call changed.
    void queueUpdated(const Queue& queue);
    // A valid channel joined or left a known queue.
    void queueJoined(const Queue& queue, const ChannelInstance& channel);
    void queueLeft(const Queue& queue, const ChannelInstance& channel);
    // Asterisk refused a QueueRemove.
    void queueMemberRemovedFailure();

private:
    QString queueIdOf(const AmiEvent& event) const;
    bool isKnownQueue(const QString& queueId) const;
    void fireUnlinks(const ChannelInstance& joining);
    void registerAbandonedCall(const ChannelInstance& call);

    SiblingExtension<CallStatusExtension> m_tracker{this};
    SiblingExtension<CdrRecorderExtension> m_recorder{this};
};

class QueueExtensionFactory : public AmiExtensionFactoryFor<QueueExtension>
{
};

#endif // QUEUEEXTENSION_H
