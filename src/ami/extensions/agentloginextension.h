#ifndef AGENTLOGINEXTENSION_H
#define AGENTLOGINEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/agent.h"
#include "model/peer.h"

#include <QString>
#include <QStringList>

// Logs an Asterisk agent in on a phone extension with the agent channel's
// call-back login ("AgentCallBackLogin") and out again ("AgentLogoff"),
// follows the Agentcallbacklogin and Agentcallbacklogoff events into the
// agents and peers of the live status store, and keeps the Asterisk global
// variables AGENTBYCALLERID_<extension> (the number of the agent logged in at
// that extension). Registered as "AgentLoginExtension"; not part of the
// standard set, so it exists only where code adds its factory.
//
// It follows one agent at a time, by display name: the logged agent (set
// when its login is sent, emptied by clearLoggedAgent() or its logout) and
// the agent being logged out (set when the logged agent's logoff is sent,
// emptied by that agent's logoff event or a failed logoff).
//
// Outcomes: agentLoggedIn(name, serverId) once Asterisk confirms the login
// (or refuses it because the agent is logged in already), agentLoginFailed()
// for an agent the store does not know or a refusal that names the login,
// agentLoggedOut() when the logoff is confirmed or there was nothing to log
// out, agentLogoutFailed() for a refusal that names the logoff. Other
// refusals (permissions, unknown agent, unsupported action) are logged and
// reported by errorHappened() only. Answers about an agent the store does
// not know by the request's number are ignored.
//
// Against an Asterisk without agents (VersionExtension::supportsAgents()
// false; a missing VersionExtension counts as support) login and logout only
// record the name and signal at once.
//
// The program's own peer (AsteriskStatus::peer(AppConstants::peerName())) is
// given the logged agent and its extension's global variable is set; where
// the program has no own peer (an empty peer name, as in this program, or a
// name the store does not know) both steps are skipped.
//
// Events of an agent the store does not know change nothing but a log line.
//
// Thread: the manager thread only. The store is changed through its own
// operations, and no signal is emitted while one of them runs.
class AgentLoginExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit AgentLoginExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    void attendResponse(const AmiResponse& response) override;
    QStringList eventsAttended() const override;

    QString loggedAgent() const { return m_loggedAgent; }
    QString agentBeingLoggedOut() const { return m_agentBeingLoggedOut; }
    // Test seam: the name of the program's own peer, AppConstants::peerName()
    // until set.
    void setOwnPeerName(const QString& name) { m_ownPeerName = name; }

public slots:
    void clearLoggedAgent();
    // Sends a blank AGENTBYCALLERID_<extension>; false (nothing sent) for an
    // empty extension.
    bool clearVarsForExtension(const QString& extension);
    void loginAgent(const QString& agentName, const Peer& peer);
    // A null name means the logged agent. The peer is not used.
    void logoutAgent(const QString& agentName, const Peer& peer);
    void logoutAgent(const QString& agentName);
    void logoutAgent();
    // Logs out the agent being logged out, once nobody is logged in.
    void logoutPendingAgent(const QString& agentName);
    // Sets AGENTBYCALLERID_<extension> to the agent's number; false (nothing
    // sent) for an invalid agent.
    bool setVarsForAgent(const Agent& agent, const QString& extension);

    void attendAgentcallbackloginEvent(const AmiEvent& event);
    void attendAgentcallbacklogoffEvent(const AmiEvent& event);

signals:
    void agentLoggedIn(const QString& agentName, int serverId);
    void agentLoggedOut();
    void agentLoginFailed();
    void agentLogoutFailed();

private:
    bool supportsAgents() const;
    // The program's own peer; invalid when it has none.
    Peer ownPeer() const;
    // Gives each valid peer the agent's display name (or clears it) and stores it.
    void setLoggedAgentName(const QList<Peer>& peers, const QString& agentName);
    // The agent an answer concerns, by the request's "Agent" number.
    Agent answeredAgent(const AmiResponse& response) const;
    void reportFailure(const AmiResponse& response);

    QString m_ownPeerName;
    QString m_loggedAgent;
    QString m_agentBeingLoggedOut;
};

class AgentLoginExtensionFactory : public AmiExtensionFactoryFor<AgentLoginExtension>
{
};

#endif // AGENTLOGINEXTENSION_H
