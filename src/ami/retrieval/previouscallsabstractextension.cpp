#include "previouscallsabstractextension.h"

PreviousCallsAbstractExtension::PreviousCallsAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}
