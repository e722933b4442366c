#ifndef QUEUE_H
#define QUEUE_H

#include "model/queuemember.h"

#include <QHash>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

class QueueData;

// An Asterisk call queue (id serverId~name, e.g. 0~sales) with its abandoned
// and completed counters, the ids of the channel instances waiting in it (in
// joining order, duplicates kept) and its members by channel id.
// Implicitly shared value; no equality.
class Queue
{
public:
    explicit Queue(int serverId = -1, const QString& name = QString());
    Queue(const Queue& other);
    Queue& operator=(const Queue& other);
    ~Queue();

    int serverId() const;
    void setServerId(int serverId);
    QString name() const;
    void setName(const QString& name);
    int abandoned() const;
    void setAbandoned(int abandoned);
    int completed() const;
    void setCompleted(int completed);

    QString id() const;
    // Server id set and a non-empty name.
    bool isValid() const;

    // Appends the waiting call, also when it is listed already.
    void join(const QString& channelInstanceId);
    // Removes every occurrence of the waiting call.
    void leave(const QString& channelInstanceId);
    QStringList calls() const;
    int callCount() const;
    // `index` must lie in 0 .. callCount() - 1.
    QString callAt(int index) const;

    // Adds or replaces the member under its channel id.
    void addMember(const QueueMember& member);
    void removeMember(const QString& channelId);
    bool isMember(const QString& channelId) const;
    bool containsMember(const QString& channelId) const;
    // A copy, or QueueMember() for an unknown id.
    QueueMember member(const QString& channelId) const;
    QHash<QString, QueueMember> members() const;
    int memberCount() const;
    // No members; waiting calls do not count.
    bool isEmpty() const;

private:
    QSharedDataPointer<QueueData> d;
};

Q_DECLARE_METATYPE(Queue)

#endif // QUEUE_H
