#include "uniqueidinstances.h"

QHash<QString, ChannelInstance> UniqueIdInstances::all() const
{
    ReadLocker locker(&m_lock);
    return m_instances;
}

ChannelInstance UniqueIdInstances::instance(const QString& uniqueId) const
{
    {
        ReadLocker locker(&m_lock);
        const auto found = m_instances.constFind(uniqueId);
        if (found != m_instances.cend())
            return found.value();
    }
    // Built outside the lock: a new instance reads the local time.
    return ChannelInstance();
}

void UniqueIdInstances::insert(const QString& uniqueId, const ChannelInstance& instance)
{
    WriteLocker locker(&m_lock);
    m_instances.insert(uniqueId, instance);
}

void UniqueIdInstances::remove(const QString& uniqueId)
{
    WriteLocker locker(&m_lock);
    m_instances.remove(uniqueId);
}

void UniqueIdInstances::setHangupDateTime(const QString& uniqueId, const QDateTime& dateTime)
{
    change(uniqueId, [&dateTime](ChannelInstance& stored) { stored.setHangUpDateTime(dateTime); });
}

void UniqueIdInstances::removeHungUpBefore(const QDateTime& limit)
{
    WriteLocker locker(&m_lock);
    m_instances.removeIf([&limit](const QHash<QString, ChannelInstance>::iterator& it) {
        const QDateTime hungUp = it->hangupDateTime();
        return hungUp.isValid() && hungUp < limit;
    });
}

void UniqueIdInstances::clear()
{
    WriteLocker locker(&m_lock);
    m_instances.clear();
}

bool UniqueIdInstances::isFree() const
{
    if (!m_lock.tryLockForWrite())
        return false;
    m_lock.unlock();
    return true;
}
