#include "agentlist.h"

void AgentList::insert(const Agent& agent)
{
    const QString id = agent.id();
    m_agentsById.insert(id, agent);
    m_agentIdsByName.insert(agent.agentName(), id);
}

Agent AgentList::agentById(const QString& id) const
{
    return m_agentsById.value(id);
}

Agent AgentList::agentByNumber(int serverId, const QString& number) const
{
    return agentById(Channel::idFromChannel(serverId, QLatin1String("Agent/") + number));
}

Agent AgentList::agentByName(const QString& name) const
{
    const auto found = m_agentIdsByName.constFind(name);
    if (found == m_agentIdsByName.cend())
        return Agent();
    return agentById(found.value());
}

void AgentList::clear()
{
    m_agentsById.clear();
    m_agentIdsByName.clear();
}

bool AgentList::isEmpty() const
{
    return m_agentsById.isEmpty();
}

qsizetype AgentList::count() const
{
    return m_agentsById.size();
}

const QHash<QString, Agent>& AgentList::agentsById() const
{
    return m_agentsById;
}

QHash<QString, Agent>* AgentList::agentsByIdForWriting()
{
    return &m_agentsById;
}
