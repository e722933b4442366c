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

const PeerData* readable(const QSharedDataPointer<ChannelData>& d)
{
    return static_cast<const PeerData*>(d.constData());
}

PeerData* writable(QSharedDataPointer<ChannelData>& d)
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
    return Channel::operator==(other) && readable(d)->loggedAgentName == readable(other.d)->loggedAgentName
        && readable(d)->voiceMailBox == readable(other.d)->voiceMailBox;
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
    return readable(d)->loggedAgentName;
}

QString Peer::voiceMailBox() const
{
    return readable(d)->voiceMailBox;
}

void Peer::clearLoggedAgentName()
{
    if (!readable(d)->loggedAgentName.isNull())
        writable(d)->loggedAgentName = QString();
}

void Peer::setLoggedAgentName(const QString& name)
{
    writable(d)->loggedAgentName = name;
}

void Peer::setVoiceMailBox(const QString& box)
{
    writable(d)->voiceMailBox = box;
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
