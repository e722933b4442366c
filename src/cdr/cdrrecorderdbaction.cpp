#include "cdrrecorderdbaction.h"

#include "ami/managerthread.h"
#include "base/clock.h"
#include "cdr/cdrcallactions.h"
#include "cdr/cdrclassifier.h"
#include "db/dbhotstatement.h"
#include "db/dbpipeline.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "db/dbworker.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QVariant>

#include <optional>

namespace {

const QString insertCallStatement = QStringLiteral(
    "INSERT INTO mv_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
    "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, queue, username, "
    "campaignid, jointime, ringtime, answertime, hanguptime, type, callerid, lastapplication, lastdata, "
    "lengthseconds, talkseconds, disposition, xepid) VALUES (:sourcechannel, :sourcecontext, "
    ":sourcecallerid, :sourceuniqueid, :dialednumber, :destinationchannel, :destinationcontext, "
    ":destinationcallerid, :destinationuniqueid, :queue, :username, :campaignid, :jointime, :ringtime, "
    ":answertime, :hanguptime, :type, :callerid, :lastapplication, :lastdata, :lengthseconds, "
    ":talkseconds, :disposition, :xepid)");

const QString insertAbandonedStatement = QStringLiteral(
    "INSERT INTO mv_abandoned_userstatus VALUES(:uniqueid, :campaignid, :username, :loginstatus, "
    ":userstatus, :speaking, NOW())");
const QString insertLateAbandonedStatement = QStringLiteral(
    "INSERT INTO mv_abandoned_userstatus VALUES(:uniqueid, :campaignid, :username, :loginstatus, "
    ":userstatus, :speaking, :insertdate)");

// A write retried after its connection failed may have been stored already.
const QString findCallStatement = QStringLiteral(
    "SELECT callid FROM mv_calls WHERE sourceuniqueid = :sourceuniqueid "
    "AND destinationchannel IS NOT DISTINCT FROM :destinationchannel AND jointime IS NOT DISTINCT FROM :jointime "
    "AND ringtime IS NOT DISTINCT FROM :ringtime AND answertime IS NOT DISTINCT FROM :answertime "
    "AND hanguptime IS NOT DISTINCT FROM :hanguptime LIMIT 1");
// A call found stored takes the fields of the copy that waited: a hang-up
// cause may have reached it after the stored insert. A copy without a cause
// (13) does not undo one stored since.
const QString refreshCallStatement = QStringLiteral(
    "UPDATE mv_calls SET (sourcechannel, sourcecontext, sourcecallerid, dialednumber, destinationcontext, "
    "destinationcallerid, destinationuniqueid, queue, username, campaignid, type, callerid, lastapplication, "
    "lastdata, lengthseconds, talkseconds, disposition, xepid) = (:sourcechannel, :sourcecontext, "
    ":sourcecallerid, :dialednumber, :destinationcontext, :destinationcallerid, :destinationuniqueid, :queue, "
    ":username, :campaignid, :type, :callerid, :lastapplication, :lastdata, :lengthseconds, :talkseconds, "
    "COALESCE(NULLIF(:disposition, '13'), disposition), :xepid) WHERE callid = :callid");
const QString updateCauseStatement =
    QStringLiteral("UPDATE mv_calls SET disposition=:disposition WHERE sourceuniqueid=:uniqueid");

// The same for many calls at once, in one statement and one transaction:
// their rows as a JSON array of arrays (cdrRowJson(), the columns in the
// insert's order); each found is brought up to its copy, as
// refreshCallStatement does, the others are inserted in their order. The
// places (from 0) of those found come back.
const QString lookAndStoreStatement = QStringLiteral(
    "WITH r AS MATERIALIZED (SELECT (t.n - 1)::integer AS i, t.e->>0 AS sourcechannel, t.e->>1 AS sourcecontext, "
    "t.e->>2 AS sourcecallerid, t.e->>3 AS sourceuniqueid, t.e->>4 AS dialednumber, t.e->>5 AS destinationchannel, "
    "t.e->>6 AS destinationcontext, t.e->>7 AS destinationcallerid, t.e->>8 AS destinationuniqueid, t.e->>9 AS "
    "queue, t.e->>10 AS username, (t.e->>11)::integer AS campaignid, (t.e->>12)::timestamptz AS jointime, "
    "(t.e->>13)::timestamptz AS ringtime, (t.e->>14)::timestamptz AS answertime, (t.e->>15)::timestamptz AS "
    "hanguptime, t.e->>16 AS type, t.e->>17 AS callerid, t.e->>18 AS lastapplication, t.e->>19 AS lastdata, "
    "(t.e->>20)::integer AS lengthseconds, (t.e->>21)::integer AS talkseconds, t.e->>22 AS disposition, t.e->>23 "
    "AS xepid FROM jsonb_array_elements(CAST(:rows AS jsonb)) WITH ORDINALITY AS t(e, n)), "
    "found AS MATERIALIZED (SELECT r.i, (SELECT c.callid FROM mv_calls c WHERE c.sourceuniqueid = r.sourceuniqueid "
    "AND c.destinationchannel IS NOT DISTINCT FROM r.destinationchannel AND c.jointime IS NOT DISTINCT FROM "
    "r.jointime AND c.ringtime IS NOT DISTINCT FROM r.ringtime AND c.answertime IS NOT DISTINCT FROM r.answertime "
    "AND c.hanguptime IS NOT DISTINCT FROM r.hanguptime LIMIT 1) AS callid FROM r), "
    "refreshed AS (UPDATE mv_calls c SET (sourcechannel, sourcecontext, sourcecallerid, dialednumber, "
    "destinationcontext, destinationcallerid, destinationuniqueid, queue, username, campaignid, type, callerid, "
    "lastapplication, lastdata, lengthseconds, talkseconds, disposition, xepid) = (r.sourcechannel, "
    "r.sourcecontext, r.sourcecallerid, r.dialednumber, r.destinationcontext, r.destinationcallerid, "
    "r.destinationuniqueid, r.queue, r.username, r.campaignid, r.type, r.callerid, r.lastapplication, r.lastdata, "
    "r.lengthseconds, r.talkseconds, COALESCE(NULLIF(r.disposition, '13'), c.disposition), r.xepid) FROM r JOIN "
    "found f ON f.i = r.i WHERE c.callid = f.callid AND c.callid = ANY (ARRAY(SELECT callid FROM found WHERE callid "
    "IS NOT NULL))), "
    "stored AS (INSERT INTO mv_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
    "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, queue, username, "
    "campaignid, jointime, ringtime, answertime, hanguptime, type, callerid, lastapplication, lastdata, "
    "lengthseconds, talkseconds, disposition, xepid) SELECT r.sourcechannel, r.sourcecontext, r.sourcecallerid, "
    "r.sourceuniqueid, r.dialednumber, r.destinationchannel, r.destinationcontext, r.destinationcallerid, "
    "r.destinationuniqueid, r.queue, r.username, r.campaignid, r.jointime, r.ringtime, r.answertime, r.hanguptime, "
    "r.type, r.callerid, r.lastapplication, r.lastdata, r.lengthseconds, r.talkseconds, r.disposition, r.xepid "
    "FROM r JOIN found f ON f.i = r.i WHERE f.callid IS NULL ORDER BY r.i) "
    "SELECT i FROM found WHERE callid IS NOT NULL");

const QString findAbandonedStatement = QStringLiteral(
    "SELECT 1 FROM mv_abandoned_userstatus WHERE uniqueid IS NOT DISTINCT FROM :uniqueid "
    "AND campaignid = :campaignid AND username = :username LIMIT 1");

// An unset text binds NULL, an empty one ''.
QVariant cdrTextValue(const QString& text)
{
    return text.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

// Whole seconds, as the stored column has always held them. The moment is
// bound at its own fixed offset from UTC: the same fields and offset as the
// local moment, found with one local-time conversion where truncating the
// local moment and writing its offset took one each.
QVariant cdrTimeValue(const QDateTime& time)
{
    if (!time.isValid())
        return QVariant(QMetaType(QMetaType::QDateTime));
    const QTime clock = time.time();
    return QDateTime(time.date(), QTime(clock.hour(), clock.minute(), clock.second()), Qt::OffsetFromUTC,
                     time.offsetFromUtc());
}

// The same moment in a JSON text the server reads as a time stamp; null
// when not set.
QJsonValue cdrTimeJson(const QDateTime& time)
{
    if (!time.isValid())
        return QJsonValue(QJsonValue::Null);
    return cdrTimeValue(time).toDateTime().toString(Qt::ISODate);
}

QJsonValue cdrTextJson(const QString& text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The row's values as lookAndStoreStatement reads them, in the insert's
// column order: what bindCallRow() binds.
QJsonArray cdrRowJson(const CdrRecorderRow& row)
{
    return QJsonArray{cdrTextJson(row.channel()),          cdrTextJson(row.destinationContext()),
                      cdrTextJson(row.source()),           cdrTextJson(row.uniqueId()),
                      cdrTextJson(row.dialedNumber()),     cdrTextJson(row.destinationChannel()),
                      cdrTextJson(row.destinationContextReal()), cdrTextJson(row.destination()),
                      cdrTextJson(row.destinationUniqueId()), cdrTextJson(row.queue()),
                      cdrTextJson(row.accountCode()),      row.campaignId(),
                      cdrTimeJson(row.joinTime()),         cdrTimeJson(row.startTime()),
                      cdrTimeJson(row.answerTime()),       cdrTimeJson(row.endTime()),
                      cdrTextJson(row.type()),             cdrTextJson(row.callerId()),
                      cdrTextJson(row.lastApplication()),  cdrTextJson(row.lastData()),
                      row.duration(),                      row.billableSeconds(),
                      cdrTextJson(row.disposition()),      cdrTextJson(row.xepId())};
}

} // namespace

std::atomic<bool> CdrRecorderDbAction::s_writerPosted{false};
std::atomic<bool> CdrRecorderDbAction::s_handOver{false};

CdrBacklogRowHolder& CdrBacklogRowHolder::instance()
{
    static CdrBacklogRowHolder holder;
    return holder;
}

void CdrBacklogRowHolder::hold(const CdrRecorderRow& row, bool book, int serverId, int minorVersion,
                               const QString& externalPrefix, int microVersion, bool storeWhole)
{
    ManagerThread* manager = ManagerThread::instance();
    if (storeWhole && manager) {
        holdClassified(manager->asteriskStatus(), row, book, serverId, minorVersion, externalPrefix, microVersion);
        return;
    }
    CdrPendingCall call;
    call.row = row;
    call.held = CdrHeldCall{book, serverId, minorVersion, externalPrefix, microVersion, false, CdrUserSteps()};
    call.queuedAt = Clock::currentDateTime();
    CdrWriteBacklog::instance().append(call);
}

void CdrBacklogRowHolder::holdClassified(AsteriskStatus* status, const CdrRecorderRow& row, bool book, int serverId,
                                         int minorVersion, const QString& externalPrefix, int microVersion)
{
    CdrWriteBacklog::instance().append(CdrClassifier::classifyWithoutUsers(status, row, book, serverId, minorVersion,
                                                                           externalPrefix, microVersion));
}

void CdrBacklogRowHolder::classifyHeld()
{
    if (ManagerThread* manager = ManagerThread::instance())
        classifyHeldWith(manager->asteriskStatus());
}

void CdrBacklogRowHolder::classifyHeldWith(AsteriskStatus* status)
{
    CdrWriteBacklog::instance().classifyHeld([status](CdrPendingCall& call) {
        if (call.held->classified)
            return false;
        const CdrHeldCall held = *call.held;
        CdrPendingCall done = CdrClassifier::classifyWithoutUsers(status, call.row, held.book, held.serverId,
                                                                  held.minorVersion, held.externalPrefix,
                                                                  held.microVersion);
        done.attempted = call.attempted;
        done.spooled = call.spooled;
        instance().completeDestination(done.row);
        call = done;
        return true;
    });
}

void CdrBacklogRowHolder::release(void (*bookToUser)(CdrRecorderRow& row))
{
    m_releasedWith.store(bookToUser);
    m_released.store(true);
    if (ManagerThread* manager = ManagerThread::instance())
        releaseWith(manager->asteriskStatus(), bookToUser);
    QMutexLocker locker(&m_learntLock);
    m_learnt.clear();
}

void CdrBacklogRowHolder::learnUniqueId(const QString& channel, const QString& uniqueId)
{
    if (channel.isEmpty() || uniqueId.isEmpty())
        return;
    QMutexLocker locker(&m_learntLock);
    if (m_learnt.size() < maxLearnt)
        m_learnt.insert(channel, uniqueId);
}

void CdrBacklogRowHolder::completeDestination(CdrRecorderRow& row) const
{
    if (!row.destinationUniqueId().isEmpty() || row.destinationChannel().isEmpty())
        return;
    QMutexLocker locker(&m_learntLock);
    const auto learnt = m_learnt.constFind(row.destinationChannel());
    if (learnt != m_learnt.cend())
        row.setDestinationUniqueId(*learnt);
}

void CdrBacklogRowHolder::causeWithoutHangup(const QString& uniqueId, int cause)
{
    UpdateCdrHaungUpCause::trigger(DbThread::instance(), uniqueId, cause, true);
}

void CdrBacklogRowHolder::spoolRead()
{
    if (!m_released.load())
        return;
    if (ManagerThread* manager = ManagerThread::instance())
        releaseWith(manager->asteriskStatus(), m_releasedWith.load());
}

void CdrBacklogRowHolder::releaseWith(AsteriskStatus* status, void (*bookToUser)(CdrRecorderRow& row))
{
    const int classified = CdrWriteBacklog::instance().classifyHeld([status, bookToUser](CdrPendingCall& call) {
        if (call.held->classified) {
            CdrClassifier::applyUsers(call, status, bookToUser);
            return true;
        }
        CdrRecorderRow row = call.row;
        if (call.held->book && bookToUser)
            bookToUser(row);
        const CdrHeldCall held = *call.held;
        CdrPendingCall done = CdrClassifier::classify(status, row, held.serverId, held.minorVersion,
                                                      held.externalPrefix, held.microVersion);
        // One read back from the spool file may have been stored by the run that wrote it.
        done.attempted = call.attempted;
        done.spooled = call.spooled;
        instance().completeDestination(done.row);
        call = done;
        return true;
    });
    if (classified > 0)
        CdrRecorderDbAction::writeBacklog(DbThread::instance());
}

CdrRecorderDbAction::CdrRecorderDbAction() = default;

CdrRecorderDbAction::~CdrRecorderDbAction()
{
    putBackNextBatch();
    // A writer deleted unexecuted (a run that found its connection closed)
    // must not keep the next ones from being posted.
    if (!m_started)
        s_writerPosted.store(false);
}

void CdrRecorderDbAction::record(AsteriskStatus* status, const CdrRecorderRow& row, int serverId, int minorVersion,
                                 const QString& externalPrefix, int microVersion)
{
    CdrWriteBacklog::instance().append(
        CdrClassifier::classify(status, row, serverId, minorVersion, externalPrefix, microVersion));
}

void CdrRecorderDbAction::trigger(const CdrRecorderRow& row, int serverId, int minorVersion,
                                  const QString& externalPrefix, int microVersion)
{
    ManagerThread* manager = ManagerThread::instance();
    if (!manager)
        return;
    record(manager->asteriskStatus(), row, serverId, minorVersion, externalPrefix, microVersion);
    writeBacklog(DbThread::instance());
}

void CdrRecorderDbAction::writeBacklog(DbThread* database)
{
    // One writer waits in the queue at most: it writes every call that is
    // in the backlog when it runs.
    if (database && !s_writerPosted.exchange(true))
        database->postAction(new CdrRecorderDbAction);
}

void CdrRecorderDbAction::handOver(DbThread* database)
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setLookFirst(true);
    s_handOver.store(true);
    if (backlog.nothingWaits())
        return;
    const CdrWriteBacklog::WriteCounts before = backlog.writeCounts();
    backlog.whenNothingWaits([before] {
        // Taken over meanwhile: what was left was written as the owner's.
        if (!s_handOver.load())
            return;
        const CdrWriteBacklog::WriteCounts after = CdrWriteBacklog::instance().writeCounts();
        Log::append(tr("CdrRecorder: As a standby this daemon wrote the records it kept: %1 call records and %2 "
                       "other rows about calls stored, %3 and %4 found stored already. It stores nothing more "
                       "until it holds the database.")
                        .arg(after.written - before.written)
                        .arg(after.sideWritten - before.sideWritten)
                        .arg(after.found - before.found)
                        .arg(after.sideFound - before.sideFound),
                    Log::MainLog);
    });
    writeBacklog(database);
}

void CdrRecorderDbAction::endHandOver()
{
    s_handOver.store(false);
    CdrWriteBacklog::instance().setLookFirst(false);
}

void CdrRecorderDbAction::retryRefusedWrites(DbThread* database, const QDateTime& now)
{
    if (database && CdrWriteBacklog::instance().writeRetryDue(now))
        writeBacklog(database);
}

void CdrRecorderDbAction::writesRefused()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    if (!backlog.writesRefused(Clock::currentDateTime()))
        return;
    Log::append(tr("CdrRecorder: The call records and the rows about calls wait: the database refuses writes (%1). "
                   "They are written once writes succeed.")
                    .arg(backlog.refusal().trimmed()),
                Log::MainLog);
}

void CdrRecorderDbAction::writesTaken()
{
    if (CdrWriteBacklog::instance().writesTaken())
        Log::append(tr("CdrRecorder: The database takes writes again: the waiting call records are written."),
                    Log::MainLog);
}

void CdrRecorderDbAction::execute()
{
    assertInDatabaseThread();
    m_started = true;
    // Calls appended from now on need a writer after this one.
    s_writerPosted.store(false);
    writeKeptCalls();
}

void CdrRecorderDbAction::writeKeptCalls()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    bool reconnected = false;
    for (;;) {
        WriteResult result = WriteResult::Written;
        // The batch taken while the last one was stored comes with its insert.
        std::unique_ptr<DbHotStatement> insert = std::move(m_nextInsert);
        QString rows = std::exchange(m_nextRows, {});
        QList<CdrPendingCall> batch = m_next.isEmpty() ? backlog.takeFresh(batchCapacity) : std::exchange(m_next, {});
        QList<CdrPendingCall> lookable;
        if (batch.isEmpty())
            lookable = backlog.takeLookable(lookBatchCapacity);
        else if (batch.constFirst().isLookable())
            lookable = std::exchange(batch, {});
        if (batch.size() > 1) {
            // On failure the batch is back in the backlog already.
            result = writeBatch(batch, std::move(insert));
        } else if (lookable.size() > 1) {
            result = writeLookedFor(lookable, rows);
        } else {
            if (!lookable.isEmpty())
                batch = lookable;
            std::optional<CdrPendingCall> call;
            if (batch.isEmpty())
                call = backlog.takeFirst();
            else
                call = batch.takeFirst();
            if (!call) {
                storeUnstoredCauses();
                return;
            }
            result = writeCall(*call);
            if (result == WriteResult::Cancelled || result == WriteResult::ConnectionLost
                || result == WriteResult::ReadOnly)
                backlog.putBack(*call);
        }
        const bool written = result == WriteResult::Written || result == WriteResult::FoundStored
                             || result == WriteResult::Refused;
        backlog.writeFinished(written, int(m_next.size()));
        if (result == WriteResult::Written || result == WriteResult::FoundStored)
            writesTaken();
        if (written)
            continue;
        if (result == WriteResult::ReadOnly) {
            // The connection is fine: the next try is a writer of its own.
            writesRefused();
            return;
        }
        const DbWorker* worker = DbWorker::current();
        if (!worker || worker->isAbandoned())
            return;
        if (result == WriteResult::Cancelled) {
            // The run reopens its connection after this action; the backlog
            // is written again right after that.
            writeBacklog(DbThread::current());
            return;
        }
        // The library still holds the lost session as open: only a reopening
        // reaches the server again. On failure the run ends and the next
        // run's connected() brings the backlog back.
        if (reconnected || !forceReconnect())
            return;
        reconnected = true;
    }
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::writeBatch(QList<CdrPendingCall>& batch,
                                                                  std::unique_ptr<DbHotStatement> insert)
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    if (!ensureConnected()) {
        logUnreachable(batch);
        backlog.putBack(batch);
        return WriteResult::ConnectionLost;
    }
    if (!insert) {
        insert = std::make_unique<DbHotStatement>(database(), insertCallStatement);
        for (const CdrPendingCall& call : std::as_const(batch)) {
            bindCallRow(*insert, call.row);
            insert->queueRun();
        }
    }
    DbHotStatement& query = *insert;
    if (query.runQueued([this] { takeNextBatch(); })) {
        for (CdrPendingCall& call : batch) {
            logHeldLines(call);
            logWritten(call.row);
        }
        backlog.countWrites({batch.size(), 0, 0, 0});
        return WriteResult::Written;
    }

    // Taken after `batch`: back to the front before it.
    putBackNextBatch();
    const WriteResult result = failureOf(query);
    if (result == WriteResult::ReadOnly) {
        // None of the rows is stored: they wait, still a batch.
        backlog.putBack(batch);
        return result;
    }
    if (result == WriteResult::Refused) {
        // None of the rows is stored. Written one by one, they are told
        // apart: the refused one is logged and dropped, the others stored.
        // Marked so that the next takeFresh() does not batch them again.
        for (CdrPendingCall& call : batch)
            call.oneByOne = true;
        backlog.putBack(batch);
        return result;
    }
    // The connection failed or the watchdog cancelled the rows: as each
    // call would have failed alone. A commit that the broken connection did
    // not confirm may have stored them: each is looked for before it is
    // written again.
    logKept(batch, query.lastError());
    backlog.putBack(batch);
    return result;
}

void CdrRecorderDbAction::logKept(QList<CdrPendingCall>& calls, const QSqlError& error)
{
    // Nothing is lost: the failure on one line for the write, then one line
    // a call that says it is kept.
    Log::append(tr("CdrRecorder: The insert of %n call record(s) met a failure of the connection (%1); they may be "
                   "stored, and are looked for when written again.",
                   nullptr, int(calls.size()))
                    .arg(CdrSideRows::errorText(error)),
                Log::MainLog);
    for (CdrPendingCall& call : calls) {
        call.attempted = true;
        call.insertSent = true;
        call.unreachableTold = true;
        logHeldLines(call);
        Log::append(tr("CdrRecorder: The call with uniqueid '%1' is kept until the database can be reached.")
                        .arg(Log::requestValue(call.row.uniqueId())),
                    Log::MainLog);
    }
}

void CdrRecorderDbAction::logFound(const CdrPendingCall& call)
{
    if (call.insertSent)
        Log::append(tr("CdrRecorder: The call with uniqueid '%1' was stored before the connection failed.")
                        .arg(Log::requestValue(call.row.uniqueId())),
                    Log::MainLog);
}

QString CdrRecorderDbAction::rowsOf(const QList<CdrPendingCall>& batch)
{
    QJsonArray rows;
    for (const CdrPendingCall& call : batch)
        rows.append(cdrRowJson(call.row));
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::writeLookedFor(QList<CdrPendingCall>& batch, QString rows)
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    if (!ensureConnected()) {
        logUnreachable(batch);
        backlog.putBack(batch);
        return WriteResult::ConnectionLost;
    }
    if (rows.isEmpty())
        rows = rowsOf(batch);
    // While the server works, the next batch is taken and made ready.
    DbHotStatement write(database(), lookAndStoreStatement);
    write.bindValue(QStringLiteral(":rows"), rows);
    DbPipeline pipeline(database());
    pipeline.append(write);
    if (!pipeline.run([this] { takeNextBatch(); })) {
        // Taken after `batch`: back to the front before it.
        putBackNextBatch();
        const WriteResult result = failureOf(write);
        if (result == WriteResult::Refused) {
            // Nothing is stored: each is written on its own, the refused
            // row told apart.
            for (CdrPendingCall& call : batch)
                call.oneByOne = true;
        } else if (result != WriteResult::ReadOnly) {
            logKept(batch, write.lastError());
        }
        backlog.putBack(batch);
        return result;
    }
    QSet<int> found;
    while (write.next())
        found.insert(write.value(0).toInt());
    for (qsizetype i = 0; i < batch.size(); ++i) {
        CdrPendingCall& call = batch[i];
        logHeldLines(call);
        if (found.contains(int(i)))
            logFound(call);
        else
            logWritten(call.row);
    }
    backlog.countWrites({batch.size() - found.size(), 0, found.size(), 0});
    return found.size() == batch.size() ? WriteResult::FoundStored : WriteResult::Written;
}

void CdrRecorderDbAction::takeNextBatch()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    m_next = backlog.takeFresh(batchCapacity);
    if (m_next.isEmpty()) {
        m_next = backlog.takeLookable(lookBatchCapacity);
        if (m_next.size() > 1)
            m_nextRows = rowsOf(m_next);
        return;
    }
    if (m_next.size() < 2)
        return;
    m_nextInsert = std::make_unique<DbHotStatement>(database(), insertCallStatement);
    for (const CdrPendingCall& call : std::as_const(m_next)) {
        bindCallRow(*m_nextInsert, call.row);
        m_nextInsert->queueRun();
    }
}

void CdrRecorderDbAction::putBackNextBatch()
{
    m_nextInsert.reset();
    m_nextRows.clear();
    if (!m_next.isEmpty())
        CdrWriteBacklog::instance().putBack(std::exchange(m_next, {}));
}

void CdrRecorderDbAction::logUnreachable(QList<CdrPendingCall>& calls)
{
    for (CdrPendingCall& call : calls) {
        if (call.unreachableTold)
            continue;
        call.unreachableTold = true;
        Log::append(tr("CdrRecorder conection failed %1").arg(call.row.toString()), Log::MainLog);
        // Whether the loss was found before the insert or by it, the
        // operator reads the same promise for the call.
        Log::append(tr("CdrRecorder: The call with uniqueid '%1' is kept until the database can be reached.")
                        .arg(Log::requestValue(call.row.uniqueId())),
                    Log::MainLog);
    }
}

void CdrRecorderDbAction::logHeldLines(CdrPendingCall& call)
{
    for (const QString& line : std::as_const(call.lines))
        Log::append(line, Log::MainLog);
    call.lines.clear();
}

void CdrRecorderDbAction::logWritten(const CdrRecorderRow& row)
{
    Log::append(tr("CdrRecorder: Call from xepId '%1', sourceChannel '%2', destinationChannel '%3' inserted successfully!")
                    .arg(Log::requestValue(row.xepId()), Log::requestValue(row.channel()),
                         Log::requestValue(row.destinationChannel())),
                Log::MainLog);
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::writeCall(CdrPendingCall& call)
{
    if (call.side) {
        // Another row about a call: a recording or a registration.
        const bool connected = ensureConnected();
        switch (CdrSideRows::writeWaiting(database(), connected, call)) {
        case CdrSideOutcome::Written:
            CdrWriteBacklog::instance().countWrites({0, 1, 0, 0});
            return WriteResult::Written;
        case CdrSideOutcome::FoundStored:
            CdrWriteBacklog::instance().countWrites({0, 0, 0, 1});
            return WriteResult::FoundStored;
        case CdrSideOutcome::Refused:
            return WriteResult::Refused;
        case CdrSideOutcome::Cancelled:
            return WriteResult::Cancelled;
        case CdrSideOutcome::ConnectionLost:
            return WriteResult::ConnectionLost;
        case CdrSideOutcome::ReadOnly:
            return WriteResult::ReadOnly;
        }
    }
    if (!ensureConnected()) {
        QList<CdrPendingCall> calls{call};
        logUnreachable(calls);
        call = calls.constFirst();
        return WriteResult::ConnectionLost;
    }
    logHeldLines(call);
    m_row = call.row;
    while (!call.snapshots.isEmpty()) {
        const WriteResult result = insertSnapshot(call.snapshots.first());
        if (result == WriteResult::Cancelled || result == WriteResult::ConnectionLost
            || result == WriteResult::ReadOnly)
            return result;
        call.snapshots.removeFirst();
    }
    const WriteResult result = insertRow(call.attempted);
    if (result == WriteResult::Cancelled || result == WriteResult::ConnectionLost) {
        QList<CdrPendingCall> calls{call};
        logKept(calls, m_error);
        call = calls.constFirst();
        return result;
    }
    if (result == WriteResult::Written) {
        logWritten(call.row);
        CdrWriteBacklog::instance().countWrites({1, 0, 0, 0});
    } else if (result == WriteResult::FoundStored) {
        logFound(call);
        CdrWriteBacklog::instance().countWrites({0, 0, 1, 0});
    }
    return result;
}

template <typename Statement>
CdrRecorderDbAction::WriteResult CdrRecorderDbAction::failureOf(const Statement& statement) const
{
    return failureOf(statement.lastError());
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::failureOf(const QSqlError& error) const
{
    if (!DbQuery::isConnectionFailure(error, database()))
        return CdrSideRows::waitsForWrites(error) ? WriteResult::ReadOnly : WriteResult::Refused;
    return error.nativeErrorCode() == QLatin1String("57014") ? WriteResult::Cancelled : WriteResult::ConnectionLost;
}

std::optional<bool> CdrRecorderDbAction::rowExists(DbQuery& query, WriteResult* failure)
{
    if (!query.run()) {
        *failure = failureOf(query);
        return std::nullopt;
    }
    return query.next();
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::insertRow(bool lookFirst)
{
    if (lookFirst) {
        DbQuery look(database());
        look.prepare(findCallStatement);
        look.bindValue(QStringLiteral(":sourceuniqueid"), cdrTextValue(m_row.uniqueId()));
        look.bindValue(QStringLiteral(":destinationchannel"), cdrTextValue(m_row.destinationChannel()));
        look.bindValue(QStringLiteral(":jointime"), cdrTimeValue(m_row.joinTime()));
        look.bindValue(QStringLiteral(":ringtime"), cdrTimeValue(m_row.startTime()));
        look.bindValue(QStringLiteral(":answertime"), cdrTimeValue(m_row.answerTime()));
        look.bindValue(QStringLiteral(":hanguptime"), cdrTimeValue(m_row.endTime()));
        WriteResult failure = WriteResult::Refused;
        const std::optional<bool> found = rowExists(look, &failure);
        if (!found && failure != WriteResult::Refused) {
            m_error = look.lastError();
            return failure;
        }
        if (found.value_or(false)) {
            const WriteResult refreshed = refreshStoredRow(look.value(0).toLongLong());
            return refreshed == WriteResult::Written ? WriteResult::FoundStored : refreshed;
        }
    }

    DbHotStatement query(database(), insertCallStatement);
    bindCallRow(query, m_row);
    if (query.run())
        return WriteResult::Written;
    m_error = query.lastError();
    const WriteResult result = failureOf(query);
    // Refused for good: the row is logged with its values. A lost
    // connection keeps the call (writeCall() says so).
    if (result == WriteResult::Refused) {
        Log::append(tr("CdrRecorder: Insert failed %1").arg(m_row.toString()), Log::MainLog);
        Log::append(tr("CdrRecorder: %1").arg(CdrSideRows::errorText(m_error)), Log::MainLog);
    }
    return result;
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::refreshStoredRow(qint64 callId)
{
    DbQuery query(database());
    query.prepare(refreshCallStatement);
    query.bindValue(QStringLiteral(":sourcechannel"), cdrTextValue(m_row.channel()));
    query.bindValue(QStringLiteral(":sourcecontext"), cdrTextValue(m_row.destinationContext()));
    query.bindValue(QStringLiteral(":sourcecallerid"), cdrTextValue(m_row.source()));
    query.bindValue(QStringLiteral(":dialednumber"), cdrTextValue(m_row.dialedNumber()));
    query.bindValue(QStringLiteral(":destinationcontext"), cdrTextValue(m_row.destinationContextReal()));
    query.bindValue(QStringLiteral(":destinationcallerid"), cdrTextValue(m_row.destination()));
    query.bindValue(QStringLiteral(":destinationuniqueid"), cdrTextValue(m_row.destinationUniqueId()));
    query.bindValue(QStringLiteral(":queue"), cdrTextValue(m_row.queue()));
    query.bindValue(QStringLiteral(":username"), cdrTextValue(m_row.accountCode()));
    query.bindValue(QStringLiteral(":campaignid"), m_row.campaignId());
    query.bindValue(QStringLiteral(":type"), cdrTextValue(m_row.type()));
    query.bindValue(QStringLiteral(":callerid"), cdrTextValue(m_row.callerId()));
    query.bindValue(QStringLiteral(":lastapplication"), cdrTextValue(m_row.lastApplication()));
    query.bindValue(QStringLiteral(":lastdata"), cdrTextValue(m_row.lastData()));
    query.bindValue(QStringLiteral(":lengthseconds"), m_row.duration());
    query.bindValue(QStringLiteral(":talkseconds"), m_row.billableSeconds());
    query.bindValue(QStringLiteral(":disposition"), cdrTextValue(m_row.disposition()));
    query.bindValue(QStringLiteral(":xepid"), cdrTextValue(m_row.xepId()));
    query.bindValue(QStringLiteral(":callid"), callId);
    if (query.run())
        return WriteResult::Written;
    m_error = query.lastError();
    const WriteResult result = failureOf(query);
    if (result == WriteResult::Refused)
        Log::append(tr("CdrRecorder: Unable to bring the stored call with uniqueid '%1' up to date: %2")
                        .arg(m_row.uniqueId(), CdrSideRows::errorText(m_error)),
                    Log::MainLog);
    return result;
}

void CdrRecorderDbAction::storeUnstoredCauses()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QList<CdrLateCause> causes = backlog.takeUnstoredCauses();
    if (causes.isEmpty())
        return;
    if (!ensureConnected()) {
        backlog.putBackUnstoredCauses(causes);
        return;
    }
    while (!causes.isEmpty()) {
        QSqlError error;
        if (UpdateCdrHaungUpCause::store(database(), causes.constFirst(), &error)) {
            writesTaken();
        } else {
            const WriteResult result = failureOf(error);
            if (result != WriteResult::Refused) {
                backlog.putBackUnstoredCauses(causes);
                if (result == WriteResult::ReadOnly)
                    writesRefused();
                return;
            }
        }
        causes.removeFirst();
    }
    // Nothing else waits: the spool file goes.
    backlog.writeFinished(true);
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::insertSnapshot(CdrAbandonedAgentRow& snapshot)
{
    // A snapshot written again keeps the moment it was taken.
    const bool late = snapshot.attempted;
    if (snapshot.attempted) {
        DbQuery look(database());
        look.prepare(findAbandonedStatement);
        look.bindValue(QStringLiteral(":uniqueid"), cdrTextValue(snapshot.uniqueId));
        look.bindValue(QStringLiteral(":campaignid"), snapshot.campaignId);
        look.bindValue(QStringLiteral(":username"), snapshot.userName);
        WriteResult failure = WriteResult::Refused;
        const std::optional<bool> found = rowExists(look, &failure);
        if (!found && failure != WriteResult::Refused)
            return failure;
        if (found.value_or(false))
            return WriteResult::Written;
    }

    DbHotStatement query(database(), late ? insertLateAbandonedStatement : insertAbandonedStatement);
    query.bindValue(QStringLiteral(":uniqueid"), cdrTextValue(snapshot.uniqueId));
    query.bindValue(QStringLiteral(":campaignid"), snapshot.campaignId);
    query.bindValue(QStringLiteral(":username"), snapshot.userName);
    query.bindValue(QStringLiteral(":loginstatus"), snapshot.loginStatus);
    query.bindValue(QStringLiteral(":userstatus"), snapshot.userStatus);
    query.bindValue(QStringLiteral(":speaking"), snapshot.speaking);
    if (late)
        query.bindValue(QStringLiteral(":insertdate"), snapshot.moment);
    if (query.run())
        return WriteResult::Written;
    if (CdrSideRows::tellsFailure(query.lastError()))
        Log::append(tr("CdrRecorder ERROR: Insertion in abandoned userstatus failed. Uniqueid: %1. "
                       "Username: %2. LoginStatus: %3. UserStatus:%4. %5.")
                        .arg(snapshot.uniqueId, snapshot.userName, snapshot.loginStatus,
                             snapshot.userStatus, CdrSideRows::errorText(query.lastError())),
                    Log::MainLog);
    const WriteResult result = failureOf(query);
    // A refusal of a read-only database stored nothing.
    if (result == WriteResult::Cancelled || result == WriteResult::ConnectionLost)
        snapshot.attempted = true;
    return result;
}

void CdrRecorderDbAction::bindCallRow(DbHotStatement& query, const CdrRecorderRow& row)
{
    query.bindValue(QStringLiteral(":sourcechannel"), cdrTextValue(row.channel()));
    query.bindValue(QStringLiteral(":sourcecontext"), cdrTextValue(row.destinationContext()));
    query.bindValue(QStringLiteral(":sourcecallerid"), cdrTextValue(row.source()));
    query.bindValue(QStringLiteral(":sourceuniqueid"), cdrTextValue(row.uniqueId()));
    query.bindValue(QStringLiteral(":dialednumber"), cdrTextValue(row.dialedNumber()));
    query.bindValue(QStringLiteral(":destinationchannel"), cdrTextValue(row.destinationChannel()));
    query.bindValue(QStringLiteral(":destinationcontext"), cdrTextValue(row.destinationContextReal()));
    query.bindValue(QStringLiteral(":destinationcallerid"), cdrTextValue(row.destination()));
    query.bindValue(QStringLiteral(":destinationuniqueid"), cdrTextValue(row.destinationUniqueId()));
    query.bindValue(QStringLiteral(":queue"), cdrTextValue(row.queue()));
    query.bindValue(QStringLiteral(":username"), cdrTextValue(row.accountCode()));
    query.bindValue(QStringLiteral(":campaignid"), row.campaignId());
    query.bindValue(QStringLiteral(":jointime"), cdrTimeValue(row.joinTime()));
    query.bindValue(QStringLiteral(":ringtime"), cdrTimeValue(row.startTime()));
    query.bindValue(QStringLiteral(":answertime"), cdrTimeValue(row.answerTime()));
    query.bindValue(QStringLiteral(":hanguptime"), cdrTimeValue(row.endTime()));
    query.bindValue(QStringLiteral(":type"), cdrTextValue(row.type()));
    query.bindValue(QStringLiteral(":callerid"), cdrTextValue(row.callerId()));
    query.bindValue(QStringLiteral(":lastapplication"), cdrTextValue(row.lastApplication()));
    query.bindValue(QStringLiteral(":lastdata"), cdrTextValue(row.lastData()));
    query.bindValue(QStringLiteral(":lengthseconds"), row.duration());
    query.bindValue(QStringLiteral(":talkseconds"), row.billableSeconds());
    query.bindValue(QStringLiteral(":disposition"), cdrTextValue(row.disposition()));
    query.bindValue(QStringLiteral(":xepid"), cdrTextValue(row.xepId()));
}
