#include "versionabstractextension.h"

VersionAbstractExtension::VersionAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}
