#ifndef LIVECHANNELS_H
#define LIVECHANNELS_H

#include "model/channelinstance.h"

#include <QList>
#include <QString>

class AsteriskStatus;

// How the call-control services find the live channels of a device.
namespace LiveChannels {

// The live instances of the channel text `channel` (SIP/100), in the store's
// iteration order: those whose identifier is "0~" + channel, or begins with
// "0~" + channel + "-" (an instance suffix). SIP/100 does not reach SIP/1000.
// An empty name after the protocol ("SIP/") names no device and finds none.
QList<ChannelInstance> ofChannel(const AsteriskStatus* store, const QString& channel);

// The other leg of `instance` in its relation: the destination when the
// instance is the source, otherwise the source; an empty instance when it has
// no relation.
ChannelInstance otherLeg(const AsteriskStatus* store, const ChannelInstance& instance);

// "SIP" for an empty protocol, then "/" and the extension.
QString deviceChannel(const QString& protocol, const QString& extension);

} // namespace LiveChannels

#endif // LIVECHANNELS_H
