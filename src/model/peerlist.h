#ifndef PEERLIST_H
#define PEERLIST_H

#include "model/peer.h"

#include <QHash>

// The known SIP and IAX2 devices by id (0~SIP/100), with the lookups the rest
// of the program needs. A plain value (the hash is implicitly shared); the one
// shared list lives in the live status store under its peer lock, every other
// holder has its own copy. Lookups return copies; there is no removal of a
// single peer. Iteration follows the hash's order, which carries no meaning.
class PeerList
{
public:
    using const_iterator = QHash<QString, Peer>::const_iterator;

    PeerList() = default;

    // Stores a copy under peer.id() (replacing), then raises serverCount past
    // the peer's server id. An invalid peer is stored under a null key.
    void insert(const Peer& peer);
    // A copy of the peer, or Peer(QString()) (invalid).
    Peer peerFromId(const QString& id) const;
    // `channel` is the device's channel text without instance part (SIP/100).
    Peer peerFromChannel(int serverId, const QString& channel) const;
    Peer peer(int serverId, Channel::ChannelType type, const QString& name) const;
    // The first registered peer with that device name, trying server ids from
    // 0 and, within each, SIP before IAX2; otherwise an invalid peer.
    Peer registeredPeer(const QString& name) const;
    // registeredPeer(name) when valid, otherwise the first existing peer in
    // the same order whatever its status, otherwise an invalid peer.
    Peer peer(const QString& name) const;
    // Peers whose caller id number is the extension and whose context is the context.
    PeerList peersAtExtension(const QString& extension, const QString& context) const;
    // "extension@context"; an empty list for a text without "@".
    PeerList peersAtExtension(const QString& text) const;

    bool contains(const QString& id) const;
    bool isEmpty() const;
    qsizetype count() const;
    // One more than the highest server id inserted; 0 for an empty list.
    int serverCount() const;
    const QHash<QString, Peer>& peersById() const;
    // Empties the peers; serverCount is kept.
    void clearPeers();

    const_iterator begin() const { return m_peersById.cbegin(); }
    const_iterator end() const { return m_peersById.cend(); }

private:
    Peer firstByName(const QString& name, bool registeredOnly) const;

    QHash<QString, Peer> m_peersById;
    int m_serverCount = 0;
};

#endif // PEERLIST_H
