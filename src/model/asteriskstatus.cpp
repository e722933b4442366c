#include "asteriskstatus.h"

#include "base/clock.h"

#include <charconv>

namespace {

constexpr int defaultCleanupInterval = 60000;
// A hung-up channel stays this long so that its Cdr event, which Asterisk
// sends right after the Hangup event, still finds it.
constexpr qint64 hungUpGraceMsecs = 1000;

bool hungUpLongAgo(const ChannelInstance& instance, const QDateTime& now)
{
    const QDateTime hungUp = instance.hangupDateTime();
    return hungUp.isValid() && hungUp.msecsTo(now) > hungUpGraceMsecs;
}

// A channel renamed away also counts as transferred.
void setHangUpCause(ChannelInstance& stored, Channel::HangupCause cause)
{
    if (cause == Channel::HangupChannelRenamed)
        stored.setTransferredChannel(true);
    stored.setHangUpCause(cause);
}

} // namespace

AsteriskStatus::AsteriskStatus(QObject* parent)
    : QObject(parent)
    , m_cleanupTimer(this)
{
    m_cleanupTimer.setInterval(defaultCleanupInterval);
    connect(&m_cleanupTimer, &QTimer::timeout, this, &AsteriskStatus::removeInvalidChannels);
    m_cleanupTimer.start();
}

AsteriskStatus::~AsteriskStatus() = default;

void AsteriskStatus::clear()
{
    clearAgents();
    {
        WriteLocker locker(&m_relationLock);
        m_relations.clear();
    }
    {
        WriteLocker locker(&m_channelLock);
        m_channels.clear();
    }
    {
        WriteLocker locker(&m_peerLock);
        m_peers.clearPeers();
    }
    {
        WriteLocker locker(&m_queueLock);
        m_queues.clear();
    }
    m_queueChannels.clear();
    m_webChannels.clear();
}

void AsteriskStatus::clearAgents()
{
    WriteLocker locker(&m_agentLock);
    m_agents.clear();
}

// ---- Agents ----

AgentList AsteriskStatus::agents() const
{
    ReadLocker locker(&m_agentLock);
    return m_agents;
}

Agent AsteriskStatus::agentById(const QString& id) const
{
    ReadLocker locker(&m_agentLock);
    return m_agents.agentById(id);
}

Agent AsteriskStatus::agentByName(const QString& name) const
{
    ReadLocker locker(&m_agentLock);
    return m_agents.agentByName(name);
}

Agent AsteriskStatus::agentByNumber(int serverId, const QString& number) const
{
    ReadLocker locker(&m_agentLock);
    return m_agents.agentByNumber(serverId, number);
}

void AsteriskStatus::addAgent(const Agent& agent)
{
    WriteLocker locker(&m_agentLock);
    m_agents.insert(agent);
}

void AsteriskStatus::updateAgent(const Agent& agent)
{
    bool changed = false;
    {
        WriteLocker locker(&m_agentLock);
        changed = m_agents.agentById(agent.id()) != agent;
        m_agents.insert(agent);
    }
    // Outside the lock: a receiver in this thread may read the store.
    if (changed)
        emit agentUpdated(agent);
}

// ---- Peers ----

PeerList AsteriskStatus::peers() const
{
    ReadLocker locker(&m_peerLock);
    return m_peers;
}

Peer AsteriskStatus::peer(const QString& name) const
{
    ReadLocker locker(&m_peerLock);
    return m_peers.peer(name);
}

Peer AsteriskStatus::peerFromId(const QString& id) const
{
    ReadLocker locker(&m_peerLock);
    return m_peers.peerFromId(id);
}

Peer AsteriskStatus::peerFromChannel(int serverId, const QString& channel) const
{
    ReadLocker locker(&m_peerLock);
    return m_peers.peerFromChannel(serverId, channel);
}

Peer AsteriskStatus::registeredPeer(const QString& name) const
{
    ReadLocker locker(&m_peerLock);
    return m_peers.registeredPeer(name);
}

PeerList AsteriskStatus::peersAtExtension(const QString& extension) const
{
    PeerList result;
    ReadLocker locker(&m_peerLock);
    for (const Peer& peer : m_peers) {
        if (peer.callerIdNumber() == extension)
            result.insert(peer);
    }
    return result;
}

bool AsteriskStatus::containsExtension(const QString& extension) const
{
    ReadLocker locker(&m_peerLock);
    for (const Peer& peer : m_peers) {
        if (peer.callerIdNumber() == extension)
            return true;
    }
    return false;
}

PeerList AsteriskStatus::peersWhereAgentLogged(const Agent& agent) const
{
    PeerList result;
    const QStringList peerIds = agent.loggedInPeerIds();
    ReadLocker locker(&m_peerLock);
    for (const QString& peerId : peerIds)
        result.insert(m_peers.peerFromId(peerId));
    return result;
}

QString AsteriskStatus::extensionWhereAgentLogged(const Agent& agent) const
{
    const QStringList peerIds = agent.loggedInPeerIds();
    if (peerIds.isEmpty())
        return QString();
    ReadLocker locker(&m_peerLock);
    return m_peers.peerFromId(peerIds.first()).callerIdNumber();
}

Peer AsteriskStatus::ownerPeer(const ChannelInstance& instance) const
{
    if (!instance.isValid())
        return Peer(QString());
    if (instance.channelType() != Channel::TypeAgent)
        return peerFromId(instance.peerId());

    // Both locks at once so that the agent's devices and the devices
    // themselves belong to the same moment; agent before peer is the order.
    ReadLocker agentLocker(&m_agentLock);
    ReadLocker peerLocker(&m_peerLock);
    const QStringList peerIds =
        m_agents.agentByNumber(instance.serverId(), instance.channelName()).loggedInPeerIds();
    return peerIds.isEmpty() ? Peer(QString()) : m_peers.peerFromId(peerIds.first());
}

void AsteriskStatus::addPeer(const Peer& peer)
{
    WriteLocker locker(&m_peerLock);
    m_peers.insert(peer);
}

void AsteriskStatus::updatePeer(const Peer& peer)
{
    bool changed = false;
    {
        WriteLocker locker(&m_peerLock);
        const Peer stored = m_peers.peerFromId(peer.id());
        changed = static_cast<const Channel&>(stored) != static_cast<const Channel&>(peer);
        m_peers.insert(peer);
    }
    // Outside the lock: the agent-availability model and others read the
    // store from their slots.
    if (changed)
        emit peerUpdated(peer);
    emit peerReported(peer);
}

void AsteriskStatus::setLoggedAgentName(const QList<Peer>& peers, const QString& agentName)
{
    WriteLocker locker(&m_peerLock);
    for (const Peer& given : peers) {
        if (!given.isValid())
            continue;
        Peer peer = m_peers.contains(given.id()) ? m_peers.peerFromId(given.id()) : given;
        if (agentName.isNull())
            peer.clearLoggedAgentName();
        else
            peer.setLoggedAgentName(agentName);
        m_peers.insert(peer);
    }
}

// ---- Queues ----

QHash<QString, Queue> AsteriskStatus::queues() const
{
    ReadLocker locker(&m_queueLock);
    return m_queues;
}

Queue AsteriskStatus::queueFromId(const QString& id) const
{
    ReadLocker locker(&m_queueLock);
    const auto found = m_queues.constFind(id);
    if (found != m_queues.cend())
        return found.value();
    locker.unlock();
    return Queue(-1, QString());
}

int AsteriskStatus::queueCount() const
{
    ReadLocker locker(&m_queueLock);
    return int(m_queues.size());
}

Channel AsteriskStatus::ownerQueueMember(const QString& queueId, const ChannelInstance& instance) const
{
    const Queue queue = queueFromId(queueId);
    const QString memberId = instance.peerId();
    if (queue.isMember(memberId)) {
        if (instance.channelType() == Channel::TypeAgent)
            return agentById(memberId);
        return peerFromId(memberId);
    }
    if (instance.channelType() == Channel::TypeAgent)
        return ownerPeer(instance);
    // A device that is no member itself may carry an agent who is.
    const Peer peer = peerFromId(memberId);
    if (peer.isValid() && !peer.loggedAgentName().isEmpty())
        return agentByName(peer.loggedAgentName());
    return Channel();
}

void AsteriskStatus::addQueue(const Queue& queue)
{
    WriteLocker locker(&m_queueLock);
    m_queues.insert(queue.id(), queue);
}

std::optional<Queue> AsteriskStatus::addQueueMember(const QString& queueId, const QueueMember& member)
{
    const std::optional<Queue> changed =
        changeEntry(m_queueLock, m_queues, queueId, [&member](Queue& queue) { queue.addMember(member); });
    if (changed)
        changeQueueMemberIds(member.channelId(), [&queueId](Channel& channel) { channel.addQueueId(queueId); });
    return changed;
}

std::optional<Queue> AsteriskStatus::removeQueueMember(const QString& queueId, const QString& memberId)
{
    const std::optional<Queue> changed =
        changeEntry(m_queueLock, m_queues, queueId, [&memberId](Queue& queue) { queue.removeMember(memberId); });
    if (changed)
        changeQueueMemberIds(memberId, [&queueId](Channel& channel) { channel.removeQueueId(queueId); });
    return changed;
}

template <typename Change>
void AsteriskStatus::changeQueueMemberIds(const QString& memberId, Change change)
{
    // A member's queue ids are part of the agent's or peer's Channel part;
    // the queues say nothing of them on their own, so no update signal.
    if (Channel::channelTypeFromString(Channel::channelFromId(memberId)) == Channel::TypeAgent) {
        WriteLocker locker(&m_agentLock);
        QHash<QString, Agent>* agents = m_agents.agentsByIdForWriting();
        const auto agent = agents->find(memberId);
        if (agent != agents->end())
            change(agent.value());
        return;
    }
    WriteLocker locker(&m_peerLock);
    if (!m_peers.contains(memberId))
        return;
    Peer peer = m_peers.peerFromId(memberId);
    change(peer);
    m_peers.insert(peer);
}

std::optional<Queue> AsteriskStatus::joinQueue(const QString& queueId, const QString& channelId)
{
    return changeEntry(m_queueLock, m_queues, queueId, [&channelId](Queue& queue) { queue.join(channelId); });
}

void AsteriskStatus::setChannelJoinedQueue(const QString& channelId, const QString& queueId, const QString& queueName)
{
    changeStored(channelId, [&queueId, &queueName](ChannelInstance& stored) {
        stored.addQueueId(queueId);
        stored.setJoinQueue(queueName);
    });
}

std::optional<AsteriskStatus::QueueLeave> AsteriskStatus::leaveQueue(const QString& queueId, const QString& channelId)
{
    const std::optional<Queue> queue =
        changeEntry(m_queueLock, m_queues, queueId, [&channelId](Queue& stored) { stored.leave(channelId); });
    if (!queue)
        return std::nullopt;
    QueueLeave leave;
    leave.queue = *queue;
    const std::optional<ChannelInstance> channel =
        changeStored(channelId, [&queueId](ChannelInstance& stored) {
            stored.setLastQueueId(queueId);
            stored.removeQueueId(queueId);
        });
    if (channel)
        leave.channel = *channel;
    return leave;
}

void AsteriskStatus::countQueueCall(const ChannelInstance& channel)
{
    const QString queueId = channel.lastQueueId();
    if (queueId.isEmpty())
        return;
    // A member's own channel (an agent's phone) is no queue call.
    if (ownerQueueMember(queueId, channel).isValid())
        return;
    const bool answered = channel.wasLinked();
    const std::optional<Queue> changed = changeEntry(m_queueLock, m_queues, queueId, [answered](Queue& queue) {
        if (answered)
            queue.setCompleted(queue.completed() + 1);
        else
            queue.setAbandoned(queue.abandoned() + 1);
    });
    if (changed)
        emit queueUpdated(*changed);
}

// ---- Live channel instances ----

QHash<QString, ChannelInstance> AsteriskStatus::channelInstances() const
{
    ReadLocker locker(&m_channelLock);
    return m_channels;
}

namespace {

// The id of a channel text built for a lookup, in a buffer each thread keeps:
// looking a channel up by its name is what the call tracker does for nearly
// every event, and a new text each time cost an allocation each time. Valid
// until the thread's next call.
const QString& lookupIdOf(int serverId, const QString& channel)
{
    thread_local QString id;
    char digits[16];
    const std::to_chars_result number = std::to_chars(digits, digits + sizeof(digits), serverId);
    id.resize(0);
    id.append(QLatin1StringView(digits, number.ptr - digits)).append(Channel::serverIdSeparator()).append(channel);
    return id;
}

} // namespace

ChannelInstance AsteriskStatus::channelInstance(const QString& channel, int serverId) const
{
    // A reference to this thread's lookup buffer: nothing below builds another
    // lookup id before the last use of `key`.
    const QString& key = lookupIdOf(serverId, channel);
    std::optional<ChannelInstance> stored = storedInstance(key);
    if (stored && stored->isValid())
        return *stored;
    const ChannelInstance completed = completedInstance(stored ? *stored : ChannelInstance(), serverId, channel);
    // Instances are stored under the id their parts make. A text whose type
    // is not written as the type's own text makes another one: "Parked/SIP/
    // 100-1" (no type: "/SIP/100-1"), "agent/1001" ("Agent/1001").
    const QString id = completed.id();
    if (stored || id.isEmpty() || id == key)
        return completed;
    stored = storedInstance(id);
    if (!stored)
        return completed;
    return stored->isValid() ? *stored : completedInstance(*stored, serverId, channel);
}

ChannelInstance AsteriskStatus::channelInstanceFromId(const QString& id) const
{
    std::optional<ChannelInstance> stored = storedInstance(id);
    if (stored && stored->isValid())
        return *stored;
    const qsizetype separator = id.indexOf(Channel::serverIdSeparator());
    int serverId = -1;
    if (separator >= 0) {
        bool ok = false;
        serverId = id.left(separator).toInt(&ok, 10);
        if (!ok)
            serverId = -1;
    }
    return completedInstance(stored ? *stored : ChannelInstance(), serverId, Channel::channelFromId(id));
}

std::optional<ChannelInstance> AsteriskStatus::storedInstance(const QString& id) const
{
    // No ChannelInstance is built on the way: a new one reads the local
    // time, which is slow and serialised between threads.
    ReadLocker locker(&m_channelLock);
    const auto found = m_channels.constFind(id);
    if (found == m_channels.cend())
        return std::nullopt;
    return found.value();
}

ChannelInstance AsteriskStatus::completedInstance(ChannelInstance instance, int serverId,
                                                  const QString& channel) const
{
    // `instance` is empty or an entry that keyed updates entered for a
    // channel never stored whole: its single fields (hang-up cause and time,
    // event marks) are kept, its channel part comes from the text.
    instance.setServerId(serverId);
    instance.setChannel(channel);
    switch (instance.channelType()) {
    case Channel::TypeSip:
    case Channel::TypeIax2: {
        const Peer peer = peerFromId(instance.peerId());
        if (peer.isValid()) {
            instance.setCallerIdName(peer.callerIdName());
            instance.setCallerIdNumber(peer.callerIdNumber());
            instance.setContext(peer.context());
            instance.setInternal(peer.isInternal());
            instance.setStatus(peer.status());
        }
        break;
    }
    case Channel::TypeAgent: {
        const Agent agent = agentByNumber(serverId, instance.channelName());
        if (agent.isValid()) {
            instance.setInternal(agent.isInternal());
            instance.setStatus(agent.status());
        }
        break;
    }
    default:
        break;
    }
    return instance;
}

bool AsteriskStatus::containsChannelInstanceFromId(const QString& id) const
{
    ReadLocker locker(&m_channelLock);
    return m_channels.contains(id);
}

std::optional<ChannelInstance> AsteriskStatus::storedChannelInstance(const QString& id) const
{
    return storedInstance(id);
}

std::optional<ChannelInstance> AsteriskStatus::channelInstanceByUniqueId(const QString& uniqueId,
                                                                         const QString& likelyId) const
{
    // The list is keyed by channel, so this is a scan, but the likely id is
    // where the instance is unless the channel was renamed.
    if (uniqueId.isEmpty())
        return std::nullopt;
    ReadLocker locker(&m_channelLock);
    if (!likelyId.isEmpty()) {
        const auto likely = m_channels.constFind(likelyId);
        if (likely != m_channels.cend() && likely->uniqueId() == uniqueId)
            return likely.value();
    }
    for (const ChannelInstance& instance : m_channels) {
        if (instance.uniqueId() == uniqueId)
            return instance;
    }
    return std::nullopt;
}

QList<ChannelInstance> AsteriskStatus::downChannelInstances(const QString& channel) const
{
    QList<ChannelInstance> down;
    ReadLocker locker(&m_channelLock);
    for (const ChannelInstance& instance : m_channels) {
        if (instance.state() == ChannelInstance::StateDown && instance.channel() == channel)
            down.append(instance);
    }
    return down;
}

void AsteriskStatus::trackChannel(const ChannelInstance& instance)
{
    if (instance.id().isEmpty())
        return;
    WriteLocker locker(&m_channelLock);
    storeTracked(instance);
}

void AsteriskStatus::storeTracked(const ChannelInstance& instance)
{
    // Under the channel write lock.
    const auto stored = m_channels.find(instance.id());
    if (stored == m_channels.end()) {
        m_channels.insert(instance.id(), instance);
        return;
    }
    ChannelInstance tracked = instance;
    tracked.takeSideMarks(stored.value());
    stored.value() = tracked;
}

AsteriskStatus::ChannelRename AsteriskStatus::renameChannel(const QString& oldId, const ChannelInstance& renamed,
                                                            const QString& masqueradeId)
{
    ChannelRename rename;
    rename.renamed = renamed;
    const QString newId = renamed.id();
    WriteLocker locker(&m_channelLock);
    const auto old = m_channels.constFind(oldId);
    if (old != m_channels.cend()) {
        rename.renamed.takeSideMarks(old.value());
        m_channels.erase(old);
    }
    const auto counterpart = masqueradeId.isEmpty() ? m_channels.cend() : m_channels.constFind(masqueradeId);
    if (counterpart != m_channels.cend()) {
        const ChannelInstance& original = counterpart.value();
        ChannelInstance& channel = rename.renamed;
        channel.setContext(original.context());
        channel.setCallerIdName(original.callerIdName());
        channel.setCallerIdNumber(original.callerIdNumber());
        channel.setInitialExtension(original.initialExtension());
        channel.setTransferredChannel(true);
        if (channel.xepIdForTransferred().isEmpty() && !original.xepIdForTransferred().isEmpty()) {
            channel.setXepIdForTransferred(original.xepIdForTransferred());
            rename.transferIdRecovered = true;
        }
        rename.original = original;
    }
    if (!newId.isEmpty())
        m_channels.insert(newId, rename.renamed);
    return rename;
}

bool AsteriskStatus::channelHungUp(const ChannelInstance& instance, Channel::HangupCause cause, const QDateTime& when)
{
    bool cdrReceived = false;
    const QString id = instance.id();
    if (!id.isEmpty()) {
        WriteLocker locker(&m_channelLock);
        auto stored = m_channels.find(id);
        if (stored == m_channels.end())
            stored = m_channels.insert(id, ChannelInstance());
        setHangUpCause(stored.value(), cause);
        stored->setHangUpDateTime(when);
        stored->setReceivedHangUpEvent(true);
        cdrReceived = stored->receivedCdrEvent();
        if (cdrReceived)
            m_channels.erase(stored);
    }
    m_queueChannels.setHangupDateTime(instance.uniqueId(), when);
    m_webChannels.remove(instance.uniqueId());
    return cdrReceived;
}

bool AsteriskStatus::channelRenamedAway(const ChannelInstance& instance, Channel::HangupCause cause,
                                        const QDateTime& when)
{
    bool cdrReceived = false;
    updateStoredInstance(instance, [cause, &when, &cdrReceived](ChannelInstance& stored) {
        setHangUpCause(stored, cause);
        stored.setHangUpDateTime(when);
        cdrReceived = stored.receivedCdrEvent();
    });
    return cdrReceived;
}

Channel::HangupCause AsteriskStatus::cdrArrived(const ChannelInstance& instance)
{
    const QString id = instance.id();
    if (id.isEmpty())
        return instance.hangUpCause();
    WriteLocker locker(&m_channelLock);
    auto stored = m_channels.find(id);
    if (stored == m_channels.end())
        stored = m_channels.insert(id, ChannelInstance());
    stored->setReceivedCdrEvent(true);
    const Channel::HangupCause cause = stored->hangUpCause();
    if (stored->receivedHangUpEvent())
        m_channels.erase(stored);
    return cause;
}

void AsteriskStatus::setRecordName(const QString& id, const QString& fileName)
{
    changeStored(id, [&fileName](ChannelInstance& stored) { stored.setRecordName(fileName); });
}

std::optional<ChannelInstance> AsteriskStatus::setRecording(const QString& id, bool recording)
{
    return changeStored(id, [recording](ChannelInstance& stored) {
        stored.setRecording(recording);
        if (!recording)
            stored.increaseRecordingSequence();
    });
}

void AsteriskStatus::setParked(const QString& id, const QString& extension, const QDateTime& when)
{
    changeStored(id, [&extension, &when](ChannelInstance& stored) {
        if (extension.isEmpty())
            stored.setUnParked();
        else
            stored.setParked(extension, when);
    });
}

template <typename Change>
std::optional<ChannelInstance> AsteriskStatus::changeStored(const QString& id, Change change)
{
    return changeEntry(m_channelLock, m_channels, id, change);
}

QHash<QString, ChannelInstance> AsteriskStatus::parkedChannelInstances() const
{
    QHash<QString, ChannelInstance> parked;
    ReadLocker locker(&m_channelLock);
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        if (it->isParked())
            parked.insert(it.key(), it.value());
    }
    return parked;
}

void AsteriskStatus::updateChannelInstance(const ChannelInstance& instance)
{
    const QString id = instance.id();
    if (id.isEmpty())
        return;
    WriteLocker locker(&m_channelLock);
    m_channels.insert(id, instance);
}

void AsteriskStatus::removeChannel(const QString& id)
{
    WriteLocker locker(&m_channelLock);
    m_channels.remove(id);
}

void AsteriskStatus::tryRemoveChannel(const ChannelInstance& instance)
{
    WriteLocker locker(&m_channelLock);
    const auto found = m_channels.constFind(instance.id());
    if (found != m_channels.cend() && found->receivedCdrEvent() && found->receivedHangUpEvent())
        m_channels.remove(instance.id());
}

template <typename Change>
void AsteriskStatus::updateStoredInstance(const ChannelInstance& instance, Change change)
{
    // An instance without id (no server id or no name) has no entry to meet
    // its other half; entering one under a null key would only leak.
    const QString id = instance.id();
    if (id.isEmpty())
        return;
    WriteLocker locker(&m_channelLock);
    auto found = m_channels.find(id);
    if (found == m_channels.end())
        found = m_channels.insert(id, ChannelInstance());
    change(found.value());
}

void AsteriskStatus::updateChannelInstanceHangupCause(const ChannelInstance& instance, Channel::HangupCause cause)
{
    updateStoredInstance(instance, [cause](ChannelInstance& stored) { setHangUpCause(stored, cause); });
}

void AsteriskStatus::updateChannelInstanceHangupDateTime(const ChannelInstance& instance, const QDateTime& dateTime)
{
    updateStoredInstance(instance, [&dateTime](ChannelInstance& stored) { stored.setHangUpDateTime(dateTime); });
}

void AsteriskStatus::updateChannelInstanceReceivedCdrEvent(const ChannelInstance& instance, bool received)
{
    updateStoredInstance(instance, [received](ChannelInstance& stored) { stored.setReceivedCdrEvent(received); });
}

void AsteriskStatus::updateChannelInstanceReceivedHangUpEvent(const ChannelInstance& instance, bool received)
{
    updateStoredInstance(instance,
                         [received](ChannelInstance& stored) { stored.setReceivedHangUpEvent(received); });
}

void AsteriskStatus::updateChannelInstanceRecordingServer(const ChannelInstance& instance, bool recordingServer)
{
    updateStoredInstance(instance,
                         [recordingServer](ChannelInstance& stored) { stored.setRecordingServer(recordingServer); });
}

void AsteriskStatus::updateChannelInstanceRecordingTransferred(const ChannelInstance& instance, bool transferred)
{
    updateStoredInstance(instance,
                         [transferred](ChannelInstance& stored) { stored.setRecordingTransferred(transferred); });
}

void AsteriskStatus::updateChannelInstanceRingingDateTime(const ChannelInstance& instance, const QDateTime& dateTime)
{
    updateStoredInstance(instance, [&dateTime](ChannelInstance& stored) { stored.setRingDateTime(dateTime); });
}

void AsteriskStatus::updateChannelInstanceSecondsRinging(const ChannelInstance& instance, int seconds)
{
    updateStoredInstance(instance, [seconds](ChannelInstance& stored) { stored.setSecondsRinging(seconds); });
}

void AsteriskStatus::updateXepIdForTransferred(const ChannelInstance& instance, const QString& callId)
{
    updateStoredInstance(instance, [&callId](ChannelInstance& stored) { stored.setXepIdForTransferred(callId); });
}

void AsteriskStatus::setHungUpHold(bool hold)
{
    m_hungUpHold.store(hold);
}

void AsteriskStatus::removeInvalidChannels()
{
    if (m_hungUpHold.load())
        return;
    {
        WriteLocker locker(&m_channelLock);
        const QDateTime now = Clock::currentDateTime();
        m_channels.removeIf([&now](const QHash<QString, ChannelInstance>::iterator& it) {
            return hungUpLongAgo(it.value(), now);
        });
    }
    // Queue calls get the same grace: the call-detail recorder reads them
    // when the Cdr event that follows the Hangup is processed, and a call that
    // hung up just before the tick would otherwise lose its queue data.
    m_queueChannels.removeHungUpBefore(Clock::currentDateTime().addMSecs(-hungUpGraceMsecs));
}

// ---- Queue-call and web-service instances ----

QHash<QString, ChannelInstance> AsteriskStatus::channelInstancesQueue() const
{
    return m_queueChannels.all();
}

ChannelInstance AsteriskStatus::channelInstanceQueue(const QString& uniqueId) const
{
    return m_queueChannels.instance(uniqueId);
}

namespace {

// From full date-times, never negative: a caller who joined the queue
// before midnight waited until now.
int secondsSinceJoin(const ChannelInstance& queued, const QDateTime& now)
{
    return int(qMax<qint64>(0, queued.joinDateTime().secsTo(now)));
}

} // namespace

std::optional<ChannelInstance> AsteriskStatus::setQueueCallSecondsInQueue(const QString& uniqueId,
                                                                          const QDateTime& now)
{
    return m_queueChannels.change(
        uniqueId, [&now](ChannelInstance& queued) { queued.setSecondsInQueue(secondsSinceJoin(queued, now)); });
}

std::optional<ChannelInstance> AsteriskStatus::setQueueCallSecondsRinging(const QString& uniqueId,
                                                                          const QDateTime& now)
{
    return m_queueChannels.change(
        uniqueId, [&now](ChannelInstance& queued) { queued.setSecondsRinging(secondsSinceJoin(queued, now)); });
}

void AsteriskStatus::updateChannelInstanceQueue(const ChannelInstance& instance, const QString& uniqueId)
{
    m_queueChannels.insert(uniqueId, instance);
}

void AsteriskStatus::updateChannelInstanceQueueHangupDateTime(const QString& uniqueId, const QDateTime& dateTime)
{
    m_queueChannels.setHangupDateTime(uniqueId, dateTime);
}

void AsteriskStatus::removeQueueChannel(const QString& uniqueId)
{
    m_queueChannels.remove(uniqueId);
}

QHash<QString, ChannelInstance> AsteriskStatus::channelInstancesWebService() const
{
    return m_webChannels.all();
}

ChannelInstance AsteriskStatus::channelInstanceWebService(const QString& uniqueId) const
{
    return m_webChannels.instance(uniqueId);
}

void AsteriskStatus::updateChannelInstanceWebService(const ChannelInstance& instance, const QString& uniqueId)
{
    m_webChannels.insert(uniqueId, instance);
}

void AsteriskStatus::removeWebServiceChannel(const QString& uniqueId)
{
    m_webChannels.remove(uniqueId);
}

// ---- Relations ----

int AsteriskStatus::generateRelationId()
{
    WriteLocker locker(&m_relationLock);
    return ++m_lastRelationId;
}

void AsteriskStatus::addRelation(const ChannelRelation& relation)
{
    WriteLocker locker(&m_relationLock);
    m_relations.insert(relation.id(), relation);
}

QHash<int, ChannelRelation> AsteriskStatus::channelRelations() const
{
    ReadLocker locker(&m_relationLock);
    return m_relations;
}

ChannelRelation AsteriskStatus::channelRelation(int id) const
{
    ReadLocker locker(&m_relationLock);
    return m_relations.value(id);
}

void AsteriskStatus::updateChannelRelation(ChannelInstance& source, ChannelInstance& destination,
                                           ChannelRelation::Status status)
{
    if (source.hasRelation() && destination.relationId() == source.relationId()) {
        WriteLocker relationLocker(&m_relationLock);
        const auto found = m_relations.find(source.relationId());
        if (found == m_relations.end())
            return;
        // A call that rang several phones keeps only the one that answered.
        if (status != ChannelRelation::Ringing && found->destinationIdCount() >= 2) {
            const QString keptId = destination.id();
            WriteLocker channelLocker(&m_channelLock);
            const QSet<QString> destinationIds = found->destinationIds();
            for (const QString& destinationId : destinationIds) {
                if (destinationId == keptId)
                    continue;
                const auto stored = m_channels.find(destinationId);
                if (stored != m_channels.end())
                    stored->clearRelationId();
                found->removeDestinationId(destinationId);
            }
        }
        found->setStatus(status);
        return;
    }

    if (source.hasRelation() && status == ChannelRelation::Ringing) {
        destination.setRelationId(source.relationId());
        const QString destinationId = destination.id();
        if (destinationId.isEmpty())
            return;
        // Both under their locks at once, so that no reader sees the
        // destination in a relation that does not list it yet.
        WriteLocker relationLocker(&m_relationLock);
        WriteLocker channelLocker(&m_channelLock);
        storeTracked(destination);
        const auto found = m_relations.find(source.relationId());
        if (found != m_relations.end())
            found->addDestinationId(destinationId);
        return;
    }

    if (source.hasRelation() || destination.hasRelation()) {
        destroyChannelRelation(source.relationId());
        destroyChannelRelation(destination.relationId());
    }
    ChannelRelation relation(source, destination, status);
    relation.setAsteriskStatus(this);
    WriteLocker relationLocker(&m_relationLock);
    relation.setId(++m_lastRelationId);
    m_relations.insert(relation.id(), relation);
    source.setRelationId(relation.id());
    destination.setRelationId(relation.id());
    WriteLocker channelLocker(&m_channelLock);
    if (!source.id().isEmpty())
        storeTracked(source);
    if (!destination.id().isEmpty())
        storeTracked(destination);
}

void AsteriskStatus::destroyChannelRelation(int relationId)
{
    WriteLocker relationLocker(&m_relationLock);
    WriteLocker channelLocker(&m_channelLock);
    const auto found = m_relations.find(relationId);
    if (found == m_relations.end())
        return;
    const ChannelRelation relation = found.value();
    m_relations.erase(found);
    clearRelationMembers(relation);
}

void AsteriskStatus::clearRelationMembers(const ChannelRelation& relation)
{
    // A member that has meanwhile joined another relation keeps that one.
    auto clearIfMember = [this, &relation](const QString& id) {
        const auto stored = m_channels.find(id);
        if (stored != m_channels.end() && stored->relationId() == relation.id())
            stored->clearRelationId();
    };
    clearIfMember(relation.sourceId());
    const QSet<QString> destinationIds = relation.destinationIds();
    for (const QString& id : destinationIds)
        clearIfMember(id);
}

void AsteriskStatus::leaveRelation(const ChannelInstance& channel)
{
    const QString id = channel.id();
    WriteLocker relationLocker(&m_relationLock);
    WriteLocker channelLocker(&m_channelLock);
    // A member that has meanwhile joined another relation keeps that one.
    auto detach = [this](const QString& memberId, int relationId) {
        const auto stored = m_channels.find(memberId);
        if (stored != m_channels.end() && stored->relationId() == relationId)
            stored->clearRelationId();
    };
    const auto relation = m_relations.find(channel.relationId());
    if (relation == m_relations.end()) {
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
    m_relations.erase(relation);
    clearRelationMembers(ended);
}

namespace {

// A channel as the hang-up of its relation leaves it.
void putDown(ChannelInstance& channel)
{
    channel.setState(ChannelInstance::StateDown);
    channel.clearRelationId();
    channel.setRecording(false);
    channel.setHangUpCause(Channel::HangupNormalClearing);
}

} // namespace

AsteriskStatus::RelationHangUp AsteriskStatus::hangUpRelations(const ChannelInstance& first,
                                                               const ChannelInstance& second)
{
    // The stored instances are changed in place: the copies in hand may be
    // as old as the Unlink (up to a second), and writing them back would
    // undo what happened since, such as a recording that started or stopped.
    RelationHangUp hangUp{{first, second}};
    WriteLocker relationLocker(&m_relationLock);
    WriteLocker channelLocker(&m_channelLock);
    // Other members of the ended relations would keep an id that names
    // nothing, and their next call would join it instead of starting one.
    for (const int relationId : {first.relationId(), second.relationId()})
        clearRelationMembers(m_relations.take(relationId));
    for (int i = 0; i < 2; ++i) {
        const auto stored = m_channels.find(hangUp.channels[i].id());
        if (stored != m_channels.end()) {
            hangUp.wasRecording[i] = stored->isRecording();
            putDown(stored.value());
            hangUp.channels[i] = stored.value();
        } else {
            hangUp.wasRecording[i] = hangUp.channels[i].isRecording();
            putDown(hangUp.channels[i]);
        }
    }
    return hangUp;
}

void AsteriskStatus::renameRelationMember(int relationId, const QString& oldId, const QString& newId)
{
    changeEntry(m_relationLock, m_relations, relationId, [&oldId, &newId](ChannelRelation& relation) {
        if (relation.sourceId() == oldId) {
            relation.setSourceId(newId);
        } else if (relation.containsDestinationId(oldId)) {
            relation.removeDestinationId(oldId);
            relation.addDestinationId(newId);
        }
    });
}

void AsteriskStatus::setRelationStartTime(int relationId, const QDateTime& start)
{
    changeEntry(m_relationLock, m_relations, relationId,
                [&start](ChannelRelation& relation) { relation.setStartTime(start); });
}

bool AsteriskStatus::isFree(Lock lock) const
{
    ReadWriteLock* held = nullptr;
    switch (lock) {
    case Lock::Agents:
        held = &m_agentLock;
        break;
    case Lock::Channels:
        held = &m_channelLock;
        break;
    case Lock::Peers:
        held = &m_peerLock;
        break;
    case Lock::Queues:
        held = &m_queueLock;
        break;
    case Lock::Relations:
        held = &m_relationLock;
        break;
    case Lock::QueueCalls:
        return m_queueChannels.isFree();
    case Lock::WebServiceCalls:
        return m_webChannels.isFree();
    }
    if (!held->tryLockForWrite())
        return false;
    held->unlock();
    return true;
}

// ---- Seams ----

int AsteriskStatus::cleanupInterval() const
{
    return m_cleanupTimer.interval();
}

void AsteriskStatus::setCleanupInterval(int msecs)
{
    m_cleanupTimer.start(msecs);
}
