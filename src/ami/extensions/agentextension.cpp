#include "agentextension.h"

#include "ami/protocol/amiaction.h"
#include "log/log.h"
#include "model/agent.h"
#include "model/asteriskstatus.h"
#include "model/channelinstance.h"
#include "model/peerlist.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString agentsAction = QStringLiteral("Agents");
const QString getConfigAction = QStringLiteral("GetConfig");
const QString fileNameKey = QStringLiteral("Filename");
const QString agentsConf = QStringLiteral("agents.conf");
const QString usersConf = QStringLiteral("users.conf");
const QString lineKeyPrefix = QStringLiteral("Line-");

// What is kept of one users.conf user while its lines are read: the three
// keys that make an agent, nothing else (its other keys may hold secrets of
// devices that are not the table's business).
struct UsersConfEntry {
    QString hasAgent;
    QString fullName;
    QString secret;
};

} // namespace

AgentExtension::AgentExtension(AmiExtensionManager* manager)
    : AgentAbstractExtension(manager)
{
}

QString AgentExtension::name() const
{
    return QStringLiteral("AgentExtension");
}

QStringList AgentExtension::eventsAttended() const
{
    return {QStringLiteral("Agents"), QStringLiteral("AgentsComplete")};
}

void AgentExtension::attendEvent(const AmiEvent& event)
{
    const QString name = event.eventName();
    if (name == QLatin1String("Agents"))
        attendAgentsEvent(event);
    else if (name == QLatin1String("AgentsComplete"))
        attendAgentsCompleteEvent(event);
}

void AgentExtension::attendResponse(const AmiResponse& response)
{
    const QString fileName = response.actionParameter(fileNameKey);
    if (fileName == agentsConf)
        attendAgentsConfResponse(response);
    else if (fileName == usersConf)
        attendUsersConfResponse(response);
}

// ---- Agent list ----

void AgentExtension::queryAgentList()
{
    AmiAction action(agentsAction);
    action.setAssociatedEvents(true);
    sendAction(action);
    Log::append(tr("Requesting the list of agents."), Log::MainLog);
}

void AgentExtension::attendAgentsEvent(const AmiEvent& event)
{
    // Asterisk also sends Agents events to other managers' queries; only the
    // answer to our own pending query describes the whole list.
    if (event.origin() != AmiEvent::PendingAction)
        return;

    AsteriskStatus* status = asteriskStatus();
    Agent agent;
    agent.setServerId(serverId());
    agent.setAgentNumber(event.value(QStringLiteral("Agent")));
    agent.setAgentName(event.value(QStringLiteral("Name")));
    const QString loggedInChannel = event.value(QStringLiteral("LoggedInChan"));
    const bool loggedIn = event.value(QStringLiteral("Status")) != QLatin1String("AGENT_LOGGEDOFF")
                          && loggedInChannel != QLatin1String("n/a");

    QList<Peer> peers;
    if (loggedIn) {
        if (Channel::channelTypeFromString(loggedInChannel) != Channel::TypeNone) {
            // A device channel such as SIP/200-0a1b2c3d: the peer is the device.
            const Peer peer =
                status->peerFromChannel(serverId(), ChannelInstance::removeChannelInstanceId(loggedInChannel));
            if (peer.isValid())
                peers.append(peer);
        } else {
            // A call-back login: extension@context.
            const PeerList atExtension = status->peers().peersAtExtension(loggedInChannel);
            for (const Peer& peer : atExtension)
                peers.append(peer);
            // The list's own order carries no meaning; keep the ids stable.
            std::sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) { return a.id() < b.id(); });
        }
    }

    QStringList peerIds;
    for (const Peer& peer : std::as_const(peers))
        peerIds.append(peer.id());
    agent.setLoggedInPeerIds(peerIds);

    if (!peers.isEmpty())
        status->setLoggedAgentName(peers, agent.agentName());
    status->addAgent(agent);
}

void AgentExtension::attendAgentsCompleteEvent(const AmiEvent& event)
{
    if (event.origin() != AmiEvent::PendingAction)
        return;
    setActionCompleted(event.action());
    Log::append(tr("Agent list retrieved."), Log::MainLog);
    emit agentsRead();
}

// ---- Passwords ----

void AgentExtension::queryAgentPasswords()
{
    for (const QString& fileName : {agentsConf, usersConf}) {
        AmiAction action(getConfigAction);
        action.setParameter(fileNameKey, fileName);
        sendAction(action);
    }
    Log::append(tr("Requesting the agents' passwords for authentication."), Log::MainLog);
}

void AgentExtension::attendAgentsConfResponse(const AmiResponse& response)
{
    // Each configuration line comes as a header "Line-<category>-<line>"
    // whose value is "variable=value"; agents are "agent=number,password,name".
    const QHash<QString, QString>& headers = response.allValues();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (!it.key().startsWith(lineKeyPrefix))
            continue;
        const QStringList assignment = it.value().split(QLatin1Char('='));
        if (assignment.size() != 2 || assignment.at(0).trimmed() != QLatin1String("agent"))
            continue;
        const QStringList fields = assignment.at(1).split(QLatin1Char(','));
        if (fields.size() != 3)
            continue;
        m_passwords.insert(fields.at(2).trimmed(), fields.at(1).trimmed());
    }
    emit agentPasswordsAvailable(serverId(), true);
}

void AgentExtension::attendUsersConfResponse(const AmiResponse& response)
{
    static const QRegularExpression linePattern(QStringLiteral("^Line-([0-9]+)-"));

    // Lines of one category (one user) share the category number; their
    // order in the hash is undefined, so the user is assembled first.
    QHash<QString, UsersConfEntry> users;
    const QHash<QString, QString>& headers = response.allValues();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QRegularExpressionMatch match = linePattern.match(it.key());
        if (!match.hasMatch())
            continue;
        const QString& line = it.value();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString* field = nullptr;
        UsersConfEntry& user = users[match.captured(1)];
        if (key == QLatin1String("hasagent"))
            field = &user.hasAgent;
        else if (key == QLatin1String("fullname"))
            field = &user.fullName;
        else if (key == QLatin1String("secret"))
            field = &user.secret;
        if (field)
            *field = line.mid(equals + 1).trimmed();
    }

    for (const UsersConfEntry& user : std::as_const(users)) {
        if (user.hasAgent == QLatin1String("yes"))
            m_passwords.insert(user.fullName, user.secret);
    }
    emit agentPasswordsAvailable(serverId(), true);
}

// ---- Failures ----

void AgentExtension::actionFailed(const AmiResponse& response)
{
    if (response.actionType() == agentsAction)
        agentListFailed(response.message());
    else
        passwordFileFailed(response.actionParameter(fileNameKey), response.message());
}

void AgentExtension::agentListFailed(const QString& message)
{
    AmiError::StandardErrorCode code = AmiError::UnknownError;
    QString text;
    if (message == QLatin1String("Permission denied")) {
        code = AmiError::PermissionDenied;
        //: Please don't translate "agent" since it's a keyword.
        text = tr("Couldn't get the list of Asterisk agents. Permission denied.\n\nPlease set the \"agent\" "
                  "permission of your user in the manager.conf configuration file.");
    } else if (message.startsWith(QLatin1String("Invalid/unknown command"))) {
        code = AmiError::UnsupportedAction;
        text = tr("Couldn't get the list of Asterisk agents because Asterisk doesn't support it.");
    } else {
        text = tr("Error while trying to get the list of Asterisk agents: %1").arg(message);
    }
    Log::append(text, Log::MainLog);
    emit errorHappened(AmiError::standardError(code, serverId(), name(), text));
}

void AgentExtension::passwordFileFailed(const QString& fileName, const QString& message)
{
    if (message.startsWith(QLatin1String("Invalid/unknown command"))) {
        warn(tr("Couldn't get the agent passwords because Asterisk doesn't support it."),
             AmiError::UnsupportedAction);
        emit agentPasswordsAvailable(serverId(), false);
    } else if (message == QLatin1String("Permission denied")) {
        //: Please don't translate "config" since it's a keyword.
        const QString text =
            tr("Permission to read configuration files denied.\n\nIt is required in order to read the %1 "
               "configuration file to get the passwords of the agents. Please set the \"config\" permission of "
               "your user in the manager.conf configuration file if you want to be able to use this feature.")
                .arg(fileName);
        Log::append(tr("Warning") + QStringLiteral(": ") + text, Log::MainLog);
        emit errorHappened(AmiError::standardError(AmiError::PermissionDenied, serverId(), name(), text));
    } else if (message == QLatin1String("Config file not found")) {
        warn(tr("%1 configuration file not found, so the passwords of the agents defined in it can't be read.")
                 .arg(fileName),
             AmiError::ConfigFileNotFound);
        emit agentPasswordsAvailable(serverId(), false);
    } else {
        const QString text = tr("Error while trying to read the %1 configuration file: %2").arg(fileName, message);
        Log::append(text, Log::MainLog);
        emit errorHappened(AmiError::standardError(AmiError::UnknownError, serverId(), name(), text));
    }
}

void AgentExtension::warn(const QString& text, int code)
{
    Log::append(tr("Warning") + QStringLiteral(": ") + text, Log::MainLog);
    emit warningHappened(
        AmiError::standardError(AmiError::StandardErrorCode(code), serverId(), name(), text));
}
