#include "peerabstractextension.h"

#include "model/asteriskstatus.h"

PeerAbstractExtension::PeerAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

void PeerAbstractExtension::savePeer(const Peer& peer)
{
    if (AsteriskStatus* status = asteriskStatus())
        status->updatePeer(peer);
}
