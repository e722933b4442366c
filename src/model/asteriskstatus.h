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
//   - database thread (call-detail recorder): the received-Cdr flag,
//     tryRemoveChannel(), removeQueueChannel();
//   - main thread: web-service instances (relay of originated calls), the
//     transfer call identifier and recording flags (calls monitor), and the
//     clean-up of hung-up channels every cleanupInterval() ms;
//   - web-service request threads: the recording flags (recording start).
// Readers: any thread. Every operation takes the lock of its container for
// the whole of its work and releases it before it returns; every result is an
// independent copy (a reference-count increment under the lock), which the
// caller may keep and use after the lock is released.
//
// Rules for the store and for every caller:
//   - No signal is emitted, and no database or AMI call is made, while any of
//     these locks is held. agentUpdated() and peerUpdated() are emitted after
//     the write lock is released, in the writing thread; receivers in other
//     threads get them queued.
//   - At most one lock is held at a time, except in two fixed orders:
//     agentLock before peerLock (ownerPeer(), both read) and relationLock
//     before channelLock (updateChannelRelation(), destroyChannelRelation(),
//     both write). Code that needs two locks takes them in these orders.
//   - The locks are not recursive: a thread holding a lock (for instance
//     channelLock() taken for direct access) must release it before calling
//     an operation that takes it. ChannelRelation's resolving operations take
//     the channel read lock.
//   - The direct container accessors (agentList() ... relationList()) are for
//     the AMI extensions in the manager thread. Take the matching lock for as
//     long as the container is used, and the write lock to change it.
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

    // Queue-call instances (channel-queue lock, read)
    QHash<QString, ChannelInstance> channelInstancesQueue() const;
    ChannelInstance channelInstanceQueue(const QString& uniqueId) const;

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
    // Takes the relation lock, then the channel lock.
    void updateChannelRelation(ChannelInstance& source, ChannelInstance& destination,
                               ChannelRelation::Status status);
    // Removes the relation and clears the relation id of its stored members
    // that still carry it. Unknown ids change nothing.
    void destroyChannelRelation(int relationId);

    // Direct container access for the AMI extensions (see the rules above).
    ReadWriteLock* agentLock() const { return &m_agentLock; }
    QHash<QString, Agent>* agentList() { return m_agents.agentsByIdForWriting(); }
    ReadWriteLock* peerLock() const { return &m_peerLock; }
    PeerList* peerList() { return &m_peers; }
    ReadWriteLock* queueLock() const { return &m_queueLock; }
    QHash<QString, Queue>* queueList() { return &m_queues; }
    ReadWriteLock* channelLock() const { return &m_channelLock; }
    QHash<QString, ChannelInstance>* channelList() { return &m_channels; }
    ReadWriteLock* channelQueueLock() const { return m_queueChannels.lock(); }
    QHash<QString, ChannelInstance>* channelQueueList() { return m_queueChannels.instances(); }
    ReadWriteLock* relationLock() const { return &m_relationLock; }
    QHash<int, ChannelRelation>* relationList() { return &m_relations; }

    // Interval of the clean-up of hung-up channels; settable for tests.
    int cleanupInterval() const;
    void setCleanupInterval(int msecs);

signals:
    void agentUpdated(const Agent& agent);
    void peerUpdated(const Peer& peer);
    // Emitted by others through the store (the queue extension's relay, the
    // call tracker after it changes a queue's counters); never by the store.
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
};

#endif // ASTERISKSTATUS_H
