#ifndef AGENT_H
#define AGENT_H

#include "model/channel.h"

#include <QMetaType>
#include <QStringList>

// An Asterisk queue agent: a Channel of type Agent whose channel name is the
// agent number (Agent/1001, id 0~Agent/1001), with its display name and the
// ids of the peers it is logged in on. Implicitly shared value, like Channel.
class Agent : public Channel
{
public:
    // Server id -1, internal, type Agent, no number, name or peers.
    Agent();
    Agent(const Agent& other);
    Agent& operator=(const Agent& other);
    ~Agent() override;

    // Channel equality plus equal display names and logged-in peer ids (same order).
    bool operator==(const Agent& other) const;
    bool operator!=(const Agent& other) const;

    // serverId~Agent/number, built even for an invalid agent.
    QString id() const override;
    // Server id set, type Agent, and non-empty number and display name.
    bool isValid() const override;

    QString agentNumber() const;
    QString agentName() const;
    // At least one logged-in peer id.
    bool isLoggedIn() const;
    QStringList loggedInPeerIds() const;
    void setAgentNumber(const QString& number);
    void setAgentName(const QString& name);
    void setLoggedInPeerIds(const QStringList& peerIds);
    void setLoggedOut();
};

Q_DECLARE_METATYPE(Agent)

#endif // AGENT_H
