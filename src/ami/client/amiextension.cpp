#include "amiextension.h"

#include "ami/client/amiextensionmanager.h"
#include "model/asteriskstatus.h"

AmiExtension::AmiExtension(AmiExtensionManager* manager)
    : QObject(manager)
    , m_manager(manager)
{
}

AmiExtension::~AmiExtension() = default;

void AmiExtension::actionFailed(const AmiResponse&)
{
}

void AmiExtension::attendEvent(const AmiEvent&)
{
}

void AmiExtension::attendResponse(const AmiResponse&)
{
}

QStringList AmiExtension::eventsAttended() const
{
    return QStringList();
}

int AmiExtension::serverId() const
{
    return m_manager->serverId();
}

AsteriskStatus* AmiExtension::asteriskStatus() const
{
    return m_manager->asteriskStatus();
}

const ManagerData& AmiExtension::managerData() const
{
    return m_manager->managerData();
}

QString AmiExtension::managerVersion() const
{
    return m_manager->managerVersion();
}

AmiExtension* AmiExtension::extension(const QString& name) const
{
    return m_manager->extension(name);
}

namespace {

// The store's accessor, or null without a store.
template <typename Result>
Result* fromStore(AsteriskStatus* status, Result* (AsteriskStatus::*accessor)())
{
    return status ? (status->*accessor)() : nullptr;
}

template <typename Result>
Result* fromStore(AsteriskStatus* status, Result* (AsteriskStatus::*accessor)() const)
{
    return status ? (status->*accessor)() : nullptr;
}

} // namespace

ReadWriteLock* AmiExtension::agentLock() const { return fromStore(asteriskStatus(), &AsteriskStatus::agentLock); }
QHash<QString, Agent>* AmiExtension::agentList() const { return fromStore(asteriskStatus(), &AsteriskStatus::agentList); }
ReadWriteLock* AmiExtension::peerLock() const { return fromStore(asteriskStatus(), &AsteriskStatus::peerLock); }
PeerList* AmiExtension::peerList() const { return fromStore(asteriskStatus(), &AsteriskStatus::peerList); }
ReadWriteLock* AmiExtension::queueLock() const { return fromStore(asteriskStatus(), &AsteriskStatus::queueLock); }
QHash<QString, Queue>* AmiExtension::queueList() const { return fromStore(asteriskStatus(), &AsteriskStatus::queueList); }
ReadWriteLock* AmiExtension::channelLock() const { return fromStore(asteriskStatus(), &AsteriskStatus::channelLock); }

QHash<QString, ChannelInstance>* AmiExtension::channelList() const
{
    return fromStore(asteriskStatus(), &AsteriskStatus::channelList);
}

ReadWriteLock* AmiExtension::channelQueueLock() const
{
    return fromStore(asteriskStatus(), &AsteriskStatus::channelQueueLock);
}

QHash<QString, ChannelInstance>* AmiExtension::channelQueueList() const
{
    return fromStore(asteriskStatus(), &AsteriskStatus::channelQueueList);
}

ReadWriteLock* AmiExtension::relationLock() const { return fromStore(asteriskStatus(), &AsteriskStatus::relationLock); }

QHash<int, ChannelRelation>* AmiExtension::relationList() const
{
    return fromStore(asteriskStatus(), &AsteriskStatus::relationList);
}

void AmiExtension::disableEvents()
{
    m_eventsEnabled = false;
}

void AmiExtension::enableEvents()
{
    m_eventsEnabled = true;
}

void AmiExtension::slotConnected()
{
}

void AmiExtension::slotDisconnected()
{
}

void AmiExtension::slotReady()
{
}

void AmiExtension::sendAction(const AmiAction& action)
{
    m_manager->sendAction(action, this);
}

void AmiExtension::setActionCompleted(const AmiAction& action)
{
    m_manager->setActionCompleted(action);
}
