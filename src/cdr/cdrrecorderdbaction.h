#ifndef CDRRECORDERDBACTION_H
#define CDRRECORDERDBACTION_H

#include "cdr/cdrwritebacklog.h"
#include "db/dbaction.h"
#include "model/cdrrecorderrow.h"
#include "model/channelinstance.h"

#include <QString>

class AsteriskStatus;
class DbHotStatement;
class DbQuery;
class DbThread;

// Completes one finished-call row from the live status store, classifies it
// (checkTypeCall) and inserts it into mv_calls with one bound statement.
//
// The store's instances of the row's two channels are read once, as copies;
// the store is then changed only through its own operations: the received-Cdr
// marks and tryRemoveChannel() of both instances, the queue-call record of a
// queue call, and the first Local half of a predictive-dialer call.
//
// Classification reads the campaign list, the user list and two settings
// (AsteriskServer/QueueContext, General/AutoPickUpSeconds) anew for each row.
// Campaigns are examined in ascending campaign id, so that which of several
// campaigns sharing a number or a queue is booked does not change between runs.
//
// No call is lost to the database: a call that meets no connection, or
// whose insert fails because the connection dropped or the statement was
// cancelled, waits in CdrWriteBacklog and is written, in order and before
// newer calls, by the next writer or backlog action that finds the database
// reachable. A row the server refuses (a constraint, a type) is logged with
// its values and dropped. A write that may have reached the server before
// its connection failed is looked for (by source unique id, destination
// channel and times; a snapshot by unique id, campaign and agent) before it
// is written again.
//
// A burst is written together: the writers queued right behind the running
// one hand their calls to it (at most batchCapacity at once), which
// classifies them in order and sends their rows at once, as one transaction:
// one wait for the server instead of one per row. The log reads as if each
// call had been written alone: a call's classification lines, then its
// insert's. When the server refuses one of the rows, none is stored and the
// calls are written one by one.
//
// Created in the manager thread by trigger(), executed once in the database
// thread.
class CdrRecorderDbAction : public DbAction
{
    Q_OBJECT

public:
    // `status` is the store the instances are read from and marked in.
    CdrRecorderDbAction(AsteriskStatus* status, const CdrRecorderRow& row, int serverId, int minorVersion,
                        const QString& externalPrefix, int microVersion);

    // The row writer of CdrRecorderExtension: posts one action on the
    // process's database thread with the manager thread's store.
    static void trigger(const CdrRecorderRow& row, int serverId, int minorVersion,
                        const QString& externalPrefix, int microVersion);

    // Posts an action that writes the backlog (CdrWriteBacklog) on
    // `database`: connected to the database thread's connected(), so that
    // calls kept during an outage are stored without waiting for a new call.
    static void writeBacklog(DbThread* database);

    // The most calls written together.
    static constexpr int batchCapacity = 64;

    void execute() override;

    // The row as classified so far (whole after execute()).
    CdrRecorderRow row() const { return m_row; }

private:
    enum class WriteResult { Written, Refused, Cancelled, ConnectionLost };

    // A backlog writer without a call of its own.
    CdrRecorderDbAction();
    explicit CdrRecorderDbAction(const CdrPendingCall& call);

    CdrPendingCall pendingCall() const;
    // Writes the backlog from its front until it is empty or the database
    // fails (one reconnection per action).
    void writeKeptCalls();
    WriteResult writeCall(CdrPendingCall& call);
    // The unclassified calls at the backlog's front, the queued writers'
    // calls joined first; out of the backlog.
    QList<CdrPendingCall> takeBatch();
    // Classifies and stores `batch` in one transaction; on failure the
    // calls are back at the backlog's front.
    WriteResult writeBatch(QList<CdrPendingCall>& batch);
    static void logHeldLines(CdrPendingCall& call);
    static void logWritten(const CdrRecorderRow& row);
    static void bindCallRow(DbHotStatement& query, const CdrRecorderRow& row);
    // A line of the classification: logged, or held in m_heldLines.
    void note(const QString& line);
    // Completes and classifies m_row; changes the store.
    void classify();
    WriteResult insertRow(bool lookFirst);
    // `late`: from the backlog, stored with the moment it was taken.
    WriteResult insertSnapshot(CdrAbandonedAgentRow& snapshot, bool late);
    // Whether `query`, prepared and bound, finds a row; nothing when it fails.
    std::optional<bool> rowExists(DbQuery& query, WriteResult* failure);
    // Of a failed DbQuery or DbHotStatement.
    template <typename Statement>
    WriteResult failureOf(const Statement& statement) const;

    bool checkTypeCall(const ChannelInstance& source, const ChannelInstance& destination);
    bool checkNightOverFlowCall(const QString& queueName);
    bool checkQueueCall(const ChannelInstance& source, const ChannelInstance& destination);
    bool checkInternalTransferredCall(const ChannelInstance& source, const ChannelInstance& destination);
    void checkDirectCall(const ChannelInstance& source, const ChannelInstance& destination);
    void checkLocalCall(const ChannelInstance& source);
    void changeChannelsData(const ChannelInstance& source);
    void saveUsersStatus();

    // The `half` of the row's Local channel, and the text of its other half
    // numbered `otherHalf`.
    struct LocalHalves
    {
        int half = 0;
        QString base;
        QString separator;
        QString other(int otherHalf) const { return base + separator + QString::number(otherHalf); }
    };
    LocalHalves localHalves() const;
    // The stored instance of `channel`, or nothing when the store lacks it.
    std::optional<ChannelInstance> knownInstance(const QString& channel) const;
    int campaignIdForQueue(const QString& queueName) const;
    bool answered() const;

    AsteriskStatus* const m_status;
    CdrRecorderRow m_row;
    const int m_serverId;
    const int m_minorVersion;
    const QString m_externalPrefix;
    const int m_microVersion;
    // False for a backlog writer.
    const bool m_hasCall;
    // Snapshot rows of this classification not written yet, and why the
    // first of them was not.
    QList<CdrAbandonedAgentRow> m_heldSnapshots;
    WriteResult m_snapshotFailure = WriteResult::Written;
    // Where the classification's lines wait while a batch is classified;
    // null: they are logged at once.
    QStringList* m_heldLines = nullptr;
};

#endif // CDRRECORDERDBACTION_H
