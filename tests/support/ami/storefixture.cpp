#include "storefixture.h"

#include "model/asteriskstatus.h"

namespace {
constexpr int serverId = 0;
}

StoreFixture::StoreFixture(AsteriskStatus* status)
    : m_status(status)
{
}

Peer StoreFixture::peer(const QString& channel, const QString& callerId, const QString& context)
{
    Peer peer(Channel::nameFromChannel(channel));
    peer.setServerId(serverId);
    peer.setChannelType(channel);
    peer.setContext(context);
    peer.setInternal(true);
    peer.setStatus(Channel::StatusRegistered);
    if (!callerId.isEmpty())
        peer.setCallerId(callerId);
    m_status->updatePeer(peer);
    return m_status->peerFromId(peer.id());
}

Agent StoreFixture::agent(const QString& number, const QString& name, const QStringList& loggedInOn)
{
    Agent agent;
    agent.setServerId(serverId);
    agent.setAgentNumber(number);
    agent.setAgentName(name);
    QStringList peerIds;
    for (const QString& channel : loggedInOn)
        peerIds << Channel::idFromChannel(serverId, channel);
    agent.setLoggedInPeerIds(peerIds);
    m_status->updateAgent(agent);
    return m_status->agentById(agent.id());
}

Queue StoreFixture::queue(const QString& name, const QStringList& members)
{
    Queue queue(serverId, name);
    for (const QString& channel : members)
        queue.addMember(QueueMember(Channel::idFromChannel(serverId, channel), QueueMember::MemberNotInUse));
    m_status->addQueue(queue);
    return m_status->queueFromId(queue.id());
}

ChannelInstance StoreFixture::channel(const QString& channel, const QString& uniqueId, ChannelInstance::State state)
{
    ChannelInstance instance = m_status->channelInstance(channel, serverId);
    instance.setUniqueId(uniqueId);
    instance.setState(state);
    m_status->updateChannelInstance(instance);
    return m_status->channelInstanceFromId(instance.id());
}

ChannelRelation StoreFixture::relate(const ChannelInstance& source, const ChannelInstance& destination,
                                     ChannelRelation::Status status)
{
    ChannelInstance from = source;
    ChannelInstance to = destination;
    m_status->updateChannelRelation(from, to, status);
    return m_status->channelRelation(to.relationId());
}
