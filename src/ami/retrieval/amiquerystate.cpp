#include "amiquerystate.h"

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionmanager.h"
#include "log/log.h"

AmiQueryState::AmiQueryState(AmiExtensionManager* manager, const QString& extensionName, AbstractState* parent)
    : AbstractState(parent)
    , m_manager(manager)
    , m_extensionName(extensionName)
{
}

void AmiQueryState::start()
{
    AmiExtension* extension = m_manager ? m_manager->extension(m_extensionName) : nullptr;
    m_extension = extension;
    // Connected before the query: an extension may answer inside it.
    if (extension)
        connect(extension, &AmiExtension::errorHappened, this, &AbstractState::failed);
    if (extension && query(extension))
        return;

    if (extension)
        extension->disconnect(this);
    m_extension = nullptr;
    // The standard set always registers it; without it the step has nothing
    // to wait for, and waiting would keep the connection from ever being
    // reported.
    Log::append(tr("WARNING: The status retrieval found no %1; it goes on without it.").arg(m_extensionName),
                Log::MainLog);
    emit finished();
}

void AmiQueryState::retrieved()
{
    if (m_extension)
        m_extension->disconnect(this);
    emit finished();
}

void AmiQueryState::refused(const QString& warning)
{
    Log::append(warning, Log::MainLog);
    retrieved();
}
