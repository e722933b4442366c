#include "cdrwritebacklog.h"

#include "cdr/cdrspoolline.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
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
    m_calls.push_front(std::move(call));
    CdrPendingCall& placed = m_calls.front();
    if (!placed.row.uniqueId().isEmpty())
        m_byUniqueId.insert(placed.row.uniqueId(), &placed);
}

CdrPendingCall CdrWriteBacklog::popFrontLocked()
{
    CdrPendingCall& front = m_calls.front();
    if (!front.row.uniqueId().isEmpty())
        m_byUniqueId.remove(front.row.uniqueId(), &front);
    CdrPendingCall call = std::move(front);
    m_calls.pop_front();
    return call;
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
    for (CdrPendingCall& call : m_calls)
        markAttempted(call);
}

void CdrWriteBacklog::append(const CdrPendingCall& call)
{
    QList<CdrPendingCall> dropped;
    {
        QMutexLocker locker(&m_mutex);
        while (!m_calls.empty() && int(m_calls.size()) >= m_capacity)
            dropped.append(popFrontLocked());
        CdrPendingCall placed = call;
        placed.sequence = m_nextSequence++;
        if (m_lookFirst)
            markAttempted(placed);
        pushBackLocked(std::move(placed));
        // A held call cannot be written at once either.
        if (writerBehindLocked() || call.held)
            spoolLocked(m_calls.back());
        // A dropped call the file holds must not come back at the next start.
        QByteArray drops;
        for (const CdrPendingCall& lost : std::as_const(dropped)) {
            if (lost.spooled)
                drops += CdrSpoolLine::ofDrop(lost.sequence);
        }
        if (!drops.isEmpty() && !m_spoolFile.isEmpty())
            spoolWriteLocked(drops, {});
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
    if (m_calls.empty() || m_calls.front().held || m_readingSpool)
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
            if (taken.sequence == call.sequence) {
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
    QList<CdrPendingCall> calls;
    QMutexLocker locker(&m_mutex);
    while (!m_readingSpool && calls.size() < max && !m_calls.empty() && m_calls.front().isFresh())
        calls.append(popFrontLocked());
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
    return !m_readingSpool && !m_calls.empty() && m_calls.front().isFresh();
}

bool CdrWriteBacklog::nothingWaitsLocked() const
{
    return m_calls.empty() && m_inFlight.isEmpty() && m_unstoredCauses.isEmpty() && !m_readingSpool;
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
        }
    }
    // The backlog's calls were scattered over the heap while they waited;
    // without this the process keeps the high-water mark for good.
    if (trim)
        malloc_trim(0);
}

int CdrWriteBacklog::classifyHeld(const std::function<bool(CdrPendingCall&)>& classify)
{
    // They stay in place meanwhile, so the writer keeps stopping before them.
    QList<CdrPendingCall> held;
    {
        QMutexLocker locker(&m_mutex);
        for (const CdrPendingCall& call : m_calls) {
            if (call.held)
                held.append(call);
        }
    }
    QList<CdrPendingCall> changed;
    for (CdrPendingCall& call : held) {
        const qint64 sequence = call.sequence;
        if (!classify(call))
            continue;
        call.sequence = sequence;
        changed.append(call);
    }
    held = changed;
    QMutexLocker locker(&m_mutex);
    qsizetype next = 0;
    for (CdrPendingCall& call : m_calls) {
        // A call dropped by the bound meanwhile is not brought back.
        while (next < held.size() && held.at(next).sequence < call.sequence)
            ++next;
        if (!call.held || next == held.size() || held.at(next).sequence != call.sequence)
            continue;
        const bool spooled = call.spooled;
        if (!call.row.uniqueId().isEmpty())
            m_byUniqueId.remove(call.row.uniqueId(), &call);
        call = held.at(next);
        if (!call.row.uniqueId().isEmpty())
            m_byUniqueId.insert(call.row.uniqueId(), &call);
        // The file holds it unclassified: the later line wins when read back.
        call.spooled = false;
        if (spooled)
            spoolLocked(call);
    }
    return int(held.size());
}

bool CdrWriteBacklog::applyHangupCause(const QString& uniqueId, int cause)
{
    const CauseReach reach = takeHangupCause(uniqueId, cause);
    return reach == CauseReach::Waiting || reach == CauseReach::InFlight;
}

CdrWriteBacklog::CauseReach CdrWriteBacklog::takeHangupCause(const QString& uniqueId, int cause)
{
    if (uniqueId.isEmpty())
        return CauseReach::Nowhere;
    const QString disposition = QString::number(cause);
    QMutexLocker locker(&m_mutex);
    // The spooled copy still has the old cause: the file gets the call
    // again, and the later line wins when it is read back.
    const auto take = [&](CdrPendingCall& call) {
        call.row.setDisposition(disposition);
        if (call.spooled) {
            call.spooled = false;
            spoolLocked(call);
        }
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

void CdrWriteBacklog::noteCause(const QString& uniqueId, int cause)
{
    if (uniqueId.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    m_causesOnTheirWay.insert(uniqueId, cause);
}

void CdrWriteBacklog::causeStored(const QString& uniqueId, int cause)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_causesOnTheirWay.constFind(uniqueId);
    if (it != m_causesOnTheirWay.cend() && *it == cause)
        m_causesOnTheirWay.erase(it);
}

void CdrWriteBacklog::causeNotStored(const QString& uniqueId, int cause)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_causesOnTheirWay.constFind(uniqueId);
    if (it != m_causesOnTheirWay.cend() && *it == cause)
        m_causesOnTheirWay.erase(it);
    m_unstoredCauses.append({uniqueId, cause});
    // On disk at once: the process may end before the database is back.
    if (!m_spoolFile.isEmpty() && !m_spooledCauses.contains({uniqueId, cause})
        && spoolWriteLocked(CdrSpoolLine::ofCause(uniqueId, cause), {})) {
        m_spooledCauses.insert({uniqueId, cause});
        m_spoolInUse = true;
    }
}

QList<QPair<QString, int>> CdrWriteBacklog::takeUnstoredCauses()
{
    QMutexLocker locker(&m_mutex);
    return std::exchange(m_unstoredCauses, {});
}

void CdrWriteBacklog::putBackUnstoredCauses(const QList<QPair<QString, int>>& causes)
{
    QMutexLocker locker(&m_mutex);
    m_unstoredCauses = causes + m_unstoredCauses;
}

int CdrWriteBacklog::size() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_calls.size());
}

void CdrWriteBacklog::forget()
{
    QMutexLocker locker(&m_mutex);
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
    if (call.spooled || m_spoolFile.isEmpty())
        return;
    if (!spoolWriteLocked(CdrSpoolLine::ofCall(call), {call.sequence}))
        return;
    call.spooled = true;
    m_spoolInUse = true;
}

void CdrWriteBacklog::spoolAllLocked()
{
    if (m_spoolFile.isEmpty())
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
    for (const CdrPendingCall& call : m_calls)
        add(call);
    if (lines.isEmpty())
        return;
    if (!spoolWriteLocked(lines, records))
        return;
    m_spoolInUse = true;
    for (InFlight& inFlight : m_inFlight) {
        for (CdrPendingCall& call : inFlight.calls)
            call.spooled = true;
    }
    for (CdrPendingCall& call : m_calls)
        call.spooled = true;
}

int CdrWriteBacklog::spoolOverdue(const QDateTime& now)
{
    int count = 0;
    int syncHandle = -1;
    QString countLine;
    {
        QMutexLocker locker(&m_mutex);
        const int inFlight = inFlightCountLocked();
        const int waiting = int(m_calls.size()) + inFlight;
        bool writeOverdue = false;
        for (const InFlight& run : std::as_const(m_inFlight))
            writeOverdue = writeOverdue || (run.writing.isValid() && run.writing.elapsed() > spoolDelayMSecs);
        const QDateTime before = now.addMSecs(-spoolDelayMSecs);
        const bool frontOverdue = !m_calls.empty() && m_calls.front().queuedAt.isValid()
                                  && m_calls.front().queuedAt < before && !m_calls.front().spooled;
        if (waiting > 0 && (writeOverdue || frontOverdue || m_failing)) {
            for (const InFlight& run : std::as_const(m_inFlight)) {
                for (const CdrPendingCall& call : run.calls)
                    count += call.spooled ? 0 : 1;
            }
            for (const CdrPendingCall& call : m_calls)
                count += call.spooled ? 0 : 1;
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
    const int waiting = int(m_calls.size()) + inFlightCountLocked();
    if (sideRows) {
        *sideRows = 0;
        for (const CdrPendingCall& call : m_calls)
            *sideRows += call.side ? 1 : 0;
        for (const InFlight& inFlight : std::as_const(m_inFlight)) {
            for (const CdrPendingCall& call : inFlight.calls)
                *sideRows += call.side ? 1 : 0;
        }
    }
    // The causes whose calls are stored but whose updates have not run: no
    // waiting call carries them.
    QByteArray causes;
    const auto addCause = [&](const QString& uniqueId, int cause) {
        bool carried = m_byUniqueId.contains(uniqueId);
        for (const InFlight& inFlight : std::as_const(m_inFlight)) {
            for (const CdrPendingCall& call : inFlight.calls)
                carried = carried || call.row.uniqueId() == uniqueId;
        }
        if (!carried && !m_spooledCauses.contains({uniqueId, cause}))
            causes += CdrSpoolLine::ofCause(uniqueId, cause);
    };
    for (const auto& cause : std::as_const(m_unstoredCauses))
        addCause(cause.first, cause.second);
    for (auto it = m_causesOnTheirWay.cbegin(); it != m_causesOnTheirWay.cend(); ++it)
        addCause(it.key(), it.value());
    if (waiting == 0 && causes.isEmpty()) {
        removeSpoolLocked();
    } else {
        spoolAllLocked();
        if (!causes.isEmpty() && !m_spoolFile.isEmpty() && spoolWriteLocked(causes, {}))
            m_spoolInUse = true;
        if (m_spoolHandle.isOpen())
            ::fdatasync(m_spoolHandle.handle());
    }
    endFailureEpisodeLocked();
    m_mutex.unlock();
    return waiting;
}

