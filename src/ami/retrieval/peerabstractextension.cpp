#include "peerabstractextension.h"

#include "log/log.h"
#include "model/asteriskstatus.h"

PeerAbstractExtension::PeerAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

void PeerAbstractExtension::savePeer(const Peer& peer)
{
    if (AsteriskStatus* status = asteriskStatus())
        status->updatePeer(peer);
}

void PeerAbstractExtension::announcePeer(const Peer& peer, const QString& statusText)
{
    if (!peer.context().isEmpty() && !peer.callerIdNumber().isEmpty()) {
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
