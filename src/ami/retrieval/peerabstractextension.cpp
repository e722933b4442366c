#include "peerabstractextension.h"

#include "log/log.h"
#include "model/asteriskstatus.h"

namespace {

const QString discoveryKey = QStringLiteral("peerDiscovery");

} // namespace

PeerAbstractExtension::PeerAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

void PeerAbstractExtension::savePeer(const Peer& peer)
{
    if (AsteriskStatus* status = asteriskStatus())
        status->updatePeer(peer);
}

bool PeerAbstractExtension::isKept(const Peer& peer)
{
    return !peer.context().isEmpty() && !peer.callerIdNumber().isEmpty();
}

void PeerAbstractExtension::announcePeer(const Peer& peer, const QString& statusText)
{
    if (isKept(peer)) {
        Log::append(tr("%1 peer '%2' status read (%3@%4, status %5).")
                        .arg(peer.channelTypeString(), peer.peerName(), peer.callerIdNumber(), peer.context(),
                             statusText),
                    Log::MainLog);
        emit peerRead(peer);
    } else {
        Log::append(tr("%1 peer '%2' status read but ignored (%3@%4, status %5).")
                        .arg(peer.channelTypeString(), peer.peerName(), peer.callerIdNumber(), peer.context(),
                             statusText),
                    Log::MainLog);
        emit peerIgnored(peer);
    }
}

void PeerAbstractExtension::announcePeerInfo(const QString& requestedName, const Peer& peer,
                                             const QString& statusText)
{
    announcePeer(peer, statusText);
    // The retrieval waits for an answer about the peer it asked for; without
    // this it would wait until its phase limit, at every connection.
    if (peer.peerName() != requestedName || peer.channelType() != channelType())
        emit peerInfoMismatched(requestedName);
}

void PeerAbstractExtension::setRegistration(Peer& peer, const QString& statusText, const QString& address)
{
    if (statusText != QLatin1String("Unmonitored")) {
        peer.setStatus(statusText);
        return;
    }
    static const QStringList noAddress = {QString(), QStringLiteral("-none-"), QStringLiteral("(null)"),
                                          QStringLiteral("(Unspecified)"), QStringLiteral("0.0.0.0")};
    peer.setStatus(noAddress.contains(address) ? Channel::StatusUnregistered : Channel::StatusRegistered);
}

void PeerAbstractExtension::reportError(AmiError::StandardErrorCode code, const QString& text)
{
    Log::append(text, Log::MainLog);
    emit errorHappened(AmiError::standardError(code, serverId(), name(), text));
}

void PeerAbstractExtension::discoverUnknownPeer(const AmiEvent& event)
{
    AsteriskStatus* status = asteriskStatus();
    if (!status)
        return;
    const QString channel = event.value(QStringLiteral("Peer"));
    const qsizetype slash = channel.indexOf(QLatin1Char('/'));
    if (slash <= 0 || Channel::channelTypeFromString(channel.left(slash)) != channelType())
        return;
    const QString peerName = channel.mid(slash + 1);
    if (peerName.isEmpty() || m_discoveredNames.contains(peerName)
        || status->peerFromChannel(serverId(), channel).isValid())
        return;
    // Asked once: a device that Asterisk describes as one we ignore, or whose
    // details are refused, would otherwise be asked for at every event.
    m_discoveredNames.insert(peerName);
    Log::append(tr("%1 peer '%2' is not known yet: requesting its details.")
                    .arg(Channel::channelTypeString(channelType()), Log::escaped(peerName)),
                Log::MainLog);
    sendPeerInfoQuery(peerName, true);
}

void PeerAbstractExtension::sendPeerInfoQuery(const QString&, bool)
{
}

void PeerAbstractExtension::markDiscovery(AmiAction& action)
{
    action.setUserValue(discoveryKey, true);
}

bool PeerAbstractExtension::isDiscovery(const AmiResponse& response)
{
    return response.actionUserValue(discoveryKey).toBool();
}

void PeerAbstractExtension::discoveredPeer(const QString& requestedName, const Peer& peer, const QString& statusText)
{
    announcePeer(peer, statusText);
    if (isKept(peer) && peer.peerName() == requestedName && peer.channelType() == channelType())
        savePeer(peer);
}

void PeerAbstractExtension::discoveryFailed(const QString& peerName, const QString& reason)
{
    Log::append(tr("Warning: the details of the %1 peer '%2' could not be read: %3")
                    .arg(Channel::channelTypeString(channelType()), Log::escaped(peerName), Log::escaped(reason)),
                Log::MainLog);
}
