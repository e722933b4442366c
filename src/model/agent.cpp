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

const AgentData* readable(const QSharedDataPointer<ChannelData>& d)
{
    return static_cast<const AgentData*>(d.constData());
}

AgentData* writable(QSharedDataPointer<ChannelData>& d)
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
    return Channel::operator==(other) && readable(d)->agentName == readable(other.d)->agentName
        && readable(d)->loggedInPeerIds == readable(other.d)->loggedInPeerIds;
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
        && !readable(d)->agentName.isEmpty();
}

QString Agent::agentNumber() const
{
    return channelName();
}

QString Agent::agentName() const
{
    return readable(d)->agentName;
}

bool Agent::isLoggedIn() const
{
    return !readable(d)->loggedInPeerIds.isEmpty();
}

QStringList Agent::loggedInPeerIds() const
{
    return readable(d)->loggedInPeerIds;
}

void Agent::setAgentNumber(const QString& number)
{
    setChannelName(number);
}

void Agent::setAgentName(const QString& name)
{
    writable(d)->agentName = name;
}

void Agent::setLoggedInPeerIds(const QStringList& peerIds)
{
    writable(d)->loggedInPeerIds = peerIds;
}

void Agent::setLoggedOut()
{
    writable(d)->loggedInPeerIds.clear();
}
