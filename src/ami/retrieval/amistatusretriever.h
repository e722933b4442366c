#ifndef AMISTATUSRETRIEVER_H
#define AMISTATUSRETRIEVER_H

#include "ami/retrieval/sequencemachine.h"

class AmiExtensionManager;

// The status retrieval run after every AMI login: the root of its tree of
// steps. The constructor builds the tree over the registered extensions; the
// owner connects finished() and failed() and calls start().
//
// Order: the Asterisk version; then the SIP and IAX2 peer lists side by side,
// each with its peers' details one at a time; then the queues; then the calls
// in progress; then the parked calls. finished() follows the parked calls;
// the first failure of any step ends the run with failed().
//
// Call tracking: when "CallStatusExtension" is registered, the constructor
// switches its event delivery off at once, and the end of the calls step
// switches it on again, so live tracking starts from the calls already read.
//
// Created without a parent in the manager thread, for one run; the owner
// deletes it later (deleteLater()) once the run has ended.
class AmiStatusRetriever : public SequenceMachine
{
    Q_OBJECT

public:
    explicit AmiStatusRetriever(AmiExtensionManager* manager);

    // The registry name of the peer extension of `channelType`'s text:
    // "SIP" gives "SipPeerExtension", "IAX2" gives "Iax2PeerExtension".
    static QString peerExtensionName(const QString& channelType);

signals:
    // An answer moved the retrieval on (a step ended, a peer list or a
    // peer's details arrived): the retrieval is slow, not stuck.
    void progressed();
};

#endif // AMISTATUSRETRIEVER_H
