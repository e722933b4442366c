#include "cdrwritebacklog.h"

#include "base/clock.h"
#include "cdr/cdrspoolline.h"
#include "log/log.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <limits>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The backlog's spool file: its lock, appends, removal and reading back.

namespace {

void spoolLogFailure(const QString& path, const QString& why)
{
    Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                            "ERROR: CdrRecorder: Unable to keep the waiting calls in '%1': %2")
                    .arg(path, why),
                Log::MainLog);
}

// Writes all of `data` at the descriptor's end; false at the first failure.
bool spoolWriteAll(int handle, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(handle, data.constData() + done, size_t(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

bool CdrWriteBacklog::setSpoolFile(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    m_spoolHandle.close();
    m_spoolKept = false;
    m_spoolTorn = false;
    m_spoolDirty = false;
    // Whatever is at the name now, this run has read none of it yet.
    m_spoolKnown = false;
    m_spoolHoldsUnread = false;
    m_spoolUnreadTold = false;
    if (path != m_lockedPath) {
        if (m_lockHandle >= 0)
            ::close(m_lockHandle);
        m_lockHandle = -1;
        m_lockedPath.clear();
    }
    if (!path.isEmpty() && m_lockHandle < 0) {
        // A lock file of its own: the spool file comes and goes with the
        // backlog, a lock on it would go with it.
        const QString lockPath = path + QStringLiteral(".lock");
        QDir().mkpath(QFileInfo(path).absolutePath());
        const int handle = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (handle >= 0 && ::flock(handle, LOCK_EX | LOCK_NB) != 0) {
            ::close(handle);
            m_spoolFile.clear();
            m_spoolInUse = false;
            Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                    "ERROR: CdrRecorder: Another process keeps its waiting calls in "
                                                    "'%1' (it holds '%2'): two processes cannot share them.")
                            .arg(path, lockPath),
                        Log::MainLog);
            return false;
        }
        // A lock file that cannot be made leaves the spool unguarded; the
        // spool's own failures are told when it is written.
        m_lockHandle = handle;
        m_lockedPath = path;
    }
    m_spoolFile = path;
    m_spoolInUse = !path.isEmpty() && QFileInfo::exists(path);
    return true;
}

bool CdrWriteBacklog::openSpoolLocked()
{
    // While the writer is behind every new call is spooled: the file stays
    // open between appends instead of being opened for each. It is opened
    // again when it is no longer the file at its name (removed or replaced
    // from outside), so that no line goes to a file nobody will read.
    if (m_spoolHandle.isOpen()) {
        struct stat named;
        struct stat opened;
        if (m_spoolHandle.fileName() != m_spoolFile || ::stat(QFile::encodeName(m_spoolFile).constData(), &named) != 0
            || ::fstat(m_spoolHandle.handle(), &opened) != 0 || named.st_ino != opened.st_ino
            || named.st_dev != opened.st_dev)
            m_spoolHandle.close();
    }
    if (m_spoolHandle.isOpen())
        return true;
    QDir().mkpath(QFileInfo(m_spoolFile).absolutePath());
    m_spoolHandle.setFileName(m_spoolFile);
    if (!m_spoolHandle.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    struct stat opened;
    if (::fstat(m_spoolHandle.handle(), &opened) != 0) {
        m_spoolHandle.close();
        return false;
    }
    const bool same = m_spoolKnown && quint64(opened.st_dev) == m_spoolDevice && quint64(opened.st_ino) == m_spoolInode;
    if (!same) {
        // Another file than the one this run wrote: the lines of the calls
        // spooled to that one are not in it, and go to it anew.
        const auto unmark = [](CdrPendingCall& call) {
            call.spooled = false;
            call.inFile = false;
        };
        if (m_spoolKnown) {
            forEachWaitingLocked(unmark);
            for (InFlight& inFlight : m_inFlight) {
                for (CdrPendingCall& call : inFlight.calls)
                    unmark(call);
            }
            m_spooledCauses.clear();
        }
        m_spoolKnown = true;
        m_spoolDevice = quint64(opened.st_dev);
        m_spoolInode = quint64(opened.st_ino);
        m_spoolKnownBytes = 0;
    }
    // Lines this run did not write and has not read (a set-aside spool put
    // back under the name, another writer): the file stays for the next
    // start, which reads them.
    if (qint64(opened.st_size) > m_spoolKnownBytes)
        m_spoolHoldsUnread = true;
    m_spoolKnownBytes = qint64(opened.st_size);
    // A file that ends in half a line (a crash or a full disk in an earlier
    // run) gets the rest of that line ended before the next one.
    char last = '\n';
    m_spoolTorn = opened.st_size > 0 && ::pread(m_spoolHandle.handle(), &last, 1, opened.st_size - 1) == 1
                  && last != '\n';
    return true;
}

bool CdrWriteBacklog::spoolIsOursLocked() const
{
    if (!m_spoolKnown || m_spoolHoldsUnread)
        return false;
    struct stat named;
    if (::stat(QFile::encodeName(m_spoolFile).constData(), &named) != 0)
        return false;
    return quint64(named.st_dev) == m_spoolDevice && quint64(named.st_ino) == m_spoolInode
           && qint64(named.st_size) == m_spoolKnownBytes;
}

bool CdrWriteBacklog::spoolWriteLocked(const QByteArray& lines, const QList<qint64>& records)
{
    bool kept = false;
    QString why;
    if (openSpoolLocked()) {
        const int handle = m_spoolHandle.handle();
        struct stat before;
        const bool sized = ::fstat(handle, &before) == 0;
        const QByteArray bytes = m_spoolTorn ? '\n' + lines : lines;
        kept = spoolWriteAll(handle, bytes);
        if (kept) {
            m_spoolTorn = false;
            m_spoolDirty = true;
            m_spoolKnownBytes += bytes.size();
        } else {
            why = QString::fromLocal8Bit(std::strerror(errno));
            // Half a line would swallow the next one: it is cut back, or
            // ended before the next append.
            if (!sized || ::ftruncate(handle, before.st_size) != 0)
                m_spoolTorn = true;
            struct stat after;
            if (::fstat(handle, &after) == 0)
                m_spoolKnownBytes = qint64(after.st_size);
            m_spoolHandle.close();
        }
    } else {
        why = m_spoolHandle.errorString();
    }
    if (kept) {
        endFailureEpisodeLocked();
        return true;
    }
    // One line for a failing disk, not one per call: the count follows
    // when the episode ends.
    if (!m_spoolFailing)
        spoolLogFailure(m_spoolFile, why);
    m_spoolFailing = true;
    for (const qint64 sequence : records)
        m_spoolFailures.insert(sequence);
    return false;
}

void CdrWriteBacklog::endFailureEpisodeLocked(bool atExit)
{
    if (!m_spoolFailing)
        return;
    // Of the records the file could not take, those still in memory now;
    // the others were stored meanwhile, or dropped at the bound (each named
    // in its own line then).
    int waiting = 0;
    const auto count = [this, &waiting](const CdrPendingCall& call) {
        waiting += m_spoolFailures.contains(call.sequence) && !call.spooled ? 1 : 0;
    };
    forEachWaitingLocked(count);
    for (const InFlight& inFlight : std::as_const(m_inFlight)) {
        for (const CdrPendingCall& call : inFlight.calls)
            count(call);
    }
    const int failed = int(m_spoolFailures.size());
    const int stored = qMax(0, failed - waiting - m_spoolFailuresDropped);
    if (atExit && waiting > 0) {
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: '%1' could not keep %2 call records at the "
                                                "exit: they are lost (%3 records it could not keep while it failed "
                                                "were stored meanwhile).")
                        .arg(m_spoolFile)
                        .arg(waiting)
                        .arg(stored),
                    Log::MainLog);
    } else {
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "CdrRecorder: '%1' keeps the waiting calls again. Of the %2 call "
                                                "records it could not keep while it failed, %3 were stored "
                                                "meanwhile, %4 wait and are kept in it now, %5 were dropped at the "
                                                "bound.")
                        .arg(m_spoolFile)
                        .arg(failed)
                        .arg(stored)
                        .arg(waiting)
                        .arg(m_spoolFailuresDropped),
                    Log::MainLog);
    }
    m_spoolFailing = false;
    m_spoolFailures.clear();
    m_spoolFailuresDropped = 0;
}

void CdrWriteBacklog::removeSpoolLocked()
{
    m_spoolHandle.close();
    m_spoolDirty = false;
    // A file still being read holds calls not in memory yet.
    if (!m_spoolInUse || m_spoolKept || m_readingSpool)
        return;
    if (spoolIsOursLocked()) {
        QFile::remove(m_spoolFile);
    } else if (QFileInfo::exists(m_spoolFile)) {
        // Not the file this run read and wrote, or longer than that: it
        // holds lines this run has not read, and stays for the next start.
        if (!m_spoolUnreadTold)
            Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                    "CdrRecorder: '%1' holds lines this run has not read: it is left "
                                                    "in place, and the next start writes its calls.")
                            .arg(m_spoolFile),
                        Log::MainLog);
        m_spoolHoldsUnread = true;
        m_spoolUnreadTold = true;
        return;
    }
    m_spooledCauses.clear();
    m_spoolInUse = false;
    m_spoolKnown = false;
}

bool CdrWriteBacklog::setAsideLocked(const QString& why)
{
    const QFileInfo info(m_spoolFile);
    const qint64 bytes = info.isDir() ? 0 : info.size();
    const QString aside = m_spoolFile + QStringLiteral(".unread-")
                          + Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (::rename(QFile::encodeName(m_spoolFile).constData(), QFile::encodeName(aside).constData()) == 0) {
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: The waiting calls in '%1' cannot be read (%2): "
                                                "its %3 bytes are moved to '%4' and wait there.")
                        .arg(m_spoolFile, why)
                        .arg(bytes)
                        .arg(aside),
                    Log::MainLog);
        m_spoolInUse = false;
        m_spoolKnown = false;
        return true;
    }
    Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                            "ERROR: CdrRecorder: The waiting calls in '%1' cannot be read (%2): its "
                                            "%3 bytes wait there and it is left in place.")
                    .arg(m_spoolFile, why)
                    .arg(bytes),
                Log::MainLog);
    m_spoolKept = true;
    return false;
}

bool CdrWriteBacklog::openSpoolForReadingLocked(qint64* size)
{
    if (m_spoolFile.isEmpty())
        return false;
    struct stat named;
    if (::stat(QFile::encodeName(m_spoolFile).constData(), &named) != 0)
        return false;
    // A pipe or a device would block the start, a folder cannot be read: only
    // a plain file is opened.
    if (!S_ISREG(named.st_mode)) {
        setAsideLocked(QCoreApplication::translate("CdrRecorderDbAction", "it is not a plain file"));
        return false;
    }
    QFile file(m_spoolFile);
    if (!file.open(QIODevice::ReadOnly)) {
        setAsideLocked(file.errorString());
        return false;
    }
    struct stat opened;
    if (::fstat(file.handle(), &opened) != 0) {
        setAsideLocked(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The bytes read are this run's to account for; lines appended from now
    // on are its own.
    *size = qint64(opened.st_size);
    m_spoolHandle.close();
    m_spoolKnown = true;
    m_spoolDevice = quint64(opened.st_dev);
    m_spoolInode = quint64(opened.st_ino);
    m_spoolKnownBytes = *size;
    m_spoolHoldsUnread = false;
    return true;
}

namespace {

// The lines of a spool file's first `size` bytes, one at a time, read in
// blocks into a buffer of a fixed size (a longer line grows it to its own
// length). A last line without its newline is a line too.
class SpoolLineReader
{
public:
    static constexpr qsizetype blockBytes = 1 << 20;

    SpoolLineReader(const QString& path, qint64 size)
        : m_size(size)
    {
        m_handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        m_buffer.resize(blockBytes);
    }
    ~SpoolLineReader()
    {
        if (m_handle >= 0)
            ::close(m_handle);
    }
    SpoolLineReader(const SpoolLineReader&) = delete;
    SpoolLineReader& operator=(const SpoolLineReader&) = delete;

    bool isOpen() const { return m_handle >= 0; }
    bool failed() const { return m_failed; }

    // The next line without its newline (valid until the next call); false
    // at the end of the bytes or at a failure.
    bool next(QByteArrayView* line)
    {
        for (;;) {
            const char* start = m_buffer.constData() + m_begin;
            const qsizetype held = m_end - m_begin;
            if (const void* found = held > 0 ? std::memchr(start, '\n', size_t(held)) : nullptr) {
                const qsizetype length = static_cast<const char*>(found) - start;
                *line = QByteArrayView(start, length);
                m_begin += length + 1;
                return true;
            }
            if (m_read >= m_size || m_failed) {
                if (held == 0)
                    return false;
                *line = QByteArrayView(start, held);
                m_begin = m_end;
                return true;
            }
            fill();
        }
    }

private:
    void fill()
    {
        // The part of a line left moves to the front; a line longer than the
        // buffer makes room for more of it.
        const qsizetype held = m_end - m_begin;
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, size_t(held));
            m_begin = 0;
            m_end = held;
        }
        if (m_end == m_buffer.size())
            m_buffer.resize(m_buffer.size() * 2);
        const qsizetype room = qMin<qint64>(m_buffer.size() - m_end, m_size - m_read);
        ssize_t got = 0;
        do {
            got = ::read(m_handle, m_buffer.data() + m_end, size_t(room));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // Shorter than it was: what is left is gone.
            m_failed = got < 0;
            m_size = m_read;
            return;
        }
        m_end += got;
        m_read += got;
    }

    int m_handle = -1;
    qint64 m_size = 0;
    qint64 m_read = 0;
    QByteArray m_buffer;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
    bool m_failed = false;
};

// The number after each "key": in `line`, the highest; -1 without one. A
// side row's own "sequence" (its recording's) may count: the highest may
// only come out higher than the line's.
qint64 spoolHighestNumberAfter(QByteArrayView line, QByteArrayView key)
{
    qint64 highest = -1;
    for (qsizetype at = line.indexOf(key); at >= 0; at = line.indexOf(key, at + key.size())) {
        qint64 number = 0;
        qsizetype digit = at + key.size();
        const qsizetype first = digit;
        for (; digit < line.size() && line.at(digit) >= '0' && line.at(digit) <= '9' && digit - first < 16; ++digit)
            number = number * 10 + (line.at(digit) - '0');
        if (digit > first)
            highest = qMax(highest, number);
    }
    return highest;
}

} // namespace

CdrWriteBacklog::SpoolScan CdrWriteBacklog::scanSpool(const QString& path, qint64 size, bool* readError)
{
    SpoolScan scan;
    SpoolLineReader reader(path, size);
    if (!reader.isOpen()) {
        *readError = true;
        return scan;
    }
    static constexpr QByteArrayView droppedKey("\"dropped\":");
    static constexpr QByteArrayView sequenceKey("\"sequence\":");
    QByteArrayView line;
    while (reader.next(&line)) {
        if (line.indexOf(droppedKey) >= 0) {
            const CdrSpoolLine::Parsed parsed = CdrSpoolLine::parse(line.toByteArray());
            if (parsed.kind == CdrSpoolLine::Kind::Drop) {
                if (parsed.droppedRecord.isNull())
                    scan.dropped.insert(parsed.dropped);
                else
                    scan.droppedRecords.insert({parsed.dropped, parsed.droppedRecord});
                scan.highest = qMax(scan.highest, parsed.dropped);
            }
            continue;
        }
        scan.highest = qMax(scan.highest, spoolHighestNumberAfter(line, sequenceKey));
    }
    *readError = reader.failed();
    return scan;
}

void CdrWriteBacklog::numberAfterLocked(qint64 highest)
{
    m_nextSequence = qMax(m_nextSequence, highest + 1);
    if (!m_numbering)
        return;
    m_numbering = false;
    // A call already in the file keeps the number its lines carry.
    for (CdrPendingCall& call : m_calls) {
        if (!call.inFile)
            call.sequence = m_nextSequence++;
    }
    spoolAllLocked();
}

int CdrWriteBacklog::readLeadLocked() const
{
    return m_readAhead > 0 ? m_readAhead : qMax(1, m_capacity - readHeadroomRecords);
}

bool CdrWriteBacklog::writerTakesLocked() const
{
    if (m_failing || m_refusing)
        return false;
    return m_sinceReadTake.isValid() && m_sinceReadTake.elapsed() < m_readStallMSecs;
}

bool CdrWriteBacklog::placeReadLocked(CdrPendingCall call, quint64 generation, bool waitForWriter, int* kept)
{
    const QPair<qint64, QString> key{call.sequence, call.recordKey()};
    // A later line of a call still in memory: its latest state, in its place.
    if (const auto known = m_readIndex.constFind(key); known != m_readIndex.cend()) {
        CdrPendingCall& placed = **known;
        if (!placed.row.uniqueId().isEmpty())
            m_byUniqueId.remove(placed.row.uniqueId(), &placed);
        placed = std::move(call);
        if (!placed.row.uniqueId().isEmpty())
            m_byUniqueId.insert(placed.row.uniqueId(), &placed);
        return true;
    }
    for (;;) {
        if (generation != m_readGeneration)
            return false;
        const bool full = waitingCountLocked() >= m_capacity;
        const bool ahead = waitForWriter && waitingCountLocked() >= readLeadLocked();
        if (!full && !ahead)
            break;
        if (waitForWriter && writerTakesLocked()) {
            // The calls placed so far need a writer before the read waits
            // for one to take them.
            if (m_readUntold && m_readProgress) {
                m_readUntold = false;
                const std::function<void()> progress = m_readProgress;
                m_mutex.unlock();
                progress();
                m_mutex.lock();
                continue;
            }
            // Woken by a take; a writer that stops taking ends the waiting.
            m_readRoom.wait(&m_mutex, QDeadlineTimer(qMax(1, m_readStallMSecs / 4)));
            continue;
        }
        if (!full)
            break;
        // No writer takes them: the bound holds, the oldest go. Only this
        // run's calls in memory: they are newer, the call read goes itself.
        const bool itself = m_readCalls.empty();
        const CdrPendingCall lost = itself ? std::move(call) : dropOldestLocked();
        const QString uniqueId = lost.side ? lost.side->source.uniqueId : lost.row.uniqueId();
        if (m_readDropped++ == 0)
            m_readFirstDropped = uniqueId;
        m_readLastDropped = uniqueId;
        spoolDropsLocked({lost});
        if (itself)
            return true;
        --*kept;
    }
    call.id = m_nextId++;
    m_readCalls.push_back(std::move(call));
    CdrPendingCall& placed = m_readCalls.back();
    if (!placed.row.uniqueId().isEmpty())
        m_byUniqueId.insert(placed.row.uniqueId(), &placed);
    m_readIndex.insert(key, &placed);
    m_readUntold = true;
    ++*kept;
    return true;
}
int CdrWriteBacklog::readSpool(const QString& path, qint64 size, quint64 generation, bool waitForWriter)
{
    bool readError = false;
    const SpoolScan scan = scanSpool(path, size, &readError);
    {
        QMutexLocker locker(&m_mutex);
        if (generation != m_readGeneration)
            return 0;
        // This run's calls are numbered after every call of the file,
        // whatever clock numbered those.
        numberAfterLocked(scan.highest);
        m_readDropped = 0;
        m_readFirstDropped.clear();
        m_readLastDropped.clear();
        // The writer has its time to come before the read stops waiting for it.
        m_sinceReadTake.start();
    }

    constexpr qsizetype chunkRecords = 256;
    // Calls are spooled when they start to wait, not always in the order
    // they came (the oldest may be in flight while newer ones are spooled at
    // once): within this many, their numbers give the order back.
    constexpr qsizetype reorderRecords = 4096;
    // By number, then place in the file; and where each call is in it.
    QMap<std::pair<qint64, qint64>, CdrPendingCall> window;
    QHash<QPair<qint64, QString>, std::pair<qint64, qint64>> windowIndex;
    constexpr qsizetype shownLines = 20;
    SpoolLineReader reader(path, size);
    readError = readError || !reader.isOpen();
    QList<CdrPendingCall> chunk;
    QList<CdrLateCause> causes;
    QList<qint64> refusedLines;
    qint64 refusedCount = 0;
    QFile refused(path + QStringLiteral(".refused"));
    bool refusedNotKept = false;
    qint64 highest = scan.highest;
    int kept = 0;
    bool going = true;
    // Puts what was read in place; false when the read is to stop.
    const auto place = [&] {
        std::function<void()> progress;
        {
            QMutexLocker locker(&m_mutex);
            for (CdrPendingCall& call : chunk) {
                if (!placeReadLocked(std::move(call), generation, waitForWriter, &kept))
                    return false;
            }
            for (const CdrLateCause& cause : std::as_const(causes)) {
                m_unstoredCauses.append(cause);
                m_spooledCauses.insert(cause);
            }
            progress = m_readProgress;
            m_readUntold = false;
        }
        chunk.clear();
        causes.clear();
        if (progress)
            progress();
        return true;
    };
    qint64 number = 0;
    QByteArrayView line;
    while (going && reader.next(&line)) {
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        // Parsed from the reader's buffer; whatever is kept is copied.
        const QByteArray text = QByteArray::fromRawData(line.data(), line.size());
        const CdrSpoolLine::Parsed parsed = CdrSpoolLine::parse(text);
        if (parsed.kind == CdrSpoolLine::Kind::Refused || parsed.tornBefore) {
            // Kept for a person to look at: the spool itself goes once its
            // calls are stored.
            if (refusedLines.size() <= shownLines)
                refusedLines << number;
            ++refusedCount;
            if (!refusedNotKept && !refused.isOpen() && !refused.open(QIODevice::WriteOnly | QIODevice::Append))
                refusedNotKept = true;
            if (!refusedNotKept && (refused.write(line.data(), line.size()) != line.size() || !refused.putChar('\n')))
                refusedNotKept = true;
        }
        if (parsed.kind == CdrSpoolLine::Kind::Cause) {
            causes.append({parsed.uniqueId, parsed.cause, parsed.causeIfNone});
        } else if (parsed.kind == CdrSpoolLine::Kind::Call) {
            CdrPendingCall call = parsed.call;
            highest = qMax(highest, call.sequence);
            // Dropped at the bound by the run that wrote it: stays dropped.
            if (scan.dropped.contains(call.sequence) || scan.droppedRecords.contains({call.sequence, call.recordKey()}))
                continue;
            call.inFile = true;
            const QPair<qint64, QString> key{call.sequence, call.recordKey()};
            // A later line of a call still in the window: its latest state.
            if (const auto known = windowIndex.constFind(key); known != windowIndex.cend()) {
                window[*known] = std::move(call);
                continue;
            }
            const std::pair<qint64, qint64> at{call.sequence, number};
            windowIndex.insert(key, at);
            window.insert(at, std::move(call));
            if (window.size() > reorderRecords) {
                CdrPendingCall oldest = window.take(window.firstKey());
                windowIndex.remove({oldest.sequence, oldest.recordKey()});
                chunk.append(std::move(oldest));
            }
        }
        if (chunk.size() >= chunkRecords)
            going = place();
    }
    for (auto it = window.begin(); going && it != window.end(); ++it) {
        chunk.append(std::move(it.value()));
        if (chunk.size() >= chunkRecords)
            going = place();
    }
    window.clear();
    if (going)
        going = place();
    readError = readError || reader.failed();
    if (refused.isOpen() && !refused.flush())
        refusedNotKept = true;
    refused.close();

    QMutexLocker locker(&m_mutex);
    if (generation != m_readGeneration)
        return kept;
    m_readIndex.clear();
    m_nextSequence = qMax(m_nextSequence, highest + 1);
    m_spoolInUse = true;
    if (readError || refusedNotKept)
        m_spoolKept = true;
    if (refusedCount > 0) {
        QStringList shown;
        for (qsizetype i = 0; i < refusedLines.size() && i < shownLines; ++i)
            shown << QString::number(refusedLines.at(i));
        if (refusedCount > shownLines)
            shown << QStringLiteral("...");
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: %1 lines of '%2' could not be read and were "
                                                "skipped (lines %3); they are kept in '%4'.")
                        .arg(refusedCount)
                        .arg(m_spoolFile, shown.join(QLatin1String(", ")),
                             m_spoolKept ? m_spoolFile : refused.fileName()),
                    Log::MainLog);
    }
    // A start holds no more than the bound either: the oldest beyond it
    // went, in one line, and for good.
    if (m_readDropped > 0) {
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: The backlog of calls waiting for the database is "
                                                "full: %1 call records of '%2' are dropped, the oldest, from uniqueid "
                                                "'%3' to uniqueid '%4'.")
                        .arg(m_readDropped)
                        .arg(m_spoolFile, m_readFirstDropped, m_readLastDropped),
                    Log::MainLog);
    }
    return kept;
}

int CdrWriteBacklog::loadSpool()
{
    QString path;
    qint64 size = 0;
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (!openSpoolForReadingLocked(&size))
            return 0;
        path = m_spoolFile;
        generation = m_readGeneration;
        m_readingSpool = true;
        m_numbering = true;
        m_spoolInUse = true;
    }
    const int kept = readSpool(path, size, generation, false);
    QMutexLocker locker(&m_mutex);
    if (generation == m_readGeneration)
        m_readingSpool = false;
    return kept;
}

bool CdrWriteBacklog::startSpoolRead(const std::function<void(int kept, int held)>& done)
{
    QString path;
    qint64 size = 0;
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (!openSpoolForReadingLocked(&size))
            return false;
        path = m_spoolFile;
        generation = m_readGeneration;
        // This run's calls wait behind the file's, and the file is not
        // removed, until it is read; they are spooled once numbered.
        m_readingSpool = true;
        m_numbering = true;
        m_spoolInUse = true;
    }
    std::thread([this, path, size, generation, done] {
        const int kept = readSpool(path, size, generation, true);
        int held = 0;
        {
            QMutexLocker locker(&m_mutex);
            // Forgotten meanwhile (a test's end of the process): nothing more.
            if (generation != m_readGeneration)
                return;
            m_readingSpool = false;
            forEachWaitingLocked([&held](const CdrPendingCall& call) { held += call.held ? 1 : 0; });
        }
        if (done)
            done(kept, held);
    }).detach();
    return true;
}

bool CdrWriteBacklog::isReadingSpool() const
{
    QMutexLocker locker(&m_mutex);
    return m_readingSpool;
}
