#include "agentabstractextension.h"

AgentAbstractExtension::AgentAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}
