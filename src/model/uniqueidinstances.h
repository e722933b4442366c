#ifndef UNIQUEIDINSTANCES_H
#define UNIQUEIDINSTANCES_H

#include "model/channelinstance.h"
#include "base/readwritelock.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// Applies `change` to the entry stored under `key`, holding `lock` for
// writing, and returns the changed copy; null, and nothing done, when no
// entry is stored. `change` only changes the value it is given: it runs
// under the lock.
template <typename Key, typename Value, typename Change>
std::optional<Value> changeEntry(ReadWriteLock& lock, QHash<Key, Value>& entries, const Key& key, Change change)
{
    WriteLocker locker(&lock);
    const auto found = entries.find(key);
    if (found == entries.end())
        return std::nullopt;
    change(found.value());
    return found.value();
}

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

    // changeEntry() on the instance stored under the unique id.
    template <typename Change>
    std::optional<ChannelInstance> change(const QString& uniqueId, Change change)
    {
        return changeEntry(m_lock, m_instances, uniqueId, change);
    }
    // True when no thread holds the lock at this moment.
    bool isFree() const;

private:
    Q_DISABLE_COPY_MOVE(UniqueIdInstances)

    mutable ReadWriteLock m_lock;
    QHash<QString, ChannelInstance> m_instances; // m_lock
};

#endif // UNIQUEIDINSTANCES_H
