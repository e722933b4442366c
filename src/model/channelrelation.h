#ifndef CHANNELRELATION_H
#define CHANNELRELATION_H

#include "model/channelinstance.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSharedDataPointer>
#include <QString>

class AsteriskStatus;
class ChannelRelationData;

// The link between the channel instance that places a call (the source) and
// the instances it calls (the destinations), by instance id, with a status,
// the local date and time it started or last changed status, and an id
// handed out by the live status store (-1 until then).
//
// Implicitly shared value. It keeps a non-owning pointer to the store, which
// copies share and equality ignores, and through which it resolves its
// parties: each resolving operation returns copies taken from the store at
// the time of the call (AsteriskStatus::channelInstanceFromId, which takes
// the store's channel read lock: never call them while holding the channel
// write lock). A relation without a store resolves every party to an empty
// ChannelInstance and every party hash to an empty hash.
class ChannelRelation
{
public:
    enum Status {
        Invalid = 0,
        Ringing = 1, // the source calls, the destinations ring (Dial, AgentCalled)
        Linked = 2,  // source and destination are bridged
        Broken = 3   // the bridge is broken
    };

    ChannelRelation();
    // Start time now; the destination id is added when it is non-empty.
    ChannelRelation(const QString& sourceId, const QString& destinationId, Status status);
    // Start time now; the destination's id is added when the destination is valid.
    ChannelRelation(const ChannelInstance& source, const ChannelInstance& destination, Status status);
    ChannelRelation(const ChannelRelation& other);
    ChannelRelation& operator=(const ChannelRelation& other);
    ~ChannelRelation();

    // Id, status, source id, destination ids (as sets) and start time.
    bool operator==(const ChannelRelation& other) const;
    bool operator!=(const ChannelRelation& other) const;

    AsteriskStatus* asteriskStatus() const;
    void setAsteriskStatus(AsteriskStatus* status);
    int id() const;
    void setId(int id);
    QString sourceId() const;
    void setSourceId(const QString& sourceId);
    QSet<QString> destinationIds() const;
    void setDestinationIds(const QSet<QString>& destinationIds);
    void addDestinationId(const QString& destinationId);
    void removeDestinationId(const QString& destinationId);
    bool containsDestinationId(const QString& destinationId) const;
    int destinationIdCount() const;
    Status status() const;
    // Also restarts the start time, even when the status does not change.
    void setStatus(Status status);
    QDateTime startTime() const;
    void setStartTime(const QDateTime& startTime);
    // Milliseconds since the start time (0 when the clock reads an earlier
    // instant); -1 without one.
    qint64 elapsedMilliseconds() const;

    // A store, an id, a source, at least one destination and a status other than Invalid.
    bool isValid() const;

    ChannelInstance source() const;
    // The one destination; an empty instance when there are none or several.
    ChannelInstance destination() const;
    QHash<QString, ChannelInstance> destinations() const;
    // destination() for the source's id, source() for any other id.
    ChannelInstance otherParty(const QString& id) const;
    // destinations() for the source's id, {source id: source()} for any other id.
    QHash<QString, ChannelInstance> otherParties(const QString& id) const;
    // The source is being recorded, or else the destination().
    bool isRecording() const;

    // "'Invalid'", "'Ringing'", "'Linked'", "'Broken'"; "'Invalid'" for other values.
    static QString statusString(Status status);

private:
    QSharedDataPointer<ChannelRelationData> d;
};

#endif // CHANNELRELATION_H
