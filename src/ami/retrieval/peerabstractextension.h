#ifndef PEERABSTRACTEXTENSION_H
#define PEERABSTRACTEXTENSION_H

#include "ami/protocol/amierror.h"
#include "ami/client/amiextension.h"
#include "model/channel.h"
#include "model/peer.h"

#include <QSet>
#include <QString>
#include <QStringList>

// Base of the extensions that read the SIP and IAX2 peers of Asterisk
// ("SipPeerExtension", "Iax2PeerExtension").
//
// Contract with the status retrieval (AmiPeerListState, AmiPeerDetailState).
// The retrieval finds a subclass by the registry name made from its channel
// type ("SIP" -> "SipPeerExtension", "IAX2" -> "Iax2PeerExtension"), so
// name() must return exactly that. Then, in the manager thread:
// - it calls queryPeerList(); the subclass asks Asterisk for the peer names
//   and ends with peerNamesRead(names) (an empty list when there are none) or
//   with errorHappened() when the list cannot be read;
// - for each name, one at a time, it calls queryPeerInfo(name); the subclass
//   ends with peerRead(peer) for a peer it keeps or peerIgnored(peer) for one
//   it does not, the peer carrying that name (Peer::peerName()) and this
//   extension's channelType(); or with errorHappened(). The retrieval ignores
//   peerRead()/peerIgnored() for any other name or type, so the subclass may
//   emit them for other peers at any time (peer status events). An answer to
//   the details query that names another peer, or no channel type of its
//   own, ends with peerInfoMismatched(name) after those signals: the step
//   for `name` logs a warning and goes on without the peer;
// - for a read peer the retrieval calls savePeer(peer), which stores it.
// An errorHappened() while the retrieval waits fails the retrieval, except a
// failed list query of the IAX2 extension, which only skips the IAX2 peers.
//
// Peers added on the PBX after the login: a "PeerStatus" event for a device
// of this extension's type that the store does not hold asks Asterisk for its
// details (discoverUnknownPeer()), at most once per name until the next list
// request; a kept answer is stored at once, whether or not a retrieval runs.
// A failed discovery is logged only: it never emits errorHappened(), which
// would fail a retrieval that happens to run meanwhile.
// The signals below are the ones the retrieval connects to: subclasses emit
// them and must not declare signals of the same names again.
//
// Thread: manager thread only, like every extension.
class PeerAbstractExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit PeerAbstractExtension(AmiExtensionManager* manager);

    // The type of this extension's peers (SIP or IAX2).
    virtual Channel::ChannelType channelType() const = 0;
    // Handles one entry event of the peer list.
    virtual void attendPeerEntryEvent(const AmiEvent& event) = 0;

public slots:
    // Asks for one peer's details; ends in peerRead, peerIgnored or errorHappened.
    virtual void queryPeerInfo(const QString& peerName) = 0;
    // Asks for the peer names; ends in peerNamesRead or errorHappened.
    virtual void queryPeerList() = 0;
    // Stores the peer in the live status store (AsteriskStatus::updatePeer).
    virtual void savePeer(const Peer& peer);

signals:
    // Declared for subclasses that report a list failure as text; the
    // retrieval does not listen to it.
    void peerNamesReadError(const QString& message);
    void peerNamesRead(const QStringList& names);
    void peerIgnored(const Peer& peer);
    void peerRead(const Peer& peer);
    // Asterisk answered the details query for `peerName` about another peer
    // or without this extension's channel type.
    void peerInfoMismatched(const QString& peerName);

protected:
    // Ends a details query with the peer read from Asterisk: logged, then
    // peerRead() when it has a context and a caller id number (a device that
    // can be called and identified), peerIgnored() otherwise. `statusText` is
    // Asterisk's status text as shown in the log line.
    void announcePeer(const Peer& peer, const QString& statusText);
    // announcePeer() for the answer to the details query for `requestedName`,
    // followed by peerInfoMismatched() when the peer is not that one.
    void announcePeerInfo(const QString& requestedName, const Peer& peer, const QString& statusText);
    // The registration from a details answer: Asterisk's status text, except
    // "Unmonitored" (a peer Asterisk does not qualify, as with "qualify =
    // no"), which tells nothing; the peer's address in the same answer then
    // does: registered with one, unregistered without one (empty, "-none-",
    // "(null)", "(Unspecified)", "0.0.0.0").
    static void setRegistration(Peer& peer, const QString& statusText, const QString& address);
    // Logs `text` to the main log and emits errorHappened() with it.
    void reportError(AmiError::StandardErrorCode code, const QString& text);

    // For a "PeerStatus" event: when its "Peer" header names a device of this
    // extension's type ("SIP/300") that the store does not hold, asks for its
    // details through sendPeerInfoQuery(name, true), unless that name was
    // asked for since the last forgetDiscoveries().
    void discoverUnknownPeer(const AmiEvent& event);
    // Sends the details query for `peerName`; a discovery query is marked so
    // that its answer reads true from isDiscovery(). The base sends nothing:
    // a subclass that calls discoverUnknownPeer() overrides it.
    virtual void sendPeerInfoQuery(const QString& peerName, bool discovery);
    // Marks `action` as a discovery query.
    static void markDiscovery(AmiAction& action);
    static bool isDiscovery(const AmiResponse& response);
    // Ends a discovery with the peer Asterisk described: announced as a
    // details answer is, and stored when it is kept and is the device asked
    // for.
    void discoveredPeer(const QString& requestedName, const Peer& peer, const QString& statusText);
    // Ends a discovery that Asterisk refused or could not answer: logged.
    void discoveryFailed(const QString& peerName, const QString& reason);
    // Lets every name be asked for again (at each list request, that is,
    // after each login).
    void forgetDiscoveries() { m_discoveredNames.clear(); }

private:
    static bool isKept(const Peer& peer);

    // Names asked for by discoverUnknownPeer() since the last list request.
    QSet<QString> m_discoveredNames;
};

#endif // PEERABSTRACTEXTENSION_H
