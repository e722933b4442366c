#ifndef CDRWRITEBACKLOG_H
#define CDRWRITEBACKLOG_H

#include "cdr/cdrsiderow.h"
#include "model/cdrrecorderrow.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMultiHash>
#include <QPair>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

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

// What a call classified before the first user-list load still asks of the
// users, decided once they are loaded (CdrClassifier::applyUsers()): its
// classification read the store when its Cdr arrived, the users wait.
struct CdrUserSteps
{
    // The user check its classification left to the users: the user at the
    // device of the destination leg of a queue call (who answered it) or of
    // an incoming call (whether anybody is logged in there), at the caller's
    // device of an outgoing call, the extension of the user its account code
    // names (a dialer call's first half), or of the user the other half's
    // account code names (a dialer call's second half).
    enum class Check { None, QueueDestination, IncomingDestination, OutgoingSource, NamedAccount, OtherLegAccount };
    // Booked to the user at `bookSource` when it has no account code.
    bool book = false;
    QString bookSource;
    // The Cdr came without an account code: the user at `bookSource` is
    // looked up, and the look-up told in the log, as for a Cdr written at
    // once (booked before its classification), also when the
    // classification has cleared the account code for good (`book` false).
    bool lookUpUser = false;
    Check check = Check::None;
    // The extension of the device whose user is looked for, and its name.
    QString peerExtension;
    QString peerName;
    // QueueDestination: the destination leg's caller-id number (the call's
    // identifier names it). OtherLegAccount: the other half's account code
    // and unique id.
    QString extension;
    QString otherAccountCode;
    QString otherUniqueId;
    // The assigned agents' snapshot of an abandoned queue call.
    bool snapshots = false;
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
    // Classified from the store when its Cdr arrived (or once the store was
    // whole): `row` is classified, and only `steps` wait for the users.
    bool classified = false;
    CdrUserSteps steps;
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
    // Its number in the spool file, across runs: the lines of one call
    // (spooled again with a cause, or once classified) carry the same
    // number, and a drop mark names it. A run numbers its calls after the
    // highest number of the file it started with (recordKey() tells apart
    // two calls numbered alike by runs that did not read each other's file).
    qint64 sequence = 0;
    // In memory only: tells this call apart from every other while it
    // waits, whatever its number (CdrWriteBacklog gives it).
    quint64 id = 0;
    // Its latest state is in the spool file.
    bool spooled = false;
    // The spool file holds a line of it (its latest state or an earlier
    // one): dropped at the bound, it needs a drop mark there.
    bool inFile = false;
    // This run's own insert of it may have reached the server before its
    // connection failed (the look that finds it says so).
    bool insertSent = false;
    // Its batch was refused: written alone, so that the refused row is told
    // apart from the others.
    bool oneByOne = false;
    // "conection failed" was logged for it.
    bool unreachableTold = false;
    // Set while it waits for the first user-list load: `row` is the Cdr's
    // row, not classified yet, and no call behind it is written.
    std::optional<CdrHeldCall> held;
    // Set when it is no call but another row about a call (a recording, a
    // registration in merovantis_calls): `row` is empty then, and the row is
    // written alone, in its place among the calls.
    std::optional<CdrSideRow> side;

    // Neither sent yet nor with snapshots to write: can go in a batch.
    bool isFresh() const { return !attempted && !oneByOne && snapshots.isEmpty() && !held && !side; }
    // A call record that is looked for before it is written, and can be
    // looked for and written with others (CdrRecorderDbAction's batches).
    bool isLookable() const { return attempted && !oneByOne && snapshots.isEmpty() && !held && !side; }
    // Which record it is, whatever its number: the source unique id of a
    // call, the description and moment of another row about a call.
    QString recordKey() const;
};

// A hang-up cause learnt after its call's Cdr, on its way to the stored
// record. `ifNone`: the cause taken from the Cdr's disposition for a call
// whose Hangup never came on its AMI session; it goes only where the record
// has none (13), never over a cause stored since.
struct CdrLateCause
{
    QString uniqueId;
    int cause = 0;
    bool ifNone = false;

    bool operator==(const CdrLateCause& other) const
    {
        return uniqueId == other.uniqueId && cause == other.cause && ifNone == other.ifNone;
    }
};

inline size_t qHash(const CdrLateCause& cause, size_t seed = 0)
{
    return qHashMulti(seed, cause.uniqueId, cause.cause, cause.ifNone);
}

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
// Hang-up causes: the waiting calls are indexed by source unique id, and the
// calls in flight are few (one batch a database run), so a cause reaches its
// call in constant time however long the backlog; a call in flight takes it
// too and goes back with it if its write fails. A cause whose call is stored
// already is noted until its update has run (noteCause(), causeStored()), so
// that an exit before then spools it; a cause read back from the spool, or
// whose update met no database, is stored by the writer once the backlog is
// empty (takeUnstoredCauses()).
//
// Spool: a call that cannot be written at once is also appended to the spool
// file (one JSON object a line, CdrSpoolLine), so that it survives the
// process: calls are spooled when a write fails, when they are appended while
// a write has been running for more than spoolDelayMSecs or while the file is
// in use, and by spoolOverdue() (a timer of the main thread) when they have
// waited that long; a call whose hang-up cause comes before its insert is
// confirmed (waiting or in flight) is spooled at once with it. Once every call is written,
// by every run, the file is removed, unless it holds lines this run has not
// read: the file at the spool's name is removed only when it is the file
// this run read and appended to, of the size those bytes give (a file put
// at the name meanwhile, or appended to by someone else, waits for the next
// start). A started daemon reads the file back (startSpoolRead(),
// loadSpool()) before any new call; those calls are looked for before they
// are written, so none is stored twice, and one found stored is brought up to
// its spooled copy (and counted, not logged as inserted).
//
// The read: the file's size when it begins tells its lines from those this
// run appends. It first scans the bytes for the drop marks and the highest
// number (no line is parsed then), numbers this run's calls after that, then
// reads the lines once, in a buffer of a fixed size, and puts each call in
// place as it is read, ahead of this run's calls: the writer writes them
// meanwhile. A later line of a call still in memory takes its place; one whose
// earlier line was written already is written again, looked for first. While
// the writer takes the file's calls the read keeps no more calls in memory
// than the bound less readHeadroomRecords (left to the calls that end
// meanwhile) and nothing is dropped; when the writer has taken none for
// readStall (no database, one that refuses writes, or a failed write), the
// read goes on and the bound holds as for every call: the oldest go, with one
// line at the end of the read.
//
// The spool never destroys what it cannot read: a file that cannot be opened
// or is not a plain file is moved aside (or, when even that fails, left in
// place and never removed) with one line that says why and how many bytes
// wait; each line is read on its own, and lines that cannot be read are kept
// in "<spool>.refused" and counted in one line. A short append is cut back
// (or ended with a newline before the next append). The file is synced at
// least once a second while calls wait (spoolOverdue()) and at exit. One
// process at a time: setSpoolFile() takes an exclusive lock on
// "<spool>.lock" for the life of the process. A failing disk is told once per
// episode, with the count of records it could not keep when it ends.
//
// One per process; guarded by its own mutex, because the manager thread
// appends, the database thread writes, the main thread spools, and an
// abandoned run of the database thread may still return into a write while
// the next run serves. A call being written is taken out (and remembered as
// in flight by its run, the calling thread, for the spool and the hang-up
// causes) and put back at the front when its write fails, so two runs never
// write the same call.
class CdrWriteBacklog
{
public:
    static constexpr int defaultCapacity = 100000;
    static constexpr int spoolDelayMSecs = 200;
    static constexpr int syncIntervalMSecs = 1000;
    static constexpr int countIntervalMSecs = 60000;
    // A write-out of more records than this gives the freed memory back.
    static constexpr int trimAfterRecords = 4000;

    static CdrWriteBacklog& instance();

    void append(const CdrPendingCall& call);
    // The first call, unless there is none or it is held (or the spool is
    // read and none of its calls waits in memory: this run's come after).
    std::optional<CdrPendingCall> takeFirst();
    // Returns a call taken by takeFirst() to the front, with the cause it
    // took in flight.
    void putBack(const CdrPendingCall& call);
    // The fresh calls at the front (CdrPendingCall::isFresh()), at most
    // `max`, up to the first that is not; and back to the front, in order.
    // A run may take the next calls while it still writes those it took
    // before: they join its calls in flight, after them.
    QList<CdrPendingCall> takeFresh(int max);
    // The same for the lookable calls (CdrPendingCall::isLookable()).
    QList<CdrPendingCall> takeLookable(int max);
    void putBack(const QList<CdrPendingCall>& calls);
    bool frontIsFresh() const;
    // The calling run is done with the calls it took but the last
    // `stillInFlight` (taken for its next write): `written` tells whether
    // they are stored (or refused). A failure spools every waiting call; a
    // success that leaves nothing waiting or in flight in any run removes the
    // spool file.
    void writeFinished(bool written, int stillInFlight = 0);

    // Hands a copy of every held call, in order, to `classify` (outside the
    // lock: it reads the store and the user list), which classifies it
    // (or takes its steps left to the users) and answers whether it changed
    // it; each changed one then takes its place again (the spool file gets
    // it again when it had it); one still held keeps the writer stopping
    // before it. How many changed.
    int classifyHeld(const std::function<bool(CdrPendingCall&)>& classify);

    // The hang-up cause of the call whose Cdr came first, for the waiting
    // and in-flight calls of that source unique id; false when none is.
    // `ifNone` (CdrLateCause): only for those without a cause (13).
    bool applyHangupCause(const QString& uniqueId, int cause, bool ifNone = false);
    // Where applyHangupCause() put it: in a waiting call (whose insert then
    // carries it), in a call in flight, in none but a call stored by one of
    // the last storedMemory writes (whose row needs an update), or nowhere
    // (no row of this run has that source unique id: an update would match
    // none, as for the Cdr's destination leg).
    enum class CauseReach { Waiting, InFlight, Stored, Nowhere };
    static constexpr int storedMemory = 8192;
    CauseReach takeHangupCause(const QString& uniqueId, int cause, bool ifNone = false);
    // A cause on its way to a stored row (after applyHangupCause()), until
    // causeStored() or causeNotStored() for it.
    void noteCause(const CdrLateCause& cause);
    void causeStored(const CdrLateCause& cause);
    // Its update met no database: the writer stores it later. On disk at once.
    void causeNotStored(const CdrLateCause& cause);
    // The causes the writer is to store (read back or not stored), taken;
    // none while the spool is read (their calls may not be stored yet).
    QList<CdrLateCause> takeUnstoredCauses();
    // Back, when their updates failed.
    void putBackUnstoredCauses(const QList<CdrLateCause>& causes);

    // The calls waiting in memory (not those in flight).
    int size() const;
    bool isEmpty() const { return size() == 0; }

    // What the writer did with the records it took, since the process
    // started: stored, and found stored already (by an earlier run, or by
    // another daemon) and not written again; call records and other rows
    // about calls apart.
    struct WriteCounts
    {
        qint64 written = 0;
        qint64 sideWritten = 0;
        qint64 found = 0;
        qint64 sideFound = 0;
    };
    void countWrites(const WriteCounts& more);
    WriteCounts writeCounts() const;
    // Whether nothing waits: no call waiting or in flight, no cause to
    // store, no spool being read.
    bool nothingWaits() const;
    // `callback` once nothing waits: at once, in the calling thread, when
    // nothing does now; otherwise in the thread of the write that leaves
    // nothing waiting, outside the lock. Once.
    void whenNothingWaits(std::function<void()> callback);

    // Writes refused by a database that takes none (SQLSTATE 25006: a
    // read-only server or transaction, CdrSideRows::waitsForWrites()). The
    // record that met the refusal is back at the front, the writer stops
    // before it, and every record waits in its place (spooled as for an
    // outage) until a write succeeds. A writer tries again when new records
    // come, at a new connection, and every refusedRetryMSecs
    // (writeRetryDue(), the main thread's timer).
    static constexpr int refusedRetryMSecs = 3000;
    // The server's words of the latest refusal, for the line that tells it.
    void noteRefusal(const QString& refusal);
    QString refusal() const;
    // A writer met the refusal at `now`: true when that starts a waiting.
    bool writesRefused(const QDateTime& now);
    // A write succeeded: true when that ends a waiting.
    bool writesTaken();
    bool refusesWrites() const;
    // Whether a writer is due to try again by `now`; a due try counts as
    // made then, so that the next one is refusedRetryMSecs later.
    bool writeRetryDue(const QDateTime& now);

    // While set, every call waiting or appended is looked for before it is
    // written, as a call read back from the spool is: another daemon may
    // have stored it (this one found another holding the database). Set
    // when it becomes a standby, cleared once it holds the database and
    // follows the calls again.
    void setLookFirst(bool lookFirst);

    // Where waiting calls are kept across the process; empty (the default):
    // nowhere. False, with an "ERROR:" line, when another process keeps its
    // calls there: the spool is then not used.
    bool setSpoolFile(const QString& path);
    QString spoolFile() const;
    // Spools the calls that have waited spoolDelayMSecs by `now`, those in
    // flight included; syncs the file when it has waited syncIntervalMSecs
    // for it; logs the count of waiting calls every countIntervalMSecs while
    // calls wait. How many calls were appended.
    int spoolOverdue(const QDateTime& now);
    // Spools every call not stored yet (and the causes on their way), syncs
    // the file and answers how many records wait in it, `sideRows` of them
    // other rows about calls (CdrPendingCall::side); removes the file when
    // none waits. At exit.
    int spoolAll(int* sideRows = nullptr);
    // Puts the calls of the spool file in front of the backlog, in their
    // order, marked as attempted; lines it cannot read are kept aside and
    // counted. How many. In the calling thread, without waiting for a writer
    // (the bound holds by dropping the oldest).
    int loadSpool();
    // The same in a thread of its own (see "The read" above), so that a
    // start follows the calls while a long spool is read: meanwhile new
    // calls wait behind the file's (none of them is written, the file is not
    // removed). `done` is called in that thread once every call of the file
    // is in place, with how many were kept and how many of the backlog's
    // calls are held. False when there is no file to read (done is not
    // called).
    bool startSpoolRead(const std::function<void(int kept, int held)>& done);
    bool isReadingSpool() const;
    // The read's lead: the calls it keeps in memory while a writer takes
    // them, this run's included, leave this many of the bound to the calls
    // that end meanwhile (wait behind the file's).
    static constexpr int readHeadroomRecords = 10000;
    static constexpr int readStallMSecs = 5000;
    // Called in the reading thread, outside the lock, each time the read
    // has put calls in place: a writer can take them (the daemon posts one).
    void setReadProgress(std::function<void()> progress);

    // Test seam: forgets every call, waiting or in flight, in memory only
    // (the spool file stays), as the end of the process does.
    void forget();
    // Test seam: how many calls the backlog holds at most.
    void setCapacity(int capacity);
    // Test seam: the read's lead over the writer (0: the bound less
    // readHeadroomRecords) and the time without a take after which it no
    // longer waits for one.
    void setReadLimits(int aheadRecords, int stallMSecs);

private:
    // What the scan before the read finds (scanSpool()).
    struct SpoolScan
    {
        // Drop marks: of a number alone (older files), of a number and a record.
        QSet<qint64> dropped;
        QSet<QPair<qint64, QString>> droppedRecords;
        // The highest number the file holds, -1 for none.
        qint64 highest = -1;
    };
    // The drop marks and the highest number of the first `size` bytes of
    // the file at `path`; lines are found, not parsed (a drop mark is).
    static SpoolScan scanSpool(const QString& path, qint64 size, bool* readError);
    // The read of the spool (loadSpool(), startSpoolRead()): its first `size`
    // bytes, their calls put in place as they are read. `waitForWriter`: the
    // read keeps at most readLeadLocked() calls in memory while a writer
    // takes them.
    // Stops early when the backlog is forgotten (`generation` is no longer
    // the current one). How many calls were kept.
    int readSpool(const QString& path, qint64 size, quint64 generation, bool waitForWriter);
    // The scan found the file's highest number: this run's calls so far
    // (none is taken while the file is read), those not in the file yet,
    // are numbered after it, in order, and spooled as any other call.
    void numberAfterLocked(qint64 highest);
    // One call read, put in place (or dropped at the bound), under the lock.
    // False when the read is to stop.
    bool placeReadLocked(CdrPendingCall call, quint64 generation, bool waitForWriter, int* kept);
    // Whether a writer took one of the file's calls lately (see "The read").
    bool writerTakesLocked() const;
    int readLeadLocked() const;

    struct InFlight
    {
        QList<CdrPendingCall> calls;
        QElapsedTimer writing;
    };

    CdrWriteBacklog() = default;

    // The calls at the front that `fits`, at most `max`, taken in flight;
    // `distinct`: no two with one source unique id.
    QList<CdrPendingCall> takeWhile(int max, bool (*fits)(const CdrPendingCall&), bool distinct);

    // Under m_mutex.
    void pushBackLocked(CdrPendingCall call);
    void pushFrontLocked(CdrPendingCall call);
    // The queue the next call is taken from: the file's calls while any is
    // in memory or the file is read, then this run's; null when the writer
    // is to wait (nothing there).
    std::deque<CdrPendingCall>* frontQueueLocked();
    const std::deque<CdrPendingCall>* frontQueueLocked() const;
    CdrPendingCall popFrontLocked();
    // Takes the oldest waiting call out (dropped at the bound).
    CdrPendingCall dropOldestLocked();
    int waitingCountLocked() const { return int(m_readCalls.size() + m_calls.size()); }
    template <typename Visit>
    void forEachWaitingLocked(Visit visit);
    void putBackLocked(CdrPendingCall call, const InFlight* inFlight);
    void spoolLocked(CdrPendingCall& call);
    // Appends to the spool file; false when it cannot (told once an episode).
    // `records`: the sequences of the calls the lines hold (none for causes).
    bool spoolWriteLocked(const QByteArray& lines, const QList<qint64>& records);
    bool openSpoolLocked();
    // The file at the spool's name is the one this run wrote (and read), of
    // the size its bytes give.
    bool spoolIsOursLocked() const;
    void spoolAllLocked();
    void spoolDropsLocked(const QList<CdrPendingCall>& dropped);
    void spoolCauseLocked(const CdrLateCause& cause);
    void removeSpoolLocked();
    bool writerBehindLocked() const;
    bool nothingWaitsLocked() const;
    int inFlightCountLocked() const;
    // A successful append ends the episode of failing ones: one line says
    // what became of the records not kept meanwhile. `atExit`: the process
    // ends, and those still not kept are lost.
    void endFailureEpisodeLocked(bool atExit = false);
    // Moves an unreadable spool aside; false when it stays in place.
    bool setAsideLocked(const QString& why);
    // The spool file can be read (or it is set aside); its size.
    bool openSpoolForReadingLocked(qint64* size);
    void rememberStoredLocked(const QString& uniqueId);
    // The callbacks of whenNothingWaits(), taken when nothing waits.
    QList<std::function<void()>> takeNothingWaitsLocked();
    static void markAttempted(CdrPendingCall& call);

    mutable QMutex m_mutex;
    // Guarded by m_mutex, like every member below.
    // Only ever pushed and popped at their ends: the indexes' pointers stay
    // valid. The file's calls read back and still in memory, then this run's.
    std::deque<CdrPendingCall> m_readCalls;
    std::deque<CdrPendingCall> m_calls;
    QMultiHash<QString, CdrPendingCall*> m_byUniqueId;
    int m_capacity = defaultCapacity;
    QString m_spoolFile;
    // The spool file, kept open for appending while calls are spooled.
    QFile m_spoolHandle;
    // The file holds calls (some possibly written since).
    bool m_spoolInUse = false;
    // The file holds what this run could not read or set aside: never removed.
    bool m_spoolKept = false;
    // The file's last append may have left half a line.
    bool m_spoolTorn = false;
    // The file this run reads and appends to, and the bytes of it this run
    // knows (those it read and those it appended); unknown before the first.
    bool m_spoolKnown = false;
    quint64 m_spoolDevice = 0;
    quint64 m_spoolInode = 0;
    qint64 m_spoolKnownBytes = 0;
    // The file at the name holds lines this run has not read: never removed
    // by it, said once.
    bool m_spoolHoldsUnread = false;
    bool m_spoolUnreadTold = false;
    // The file is being read (startSpoolRead()).
    bool m_readingSpool = false;
    // The read's calls still in memory, by number and record, while it
    // reads: a later line of one takes its place.
    QHash<QPair<qint64, QString>, CdrPendingCall*> m_readIndex;
    // A writer took one of them (or the read began).
    QElapsedTimer m_sinceReadTake;
    QWaitCondition m_readRoom;
    int m_readAhead = 0;
    int m_readStallMSecs = readStallMSecs;
    quint64 m_readGeneration = 0;
    std::function<void()> m_readProgress;
    // Calls were placed since m_readProgress was last called.
    bool m_readUntold = false;
    // The file's calls the read dropped at the bound.
    qint64 m_readDropped = 0;
    QString m_readFirstDropped;
    QString m_readLastDropped;
    // Appended to since the last sync.
    bool m_spoolDirty = false;
    QElapsedTimer m_sinceSync;
    // The current episode of failing appends: the sequences of the calls not
    // kept (a call that fails again counts once), and those of them dropped
    // at the bound meanwhile.
    QSet<qint64> m_spoolFailures;
    int m_spoolFailuresDropped = 0;
    bool m_spoolFailing = false;
    // The lock on "<spool>.lock", held for the process's life.
    int m_lockHandle = -1;
    QString m_lockedPath;
    // The calls each run took, while it writes them.
    QHash<const void*, InFlight> m_inFlight;
    // The last write failed.
    bool m_failing = false;
    // The database refuses writes (writesRefused()), and when a writer
    // last tried.
    bool m_refusing = false;
    QDateTime m_refusedTry;
    QString m_refusal;
    qint64 m_nextSequence = 0;
    quint64 m_nextId = 1;
    // The read's scan has not found the file's highest number yet: this
    // run's calls are numbered again after it once it has, and wait until
    // then to be spooled.
    bool m_numbering = false;
    bool m_lookFirst = false;
    // The source unique ids of the last storedMemory calls stored, oldest
    // first, and as a set.
    std::deque<QString> m_storedOrder;
    QSet<QString> m_stored;
    QHash<QString, CdrLateCause> m_causesOnTheirWay;
    QList<CdrLateCause> m_unstoredCauses;
    // The causes appended to the spool file since it was last removed.
    QSet<CdrLateCause> m_spooledCauses;
    // Calls written since the backlog was last empty.
    qint64 m_writtenSinceEmpty = 0;
    WriteCounts m_counts;
    // Records found stored since that was last told.
    qint64 m_foundUntold = 0;
    QList<std::function<void()>> m_whenNothingWaits;
    QDateTime m_lastCountLine;
};

#endif // CDRWRITEBACKLOG_H
