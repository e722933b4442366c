#ifndef ASTERISKSTATUS_H
#define ASTERISKSTATUS_H

#include "model/agent.h"
#include "model/agentlist.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/channelrelation.h"
#include "model/peer.h"
#include "model/peerlist.h"
#include "model/queue.h"
#include "model/uniqueidinstances.h"
#include "base/readwritelock.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <optional>

// The live picture of the one Asterisk server: agents, peers, queues, live
// channel instances, channel relations, and two side lists of instances keyed
// by Asterisk UniqueID (calls that joined a queue, kept after hang-up until
// the call-detail recorder has used them; calls originated for the web
// services). One instance per process, owned by the manager thread object
// and living in the main thread.
//
// Lock contract
//
// Each container has its own read/write lock (ReadWriteLock: not recursive,
// writers first; use ReadLocker/WriteLocker for scoped holds):
//   agentLock         agents (AgentList, by agent id 0~Agent/1001)
//   channelLock       live channel instances (by ChannelInstance::id, 0~SIP/100-0a1b2c3d)
//   peerLock          peers (PeerList, by peer id 0~SIP/100)
//   queueLock         queues (by queue id 0~sales)
//   relationLock      relations (by relation id) and the relation counter
//   channelQueueLock  queue-call instances (by UniqueID)
//   webServiceLock    web-service instances (by UniqueID); reached only through
//                     the operations below
//
// Writers:
//   - manager thread (the AMI extensions): every container but the
//     web-service one, from which the call tracker only removes at hang-up;
//   - manager thread, call-detail recorder: the received-Cdr flag
//     (cdrArrived()), tryRemoveChannel(), removeQueueChannel();
//   - main thread: web-service instances (relay of originated calls), the
//     transfer call identifier and recording flags (calls monitor), and the
//     clean-up of hung-up channels every cleanupInterval() ms;
//   - web-service request threads: the recording flags (recording start).
// Readers: any thread. Every operation takes the lock of its container for
// the whole of its work and releases it before it returns (an operation on
// two containers that has no fixed order for them changes one after the
// other, each under its lock); every result is an independent copy (a
// reference-count increment under the lock), which the
// caller may keep and use after the lock is released.
//
// Rules for the store and for every caller:
//   - No signal is emitted, and no database or AMI call is made, while any of
//     these locks is held. Every signal of the store is emitted after the
//     write lock is released, in the writing thread; receivers in other
//     threads get them queued.
//   - At most one lock is held at a time, except in two fixed orders:
//     agentLock before peerLock (ownerPeer(), both read) and relationLock
//     before channelLock (the relation operations, both write).
//   - The locks are not recursive and never leave the store: callers reach
//     the containers only through the operations below, each of which does
//     its whole change under the locks it needs. ChannelRelation's resolving
//     operations take the channel read lock.
//   - A live instance has one follower, the call tracker, which stores what
//     it learns of the channel whole (trackChannel(), the relation
//     operations, renameChannel()); the other writers set single marks on
//     the stored entry (the keyed updates, setRecording(), setRecordName(),
//     setParked()). The tracker's whole writes keep those marks as stored,
//     so that no writer undoes another's change.
class AsteriskStatus : public QObject
{
    Q_OBJECT

public:
    // Empty containers, relation counter 0, clean-up every 60000 ms.
    explicit AsteriskStatus(QObject* parent = nullptr);
    ~AsteriskStatus() override;

    // Empties every container, one after the other, each under its own write
    // lock. The peers' server count and the relation counter are kept, so
    // relation ids are never reused while the store lives.
    void clear();
    void clearAgents();

    // Agents (agent lock, read)
    AgentList agents() const;
    Agent agentById(const QString& id) const;
    Agent agentByName(const QString& name) const;
    Agent agentByNumber(int serverId, const QString& number) const;

    // Peers (peer lock, read)
    PeerList peers() const;
    Peer peer(const QString& name) const;
    Peer peerFromId(const QString& id) const;
    Peer peerFromChannel(int serverId, const QString& channel) const;
    Peer registeredPeer(const QString& name) const;
    // Peers whose caller id number equals `extension` exactly, in any context.
    PeerList peersAtExtension(const QString& extension) const;
    bool containsExtension(const QString& extension) const;
    // The peers under the agent's logged-in peer ids (an unknown id gives an
    // empty peer under a null key); empty when the agent is logged out.
    PeerList peersWhereAgentLogged(const Agent& agent) const;
    // Caller id number of the peer under the agent's first logged-in peer id;
    // null when the agent is logged out.
    QString extensionWhereAgentLogged(const Agent& agent) const;
    // The device that owns an instance: for an Agent channel the first peer
    // the agent is logged in on (agent lock, then peer lock); otherwise the
    // peer under the instance's peer id. An empty peer when none.
    Peer ownerPeer(const ChannelInstance& instance) const;

    // Stores the agent's name on each valid peer given (a null name clears
    // it): on the stored peer when there is one, otherwise on the copy,
    // which is then stored. Emits nothing.
    void setLoggedAgentName(const QList<Peer>& peers, const QString& agentName);

    // Queues (queue lock, read)
    QHash<QString, Queue> queues() const;
    Queue queueFromId(const QString& id) const;
    int queueCount() const;
    // The member of the queue that owns the instance, as its Channel part:
    // the agent or peer listed as member under the instance's peer id; for
    // an Agent channel otherwise its owner peer; otherwise the agent logged
    // in on the instance's peer. An invalid Channel when the instance belongs
    // to no member (a caller waiting in the queue).
    Channel ownerQueueMember(const QString& queueId, const ChannelInstance& instance) const;

    // Queue changes (queue lock, write). Those that name a queue the store
    // does not hold change nothing and give null.
    // Stores the queue under its id, replacing the entry, its members and
    // waiting calls included.
    void addQueue(const Queue& queue);
    // Adds the member to the queue, then the queue id to the member's queue
    // ids: the agent's for an Agent member, otherwise the peer's (none when
    // the store does not hold the member). The queue as it is then.
    std::optional<Queue> addQueueMember(const QString& queueId, const QueueMember& member);
    std::optional<Queue> removeQueueMember(const QString& queueId, const QString& memberId);
    // The channel joins the queue's waiting calls. The queue as it is then.
    std::optional<Queue> joinQueue(const QString& queueId, const QString& channelId);
    // The stored live instance waits in the queue: its queue ids gain the
    // queue and its join queue is the queue's name. Nothing when not stored.
    void setChannelJoinedQueue(const QString& channelId, const QString& queueId, const QString& queueName);
    struct QueueLeave {
        Queue queue;
        // The stored instance after the change; invalid when none is stored.
        ChannelInstance channel;
    };
    // The channel leaves the queue's waiting calls; the stored live instance
    // takes the queue as its last queue and drops it from its queue ids.
    std::optional<QueueLeave> leaveQueue(const QString& queueId, const QString& channelId);
    // A hung-up channel whose last queue is stored and that belongs to no
    // member of it (ownerQueueMember()) was a caller of the queue: the queue
    // counts it as completed when it was ever linked, otherwise as abandoned,
    // and queueUpdated() is emitted with the queue.
    void countQueueCall(const ChannelInstance& channel);

    // Live channel instances (channel lock, read)
    QHash<QString, ChannelInstance> channelInstances() const;
    // The stored instance with id serverId~channel; when none is stored (or
    // only an entry carrying single fields, see the keyed updates), that
    // entry's fields completed from the text and from the owning peer
    // (caller id, context, internal flag, status) or agent (internal flag,
    // status). Never stores anything.
    ChannelInstance channelInstance(const QString& channel, int serverId) const;
    // As channelInstance(), from an id: the server id before the first "~"
    // (-1 when missing or not decimal), the channel text after it.
    ChannelInstance channelInstanceFromId(const QString& id) const;
    bool containsChannelInstanceFromId(const QString& id) const;
    QHash<QString, ChannelInstance> parkedChannelInstances() const;
    // The entry stored under the id as it is (nothing completed); null when none.
    std::optional<ChannelInstance> storedChannelInstance(const QString& id) const;
    // The first stored instance with that unique id: the one under
    // `likelyId` when it has it, otherwise the first found by a scan. Null
    // for an empty unique id or when none has it.
    std::optional<ChannelInstance> channelInstanceByUniqueId(const QString& uniqueId, const QString& likelyId) const;
    // The stored instances in state Down whose channel (type/name, no
    // instance part) is `channel`, in the store's order.
    QList<ChannelInstance> downChannelInstances(const QString& channel) const;

    // Live channel changes (channel lock, write). An instance without id
    // changes nothing.
    // The call tracker's view of the channel replaces the stored entry; the
    // marks the other writers keep on it stay as stored
    // (ChannelInstance::takeSideMarks()). Stored whole when nothing is.
    void trackChannel(const ChannelInstance& instance);
    struct ChannelRename {
        // As stored under its new id.
        ChannelInstance renamed;
        // The entry under the masquerade id, when one is stored.
        std::optional<ChannelInstance> original;
        // The renamed channel had no transfer call identifier and took the
        // original's.
        bool transferIdRecovered = false;
    };
    // Moves the channel stored under `oldId` to `renamed`'s id, with the
    // marks the old entry kept (`renamed` as given when none is stored), and
    // replaces whatever the new id held. When an entry is stored under
    // `masqueradeId` (the masqueraded call the channel takes over), the
    // renamed channel inherits its context, caller id and initial extension,
    // is marked transferred, and takes its transfer call identifier when it
    // has none of its own.
    ChannelRename renameChannel(const QString& oldId, const ChannelInstance& renamed,
                                const QString& masqueradeId = QString());
    // The Hangup of the channel, in one step: the keyed updates of the cause
    // (HangupChannelRenamed also marks it transferred), of the hang-up time
    // and of the received-Hangup mark, and the removal of the entry when its
    // Cdr event is in as well (tryRemoveChannel()); then the hang-up time of
    // the queue call under the instance's unique id and the removal of its
    // web-service entry. True when the entry had received its Cdr event
    // before: the call-detail row already exists and takes the cause.
    bool channelHungUp(const ChannelInstance& instance, Channel::HangupCause cause, const QDateTime& when);
    // The channel's old name is gone: the keyed updates of the cause and of
    // the hang-up time, in one step. True when the entry had received its
    // Cdr event before.
    bool channelRenamedAway(const ChannelInstance& instance, Channel::HangupCause cause, const QDateTime& when);
    // The Cdr side of the same rendezvous, in one step: the keyed update of
    // the received-Cdr mark, the reading of the hang-up cause, and the
    // removal of the entry when its Hangup event is in as well. A Hangup
    // handled before gives its cause here; one handled after finds the mark
    // (channelHungUp() answers true) and sends its cause to the record. The
    // cause is HangupNone when no Hangup came yet.
    Channel::HangupCause cdrArrived(const ChannelInstance& instance);
    // While held, the clean-up keeps the hung-up channels: Cdr events wait
    // to be completed from them (the call-detail recorder waiting for the
    // users after a connection). Any thread.
    void setHungUpHold(bool hold);
    // Single marks of a stored live instance; nothing when none is stored.
    // Those that give a copy give it as changed, or null.
    void setRecordName(const QString& id, const QString& fileName);
    // A stop also advances the recording sequence, which numbers the files.
    std::optional<ChannelInstance> setRecording(const QString& id, bool recording);
    // An empty extension unparks.
    void setParked(const QString& id, const QString& extension, const QDateTime& when);

    // Queue-call instances (channel-queue lock, read)
    QHash<QString, ChannelInstance> channelInstancesQueue() const;
    ChannelInstance channelInstanceQueue(const QString& uniqueId) const;
    // The seconds the queue call has waited since it joined (never negative)
    // as its seconds in the queue, respectively its seconds ringing (channel-
    // queue lock, write). The changed copy; null when none is stored.
    std::optional<ChannelInstance> setQueueCallSecondsInQueue(const QString& uniqueId, const QDateTime& now);
    std::optional<ChannelInstance> setQueueCallSecondsRinging(const QString& uniqueId, const QDateTime& now);

    // Web-service instances (web-service lock, read)
    QHash<QString, ChannelInstance> channelInstancesWebService() const;
    ChannelInstance channelInstanceWebService(const QString& uniqueId) const;

    // Relations (relation lock)
    // The next relation id: 1, 2, 3 ..., continuing across clear().
    int generateRelationId();
    QHash<int, ChannelRelation> channelRelations() const;
    // A copy, or ChannelRelation() (invalid) for an unknown id.
    ChannelRelation channelRelation(int id) const;

    // Relation life, for the call tracker in the manager thread. Exactly one
    // case applies, tested in this order:
    //  - same relation (the destination carries the source's relation id):
    //    for a status other than Ringing, the destinations other than this
    //    one leave the relation and lose their relation id; then the status
    //    is set. The two arguments are neither changed nor stored;
    //  - join (the source has a relation and the status is Ringing): the
    //    destination takes the source's relation id, is stored and added to
    //    the relation's destinations;
    //  - new: the relations of both are destroyed, a relation with a fresh id
    //    is stored, both arguments take its id and are stored.
    // Instances are stored as trackChannel() stores them.
    // Takes the relation lock, then the channel lock.
    void updateChannelRelation(ChannelInstance& source, ChannelInstance& destination,
                               ChannelRelation::Status status);
    // Removes the relation and clears the relation id of its stored members
    // that still carry it. Unknown ids change nothing.
    void destroyChannelRelation(int relationId);
    // The channel leaves the relation its id names: one of several
    // destinations leaves it and loses its relation id; otherwise the
    // relation ends, and its members that still carry its id lose it. A
    // relation no longer stored only takes the id from the stored channel.
    void leaveRelation(const ChannelInstance& channel);
    struct RelationHangUp {
        // As stored after the hang-up, or the given copy so changed when not stored.
        ChannelInstance channels[2];
        bool wasRecording[2] = {false, false};
    };
    // The Unlink of two channels ends their relations: both relations go,
    // every member that still carries one of their ids loses it, and each
    // of the two channels is put down (state Down, no relation, not
    // recording, cause HangupNormalClearing) in the store.
    RelationHangUp hangUpRelations(const ChannelInstance& first, const ChannelInstance& second);
    // The renamed channel keeps its place in the relation: as its source, or
    // as one of its destinations.
    void renameRelationMember(int relationId, const QString& oldId, const QString& newId);
    void setRelationStartTime(int relationId, const QDateTime& start);

    // The store's locks, for checks of the rule that nothing is emitted
    // while one is held.
    enum class Lock { Agents, Channels, Peers, Queues, Relations, QueueCalls, WebServiceCalls };
    // True when no thread holds the lock at this moment.
    bool isFree(Lock lock) const;

    // Interval of the clean-up of hung-up channels; settable for tests.
    int cleanupInterval() const;
    void setCleanupInterval(int msecs);

signals:
    void agentUpdated(const Agent& agent);
    void peerUpdated(const Peer& peer);
    // Every updatePeer(), changed or not (a device registering again).
    void peerReported(const Peer& peer);
    // Emitted by countQueueCall(), and by others through the store (the
    // queue extension's relay).
    void queueUpdated(const Queue& queue);

public slots:
    void addAgent(const Agent& agent);
    void addPeer(const Peer& peer);
    void addRelation(const ChannelRelation& relation);
    // Removes the live instances, then the queue-call instances, that hung
    // up more than 1000 ms ago. Runs on the clean-up timer.
    void removeInvalidChannels();
    void removeChannel(const QString& id);
    void removeQueueChannel(const QString& uniqueId);
    void removeWebServiceChannel(const QString& uniqueId);
    // Removes the entry stored under the instance's id once both its Hangup
    // and its Cdr event marks are set: whichever side comes second removes it.
    void tryRemoveChannel(const ChannelInstance& instance);
    // Stores the agent; emits agentUpdated() when it differs from the stored one.
    void updateAgent(const Agent& agent);
    void updateChannelInstance(const ChannelInstance& instance);
    void updateChannelInstanceQueue(const ChannelInstance& instance, const QString& uniqueId);
    void updateChannelInstanceWebService(const ChannelInstance& instance, const QString& uniqueId);

    // Keyed updates: under the channel write lock, set one field of the entry
    // stored under the instance's id; the rest of the argument is ignored.
    // When no entry is stored, an entry carrying only that field is entered
    // (not valid: lookups rebuild its channel part from the text). This is
    // where the Hangup and the Cdr event of one channel meet, in either order.
    // An instance without id changes nothing.
    // HangupChannelRenamed also marks the entry as transferred.
    void updateChannelInstanceHangupCause(const ChannelInstance& instance, Channel::HangupCause cause);
    void updateChannelInstanceHangupDateTime(const ChannelInstance& instance, const QDateTime& dateTime);
    void updateChannelInstanceReceivedCdrEvent(const ChannelInstance& instance, bool received);
    void updateChannelInstanceReceivedHangUpEvent(const ChannelInstance& instance, bool received);
    void updateChannelInstanceRecordingServer(const ChannelInstance& instance, bool recordingServer);
    void updateChannelInstanceRecordingTransferred(const ChannelInstance& instance, bool transferred);
    void updateChannelInstanceRingingDateTime(const ChannelInstance& instance, const QDateTime& dateTime);
    void updateChannelInstanceSecondsRinging(const ChannelInstance& instance, int seconds);
    // Sets the hang-up time of the queue-call instance, if one is stored.
    void updateChannelInstanceQueueHangupDateTime(const QString& uniqueId, const QDateTime& dateTime);
    void updateXepIdForTransferred(const ChannelInstance& instance, const QString& callId);
    // Stores the peer; emits peerUpdated() when its channel part differs from
    // the stored one (voicemail box and logged agent name alone do not count).
    void updatePeer(const Peer& peer);

private:
    template <typename Change>
    void updateStoredInstance(const ChannelInstance& instance, Change change);
    std::optional<ChannelInstance> storedInstance(const QString& id) const;
    ChannelInstance completedInstance(ChannelInstance instance, int serverId, const QString& channel) const;
    void clearRelationMembers(const ChannelRelation& relation);
    void storeTracked(const ChannelInstance& instance);
    template <typename Change>
    std::optional<ChannelInstance> changeStored(const QString& id, Change change);
    template <typename Change>
    void changeQueueMemberIds(const QString& memberId, Change change);

    mutable ReadWriteLock m_agentLock;
    mutable ReadWriteLock m_channelLock;
    mutable ReadWriteLock m_peerLock;
    mutable ReadWriteLock m_queueLock;
    mutable ReadWriteLock m_relationLock;

    AgentList m_agents;                         // m_agentLock
    QHash<QString, ChannelInstance> m_channels; // m_channelLock
    PeerList m_peers;                           // m_peerLock
    QHash<QString, Queue> m_queues;             // m_queueLock
    QHash<int, ChannelRelation> m_relations;    // m_relationLock
    int m_lastRelationId = 0;                   // m_relationLock
    UniqueIdInstances m_queueChannels;          // its own lock: channelQueueLock
    UniqueIdInstances m_webChannels;            // its own lock: webServiceLock

    QTimer m_cleanupTimer;
    std::atomic<bool> m_hungUpHold{false};
};

#endif // ASTERISKSTATUS_H
