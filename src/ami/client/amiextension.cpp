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
