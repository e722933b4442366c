#include "cdrwritebacklog.h"

#include "cdr/cdrspoolline.h"
#include "log/log.h"
#include "model/channel.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

const void* backlogRun()
{
    return QThread::currentThread();
}

} // namespace

QString CdrPendingCall::recordKey() const
{
    if (side) {
        const qint64 moment = side->moment.isValid() ? side->moment.toMSecsSinceEpoch() : 0;
        return side->describe() + QLatin1Char('@') + QString::number(moment);
    }
    return row.uniqueId();
}

CdrWriteBacklog& CdrWriteBacklog::instance()
{
    static CdrWriteBacklog backlog;
    return backlog;
}

void CdrWriteBacklog::pushBackLocked(CdrPendingCall call)
{
    m_calls.push_back(std::move(call));
    CdrPendingCall& placed = m_calls.back();
    if (!placed.row.uniqueId().isEmpty())
        m_byUniqueId.insert(placed.row.uniqueId(), &placed);
}

void CdrWriteBacklog::pushFrontLocked(CdrPendingCall call)
{
    // A call of the file put back goes before the file's others; this run's
    // calls go after all of them.
    std::deque<CdrPendingCall>& queue = m_readingSpool || !m_readCalls.empty() ? m_readCalls : m_calls;
    queue.push_front(std::move(call));
    CdrPendingCall& placed = queue.front();
    if (!placed.row.uniqueId().isEmpty())
        m_byUniqueId.insert(placed.row.uniqueId(), &placed);
}

std::deque<CdrPendingCall>* CdrWriteBacklog::frontQueueLocked()
{
    if (!m_readCalls.empty())
        return &m_readCalls;
    if (m_readingSpool || m_calls.empty())
        return nullptr;
    return &m_calls;
}

const std::deque<CdrPendingCall>* CdrWriteBacklog::frontQueueLocked() const
{
    return const_cast<CdrWriteBacklog*>(this)->frontQueueLocked();
}

namespace {

// Takes the first call of `queue` out of it and of the indexes.
CdrPendingCall backlogTakeFront(std::deque<CdrPendingCall>& queue, QMultiHash<QString, CdrPendingCall*>& byUniqueId,
                                QHash<QPair<qint64, QString>, CdrPendingCall*>& readIndex)
{
    CdrPendingCall& front = queue.front();
    if (!front.row.uniqueId().isEmpty())
        byUniqueId.remove(front.row.uniqueId(), &front);
    if (!readIndex.isEmpty())
        readIndex.remove({front.sequence, front.recordKey()});
    CdrPendingCall call = std::move(front);
    queue.pop_front();
    return call;
}

} // namespace

CdrPendingCall CdrWriteBacklog::popFrontLocked()
{
    std::deque<CdrPendingCall>* queue = frontQueueLocked();
    Q_ASSERT(queue);
    if (queue == &m_readCalls) {
        // The read may go on: the writer takes the file's calls.
        m_sinceReadTake.start();
        m_readRoom.wakeAll();
    }
    return backlogTakeFront(*queue, m_byUniqueId, m_readIndex);
}

CdrPendingCall CdrWriteBacklog::dropOldestLocked()
{
    std::deque<CdrPendingCall>& queue = m_readCalls.empty() ? m_calls : m_readCalls;
    CdrPendingCall call = backlogTakeFront(queue, m_byUniqueId, m_readIndex);
    if (m_spoolFailing && m_spoolFailures.contains(call.sequence))
        ++m_spoolFailuresDropped;
    return call;
}

template <typename Visit>
void CdrWriteBacklog::forEachWaitingLocked(Visit visit)
{
    for (CdrPendingCall& call : m_readCalls)
        visit(call);
    for (CdrPendingCall& call : m_calls)
        visit(call);
}

void CdrWriteBacklog::markAttempted(CdrPendingCall& call)
{
    call.attempted = true;
    for (CdrAbandonedAgentRow& snapshot : call.snapshots)
        snapshot.attempted = true;
}

void CdrWriteBacklog::setLookFirst(bool lookFirst)
{
    QMutexLocker locker(&m_mutex);
    m_lookFirst = lookFirst;
    if (!lookFirst)
        return;
    forEachWaitingLocked([](CdrPendingCall& call) { markAttempted(call); });
}

void CdrWriteBacklog::append(const CdrPendingCall& call)
{
    QList<CdrPendingCall> dropped;
    {
        QMutexLocker locker(&m_mutex);
        while (waitingCountLocked() > 0 && waitingCountLocked() >= m_capacity)
            dropped.append(dropOldestLocked());
        CdrPendingCall placed = call;
        placed.id = m_nextId++;
        placed.sequence = m_nextSequence++;
        placed.spooled = false;
        placed.inFile = false;
        if (m_lookFirst)
            markAttempted(placed);
        pushBackLocked(std::move(placed));
        // A held call cannot be written at once either.
        if (writerBehindLocked() || call.held)
            spoolLocked(m_calls.back());
        spoolDropsLocked(dropped);
    }
    for (const CdrPendingCall& lost : dropped) {
        if (lost.side) {
            Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                    "ERROR: CdrRecorder: The backlog of calls waiting for the "
                                                    "database is full, the %1 is dropped.")
                            .arg(lost.side->describe()),
                        Log::MainLog);
            continue;
        }
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: The backlog of calls waiting for the database is "
                                                "full, the call with uniqueid '%1' is dropped: %2")
                        .arg(Log::requestValue(lost.row.uniqueId()), lost.row.toString()),
                    Log::MainLog);
    }
}

std::optional<CdrPendingCall> CdrWriteBacklog::takeFirst()
{
    QMutexLocker locker(&m_mutex);
    const std::deque<CdrPendingCall>* queue = frontQueueLocked();
    if (!queue || queue->front().held)
        return std::nullopt;
    CdrPendingCall call = popFrontLocked();
    InFlight& inFlight = m_inFlight[backlogRun()];
    if (inFlight.calls.isEmpty())
        inFlight.writing.start();
    inFlight.calls.append(call);
    return call;
}

void CdrWriteBacklog::putBackLocked(CdrPendingCall call, const InFlight* inFlight)
{
    // The backlog's copy in flight may have taken a hang-up cause, and been
    // spooled, while the writer had the call.
    if (inFlight) {
        for (const CdrPendingCall& taken : inFlight->calls) {
            if (taken.id == call.id) {
                call.row.setDisposition(taken.row.disposition());
                call.spooled = taken.spooled;
                break;
            }
        }
    }
    pushFrontLocked(std::move(call));
}

void CdrWriteBacklog::putBack(const CdrPendingCall& call)
{
    QMutexLocker locker(&m_mutex);
    const auto inFlight = m_inFlight.constFind(backlogRun());
    putBackLocked(call, inFlight == m_inFlight.cend() ? nullptr : &*inFlight);
}

QList<CdrPendingCall> CdrWriteBacklog::takeFresh(int max)
{
    return takeWhile(max, [](const CdrPendingCall& call) { return call.isFresh(); }, false);
}

QList<CdrPendingCall> CdrWriteBacklog::takeLookable(int max)
{
    // Two lines of one call (a later one read while the earlier was in
    // flight) are never looked for together: neither would find the other.
    return takeWhile(max, [](const CdrPendingCall& call) { return call.isLookable(); }, true);
}

QList<CdrPendingCall> CdrWriteBacklog::takeWhile(int max, bool (*fits)(const CdrPendingCall&), bool distinct)
{
    QList<CdrPendingCall> calls;
    QSet<QString> taken;
    QMutexLocker locker(&m_mutex);
    for (const std::deque<CdrPendingCall>* queue = frontQueueLocked();
         calls.size() < max && queue && fits(queue->front()); queue = frontQueueLocked()) {
        if (distinct) {
            const QString uniqueId = queue->front().row.uniqueId();
            if (taken.contains(uniqueId))
                break;
            taken.insert(uniqueId);
        }
        calls.append(popFrontLocked());
    }
    if (!calls.isEmpty()) {
        InFlight& inFlight = m_inFlight[backlogRun()];
        if (inFlight.calls.isEmpty())
            inFlight.writing.start();
        inFlight.calls += calls;
    }
    return calls;
}

void CdrWriteBacklog::putBack(const QList<CdrPendingCall>& calls)
{
    QMutexLocker locker(&m_mutex);
    const auto inFlight = m_inFlight.constFind(backlogRun());
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
        putBackLocked(*it, inFlight == m_inFlight.cend() ? nullptr : &*inFlight);
}

bool CdrWriteBacklog::frontIsFresh() const
{
    QMutexLocker locker(&m_mutex);
    const std::deque<CdrPendingCall>* queue = frontQueueLocked();
    return queue && queue->front().isFresh();
}

bool CdrWriteBacklog::nothingWaitsLocked() const
{
    return m_readCalls.empty() && m_calls.empty() && m_inFlight.isEmpty() && m_unstoredCauses.isEmpty()
           && !m_readingSpool;
}

bool CdrWriteBacklog::nothingWaits() const
{
    QMutexLocker locker(&m_mutex);
    return nothingWaitsLocked();
}

QList<std::function<void()>> CdrWriteBacklog::takeNothingWaitsLocked()
{
    if (m_whenNothingWaits.isEmpty() || !nothingWaitsLocked())
        return {};
    return std::exchange(m_whenNothingWaits, {});
}

void CdrWriteBacklog::whenNothingWaits(std::function<void()> callback)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!nothingWaitsLocked()) {
            m_whenNothingWaits.append(std::move(callback));
            return;
        }
    }
    if (callback)
        callback();
}

void CdrWriteBacklog::countWrites(const WriteCounts& more)
{
    QMutexLocker locker(&m_mutex);
    m_counts.written += more.written;
    m_counts.sideWritten += more.sideWritten;
    m_counts.found += more.found;
    m_counts.sideFound += more.sideFound;
    m_foundUntold += more.found + more.sideFound;
}

CdrWriteBacklog::WriteCounts CdrWriteBacklog::writeCounts() const
{
    QMutexLocker locker(&m_mutex);
    return m_counts;
}

int CdrWriteBacklog::inFlightCountLocked() const
{
    int count = 0;
    for (const InFlight& inFlight : m_inFlight)
        count += int(inFlight.calls.size());
    return count;
}

void CdrWriteBacklog::writeFinished(bool written, int stillInFlight)
{
    bool trim = false;
    qint64 found = 0;
    QList<std::function<void()>> nothingWaits;
    {
        QMutexLocker locker(&m_mutex);
        const auto inFlight = m_inFlight.find(backlogRun());
        if (inFlight != m_inFlight.end()) {
            const qsizetype done = qMax<qsizetype>(0, inFlight->calls.size() - stillInFlight);
            if (written) {
                m_writtenSinceEmpty += done;
                for (qsizetype i = 0; i < done; ++i)
                    rememberStoredLocked(inFlight->calls.at(i).row.uniqueId());
            }
            if (done == inFlight->calls.size()) {
                m_inFlight.erase(inFlight);
            } else {
                inFlight->calls.remove(0, done);
                inFlight->writing.start();
            }
        }
        m_failing = !written;
        if (m_failing) {
            spoolAllLocked();
        } else if (nothingWaitsLocked()) {
            removeSpoolLocked();
            m_lastCountLine = QDateTime();
            trim = m_writtenSinceEmpty > trimAfterRecords;
            m_writtenSinceEmpty = 0;
            // A daemon handing its records over says how many in a line of
            // its own.
            found = std::exchange(m_foundUntold, 0);
            if (m_lookFirst)
                found = 0;
            nothingWaits = takeNothingWaitsLocked();
        }
    }
    // The backlog's calls were scattered over the heap while they waited;
    // without this the process keeps the high-water mark for good.
    if (trim)
        malloc_trim(0);
    if (found > 0)
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "CdrRecorder: %n record(s) found stored already (by an earlier run, "
                                                "or by the daemon that held the database) not written again.",
                                                nullptr, int(qMin<qint64>(found, std::numeric_limits<int>::max()))),
                    Log::MainLog);
    for (const std::function<void()>& callback : std::as_const(nothingWaits)) {
        if (callback)
            callback();
    }
}

int CdrWriteBacklog::classifyHeld(const std::function<bool(CdrPendingCall&)>& classify)
{
    // They stay in place meanwhile, so the writer keeps stopping before them.
    QList<CdrPendingCall> held;
    {
        QMutexLocker locker(&m_mutex);
        forEachWaitingLocked([&held](const CdrPendingCall& call) {
            if (call.held)
                held.append(call);
        });
    }
    // Each by its identity in memory (its number may change meanwhile).
    QHash<quint64, CdrPendingCall> changed;
    for (CdrPendingCall& call : held) {
        const quint64 id = call.id;
        const qint64 sequence = call.sequence;
        if (!classify(call))
            continue;
        call.id = id;
        call.sequence = sequence;
        changed.insert(id, call);
    }
    QMutexLocker locker(&m_mutex);
    // A call dropped by the bound meanwhile is not brought back.
    forEachWaitingLocked([&](CdrPendingCall& call) {
        if (!call.held)
            return;
        const auto it = changed.constFind(call.id);
        if (it == changed.cend())
            return;
        const bool spooled = call.spooled;
        const bool inFile = call.inFile;
        const qint64 sequence = call.sequence;
        if (!call.row.uniqueId().isEmpty())
            m_byUniqueId.remove(call.row.uniqueId(), &call);
        call = *it;
        call.sequence = sequence;
        if (!call.row.uniqueId().isEmpty())
            m_byUniqueId.insert(call.row.uniqueId(), &call);
        // The file holds it unclassified: the later line wins when read back.
        call.spooled = false;
        call.inFile = inFile;
        if (spooled)
            spoolLocked(call);
    });
    return int(changed.size());
}

bool CdrWriteBacklog::applyHangupCause(const QString& uniqueId, int cause, bool ifNone)
{
    const CauseReach reach = takeHangupCause(uniqueId, cause, ifNone);
    return reach == CauseReach::Waiting || reach == CauseReach::InFlight;
}

CdrWriteBacklog::CauseReach CdrWriteBacklog::takeHangupCause(const QString& uniqueId, int cause, bool ifNone)
{
    if (uniqueId.isEmpty())
        return CauseReach::Nowhere;
    const QString disposition = QString::number(cause);
    const QString none = QString::number(int(Channel::HangupNone));
    QMutexLocker locker(&m_mutex);
    // Its insert is not confirmed yet (it waits, or is on its way and may
    // be stored already): the call goes to the file with its cause at once,
    // so that an end of the process before the outcome loses neither. A
    // spooled copy still has the old cause: the later line wins when it is
    // read back.
    const auto take = [&](CdrPendingCall& call) {
        if (ifNone && call.row.disposition() != none)
            return;
        call.row.setDisposition(disposition);
        call.spooled = false;
        spoolLocked(call);
    };
    bool waiting = false;
    bool inFlight = false;
    for (auto it = m_byUniqueId.find(uniqueId); it != m_byUniqueId.end() && it.key() == uniqueId; ++it) {
        take(*it.value());
        waiting = true;
    }
    for (InFlight& run : m_inFlight) {
        for (CdrPendingCall& call : run.calls) {
            if (call.row.uniqueId() == uniqueId) {
                take(call);
                inFlight = true;
            }
        }
    }
    // A call in flight may be stored without it: its row needs the update.
    if (inFlight)
        return CauseReach::InFlight;
    if (waiting)
        return CauseReach::Waiting;
    return m_stored.contains(uniqueId) ? CauseReach::Stored : CauseReach::Nowhere;
}

void CdrWriteBacklog::rememberStoredLocked(const QString& uniqueId)
{
    if (uniqueId.isEmpty() || m_stored.contains(uniqueId))
        return;
    m_stored.insert(uniqueId);
    m_storedOrder.push_back(uniqueId);
    if (m_storedOrder.size() > size_t(storedMemory)) {
        m_stored.remove(m_storedOrder.front());
        m_storedOrder.pop_front();
    }
}

void CdrWriteBacklog::noteCause(const CdrLateCause& cause)
{
    if (cause.uniqueId.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    m_causesOnTheirWay.insert(cause.uniqueId, cause);
}

void CdrWriteBacklog::causeStored(const CdrLateCause& cause)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_causesOnTheirWay.constFind(cause.uniqueId);
    if (it != m_causesOnTheirWay.cend() && *it == cause)
        m_causesOnTheirWay.erase(it);
}

void CdrWriteBacklog::spoolCauseLocked(const CdrLateCause& cause)
{
    if (!m_spoolFile.isEmpty() && !m_spooledCauses.contains(cause)
        && spoolWriteLocked(CdrSpoolLine::ofCause(cause.uniqueId, cause.cause, cause.ifNone), {})) {
        m_spooledCauses.insert(cause);
        m_spoolInUse = true;
    }
}

void CdrWriteBacklog::causeNotStored(const CdrLateCause& cause)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_causesOnTheirWay.constFind(cause.uniqueId);
    if (it != m_causesOnTheirWay.cend() && *it == cause)
        m_causesOnTheirWay.erase(it);
    m_unstoredCauses.append(cause);
    // On disk at once: the process may end before the database is back.
    spoolCauseLocked(cause);
}

QList<CdrLateCause> CdrWriteBacklog::takeUnstoredCauses()
{
    QMutexLocker locker(&m_mutex);
    // Read back with the calls of the file, some of which may be still to
    // come: an update now could miss its record.
    if (m_readingSpool || !m_readCalls.empty())
        return {};
    return std::exchange(m_unstoredCauses, {});
}

void CdrWriteBacklog::putBackUnstoredCauses(const QList<CdrLateCause>& causes)
{
    QMutexLocker locker(&m_mutex);
    m_unstoredCauses = causes + m_unstoredCauses;
}

int CdrWriteBacklog::size() const
{
    QMutexLocker locker(&m_mutex);
    return waitingCountLocked();
}

void CdrWriteBacklog::forget()
{
    QMutexLocker locker(&m_mutex);
    // A read still running stops at its next step and puts nothing more in place.
    ++m_readGeneration;
    m_readingSpool = false;
    m_numbering = false;
    m_readRoom.wakeAll();
    m_readCalls.clear();
    m_readIndex.clear();
    m_calls.clear();
    m_byUniqueId.clear();
    m_inFlight.clear();
    m_writtenSinceEmpty = 0;
    m_failing = false;
    m_refusing = false;
    m_refusedTry = QDateTime();
    m_spoolInUse = false;
    m_causesOnTheirWay.clear();
    m_unstoredCauses.clear();
    m_spooledCauses.clear();
    m_stored.clear();
    m_storedOrder.clear();
    m_lastCountLine = QDateTime();
    m_spoolKnown = false;
    m_spoolHoldsUnread = false;
    m_counts = WriteCounts();
    m_foundUntold = 0;
    m_whenNothingWaits.clear();
}

void CdrWriteBacklog::noteRefusal(const QString& refusal)
{
    QMutexLocker locker(&m_mutex);
    m_refusal = refusal;
}

QString CdrWriteBacklog::refusal() const
{
    QMutexLocker locker(&m_mutex);
    return m_refusal;
}

bool CdrWriteBacklog::writesRefused(const QDateTime& now)
{
    QMutexLocker locker(&m_mutex);
    m_refusedTry = now;
    return !std::exchange(m_refusing, true);
}

bool CdrWriteBacklog::writesTaken()
{
    QMutexLocker locker(&m_mutex);
    return std::exchange(m_refusing, false);
}

bool CdrWriteBacklog::refusesWrites() const
{
    QMutexLocker locker(&m_mutex);
    return m_refusing;
}

bool CdrWriteBacklog::writeRetryDue(const QDateTime& now)
{
    QMutexLocker locker(&m_mutex);
    // A clock set back since the last try makes the next one due at once.
    const qint64 since = m_refusedTry.isValid() ? m_refusedTry.msecsTo(now) : refusedRetryMSecs;
    if (!m_refusing || (since >= 0 && since < refusedRetryMSecs))
        return false;
    m_refusedTry = now;
    return true;
}

void CdrWriteBacklog::setCapacity(int capacity)
{
    QMutexLocker locker(&m_mutex);
    m_capacity = qMax(1, capacity);
}

void CdrWriteBacklog::setReadLimits(int aheadRecords, int stallMSecs)
{
    QMutexLocker locker(&m_mutex);
    m_readAhead = qMax(0, aheadRecords);
    m_readStallMSecs = qMax(0, stallMSecs);
    m_readRoom.wakeAll();
}

void CdrWriteBacklog::setReadProgress(std::function<void()> progress)
{
    QMutexLocker locker(&m_mutex);
    m_readProgress = std::move(progress);
}

QString CdrWriteBacklog::spoolFile() const
{
    QMutexLocker locker(&m_mutex);
    return m_spoolFile;
}

bool CdrWriteBacklog::writerBehindLocked() const
{
    if (m_failing || m_spoolInUse)
        return true;
    for (const InFlight& inFlight : m_inFlight) {
        if (inFlight.writing.isValid() && inFlight.writing.elapsed() > spoolDelayMSecs)
            return true;
    }
    return false;
}

void CdrWriteBacklog::spoolLocked(CdrPendingCall& call)
{
    if (call.spooled || m_spoolFile.isEmpty() || m_numbering)
        return;
    if (!spoolWriteLocked(CdrSpoolLine::ofCall(call), {call.sequence}))
        return;
    call.spooled = true;
    call.inFile = true;
    m_spoolInUse = true;
}

void CdrWriteBacklog::spoolDropsLocked(const QList<CdrPendingCall>& dropped)
{
    // A dropped call the file holds a line of must not come back at the next
    // start, whether its latest state reached the file or not.
    QByteArray drops;
    for (const CdrPendingCall& lost : dropped) {
        if (lost.inFile)
            drops += CdrSpoolLine::ofDrop(lost.sequence, lost.recordKey());
    }
    if (!drops.isEmpty() && !m_spoolFile.isEmpty())
        spoolWriteLocked(drops, {});
}

void CdrWriteBacklog::spoolAllLocked()
{
    if (m_spoolFile.isEmpty() || m_numbering)
        return;
    QByteArray lines;
    QList<qint64> records;
    const auto add = [&](const CdrPendingCall& call) {
        if (!call.spooled) {
            lines += CdrSpoolLine::ofCall(call);
            records.append(call.sequence);
        }
    };
    for (const InFlight& inFlight : std::as_const(m_inFlight)) {
        for (const CdrPendingCall& call : inFlight.calls)
            add(call);
    }
    forEachWaitingLocked(add);
    if (lines.isEmpty())
        return;
    if (!spoolWriteLocked(lines, records))
        return;
    m_spoolInUse = true;
    const auto mark = [](CdrPendingCall& call) {
        call.spooled = true;
        call.inFile = true;
    };
    for (InFlight& inFlight : m_inFlight) {
        for (CdrPendingCall& call : inFlight.calls)
            mark(call);
    }
    forEachWaitingLocked(mark);
}

int CdrWriteBacklog::spoolOverdue(const QDateTime& now)
{
    int count = 0;
    int syncHandle = -1;
    QString countLine;
    {
        QMutexLocker locker(&m_mutex);
        const int inFlight = inFlightCountLocked();
        const int waiting = waitingCountLocked() + inFlight;
        bool writeOverdue = false;
        for (const InFlight& run : std::as_const(m_inFlight))
            writeOverdue = writeOverdue || (run.writing.isValid() && run.writing.elapsed() > spoolDelayMSecs);
        const QDateTime before = now.addMSecs(-spoolDelayMSecs);
        // The oldest of this run's calls: the file's are in the file.
        const bool frontOverdue = !m_calls.empty() && m_calls.front().queuedAt.isValid()
                                  && m_calls.front().queuedAt < before && !m_calls.front().spooled;
        if (waiting > 0 && (writeOverdue || frontOverdue || m_failing)) {
            for (const InFlight& run : std::as_const(m_inFlight)) {
                for (const CdrPendingCall& call : run.calls)
                    count += call.spooled ? 0 : 1;
            }
            forEachWaitingLocked([&count](const CdrPendingCall& call) { count += call.spooled ? 0 : 1; });
            spoolAllLocked();
        }
        // Synced outside the lock, on a descriptor of its own: the manager
        // thread appends meanwhile.
        if (m_spoolDirty && m_spoolHandle.isOpen()
            && (!m_sinceSync.isValid() || m_sinceSync.elapsed() >= syncIntervalMSecs)) {
            syncHandle = ::fcntl(m_spoolHandle.handle(), F_DUPFD_CLOEXEC, 0);
            m_spoolDirty = false;
            m_sinceSync.start();
        }
        if (waiting == 0) {
            m_lastCountLine = QDateTime();
        } else if (!m_lastCountLine.isValid()) {
            m_lastCountLine = now;
        } else if (m_lastCountLine.msecsTo(now) >= countIntervalMSecs) {
            m_lastCountLine = now;
            countLine = QCoreApplication::translate("CdrRecorderDbAction",
                                                    "CdrRecorder: %1 call records wait to be written.")
                            .arg(waiting);
        }
    }
    if (syncHandle >= 0) {
        ::fdatasync(syncHandle);
        ::close(syncHandle);
    }
    if (!countLine.isEmpty())
        Log::append(countLine, Log::MainLog);
    return count;
}

int CdrWriteBacklog::spoolAll(int* sideRows)
{
    // At exit: a database thread terminated inside a short hold of the
    // mutex would otherwise keep the process from ending.
    if (!m_mutex.tryLock(2000))
        return 0;
    // The end comes before the read found the file's highest number: the
    // calls keep the numbers they have (their records tell them apart).
    m_numbering = false;
    const int waiting = waitingCountLocked() + inFlightCountLocked();
    if (sideRows) {
        *sideRows = 0;
        forEachWaitingLocked([sideRows](const CdrPendingCall& call) { *sideRows += call.side ? 1 : 0; });
        for (const InFlight& inFlight : std::as_const(m_inFlight)) {
            for (const CdrPendingCall& call : inFlight.calls)
                *sideRows += call.side ? 1 : 0;
        }
    }
    // The causes whose calls are stored but whose updates have not run: no
    // waiting call carries them.
    QByteArray causes;
    const auto addCause = [&](const CdrLateCause& cause) {
        bool carried = m_byUniqueId.contains(cause.uniqueId);
        for (const InFlight& inFlight : std::as_const(m_inFlight)) {
            for (const CdrPendingCall& call : inFlight.calls)
                carried = carried || call.row.uniqueId() == cause.uniqueId;
        }
        if (!carried && !m_spooledCauses.contains(cause))
            causes += CdrSpoolLine::ofCause(cause.uniqueId, cause.cause, cause.ifNone);
    };
    for (const CdrLateCause& cause : std::as_const(m_unstoredCauses))
        addCause(cause);
    for (const CdrLateCause& cause : std::as_const(m_causesOnTheirWay))
        addCause(cause);
    if (waiting == 0 && causes.isEmpty()) {
        removeSpoolLocked();
    } else {
        spoolAllLocked();
        if (!causes.isEmpty() && !m_spoolFile.isEmpty() && spoolWriteLocked(causes, {}))
            m_spoolInUse = true;
        if (m_spoolHandle.isOpen())
            ::fdatasync(m_spoolHandle.handle());
    }
    endFailureEpisodeLocked(true);
    m_mutex.unlock();
    return waiting;
}

