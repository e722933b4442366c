#ifndef METATYPES_H
#define METATYPES_H

#include <QMetaType>

#include "base/qstringhash.h"

// Registers, by name, every value type that travels through queued signals or
// queued invocations by name. Called once at start-up before any other thread
// exists; safe to call again.
void registerMetaTypes();

#endif // METATYPES_H
