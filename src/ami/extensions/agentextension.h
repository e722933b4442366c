#ifndef AGENTEXTENSION_H
#define AGENTEXTENSION_H

#include "ami/retrieval/agentabstractextension.h"
#include "ami/client/amiextensionfactory.h"

#include <QHash>
#include <QString>
#include <QStringList>

class AmiAction;

// The agents of Asterisk's agent channel driver. Registered as
// "AgentExtension".
//
// queryAgentList() sends "Agents": every Agents event of its answer stores
// one agent in the live status store (replacing one with the same id) with
// the peers it is logged in on, and gives those peers the agent's display
// name; AgentsComplete ends the answer with agentsRead(). Agents and
// AgentsComplete events that do not answer this extension's own pending
// "Agents" change nothing, so the extension is inert until queried.
//
// queryAgentPasswords() reads agents.conf and users.conf through two
// "GetConfig" actions into the password table (display name -> password);
// each readable file ends with agentPasswordsAvailable(serverId, true), a
// missing file or a version without GetConfig with (serverId, false) after a
// warning. The table only grows; a later entry of the same name replaces the
// earlier one. The passwords never leave this object: they are not logged,
// not emitted and not stored anywhere else; of users.conf only the entries
// of agent users are kept, and only their name and secret.
//
// Failures are logged, then reported by errorHappened() (the list, a denied
// or failed file read) or warningHappened() (a file Asterisk cannot give).
//
// Thread: the manager thread only. The password table has no lock; the
// store is changed through its own operations, and no signal is emitted
// while one of them runs.
class AgentExtension : public AgentAbstractExtension
{
    Q_OBJECT

public:
    explicit AgentExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    void attendResponse(const AmiResponse& response) override;
    QStringList eventsAttended() const override;

    // Agent display name -> password. Manager thread only.
    const QHash<QString, QString>& agentPasswords() const { return m_passwords; }

public slots:
    void queryAgentList() override;
    void queryAgentPasswords() override;

    void attendAgentsEvent(const AmiEvent& event);
    void attendAgentsCompleteEvent(const AmiEvent& event);
    void attendAgentsConfResponse(const AmiResponse& response);
    void attendUsersConfResponse(const AmiResponse& response);

signals:
    void agentPasswordsAvailable(int serverId, bool ok);

private:
    void agentListFailed(const QString& message);
    void passwordFileFailed(const QString& fileName, const QString& message);
    void warn(const QString& text, int code);

    QHash<QString, QString> m_passwords;
};

class AgentExtensionFactory : public AmiExtensionFactoryFor<AgentExtension>
{
};

#endif // AGENTEXTENSION_H
