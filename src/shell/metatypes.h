#ifndef METATYPES_H
#define METATYPES_H

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>

// Header sets of AMI user events and sets of names, carried by queued signals
// and queued invocations under these names.
typedef QHash<QString, QString> QStringHash;
typedef QSet<QString> QStringSet;

// Registers, by name, every value type that travels through queued signals or
// queued invocations by name. Called once at start-up before any other thread
// exists; safe to call again.
void registerMetaTypes();

#endif // METATYPES_H
