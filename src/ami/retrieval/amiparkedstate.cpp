#include "amiparkedstate.h"

#include "ami/retrieval/parkabstractextension.h"

AmiParkedState::AmiParkedState(AmiExtensionManager* manager, AbstractState* parent)
    : AmiQueryState(manager, QStringLiteral("ParkExtension"), parent)
{
}

bool AmiParkedState::query(AmiExtension* extension)
{
    auto* park = qobject_cast<ParkAbstractExtension*>(extension);
    if (!park)
        return false;
    connect(park, &ParkAbstractExtension::parkedCallsRead, this, &AmiQueryState::retrieved);
    park->queryParkedCalls();
    return true;
}
