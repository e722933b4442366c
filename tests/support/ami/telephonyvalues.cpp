#include "telephonyvalues.h"

ChannelInstance liveChannel(const QString& text, const QString& uniqueId)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(text);
    instance.setUniqueId(uniqueId);
    return instance;
}

Peer sipPeer(const QString& name)
{
    Peer peer(name);
    peer.setServerId(0);
    peer.setChannelType(Channel::TypeSip);
    return peer;
}
