#include "amipeerdetailstate.h"

#include "ami/retrieval/peerabstractextension.h"
#include "log/log.h"
#include "model/peer.h"

AmiPeerDetailState::AmiPeerDetailState(const QString& peerName, PeerAbstractExtension* extension,
                                       AbstractState* parent)
    : SequentialState(parent)
    , m_peerName(peerName)
    , m_extension(extension)
{
}

void AmiPeerDetailState::start()
{
    if (!m_extension) {
        emit finished();
        return;
    }
    connect(m_extension, &AmiExtension::errorHappened, this, &AbstractState::failed);
    connect(m_extension, &PeerAbstractExtension::peerIgnored, this, &AmiPeerDetailState::ignorePeer);
    connect(m_extension, &PeerAbstractExtension::peerRead, this, &AmiPeerDetailState::savePeer);
    connect(m_extension, &PeerAbstractExtension::peerInfoMismatched, this, &AmiPeerDetailState::skipPeer);
    m_extension->queryPeerInfo(m_peerName);
}

bool AmiPeerDetailState::takes(const Peer& peer)
{
    // The extension also reports peers on its own (status events), possibly
    // of the same name under the other channel type.
    if (!m_extension || peer.channelType() != m_extension->channelType() || peer.peerName() != m_peerName)
        return false;
    m_extension->disconnect(this);
    return true;
}

void AmiPeerDetailState::savePeer(const Peer& peer)
{
    if (!takes(peer))
        return;
    m_extension->savePeer(peer);
    emit finished();
}

void AmiPeerDetailState::ignorePeer(const Peer& peer)
{
    if (takes(peer))
        emit finished();
}

void AmiPeerDetailState::skipPeer(const QString& peerName)
{
    if (!m_extension || peerName != m_peerName)
        return;
    m_extension->disconnect(this);
    // Waiting on would never end: the answer has come and was not usable.
    Log::append(tr("WARNING: Asterisk's answer about the %1 peer '%2' names another peer or no channel type. The "
                   "status retrieval goes on without it.")
                    .arg(Channel::channelTypeString(m_extension->channelType()), m_peerName),
                Log::MainLog);
    emit finished();
}
