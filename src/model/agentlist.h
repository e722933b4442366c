#ifndef AGENTLIST_H
#define AGENTLIST_H

#include "model/agent.h"

#include <QHash>

// The agents of the server by id (0~Agent/1001), with an index by display
// name. A plain value; the one shared list lives in the live status store
// under its agent lock. Lookups return copies or an empty Agent().
class AgentList
{
public:
    AgentList() = default;

    // Replaces any agent under agent.id(), then maps the agent's display name
    // to that id. An earlier name of the same agent stays in the name index,
    // so the agent is still found by it.
    void insert(const Agent& agent);
    Agent agentById(const QString& id) const;
    Agent agentByNumber(int serverId, const QString& number) const;
    // Empty when the name is unknown or its id is no longer stored.
    Agent agentByName(const QString& name) const;
    // Empties both hashes.
    void clear();

    bool isEmpty() const;
    qsizetype count() const;
    const QHash<QString, Agent>& agentsById() const;
    // The id-keyed hash itself, for holders of the store's agent lock that
    // write agents in place. Writes there do not touch the name index.
    QHash<QString, Agent>* agentsByIdForWriting();

private:
    QHash<QString, Agent> m_agentsById;
    QHash<QString, QString> m_agentIdsByName;
};

#endif // AGENTLIST_H
