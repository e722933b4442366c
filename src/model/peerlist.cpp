#include "peerlist.h"

void PeerList::insert(const Peer& peer)
{
    m_peersById.insert(peer.id(), peer);
    if (peer.serverId() >= m_serverCount)
        m_serverCount = peer.serverId() + 1;
}

Peer PeerList::peerFromId(const QString& id) const
{
    const auto found = m_peersById.constFind(id);
    return found != m_peersById.cend() ? found.value() : Peer(QString());
}

Peer PeerList::peerFromChannel(int serverId, const QString& channel) const
{
    return peerFromId(Channel::idFromChannel(serverId, channel));
}

Peer PeerList::peer(int serverId, Channel::ChannelType type, const QString& name) const
{
    return peerFromId(Channel::idFromChannel(serverId, Channel::channelTypeString(type)) + QLatin1Char('/') + name);
}

Peer PeerList::registeredPeer(const QString& name) const
{
    return firstByName(name, true);
}

Peer PeerList::peer(const QString& name) const
{
    const Peer registered = firstByName(name, true);
    return registered.isValid() ? registered : firstByName(name, false);
}

Peer PeerList::firstByName(const QString& name, bool registeredOnly) const
{
    const QList<Channel::ChannelType> types = Peer::validChannelTypes();
    for (int serverId = 0; serverId < m_serverCount; ++serverId) {
        for (Channel::ChannelType type : types) {
            const auto found = m_peersById.constFind(
                Channel::idFromChannel(serverId, Channel::channelTypeString(type)) + QLatin1Char('/') + name);
            if (found != m_peersById.cend() && (!registeredOnly || found->isRegistered()))
                return found.value();
        }
    }
    return Peer(QString());
}

PeerList PeerList::peersAtExtension(const QString& extension, const QString& context) const
{
    PeerList result;
    for (const Peer& peer : m_peersById) {
        if (peer.callerIdNumber() == extension && peer.context() == context)
            result.insert(peer);
    }
    return result;
}

PeerList PeerList::peersAtExtension(const QString& text) const
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return PeerList();
    return peersAtExtension(text.left(at), text.mid(at + 1));
}

bool PeerList::contains(const QString& id) const
{
    return m_peersById.contains(id);
}

bool PeerList::isEmpty() const
{
    return m_peersById.isEmpty();
}

qsizetype PeerList::count() const
{
    return m_peersById.size();
}

int PeerList::serverCount() const
{
    return m_serverCount;
}

const QHash<QString, Peer>& PeerList::peersById() const
{
    return m_peersById;
}

void PeerList::clearPeers()
{
    m_peersById.clear();
}
