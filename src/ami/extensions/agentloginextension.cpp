#include "agentloginextension.h"

#include "ami/protocol/amiaction.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/peerlist.h"
#include "base/appconstants.h"

#include <algorithm>

namespace {

const QString loginAction = QStringLiteral("AgentCallBackLogin");
const QString logoffAction = QStringLiteral("AgentLogoff");
const QString variablePrefix = QStringLiteral("AGENTBYCALLERID_");

void log(const QString& text)
{
    Log::append(text, Log::MainLog);
}

// Peers in a stable order: a PeerList iterates in its hash's order.
QList<Peer> sortedPeers(const PeerList& list)
{
    QList<Peer> peers;
    for (const Peer& peer : list)
        peers.append(peer);
    std::sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) { return a.id() < b.id(); });
    return peers;
}

// The stored peers an agent is logged in on, in the order of its ids;
// unknown ids are left out.
QList<Peer> loggedInPeers(const AsteriskStatus* status, const Agent& agent)
{
    const PeerList list = status->peersWhereAgentLogged(agent);
    QList<Peer> peers;
    for (const QString& id : agent.loggedInPeerIds()) {
        const Peer peer = list.peerFromId(id);
        if (peer.isValid())
            peers.append(peer);
    }
    return peers;
}

} // namespace

AgentLoginExtension::AgentLoginExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
    , m_ownPeerName(AppConstants::peerName())
{
}

QString AgentLoginExtension::name() const
{
    return QStringLiteral("AgentLoginExtension");
}

QStringList AgentLoginExtension::eventsAttended() const
{
    return {QStringLiteral("Agentcallbacklogin"), QStringLiteral("Agentcallbacklogoff")};
}

void AgentLoginExtension::attendEvent(const AmiEvent& event)
{
    const QString name = event.eventName();
    if (name == QLatin1String("Agentcallbacklogin"))
        attendAgentcallbackloginEvent(event);
    else if (name == QLatin1String("Agentcallbacklogoff"))
        attendAgentcallbacklogoffEvent(event);
}

// ---- Requests ----

void AgentLoginExtension::clearLoggedAgent()
{
    m_loggedAgent.clear();
}

bool AgentLoginExtension::clearVarsForExtension(const QString& extension)
{
    if (extension.isEmpty())
        return false;
    AmiAction action(QStringLiteral("SetVar"));
    action.setParameter(QStringLiteral("Variable"), variablePrefix + extension);
    // A blank, not an empty value: Asterisk refuses a SetVar without value.
    action.setParameter(QStringLiteral("Value"), QStringLiteral(" "));
    sendAction(action);
    log(tr("Global variable AGENTBYCALLERID_%1 cleared.").arg(extension));
    return true;
}

bool AgentLoginExtension::setVarsForAgent(const Agent& agent, const QString& extension)
{
    if (!agent.isValid())
        return false;
    // No "Channel": a global variable.
    AmiAction action(QStringLiteral("SetVar"));
    action.setParameter(QStringLiteral("Variable"), variablePrefix + extension);
    action.setParameter(QStringLiteral("Value"), agent.agentNumber());
    sendAction(action);
    log(tr("Global variable AGENTBYCALLERID_%1 set to agent number %2 ('%3').")
            .arg(extension, agent.agentNumber(), agent.agentName()));
    return true;
}

void AgentLoginExtension::loginAgent(const QString& agentName, const Peer& peer)
{
    if (!supportsAgents()) {
        m_loggedAgent = agentName;
        emit agentLoggedIn(agentName, serverId());
        return;
    }

    const Agent agent = asteriskStatus()->agentByName(agentName);
    if (!agent.isValid()) {
        log(tr("Tried to log in agent '%1' but it's not in the list of valid agents provided by Asterisk.")
                .arg(agentName));
        emit agentLoginFailed();
        return;
    }

    m_loggedAgent = agentName;
    AmiAction action(loginAction);
    action.setParameter(QStringLiteral("Agent"), agent.agentNumber());
    action.setParameter(QStringLiteral("Exten"), peer.callerIdNumber());
    action.setParameter(QStringLiteral("Context"), peer.context());
    action.setParameter(QStringLiteral("AckCall"), false);
    action.setParameter(QStringLiteral("WrapupTime"), 0);
    sendAction(action);
    log(tr("Logging in agent '%1' on extension '%2' and context '%3'.")
            .arg(agentName, peer.callerIdNumber(), peer.context()));
}

void AgentLoginExtension::logoutAgent()
{
    logoutAgent(QString(), Peer(QString()));
}

void AgentLoginExtension::logoutAgent(const QString& agentName)
{
    logoutAgent(agentName, Peer(QString()));
}

void AgentLoginExtension::logoutAgent(const QString& agentName, const Peer&)
{
    if (!supportsAgents()) {
        if (agentName == m_loggedAgent && !m_loggedAgent.isEmpty()) {
            m_loggedAgent.clear();
            emit agentLoggedOut();
        }
        return;
    }

    const Agent agent = asteriskStatus()->agentByName(agentName.isNull() ? m_loggedAgent : agentName);
    if (agent.loggedInPeerIds().isEmpty()) {
        log(tr("Tried to log out an agent that has already logged out."));
        if (agent.agentName() == m_loggedAgent) {
            m_loggedAgent.clear();
            emit agentLoggedOut();
        }
        return;
    }
    if (!agent.isValid()) {
        log(tr("Tried to log out an agent but nobody logged into the program."));
        emit agentLoggedOut();
        return;
    }

    AmiAction action(logoffAction);
    action.setParameter(QStringLiteral("Agent"), agent.agentNumber());
    action.setParameter(QStringLiteral("Soft"), true);
    sendAction(action);
    log(tr("Logging out agent '%1'.").arg(agent.agentName()));
    if (agent.agentName() == m_loggedAgent) {
        m_agentBeingLoggedOut = m_loggedAgent;
        m_loggedAgent.clear();
    }
}

void AgentLoginExtension::logoutPendingAgent(const QString& agentName)
{
    // Nothing pending: an empty name would otherwise stand for "the logged
    // agent" and report a logout nobody asked for.
    if (m_agentBeingLoggedOut.isEmpty())
        return;
    if (m_loggedAgent.isEmpty() && agentName == m_agentBeingLoggedOut)
        logoutAgent(m_agentBeingLoggedOut);
}

// ---- Answers ----

void AgentLoginExtension::attendResponse(const AmiResponse& response)
{
    const Agent agent = answeredAgent(response);
    if (!agent.isValid())
        return;
    const QString message = response.message();

    if (message.startsWith(QLatin1String("Agent logged in")) && agent.agentName() == m_loggedAgent) {
        Peer own = ownPeer();
        if (own.isValid()) {
            setLoggedAgentName({own}, agent.agentName());
            setVarsForAgent(agent, own.callerIdNumber());
        }
        emit agentLoggedIn(m_loggedAgent, serverId());
    } else if (message.startsWith(QLatin1String("Agent logged out")) && agent.agentName() == m_agentBeingLoggedOut) {
        emit agentLoggedOut();
    }
}

void AgentLoginExtension::actionFailed(const AmiResponse& response)
{
    const Agent agent = answeredAgent(response);
    if (!agent.isValid())
        return;
    const QString message = response.message();
    const QString agentName = agent.agentName();

    if (message.startsWith(QLatin1String("Agent logged in")) && agentName == m_loggedAgent) {
        emit agentLoginFailed();
    } else if (message.startsWith(QLatin1String("Agent logged out")) && agentName == m_agentBeingLoggedOut) {
        m_agentBeingLoggedOut.clear();
        emit agentLogoutFailed();
    } else if (message.startsWith(QLatin1String("Agent already logged in")) && agentName == m_loggedAgent) {
        // Logged in already, perhaps from an earlier run: end as a login would.
        const QList<Peer> peers = loggedInPeers(asteriskStatus(), agent);
        setLoggedAgentName(peers, agentName);
        if (!peers.isEmpty())
            setVarsForAgent(agent, peers.first().callerIdNumber());
        emit agentLoggedIn(m_loggedAgent, serverId());
    } else {
        reportFailure(response);
    }
}

void AgentLoginExtension::reportFailure(const AmiResponse& response)
{
    const bool login = response.actionType() == loginAction;
    const QString message = response.message();
    AmiError::StandardErrorCode code = AmiError::UnknownError;
    QString text;
    if (message == QLatin1String("Permission denied")) {
        code = AmiError::PermissionDenied;
        text = login ?
                     //: Please don't translate "agent" since it's a keyword.
                   tr("Permission to log in the agent denied.\n\nPlease set the \"agent\" permission of your user in "
                      "the manager.conf configuration file if you want to be able to log in/out agents.")
                     :
                     //: Please don't translate "agent" since it's a keyword.
                   tr("Permission to log out the agent denied.\n\nPlease set the \"agent\" permission of your user "
                      "in the manager.conf configuration file if you want to be able to log in/out agents.");
    } else if (message.startsWith(QLatin1String("Invalid/unknown command"))) {
        code = AmiError::UnsupportedAction;
        text = login ? tr("Couldn't log in the agent because Asterisk doesn't support it.")
                     : tr("Couldn't log out the agent because Asterisk doesn't support it.");
    } else if (message.startsWith(QLatin1String("No such agent"))) {
        code = AmiError::InvalidAgent;
        text = login ? tr("Couldn't log in the agent because it's not defined.")
                     : tr("Couldn't log out the agent because it's not defined.");
    } else {
        text = login ? tr("Error while trying to log in the agent: %1").arg(message)
                     : tr("Error while trying to log out the agent: %1").arg(message);
    }
    log(text);
    emit errorHappened(AmiError::standardError(code, serverId(), name(), text));
}

// ---- Events ----

void AgentLoginExtension::attendAgentcallbackloginEvent(const AmiEvent& event)
{
    AsteriskStatus* status = asteriskStatus();
    const QString number = event.value(QStringLiteral("Agent"));
    const QString loginChannel = event.value(QStringLiteral("Loginchan"));
    const QList<Peer> peers = sortedPeers(status->peers().peersAtExtension(loginChannel));
    if (peers.isEmpty()) {
        log(tr("The agent '%1' has logged in at an invalid extension '%2'!").arg(number, loginChannel));
        return;
    }

    Agent agent = status->agentByNumber(serverId(), number);
    if (!agent.isValid()) {
        // Writing it back would store an agent without a name under a made-up id.
        log(tr("The agent '%1' is not in the list of valid agents provided by Asterisk; its login is ignored.")
                .arg(number));
        return;
    }

    QStringList peerIds;
    for (const Peer& peer : peers)
        peerIds.append(peer.id());
    agent.setLoggedInPeerIds(peerIds);
    setLoggedAgentName(peers, agent.agentName());
    status->updateAgent(agent);
    log(tr("The agent '%1' has logged in at peers %2.").arg(number, peerIds.join(QStringLiteral(", "))));
}

void AgentLoginExtension::attendAgentcallbacklogoffEvent(const AmiEvent& event)
{
    AsteriskStatus* status = asteriskStatus();
    const QString number = event.value(QStringLiteral("Agent"));
    Agent agent = status->agentByNumber(serverId(), number);
    if (!agent.isValid()) {
        log(tr("The agent '%1' is not in the list of valid agents provided by Asterisk; its logoff is ignored.")
                .arg(number));
        return;
    }
    const QList<Peer> peers = loggedInPeers(status, agent);

    const Peer own = ownPeer();
    const bool ownLogoff = own.isValid() && agent.loggedInPeerIds().contains(own.id());
    if (ownLogoff)
        clearVarsForExtension(own.callerIdNumber());

    setLoggedAgentName(peers, QString());
    agent.setLoggedOut();
    status->updateAgent(agent);
    log(tr("The agent '%1' has logged out.").arg(agent.agentName()));

    if (agent.agentName() == m_agentBeingLoggedOut)
        m_agentBeingLoggedOut.clear();
    if (ownLogoff)
        emit agentLoggedOut();
}

// ---- Helpers ----

bool AgentLoginExtension::supportsAgents() const
{
    const auto* version = qobject_cast<const VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")));
    return !version || version->supportsAgents();
}

Peer AgentLoginExtension::ownPeer() const
{
    if (m_ownPeerName.isEmpty())
        return Peer();
    return asteriskStatus()->peer(m_ownPeerName);
}

void AgentLoginExtension::setLoggedAgentName(const QList<Peer>& peers, const QString& agentName)
{
    // An empty name logs the agent off the peers.
    asteriskStatus()->setLoggedAgentName(peers, agentName.isEmpty() ? QString() : agentName);
}

Agent AgentLoginExtension::answeredAgent(const AmiResponse& response) const
{
    return asteriskStatus()->agentByNumber(serverId(), response.actionParameter(QStringLiteral("Agent")));
}
