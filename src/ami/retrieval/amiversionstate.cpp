#include "amiversionstate.h"

#include "ami/retrieval/versionabstractextension.h"

AmiVersionState::AmiVersionState(AmiExtensionManager* manager, AbstractState* parent)
    : AmiQueryState(manager, QStringLiteral("VersionExtension"), parent)
{
}

bool AmiVersionState::query(AmiExtension* extension)
{
    auto* version = qobject_cast<VersionAbstractExtension*>(extension);
    if (!version)
        return false;
    connect(version, &VersionAbstractExtension::asteriskVersionFound, this, &AmiQueryState::retrieved);
    connect(version, &VersionAbstractExtension::couldntGetAsteriskVersion, this, &AmiQueryState::retrieved);
    version->queryAsteriskVersion();
    return true;
}
