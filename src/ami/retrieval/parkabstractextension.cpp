#include "parkabstractextension.h"

ParkAbstractExtension::ParkAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}
