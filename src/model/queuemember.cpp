#include "queuemember.h"

#include <QSharedData>

class QueueMemberData : public QSharedData
{
public:
    QString channelId;
    QueueMember::Status status = QueueMember::MemberUnknown;
    bool paused = false;
    QString priority;
};

QueueMember::QueueMember(const QString& channelId, Status status, bool paused, const QString& priority)
    : d(new QueueMemberData)
{
    d->channelId = channelId;
    d->status = status;
    d->paused = paused;
    d->priority = priority;
}

QueueMember::QueueMember(const QueueMember& other) = default;
QueueMember& QueueMember::operator=(const QueueMember& other) = default;
QueueMember::~QueueMember() = default;

QString QueueMember::channelId() const
{
    return d->channelId;
}

void QueueMember::setChannelId(const QString& channelId)
{
    d->channelId = channelId;
}

QString QueueMember::priority() const
{
    return d->priority;
}

void QueueMember::setPriority(const QString& priority)
{
    d->priority = priority;
}

bool QueueMember::isPaused() const
{
    return d->paused;
}

void QueueMember::setPaused(bool paused)
{
    d->paused = paused;
}

QueueMember::Status QueueMember::status() const
{
    return d->status;
}

void QueueMember::setStatus(Status status)
{
    d->status = status;
}
