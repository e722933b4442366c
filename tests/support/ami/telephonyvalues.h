#ifndef TELEPHONYVALUES_H
#define TELEPHONYVALUES_H

#include "model/channelinstance.h"
#include "model/peer.h"

#include <QString>

// Values of server 0 as the tests of the telephony operations hand them over.

// The live channel `text` ("SIP/100-00000001"), with `uniqueId` when given.
ChannelInstance liveChannel(const QString& text, const QString& uniqueId = QString());
// The SIP device `name` ("100"), with no other data.
Peer sipPeer(const QString& name);

#endif // TELEPHONYVALUES_H
