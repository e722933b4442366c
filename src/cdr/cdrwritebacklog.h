#ifndef CDRWRITEBACKLOG_H
#define CDRWRITEBACKLOG_H

#include "model/cdrrecorderrow.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

class AsteriskStatus;

// One row of mv_abandoned_userstatus: what an assigned agent was doing when
// a queue call was abandoned.
struct CdrAbandonedAgentRow
{
    QString uniqueId;
    int campaignId = 0;
    QString userName;
    QString loginStatus;
    QString userStatus;
    bool speaking = false;
    // When the snapshot was taken; a late write stores this moment.
    QDateTime moment;
    // An insert was sent and may have reached the server before the
    // connection failed: look for it before writing it again.
    bool attempted = false;
};

// A finished call that is not stored yet, with everything needed to finish it.
struct CdrPendingCall
{
    AsteriskStatus* status = nullptr;
    CdrRecorderRow row;
    int serverId = 0;
    int minorVersion = 0;
    QString externalPrefix;
    int microVersion = 0;
    // The row has been completed from the store and classified (the store
    // marked); only its inserts are left.
    bool classified = false;
    // As CdrAbandonedAgentRow::attempted, for the call row.
    bool attempted = false;
    // Snapshot rows still to write, before the call row.
    QList<CdrAbandonedAgentRow> snapshots;
    // Lines of its classification not logged yet (a call classified in a
    // batch): they go to the log right before the outcome of its insert.
    QStringList lines;

    // Neither classified nor sent yet.
    bool isFresh() const { return !classified && !attempted; }
};

// The call-detail writer's first-in, first-out backlog of calls that could
// not be stored because the database connection was down, dropped or the
// statement was cancelled (the query watchdog). Calls are written in order
// once the database is reachable again, before newer calls.
//
// Bounded: appending to a full backlog drops the oldest call with an
// "ERROR:" line that names its unique id and gives the whole row.
//
// One per process, used from the database thread; guarded by its own mutex,
// because an abandoned run of the database thread may still return into a
// write while the next run serves. A call being written is taken out and put
// back at the front when its write fails again, so two runs never write the
// same call.
class CdrWriteBacklog
{
public:
    static constexpr int defaultCapacity = 100000;

    static CdrWriteBacklog& instance();

    void append(const CdrPendingCall& call);
    std::optional<CdrPendingCall> takeFirst();
    // Returns a call taken by takeFirst() to the front.
    void putBack(const CdrPendingCall& call);
    // The fresh calls at the front (CdrPendingCall::isFresh()), at most
    // `max`, up to the first that is not; and back to the front, in order.
    QList<CdrPendingCall> takeFresh(int max);
    void putBack(const QList<CdrPendingCall>& calls);
    bool frontIsFresh() const;

    int size() const;
    bool isEmpty() const { return size() == 0; }

    // Test seam: how many calls the backlog holds at most.
    void setCapacity(int capacity);

private:
    CdrWriteBacklog() = default;

    mutable QMutex m_mutex;
    // Guarded by m_mutex, like m_capacity.
    std::deque<CdrPendingCall> m_calls;
    int m_capacity = defaultCapacity;
};

#endif // CDRWRITEBACKLOG_H
