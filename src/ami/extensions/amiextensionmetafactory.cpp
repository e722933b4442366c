#include "amiextensionmetafactory.h"

#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/agentextension.h"
#include "ami/extensions/auditextension.h"
#include "ami/extensions/callmanagementextension.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/cdrrecorderextension.h"
#include "ami/extensions/channelvariableextension.h"
#include "ami/extensions/iax2peerextension.h"
#include "ami/extensions/keepaliveextension.h"
#include "ami/extensions/kestrovaneextension.h"
#include "ami/extensions/parkextension.h"
#include "ami/extensions/previouscallsextension.h"
#include "ami/extensions/queueextension.h"
#include "ami/extensions/recordextension.h"
#include "ami/extensions/sippeerextension.h"
#include "ami/extensions/usereventextension.h"
#include "ami/extensions/versionextension.h"
#include "ami/extensions/voicemailextension.h"

AmiExtensionMetaFactory::AmiExtensionMetaFactory()
{
    // The standard extensions, in creation order. Each entry's place is
    // fixed; an extension that is added later goes into its place here:
    //   AgentExtension, AuditExtension, CallManagementExtension,
    //   CallStatusExtension, ChannelVariableExtension, KestrovaneExtension,
    //   KeepAliveExtension, Iax2PeerExtension, ParkExtension,
    //   PreviousCallsExtension, QueueExtension, RecordExtension,
    //   SipPeerExtension, UserEventExtension, VersionExtension,
    //   VoiceMailExtension, CdrRecorderExtension (last: it follows the
    //   version extension's asteriskVersionFound from its constructor).
    // AgentLoginExtension is deliberately not part of the set.
    m_factories = {
        new AgentExtensionFactory,
        new AuditExtensionFactory,
        new CallManagementExtensionFactory,
        new CallStatusExtensionFactory,
        new ChannelVariableExtensionFactory,
        new KestrovaneExtensionFactory,
        new KeepAliveExtensionFactory,
        new Iax2PeerExtensionFactory,
        new ParkExtensionFactory,
        new PreviousCallsExtensionFactory,
        new QueueExtensionFactory,
        new RecordExtensionFactory,
        new SipPeerExtensionFactory,
        new UserEventExtensionFactory,
        new VersionExtensionFactory,
        new VoiceMailExtensionFactory,
        new CdrRecorderExtensionFactory,
    };
}

AmiExtensionMetaFactory::~AmiExtensionMetaFactory()
{
    qDeleteAll(m_factories);
}

void AmiExtensionMetaFactory::addStandardExtensions(AmiExtensionManager* manager) const
{
    for (AmiExtensionFactory* factory : m_factories)
        manager->addExtension(factory);
}
