#include "amipeerdetailstate.h"

#include "ami/retrieval/peerabstractextension.h"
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
