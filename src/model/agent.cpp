#include "agent.h"

#include "model/channeldata.h"

namespace {

class AgentData : public ChannelData
{
public:
    AgentData() : ChannelData(AgentKind) {}
    ChannelData* clone() const override { return new AgentData(*this); }

    QString agentName;
    QStringList loggedInPeerIds;
};

const AgentData* agentData(const QSharedDataPointer<ChannelData>& d)
{
    return static_cast<const AgentData*>(d.constData());
}

AgentData* writableAgentData(QSharedDataPointer<ChannelData>& d)
{
    return static_cast<AgentData*>(d.data());
}

} // namespace

Agent::Agent()
    : Channel(new AgentData)
{
    setInternal(true);
    setChannelType(TypeAgent);
}

Agent::Agent(const Agent& other)
    : Channel(other.d)
{
}

Agent& Agent::operator=(const Agent& other)
{
    d = other.d;
    return *this;
}

Agent::~Agent() = default;

bool Agent::operator==(const Agent& other) const
{
    return Channel::operator==(other) && agentData(d)->agentName == agentData(other.d)->agentName
        && agentData(d)->loggedInPeerIds == agentData(other.d)->loggedInPeerIds;
}

bool Agent::operator!=(const Agent& other) const
{
    return !(*this == other);
}

QString Agent::id() const
{
    return idFromChannel(serverId(), QLatin1String("Agent/") + agentNumber());
}

bool Agent::isValid() const
{
    return serverId() != -1 && channelType() == TypeAgent && !agentNumber().isEmpty()
        && !agentData(d)->agentName.isEmpty();
}

QString Agent::agentNumber() const
{
    return channelName();
}

QString Agent::agentName() const
{
    return agentData(d)->agentName;
}

bool Agent::isLoggedIn() const
{
    return !agentData(d)->loggedInPeerIds.isEmpty();
}

QStringList Agent::loggedInPeerIds() const
{
    return agentData(d)->loggedInPeerIds;
}

void Agent::setAgentNumber(const QString& number)
{
    setChannelName(number);
}

void Agent::setAgentName(const QString& name)
{
    writableAgentData(d)->agentName = name;
}

void Agent::setLoggedInPeerIds(const QStringList& peerIds)
{
    writableAgentData(d)->loggedInPeerIds = peerIds;
}

void Agent::setLoggedOut()
{
    writableAgentData(d)->loggedInPeerIds.clear();
}
