#include "channelrelation.h"

#include "model/asteriskstatus.h"
#include "base/clock.h"

#include <QSharedData>

class ChannelRelationData : public QSharedData
{
public:
    AsteriskStatus* store = nullptr;
    int id = -1;
    QString sourceId;
    QSet<QString> destinationIds;
    ChannelRelation::Status status = ChannelRelation::Invalid;
    QDateTime startTime;
};

ChannelRelation::ChannelRelation()
    : d(new ChannelRelationData)
{
}

ChannelRelation::ChannelRelation(const QString& sourceId, const QString& destinationId, Status status)
    : d(new ChannelRelationData)
{
    d->sourceId = sourceId;
    if (!destinationId.isEmpty())
        d->destinationIds.insert(destinationId);
    d->status = status;
    d->startTime = Clock::currentDateTime();
}

ChannelRelation::ChannelRelation(const ChannelInstance& source, const ChannelInstance& destination, Status status)
    : d(new ChannelRelationData)
{
    d->sourceId = source.id();
    if (destination.isValid())
        d->destinationIds.insert(destination.id());
    d->status = status;
    d->startTime = Clock::currentDateTime();
}

ChannelRelation::ChannelRelation(const ChannelRelation& other) = default;
ChannelRelation& ChannelRelation::operator=(const ChannelRelation& other) = default;
ChannelRelation::~ChannelRelation() = default;

bool ChannelRelation::operator==(const ChannelRelation& other) const
{
    return d->id == other.d->id && d->status == other.d->status && d->sourceId == other.d->sourceId
        && d->destinationIds == other.d->destinationIds && d->startTime == other.d->startTime;
}

bool ChannelRelation::operator!=(const ChannelRelation& other) const
{
    return !(*this == other);
}

AsteriskStatus* ChannelRelation::asteriskStatus() const
{
    return d->store;
}

void ChannelRelation::setAsteriskStatus(AsteriskStatus* status)
{
    d->store = status;
}

int ChannelRelation::id() const
{
    return d->id;
}

void ChannelRelation::setId(int id)
{
    d->id = id;
}

QString ChannelRelation::sourceId() const
{
    return d->sourceId;
}

void ChannelRelation::setSourceId(const QString& sourceId)
{
    d->sourceId = sourceId;
}

QSet<QString> ChannelRelation::destinationIds() const
{
    return d->destinationIds;
}

void ChannelRelation::setDestinationIds(const QSet<QString>& destinationIds)
{
    d->destinationIds = destinationIds;
}

void ChannelRelation::addDestinationId(const QString& destinationId)
{
    if (!std::as_const(d)->destinationIds.contains(destinationId))
        d->destinationIds.insert(destinationId);
}

void ChannelRelation::removeDestinationId(const QString& destinationId)
{
    if (std::as_const(d)->destinationIds.contains(destinationId))
        d->destinationIds.remove(destinationId);
}

bool ChannelRelation::containsDestinationId(const QString& destinationId) const
{
    return d->destinationIds.contains(destinationId);
}

int ChannelRelation::destinationIdCount() const
{
    return int(d->destinationIds.size());
}

ChannelRelation::Status ChannelRelation::status() const
{
    return d->status;
}

void ChannelRelation::setStatus(Status status)
{
    d->status = status;
    d->startTime = Clock::currentDateTime();
}

QDateTime ChannelRelation::startTime() const
{
    return d->startTime;
}

void ChannelRelation::setStartTime(const QDateTime& startTime)
{
    d->startTime = startTime;
}

qint64 ChannelRelation::elapsedMilliseconds() const
{
    if (!d->startTime.isValid())
        return -1;
    return qMax<qint64>(0, Clock::currentMSecsSinceEpoch() - d->startTime.toMSecsSinceEpoch());
}

bool ChannelRelation::isValid() const
{
    return d->store && d->id != -1 && !d->sourceId.isEmpty() && !d->destinationIds.isEmpty()
        && d->status != Invalid;
}

ChannelInstance ChannelRelation::source() const
{
    if (!d->store)
        return ChannelInstance();
    return d->store->channelInstanceFromId(d->sourceId);
}

ChannelInstance ChannelRelation::destination() const
{
    if (!d->store || d->destinationIds.size() != 1)
        return ChannelInstance();
    return d->store->channelInstanceFromId(*d->destinationIds.cbegin());
}

QHash<QString, ChannelInstance> ChannelRelation::destinations() const
{
    QHash<QString, ChannelInstance> parties;
    if (!d->store)
        return parties;
    for (const QString& id : std::as_const(d->destinationIds))
        parties.insert(id, d->store->channelInstanceFromId(id));
    return parties;
}

ChannelInstance ChannelRelation::otherParty(const QString& id) const
{
    return id == d->sourceId ? destination() : source();
}

QHash<QString, ChannelInstance> ChannelRelation::otherParties(const QString& id) const
{
    if (!d->store)
        return {};
    if (id == d->sourceId)
        return destinations();
    return {{d->sourceId, source()}};
}

bool ChannelRelation::isRecording() const
{
    return source().isRecording() || destination().isRecording();
}

QString ChannelRelation::statusString(Status status)
{
    switch (status) {
    case Ringing:
        return QStringLiteral("'Ringing'");
    case Linked:
        return QStringLiteral("'Linked'");
    case Broken:
        return QStringLiteral("'Broken'");
    default:
        return QStringLiteral("'Invalid'");
    }
}
