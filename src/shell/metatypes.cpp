#include "metatypes.h"

#include "ami/amierror.h"
#include "shell/error.h"

#include <QDateTime>
#include <QVariant>

void registerMetaTypes()
{
    // Process shell
    qRegisterMetaType<QDateTime>("QDateTime");
    qRegisterMetaType<QVariant>("QVariant");
    qRegisterMetaType<QStringHash>("QStringHash");
    qRegisterMetaType<QStringSet>("QStringSet");
    qRegisterMetaType<Error::ErrorType>("Error::ErrorType");

    // AMI client
    qRegisterMetaType<AmiError>("AmiError");
}
