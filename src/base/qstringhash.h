#ifndef QSTRINGHASH_H
#define QSTRINGHASH_H

#include <QHash>
#include <QSet>
#include <QString>

// Header sets of AMI user events and sets of names, carried by queued signals
// and queued invocations under these names (registered in registerMetaTypes()).
typedef QHash<QString, QString> QStringHash;
typedef QSet<QString> QStringSet;

#endif // QSTRINGHASH_H
