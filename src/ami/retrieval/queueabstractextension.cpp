#include "queueabstractextension.h"

QueueAbstractExtension::QueueAbstractExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}
