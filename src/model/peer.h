#ifndef PEER_H
#define PEER_H

#include "model/channel.h"

#include <QMetaType>

// A SIP or IAX2 device as configured in Asterisk (a phone or a trunk), keyed
// by its id (0~SIP/100). Adds the display name of the agent logged in on the
// device and its voicemail box. Implicitly shared value, like Channel.
class Peer : public Channel
{
public:
    // Channel defaults, then the name as channel name and caller id number
    // and the context "default". Not valid until server id and type are set.
    explicit Peer(const QString& name = QString());
    Peer(const Peer& other);
    Peer& operator=(const Peer& other);
    ~Peer() override;

    // Channel equality plus equal logged agent names and voicemail boxes.
    bool operator==(const Peer& other) const;
    bool operator!=(const Peer& other) const;

    QString peerName() const;
    QString loggedAgentName() const;
    QString voiceMailBox() const;
    void clearLoggedAgentName();
    void setLoggedAgentName(const QString& name);
    void setVoiceMailBox(const QString& box);
    // As Channel::setCallerId, except that an empty text makes the caller id
    // number the peer's name.
    void setCallerId(const QString& text) override;

    // SIP, then IAX2: the order in which lookups by name try the types.
    static QList<Channel::ChannelType> validChannelTypes();
};

Q_DECLARE_METATYPE(Peer)

#endif // PEER_H
