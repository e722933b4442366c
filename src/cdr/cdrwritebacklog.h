#ifndef CDRWRITEBACKLOG_H
#define CDRWRITEBACKLOG_H

#include "model/cdrrecorderrow.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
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

// What the classification of a call held for the first user-list load needs
// besides its row (CdrRowHolder::hold()).
struct CdrHeldCall
{
    bool book = false;
    int serverId = 0;
    int minorVersion = 0;
    QString externalPrefix;
    int microVersion = 0;
};

// A finished call, classified when its Cdr event arrived, that is not stored
// yet.
struct CdrPendingCall
{
    CdrRecorderRow row;
    // As CdrAbandonedAgentRow::attempted, for the call row. Also set for a
    // call read back from the spool file: it may have been stored by the run
    // that wrote the file.
    bool attempted = false;
    // Snapshot rows still to write, before the call row.
    QList<CdrAbandonedAgentRow> snapshots;
    // Lines of its classification not logged yet: they go to the log right
    // before the outcome of its insert.
    QStringList lines;
    // When it was classified.
    QDateTime queuedAt;
    // Its place in the backlog, across runs: the spool file is read back in
    // this order, whatever order the calls were appended to it in.
    qint64 sequence = 0;
    // Appended to the spool file already.
    bool spooled = false;
    // Its batch was refused: written alone, so that the refused row is told
    // apart from the others.
    bool oneByOne = false;
    // "conection failed" was logged for it.
    bool unreachableTold = false;
    // Set while it waits for the first user-list load: `row` is the Cdr's
    // row, not classified yet, and no call behind it is written.
    std::optional<CdrHeldCall> held;

    // Neither sent yet nor with snapshots to write: can go in a batch.
    bool isFresh() const { return !attempted && !oneByOne && snapshots.isEmpty() && !held; }
};

// The call-detail writer's first-in, first-out backlog: every classified call
// that is not stored yet, from its classification (manager thread) until its
// insert is committed (database thread). Calls are written in order, a call
// that meets no database or whose write is cancelled is put back at the front
// and written once the database is reachable again, before newer calls.
//
// Held calls: a call that waits for the first user-list load is appended
// unclassified (CdrPendingCall::held) and spooled at once; the writer stops
// before it until classifyHeld() has classified it in its place.
//
// Bounded: appending to a full backlog drops the oldest call with an
// "ERROR:" line that names its unique id and gives the whole row. As no call
// waits anywhere else (the database thread's queue holds at most one writer
// without calls), the bound counts every call not yet written.
//
// Spool: a call that cannot be written at once is also appended to the spool
// file (one JSON object a line), so that it survives the process: calls are
// spooled when a write fails, when they are appended while a write has been
// running for more than spoolDelayMSecs or while the file is in use, and by
// spoolOverdue() (a timer of the main thread) when they have waited that long.
// Once every call is written the file is removed. A started daemon reads the
// file back (loadSpool()) before any new call; those calls are looked for
// before they are written, so none is stored twice. With nothing waiting,
// nothing touches the disk.
//
// One per process; guarded by its own mutex, because the manager thread
// appends, the database thread writes, the main thread spools, and an
// abandoned run of the database thread may still return into a write while
// the next run serves. A call being written is taken out (and remembered as
// in flight, for the spool) and put back at the front when its write fails,
// so two runs never write the same call.
class CdrWriteBacklog
{
public:
    static constexpr int defaultCapacity = 100000;
    static constexpr int spoolDelayMSecs = 200;

    static CdrWriteBacklog& instance();

    void append(const CdrPendingCall& call);
    // The first call, unless there is none or it is held.
    std::optional<CdrPendingCall> takeFirst();
    // Returns a call taken by takeFirst() to the front.
    void putBack(const CdrPendingCall& call);
    // The fresh calls at the front (CdrPendingCall::isFresh()), at most
    // `max`, up to the first that is not; and back to the front, in order.
    QList<CdrPendingCall> takeFresh(int max);
    void putBack(const QList<CdrPendingCall>& calls);
    bool frontIsFresh() const;
    // The writer is done with the calls it took: `written` tells whether
    // they are stored (or refused). A failure spools every waiting call; a
    // success that leaves nothing waiting removes the spool file.
    void writeFinished(bool written);

    // Hands a copy of every held call, in order, to `classify` (outside the
    // lock: it reads the store and the user list), which makes it a
    // classified call; each then takes its place again (the spool file gets
    // it again when it had it). How many.
    int classifyHeld(const std::function<void(CdrPendingCall&)>& classify);

    // The hang-up cause of the call whose Cdr came first, for the waiting
    // calls of that source unique id; false when none waits.
    bool applyHangupCause(const QString& uniqueId, int cause);

    int size() const;
    bool isEmpty() const { return size() == 0; }

    // Where waiting calls are kept across the process; empty (the default):
    // nowhere.
    void setSpoolFile(const QString& path);
    QString spoolFile() const;
    // Spools the calls that have waited spoolDelayMSecs by `now`, the one in
    // flight included; how many were appended.
    int spoolOverdue(const QDateTime& now);
    // Spools every call not stored yet and answers how many wait in the file;
    // removes the file when none waits. At exit.
    int spoolAll();
    // Puts the calls of the spool file in front of the backlog, in their
    // order, marked as attempted; a torn last line is skipped. How many.
    int loadSpool();

    // Test seam: forgets every call, waiting or in flight, in memory only
    // (the spool file stays), as the end of the process does.
    void forget();
    // Test seam: how many calls the backlog holds at most.
    void setCapacity(int capacity);

private:
    CdrWriteBacklog() = default;

    // Under m_mutex.
    void spoolLocked(CdrPendingCall& call);
    // Appends to the spool file; false (and logged) when it cannot.
    bool spoolWriteLocked(const QByteArray& lines);
    void spoolAllLocked();
    void removeSpoolLocked();
    bool writerBehindLocked() const;

    mutable QMutex m_mutex;
    // Guarded by m_mutex, like every member below.
    std::deque<CdrPendingCall> m_calls;
    int m_capacity = defaultCapacity;
    QString m_spoolFile;
    // The spool file, kept open for appending while calls are spooled.
    QFile m_spoolHandle;
    // The file holds calls (some possibly written since).
    bool m_spoolInUse = false;
    // The calls the writer took, while it writes them.
    QList<CdrPendingCall> m_inFlight;
    bool m_inFlightSpooled = false;
    QElapsedTimer m_writing;
    // The last write failed.
    bool m_failing = false;
    qint64 m_nextSequence = 0;
};

#endif // CDRWRITEBACKLOG_H
