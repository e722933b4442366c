#include "queue.h"

#include "model/channel.h"

#include <QSharedData>

class QueueData : public QSharedData
{
public:
    int serverId = -1;
    QString name;
    int abandoned = 0;
    int completed = 0;
    QStringList calls;
    QHash<QString, QueueMember> members;
};

Queue::Queue(int serverId, const QString& name)
    : d(new QueueData)
{
    d->serverId = serverId;
    d->name = name;
}

Queue::Queue(const Queue& other) = default;
Queue& Queue::operator=(const Queue& other) = default;
Queue::~Queue() = default;

int Queue::serverId() const
{
    return d->serverId;
}

void Queue::setServerId(int serverId)
{
    d->serverId = serverId;
}

QString Queue::name() const
{
    return d->name;
}

void Queue::setName(const QString& name)
{
    d->name = name;
}

int Queue::abandoned() const
{
    return d->abandoned;
}

void Queue::setAbandoned(int abandoned)
{
    d->abandoned = abandoned;
}

int Queue::completed() const
{
    return d->completed;
}

void Queue::setCompleted(int completed)
{
    d->completed = completed;
}

QString Queue::id() const
{
    return Channel::idFromChannel(d->serverId, d->name);
}

bool Queue::isValid() const
{
    return d->serverId != -1 && !d->name.isEmpty();
}

void Queue::join(const QString& channelInstanceId)
{
    d->calls.append(channelInstanceId);
}

void Queue::leave(const QString& channelInstanceId)
{
    if (std::as_const(d)->calls.contains(channelInstanceId))
        d->calls.removeAll(channelInstanceId);
}

QStringList Queue::calls() const
{
    return d->calls;
}

int Queue::callCount() const
{
    return int(d->calls.size());
}

QString Queue::callAt(int index) const
{
    return d->calls.at(index);
}

void Queue::addMember(const QueueMember& member)
{
    d->members.insert(member.channelId(), member);
}

void Queue::removeMember(const QString& channelId)
{
    if (std::as_const(d)->members.contains(channelId))
        d->members.remove(channelId);
}

bool Queue::isMember(const QString& channelId) const
{
    return d->members.contains(channelId);
}

bool Queue::containsMember(const QString& channelId) const
{
    return isMember(channelId);
}

QueueMember Queue::member(const QString& channelId) const
{
    return d->members.value(channelId);
}

QHash<QString, QueueMember> Queue::members() const
{
    return d->members;
}

int Queue::memberCount() const
{
    return int(d->members.size());
}

bool Queue::isEmpty() const
{
    return d->members.isEmpty();
}
