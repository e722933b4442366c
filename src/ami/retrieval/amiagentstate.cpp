#include "amiagentstate.h"

#include "ami/retrieval/agentabstractextension.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/retrieval/versionabstractextension.h"

AmiAgentState::AmiAgentState(AmiExtensionManager* manager, AbstractState* parent)
    : AmiQueryState(manager, QStringLiteral("AgentExtension"), parent)
{
}

bool AmiAgentState::query(AmiExtension* extension)
{
    auto* agents = qobject_cast<AgentAbstractExtension*>(extension);
    if (!agents)
        return false;
    connect(agents, &AgentAbstractExtension::agentsRead, this, &AmiQueryState::retrieved);
    agents->queryAgentList();
    // The list query may have ended the step already; the passwords are asked all the same.
    auto* version = qobject_cast<VersionAbstractExtension*>(manager()->extension(QStringLiteral("VersionExtension")));
    if (version && version->asteriskMajorVersion() == 1 && version->asteriskMinorVersion() >= 4)
        agents->queryAgentPasswords();
    return true;
}
