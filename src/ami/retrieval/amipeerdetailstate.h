#ifndef AMIPEERDETAILSTATE_H
#define AMIPEERDETAILSTATE_H

#include "ami/retrieval/sequentialstate.h"

#include <QPointer>
#include <QString>

class Peer;
class PeerAbstractExtension;

// Retrieval step: the details of one peer. start() asks the extension for the
// peer; the step finishes on the first peerRead() or peerIgnored() whose peer
// has exactly this name and the extension's channel type (a read peer is
// stored through the extension's savePeer() first), and fails on the
// extension's errorHappened(). Signals about other peers are ignored. When
// the answer to this step's query is about another peer or lacks the channel
// type (peerInfoMismatched() with this name), the step logs a "WARNING:"
// line naming the peer and finishes without storing it.
//
// Manager thread only, like the rest of the tree.
class AmiPeerDetailState : public SequentialState
{
    Q_OBJECT

public:
    AmiPeerDetailState(const QString& peerName, PeerAbstractExtension* extension, AbstractState* parent = nullptr);

    QString peerName() const { return m_peerName; }

public slots:
    void start() override;
    void savePeer(const Peer& peer);
    void ignorePeer(const Peer& peer);
    void skipPeer(const QString& peerName);

private:
    // True when `peer` is this step's peer; the step then stops listening.
    bool takes(const Peer& peer);

    QString m_peerName;
    QPointer<PeerAbstractExtension> m_extension;
};

#endif // AMIPEERDETAILSTATE_H
