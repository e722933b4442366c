#ifndef CDRRECORDERDBACTION_H
#define CDRRECORDERDBACTION_H

#include "ami/extensions/cdrrecorderextension.h"
#include "cdr/cdrwritebacklog.h"
#include "db/dbaction.h"
#include "model/cdrrecorderrow.h"

#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class AsteriskStatus;
class DbHotStatement;
class DbQuery;
class DbThread;

// The call-detail writer: stores the calls of CdrWriteBacklog into mv_calls
// (and the agent snapshots of abandoned queue calls into
// mv_abandoned_userstatus), in order. The calls were classified when their
// Cdr event arrived (trigger(), CdrClassifier); the database thread only
// writes them.
//
// No call is lost to the database: a call that meets no connection, or
// whose insert fails because the connection dropped or the statement was
// cancelled, stays in the backlog and is written, in order and before newer
// calls, by the next writer that finds the database reachable. A row the
// server refuses (a constraint, a type) is logged with its values and
// dropped. A call refused by a database that takes no writes (SQLSTATE
// 25006: a read-only server or transaction) stored nothing: it waits in its
// place, with every call and row about a call behind it, and the writer
// stops; one line tells the waiting, one its end. A writer tries again when
// new calls come, at a new connection, and every
// CdrWriteBacklog::refusedRetryMSecs (retryRefusedWrites()). A write that
// may have reached the server before its connection failed is looked for (by
// source unique id, destination channel and times; a snapshot by unique id,
// campaign and agent) before it is written again; a call found stored is
// brought up to the copy that waited (its hang-up cause may have come
// meanwhile), counted (CdrWriteBacklog::countWrites()) and not logged as
// inserted. Calls read back from the spool, or handed over by a daemon that
// found another holding the database, are looked for the same way, many in
// one statement (the lookable calls at the backlog's front, at most
// lookBatchCapacity), and those not found are inserted together.
//
// A burst is written together: the calls waiting at the backlog's front are
// sent at once (at most batchCapacity), as one transaction: one wait for the
// server instead of one per row. The log reads as if each call had been
// written alone: a call's classification lines, then its insert's. When the
// server refuses one of the rows, none is stored and the calls are written
// one by one.
//
// One writer waits in the database thread's queue at most (writeBacklog());
// it carries no call of its own, so that every call not yet written is in the
// backlog and counts towards its bound.
// The daemon's row holder (CdrRecorderExtension::setRowHolder()): a call
// that ends before the first user-list load waits in the backlog, counted by
// its bound and spooled. It is classified from the manager thread's store as
// soon as that is whole (CdrClassifier::classifyWithoutUsers()), so that its
// spooled line carries its classification through a restart or an AMI
// reconnection; at the release it takes what it asked of the users. A call
// held before the store was whole is classified at the release from the
// store as it is then (kept by the hung-up hold).
class CdrBacklogRowHolder : public CdrRowHolder
{
public:
    static CdrBacklogRowHolder& instance();

    void hold(const CdrRecorderRow& row, bool book, int serverId, int minorVersion, const QString& externalPrefix,
              int microVersion, bool storeWhole) override;
    // classifyHeldWith() on the manager thread's store.
    void classifyHeld() override;
    // releaseWith() on the manager thread's store.
    void release(void (*bookToUser)(CdrRecorderRow& row)) override;
    // Holds `row` classified from `status` (a whole store).
    static void holdClassified(AsteriskStatus* status, const CdrRecorderRow& row, bool book, int serverId,
                               int minorVersion, const QString& externalPrefix, int microVersion);
    // Classifies the calls held as they came from `status`; they keep
    // waiting for the users.
    static void classifyHeldWith(AsteriskStatus* status);
    // Completes the held calls from `status` and the users and posts a
    // writer for them.
    static void releaseWith(AsteriskStatus* status, void (*bookToUser)(CdrRecorderRow& row));
    // The spool was read after the start (CdrWriteBacklog::startSpoolRead()):
    // held calls it brought are released at once when the users came
    // meanwhile; otherwise the release to come takes them. Any thread.
    void spoolRead();
    // Kept for the held calls' classification: a held call whose
    // destination the store does not know by unique id takes the one learnt
    // for its destination channel. Forgotten at the release (bounded by
    // maxLearnt meanwhile). Any thread.
    void learnUniqueId(const QString& channel, const QString& uniqueId) override;
    static constexpr int maxLearnt = 20000;
    // UpdateCdrHaungUpCause::trigger() with `ifNone`.
    void causeWithoutHangup(const QString& uniqueId, int cause) override;

private:
    // `row`, classified, takes the unique id learnt for its destination
    // channel when it has none.
    void completeDestination(CdrRecorderRow& row) const;

    std::atomic<void (*)(CdrRecorderRow&)> m_releasedWith{nullptr};
    std::atomic<bool> m_released{false};
    mutable QMutex m_learntLock;
    // Guarded by m_learntLock.
    QHash<QString, QString> m_learnt;
};

class CdrRecorderDbAction : public DbAction
{
    Q_OBJECT

public:
    CdrRecorderDbAction();
    ~CdrRecorderDbAction() override;

    // Classifies the row in the calling thread, from `status` as it is now,
    // and appends it to the backlog.
    static void record(AsteriskStatus* status, const CdrRecorderRow& row, int serverId, int minorVersion,
                       const QString& externalPrefix, int microVersion);

    // The row writer of CdrRecorderExtension, in the manager thread: record()
    // with the manager thread's store, then writeBacklog() on the process's
    // database thread.
    static void trigger(const CdrRecorderRow& row, int serverId, int minorVersion,
                        const QString& externalPrefix, int microVersion);

    // Posts a writer on `database` unless one is queued and not started yet.
    // Also connected to the database thread's connected(), so that calls
    // kept during an outage are stored without waiting for a new call.
    static void writeBacklog(DbThread* database);

    // Posts a writer on `database` when the database refuses writes and a
    // try is due by `now` (CdrWriteBacklog::writeRetryDue()). Main thread,
    // on a timer.
    static void retryRefusedWrites(DbThread* database, const QDateTime& now);
    // A write met a database that takes no writes: the waiting is told when
    // it starts. A write succeeded: its end is told. Database thread.
    static void writesRefused();
    static void writesTaken();

    // The most calls written together.
    static constexpr int batchCapacity = 64;
    // The most calls looked for together (and those not found inserted
    // together): a spool read back at a start holds up to the backlog's
    // bound of them.
    static constexpr int lookBatchCapacity = 256;

    // This daemon became a standby: from now on its writers are served by
    // the database thread's refused runs too (DbAction::isHandOver()), so
    // that no record waits in a daemon that is not the owner. The records it
    // kept (and those of its spool) are written by a writer posted on
    // `database`, each looked for first (CdrWriteBacklog::setLookFirst()),
    // and once none waits one line says how many. Main thread.
    static void handOver(DbThread* database);
    // It holds the database again: the calls it follows are its own.
    static void endHandOver();
    // Between the two. Any thread.
    static bool isHandingOver() { return s_handOver.load(); }

    void execute() override;
    bool isHandOver() const override { return s_handOver.load(); }

private:
    // FoundStored: looked for and found stored already (not written again).
    enum class WriteResult { Written, FoundStored, Refused, Cancelled, ConnectionLost, ReadOnly };

    // Writes the backlog from its front until it is empty or the database
    // fails (one reconnection per action).
    void writeKeptCalls();
    WriteResult writeCall(CdrPendingCall& call);
    // Stores `batch` in one transaction (`insert` with its calls bound when
    // given); on failure the calls are back at the backlog's front. While the
    // server stores it, the next batch is taken and bound (m_next), to be
    // sent once this one is stored; a failure puts it back first.
    WriteResult writeBatch(QList<CdrPendingCall>& batch, std::unique_ptr<DbHotStatement> insert);
    // Looks the lookable `batch` up in one statement, brings those found up
    // to date and inserts the others together; on failure the calls are
    // back at the backlog's front (those found and refreshed count as done).
    // `rows`: the batch's rows as the statement reads them, when made ready
    // (rowsOf()) while the write before it was stored.
    WriteResult writeLookedFor(QList<CdrPendingCall>& batch, QString rows);
    static QString rowsOf(const QList<CdrPendingCall>& batch);
    // The insert of `calls` failed on the connection: each may be stored,
    // and each is kept, said on one line.
    void logKept(QList<CdrPendingCall>& calls, const QSqlError& error);
    void takeNextBatch();
    void putBackNextBatch();
    static void logUnreachable(QList<CdrPendingCall>& calls);
    static void logHeldLines(CdrPendingCall& call);
    static void logWritten(const CdrRecorderRow& row);
    // A call looked for and found stored: counted; told on its own only when
    // this run's own insert of it had failed on the connection.
    static void logFound(const CdrPendingCall& call);
    static void bindCallRow(DbHotStatement& query, const CdrRecorderRow& row);
    WriteResult insertRow(bool lookFirst);
    WriteResult insertSnapshot(CdrAbandonedAgentRow& snapshot);
    // The stored row `callId` takes the fields of m_row.
    WriteResult refreshStoredRow(qint64 callId);
    // The hang-up causes the backlog keeps for stored calls, once no call waits.
    void storeUnstoredCauses();
    // Whether `query`, prepared and bound, finds a row; nothing when it fails.
    std::optional<bool> rowExists(DbQuery& query, WriteResult* failure);
    // Of a failed DbQuery or DbHotStatement.
    template <typename Statement>
    WriteResult failureOf(const Statement& statement) const;
    WriteResult failureOf(const QSqlError& error) const;

    // The row of the call being written.
    CdrRecorderRow m_row;
    // The failure of its last statement.
    QSqlError m_error;
    // The batch taken while the one before it was being stored, and its
    // insert with the calls bound (none for a single call).
    QList<CdrPendingCall> m_next;
    std::unique_ptr<DbHotStatement> m_nextInsert;
    // The rows of m_next when it holds lookable calls.
    QString m_nextRows;
    bool m_started = false;

    static std::atomic<bool> s_writerPosted;
    static std::atomic<bool> s_handOver;
};

#endif // CDRRECORDERDBACTION_H
