#ifndef UNIQUEIDINSTANCES_H
#define UNIQUEIDINSTANCES_H

#include "model/channelinstance.h"
#include "base/readwritelock.h"

#include <QDateTime>
#include <QHash>
#include <QString>

// Channel instances keyed by Asterisk UniqueID under a lock of their own: the
// live status store's lists of queue calls and of web-service calls. Every
// operation takes the lock for its own duration and hands out copies; the
// lock follows the store's contract (AsteriskStatus).
class UniqueIdInstances
{
public:
    UniqueIdInstances() = default;

    QHash<QString, ChannelInstance> all() const;
    // A copy, or an empty ChannelInstance.
    ChannelInstance instance(const QString& uniqueId) const;
    // Stores a copy, replacing.
    void insert(const QString& uniqueId, const ChannelInstance& instance);
    void remove(const QString& uniqueId);
    // Sets the hang-up time of the stored instance; nothing when none is stored.
    void setHangupDateTime(const QString& uniqueId, const QDateTime& dateTime);
    // Removes every instance that hung up before `limit`.
    void removeHungUpBefore(const QDateTime& limit);
    void clear();

    // Direct access for holders of the lock.
    ReadWriteLock* lock() const { return &m_lock; }
    QHash<QString, ChannelInstance>* instances() { return &m_instances; }

private:
    Q_DISABLE_COPY_MOVE(UniqueIdInstances)

    mutable ReadWriteLock m_lock;
    QHash<QString, ChannelInstance> m_instances; // m_lock
};

#endif // UNIQUEIDINSTANCES_H
