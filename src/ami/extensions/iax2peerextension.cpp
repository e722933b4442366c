#include "iax2peerextension.h"

#include "ami/protocol/amiframeparser.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/peer.h"

#include <QRegularExpression>

namespace {

const QString tableListAction = QStringLiteral("IAXpeers");
const QString eventListAction = QStringLiteral("IAXpeerlist");
const QString commandAction = QStringLiteral("Command");
const QString commandParameter = QStringLiteral("Command");
const QString showPeerCommand = QStringLiteral("iax2 show peer");
// "iax2 show peer " and its blank.
constexpr qsizetype showPeerPrefixLength = 15;
// Asterisk 1.4 shows at most this many characters of a name in its table.
constexpr qsizetype tableNameWidth = 15;

bool isListAction(const QString& type)
{
    return type == tableListAction || type == eventListAction;
}

bool isUnplainCharacter(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control;
}

// The name as a single log line: white space other than a blank and control
// characters are shown escaped, so a name cannot forge or break log lines.
QString printableName(const QString& peerName)
{
    QString text;
    text.reserve(peerName.size());
    for (QChar c : peerName) {
        if (c == QLatin1Char(' ') || !isUnplainCharacter(c))
            text.append(c);
        else
            text.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    return text;
}

} // namespace

Iax2PeerExtension::Iax2PeerExtension(AmiExtensionManager* manager)
    : PeerAbstractExtension(manager)
{
}

QString Iax2PeerExtension::name() const
{
    return QStringLiteral("Iax2PeerExtension");
}

Channel::ChannelType Iax2PeerExtension::channelType() const
{
    return Channel::TypeIax2;
}

QStringList Iax2PeerExtension::eventsAttended() const
{
    return {QStringLiteral("PeerEntry"), QStringLiteral("PeerlistComplete"), QStringLiteral("PeerStatus")};
}

bool Iax2PeerExtension::isPlainPeerName(const QString& peerName)
{
    if (peerName.isEmpty())
        return false;
    for (QChar c : peerName) {
        if (isUnplainCharacter(c))
            return false;
    }
    return true;
}

void Iax2PeerExtension::queryPeerList()
{
    m_peerNames.clear();
    m_knownNames.clear();
    forgetDiscoveries();
    // The version step of the retrieval has run by now. Without a version
    // extension the version counts as unknown, like a version not found: a
    // list request that sent nothing would leave the retrieval waiting for
    // ever.
    int major = 0;
    int minor = 0;
    if (auto* version = qobject_cast<VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")))) {
        major = version->asteriskMajorVersion();
        minor = version->asteriskMinorVersion();
    }
    AmiAction action(major == 1 && minor <= 4 ? tableListAction : eventListAction);
    action.setAssociatedEvents(true);
    sendAction(action);
    Log::append(tr("Requesting the list of IAX peers."), Log::MainLog);
}

void Iax2PeerExtension::queryPeerInfo(const QString& peerName)
{
    if (!isPlainPeerName(peerName)) {
        // The name goes into a console command: a blank would add arguments
        // and a control character could end the command line. The retrieval
        // waits for an answer about this name, so one is given.
        Peer peer(peerName);
        peer.setServerId(serverId());
        peer.setChannelType(Channel::TypeIax2);
        Log::append(tr("Warning: Iax2 peer '%1' skipped: a peer name must not be empty nor hold white space or "
                       "control characters.")
                        .arg(printableName(peerName)),
                    Log::MainLog);
        emit peerIgnored(peer);
        return;
    }
    sendPeerInfoQuery(peerName, false);
}

void Iax2PeerExtension::sendPeerInfoQuery(const QString& peerName, bool discovery)
{
    // A name from an event goes into the console command too.
    if (discovery && !isPlainPeerName(peerName)) {
        discoveryFailed(peerName, tr("the name is not a plain peer name."));
        return;
    }
    AmiAction action(commandAction);
    action.setParameter(commandParameter, showPeerCommand + QLatin1Char(' ') + peerName);
    if (discovery)
        markDiscovery(action);
    sendAction(action);
    Log::append(tr("Requesting information about the IAX peer: %1").arg(peerName), Log::MainLog);
}

void Iax2PeerExtension::attendEvent(const AmiEvent& event)
{
    const QString eventName = event.eventName();
    if (eventName == QLatin1String("PeerEntry"))
        attendPeerEntryEvent(event);
    else if (eventName == QLatin1String("PeerStatus"))
        attendPeerStatusEvent(event);
    else if (eventName == QLatin1String("PeerlistComplete"))
        attendPeerListComplete(event);
}

void Iax2PeerExtension::attendPeerEntryEvent(const AmiEvent& event)
{
    // Whatever the origin: Asterisk may list IAX2 peers without being asked.
    const QString typeText = event.value(QStringLiteral("Channeltype"));
    const QString objectName = event.value(QStringLiteral("ObjectName"));
    if (Channel::channelTypeFromString(typeText) != Channel::TypeIax2 || m_knownNames.contains(objectName))
        return;

    Peer peer(objectName);
    peer.setServerId(serverId());
    peer.setChannelType(typeText);
    peer.setInternal(true);
    peer.setContext(event.value(QStringLiteral("Context")));
    peer.setCallerId(event.value(QStringLiteral("Callerid")));
    peer.setVoiceMailBox(event.value(QStringLiteral("VoiceMailbox")));
    const QString statusText = event.value(QStringLiteral("Status"));
    setRegistration(peer, statusText, event.value(QStringLiteral("IPaddress")));

    m_knownNames.insert(objectName);
    m_peerNames.append(objectName);

    if (!peer.context().isEmpty()) {
        Log::append(tr("%1 iax2 peer '%2' status read (%3@%4, status %5).")
                        .arg(peer.channelTypeString(), peer.peerName(), peer.callerIdNumber(), peer.context(),
                             statusText),
                    Log::MainLog);
        emit peerRead(peer);
    } else {
        emit peerIgnored(peer);
    }
}

void Iax2PeerExtension::attendPeerStatusEvent(const AmiEvent& event)
{
    // SipPeerExtension updates every stored peer, IAX2 ones included; an
    // IAX2 peer the store does not hold is asked for here.
    discoverUnknownPeer(event);
}

void Iax2PeerExtension::attendPeerListComplete(const AmiEvent& event)
{
    if (event.origin() != AmiEvent::PendingAction || !isListAction(event.actionType()))
        return;
    setActionCompleted(event.action());
    if (m_knownNames.isEmpty())
        Log::append(tr("The list of peers IAX2 is empty."), Log::MainLog);
    emit peerNamesRead(m_peerNames);
}

void Iax2PeerExtension::attendResponse(const AmiResponse& response)
{
    if (isListAction(response.actionType()))
        attendIaxPeerListResponse(response);
    else
        attendIaxPeerInfoResponse(response);
}

void Iax2PeerExtension::attendIaxPeerListResponse(const AmiResponse& response)
{
    // Asterisk 1.4 answers "IAXpeers" with its console table:
    //   Name/Username    Host                 Mask             Port          Status
    //   200/200          (Unspecified)   (D)  255.255.255.255  0             Unmonitored
    //   2 iax2 peers [0 online, 0 offline, 2 unmonitored]
    // Newer versions answer "IAXpeerlist" without text and list the peers as
    // events instead.
    const QStringList lines = response.attachment();
    if (lines.isEmpty())
        return;

    QStringList names;
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("Name/Username"))
            || line.contains(QLatin1String(" iax2 peers ")) || line.startsWith(QLatin1String("Server:")))
            continue;
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            continue;
        QString peerName = line.left(blank);
        const qsizetype slash = peerName.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            peerName.truncate(slash);
        names.append(peerName);
    }
    // The table is the whole answer: no "PeerlistComplete" closes it.
    setActionCompleted(response.action());
    emit peerNamesRead(names);
}

void Iax2PeerExtension::attendIaxPeerInfoResponse(const AmiResponse& response)
{
    const QString command = response.actionParameter(commandParameter);
    if (response.actionType() != commandAction || !command.startsWith(showPeerCommand, Qt::CaseInsensitive))
        return;

    const QStringList lines = response.attachment();
    const QString requestedName = command.mid(showPeerPrefixLength);
    if (isDiscovery(response) && (lines.size() == 1 || lines.size() == 2)) {
        discoveryFailed(requestedName, lines.first());
        return;
    }
    if (lines.size() == 1 || lines.size() == 2) {
        static const QRegularExpression notFound(QStringLiteral("\\APeer ([^ ]*) not found\\.\\z"));
        const QRegularExpressionMatch match = notFound.match(lines.first());
        if (match.hasMatch() && match.captured(1).size() >= tableNameWidth) {
            Peer peer(match.captured(1));
            peer.setServerId(serverId());
            peer.setChannelType(Channel::TypeIax2);
            Log::append(tr("Warning: Iax2 peer '%1' couldn't be read because the peer name is too long. The maximum "
                           "allowed name length is 15 characters.")
                            .arg(match.captured(1)),
                        Log::MainLog);
            emit peerIgnored(peer);
            if (peer.peerName() != command.mid(showPeerPrefixLength))
                emit peerInfoMismatched(command.mid(showPeerPrefixLength));
            return;
        }
        reportError(AmiError::PeerReadError,
                    tr("Couldn't read the iax2 peer '%1'. %2").arg(command.mid(showPeerPrefixLength), lines.first()));
        return;
    }

    const QHash<QString, QString> table = parseIaxPeerInfoAttachment(lines);
    Peer peer(table.value(QStringLiteral("* Name")));
    peer.setServerId(serverId());
    peer.setChannelType(Channel::TypeIax2);
    peer.setInternal(true);
    peer.setContext(table.value(QStringLiteral("Context")));
    peer.setCallerId(table.value(QStringLiteral("Callerid")));
    peer.setVoiceMailBox(table.value(QStringLiteral("Mailbox")));
    const QString statusText = table.value(QStringLiteral("Status"));
    // "127.0.0.1 Port 4569", or "(Unspecified) Port 0" before the peer
    // registered.
    setRegistration(peer, statusText, table.value(QStringLiteral("Addr->IP")).section(QLatin1Char(' '), 0, 0));

    if (isDiscovery(response))
        discoveredPeer(requestedName, peer, statusText);
    else
        announcePeerInfo(requestedName, peer, statusText);
}

QHash<QString, QString> Iax2PeerExtension::parseIaxPeerInfoAttachment(const QStringList& lines)
{
    QHash<QString, QString> table;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const auto [label, value] = AmiFrameParser::splitTokens(line);
        if (label.isEmpty())
            continue;
        table.insert(label, value);
    }
    return table;
}

void Iax2PeerExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.message();
    if (isListAction(response.actionType())) {
        if (message == QLatin1String("Permission denied"))
            reportError(AmiError::PermissionDenied,
                        //: Please don't translate "system" since it's a keyword.
                        tr("Permission to get the list of IAX2 peers denied.\n\nPlease set the \"system\" permission "
                           "of your user in the manager.conf configuration file. It is required in order to be "
                           "aware of IAX2 peers."));
        else if (message.startsWith(QLatin1String("Invalid/unknown command")))
            reportError(AmiError::UnsupportedAction,
                        tr("Couldn't get the list of IAX2 peers because Asterisk doesn't support it."));
        else
            reportError(AmiError::UnknownError,
                        tr("Error while trying to get the list of IAX2 peers: %1").arg(message));
        return;
    }

    const QString peerName = response.actionParameter(commandParameter).mid(showPeerPrefixLength);
    if (isDiscovery(response))
        discoveryFailed(peerName, message);
    else if (message == QLatin1String("Permission denied"))
        reportError(AmiError::PermissionDenied,
                    //: Please don't translate "command" since it's a keyword.
                    tr("Permission to get the details about the IAX2 '%1' peer denied.\n\nPlease set the \"command\" "
                       "permission of your user in the manager.conf configuration file. It is required in order to "
                       "be aware of IAX2 peers.")
                        .arg(peerName));
    else if (message.startsWith(QLatin1String("Invalid/unknown command")))
        reportError(AmiError::UnsupportedAction,
                    tr("Couldn't get the details about the IAX2 '%1' peer because Asterisk doesn't support it.")
                        .arg(peerName));
    else
        reportError(AmiError::UnknownError,
                    tr("Error while trying to get the details about the IAX2 '%1' peer: %2").arg(peerName, message));
}
