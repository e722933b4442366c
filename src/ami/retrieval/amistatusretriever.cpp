#include "amistatusretriever.h"

#include "ami/retrieval/amicallstate.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/retrieval/amiparkedstate.h"
#include "ami/retrieval/amipeerliststate.h"
#include "ami/retrieval/amiqueuestate.h"
#include "ami/retrieval/amiversionstate.h"
#include "ami/retrieval/parallelstate.h"
#include "ami/retrieval/peerabstractextension.h"
#include "model/channel.h"

AmiStatusRetriever::AmiStatusRetriever(AmiExtensionManager* manager)
    : SequenceMachine(nullptr)
{
    auto* version = new AmiVersionState(manager, this);
    auto* peers = new ParallelState(this);
    auto* queues = new AmiQueueState(manager, this);
    auto* calls = new AmiCallState(manager, this);
    auto* parked = new AmiParkedState(manager, this);
    if (AmiExtension* callStatus = manager->extension(QStringLiteral("CallStatusExtension"))) {
        // Events of calls that began before the login must not reach the
        // tracker before the status of those calls has been read. Connected
        // before the sequence's own connection, so tracking is on before the
        // next step starts.
        callStatus->disableEvents();
        connect(calls, &AbstractState::finished, callStatus, &AmiExtension::enableEvents);
    }

    for (AbstractState* step : {static_cast<AbstractState*>(version), static_cast<AbstractState*>(queues),
                                static_cast<AbstractState*>(calls)})
        connect(step, &AbstractState::finished, this, &AmiStatusRetriever::progressed);

    addState(version);
    addState(peers);
    addState(queues);
    addState(calls);
    addState(parked);

    setInitialState(version);
    addTransition(version, peers);
    addTransition(peers, queues);
    addTransition(queues, calls);
    addTransition(calls, parked);

    const QList<Channel::ChannelType> types = Channel::validChannelTypes();
    for (Channel::ChannelType type : types) {
        const QString name = peerExtensionName(Channel::channelTypeString(type));
        if (auto* extension = qobject_cast<PeerAbstractExtension*>(manager->extension(name)))
        {
            auto* list = new AmiPeerListState(extension, peers);
            connect(list, &AmiPeerListState::answered, this, &AmiStatusRetriever::progressed);
            peers->addState(list);
        }
    }
}

QString AmiStatusRetriever::peerExtensionName(const QString& channelType)
{
    QString name = channelType.toLower();
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name + QStringLiteral("PeerExtension");
}
