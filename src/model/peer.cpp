#include "peer.h"

#include "model/channeldata.h"

namespace {

class PeerData : public ChannelData
{
public:
    PeerData() : ChannelData(PeerKind) {}
    ChannelData* clone() const override { return new PeerData(*this); }

    QString loggedAgentName;
    QString voiceMailBox;
};

const PeerData* peerData(const QSharedDataPointer<ChannelData>& d)
{
    return static_cast<const PeerData*>(d.constData());
}

PeerData* writablePeerData(QSharedDataPointer<ChannelData>& d)
{
    return static_cast<PeerData*>(d.data());
}

} // namespace

Peer::Peer(const QString& name)
    : Channel(new PeerData)
{
    setChannelName(name);
    setCallerIdNumber(name);
    setContext(QStringLiteral("default"));
}

Peer::Peer(const Peer& other)
    : Channel(other.d)
{
}

Peer& Peer::operator=(const Peer& other)
{
    d = other.d;
    return *this;
}

Peer::~Peer() = default;

bool Peer::operator==(const Peer& other) const
{
    return Channel::operator==(other) && peerData(d)->loggedAgentName == peerData(other.d)->loggedAgentName
        && peerData(d)->voiceMailBox == peerData(other.d)->voiceMailBox;
}

bool Peer::operator!=(const Peer& other) const
{
    return !(*this == other);
}

QString Peer::peerName() const
{
    return channelName();
}

QString Peer::loggedAgentName() const
{
    return peerData(d)->loggedAgentName;
}

QString Peer::voiceMailBox() const
{
    return peerData(d)->voiceMailBox;
}

void Peer::clearLoggedAgentName()
{
    if (!peerData(d)->loggedAgentName.isNull())
        writablePeerData(d)->loggedAgentName = QString();
}

void Peer::setLoggedAgentName(const QString& name)
{
    writablePeerData(d)->loggedAgentName = name;
}

void Peer::setVoiceMailBox(const QString& box)
{
    writablePeerData(d)->voiceMailBox = box;
}

void Peer::setCallerId(const QString& text)
{
    Channel::setCallerId(text);
    if (text.isEmpty())
        setCallerIdNumber(peerName());
}

QList<Channel::ChannelType> Peer::validChannelTypes()
{
    return {TypeSip, TypeIax2};
}
