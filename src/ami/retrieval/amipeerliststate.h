#ifndef AMIPEERLISTSTATE_H
#define AMIPEERLISTSTATE_H

#include "ami/retrieval/sequentialstate.h"

#include <QPointer>
#include <QStringList>

class PeerAbstractExtension;

// Retrieval step: the peers of one peer extension (SIP or IAX2).
//
// start() asks the extension for the peer names; on peerNamesRead() it adds
// one AmiPeerDetailState per name, in list order, and runs them as a chain,
// so the details are asked one peer at a time. It finishes when the last
// detail step has finished, at once when there are no names, and fails when
// a detail step fails.
//
// A failed list query (the extension's errorHappened()) fails the step, except
// for the IAX2 extension: then a warning goes to the main log and the step
// finishes, so the retrieval goes on without IAX2 peers.
//
// Manager thread only, like the rest of the tree.
class AmiPeerListState : public SequentialState
{
    Q_OBJECT

public:
    explicit AmiPeerListState(PeerAbstractExtension* extension, AbstractState* parent = nullptr);

    PeerAbstractExtension* extension() const { return m_extension; }

signals:
    // An answer moved the step on: the names, then each peer's details.
    void answered();

public slots:
    void start() override;
    void queryPeers(const QStringList& names);
    void manageErrorHappened(const AmiError& error);

private:
    QPointer<PeerAbstractExtension> m_extension;
};

#endif // AMIPEERLISTSTATE_H
