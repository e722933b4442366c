#include "cdrwritebacklog.h"

#include "base/clock.h"
#include "cdr/cdrspoolline.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

// The line numbers of `numbers`, the first few of them.
QString spoolLineNumbers(const QList<qint64>& numbers)
{
    constexpr qsizetype shown = 20;
    QStringList texts;
    for (qsizetype i = 0; i < numbers.size() && i < shown; ++i)
        texts << QString::number(numbers.at(i));
    if (numbers.size() > shown)
        texts << QStringLiteral("...");
    return texts.join(QLatin1String(", "));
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
    // A file that ends in half a line (a crash or a full disk in an earlier
    // run) gets the rest of that line ended before the next one.
    struct stat opened;
    char last = '\n';
    m_spoolTorn = ::fstat(m_spoolHandle.handle(), &opened) == 0 && opened.st_size > 0
                  && ::pread(m_spoolHandle.handle(), &last, 1, opened.st_size - 1) == 1 && last != '\n';
    return true;
}

bool CdrWriteBacklog::spoolWriteLocked(const QByteArray& lines, const QList<qint64>& records)
{
    bool kept = false;
    QString why;
    if (openSpoolLocked()) {
        const int handle = m_spoolHandle.handle();
        struct stat before;
        const bool sized = ::fstat(handle, &before) == 0;
        kept = spoolWriteAll(handle, m_spoolTorn ? '\n' + lines : lines);
        if (kept) {
            m_spoolTorn = false;
            m_spoolDirty = true;
        } else {
            why = QString::fromLocal8Bit(std::strerror(errno));
            // Half a line would swallow the next one: it is cut back, or
            // ended before the next append.
            if (!sized || ::ftruncate(handle, before.st_size) != 0)
                m_spoolTorn = true;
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

void CdrWriteBacklog::endFailureEpisodeLocked()
{
    if (!m_spoolFailing)
        return;
    Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                            "CdrRecorder: %1 call records could not be kept in '%2' while it failed.")
                    .arg(m_spoolFailures.size())
                    .arg(m_spoolFile),
                Log::MainLog);
    m_spoolFailing = false;
    m_spoolFailures.clear();
}

void CdrWriteBacklog::removeSpoolLocked()
{
    m_spoolHandle.close();
    m_spoolDirty = false;
    // A file still being read holds calls not in memory yet.
    if (!m_spoolInUse || m_spoolKept || m_readingSpool)
        return;
    QFile::remove(m_spoolFile);
    m_spooledCauses.clear();
    m_spoolInUse = false;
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
    *size = file.size();
    return true;
}

CdrWriteBacklog::SpoolContents CdrWriteBacklog::readSpool(const QString& path, qint64 size, qint64 belowSequence)
{
    SpoolContents contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.readError = true;
        return contents;
    }
    // A call spooled twice (its cause came later, or it was classified
    // after it had waited for the users) is kept once, where it was first,
    // with its last copy: its sequence tells it.
    QHash<qint64, qsizetype> positions;
    qint64 number = 0;
    while (!file.atEnd() && file.pos() < size) {
        QByteArray line = file.readLine(size - file.pos() + 1);
        ++number;
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const CdrSpoolLine::Parsed parsed = CdrSpoolLine::parse(line);
        if (parsed.kind == CdrSpoolLine::Kind::Refused || parsed.tornBefore) {
            contents.refusedLines << number;
            contents.refused += line + '\n';
        }
        if (parsed.kind == CdrSpoolLine::Kind::Cause) {
            contents.causes.append({parsed.uniqueId, parsed.cause});
        } else if (parsed.kind == CdrSpoolLine::Kind::Drop) {
            contents.dropped.insert(parsed.dropped);
        } else if (parsed.kind == CdrSpoolLine::Kind::Call) {
            // This run's own calls, appended while the file is read: in memory already.
            if (parsed.call.sequence >= belowSequence)
                continue;
            const qint64 key = parsed.call.sequence;
            const auto known = positions.constFind(key);
            if (known != positions.cend()) {
                contents.calls[*known] = parsed.call;
                continue;
            }
            positions.insert(key, contents.calls.size());
            contents.calls.append(parsed.call);
        }
    }
    if (file.error() != QFileDevice::NoError)
        contents.readError = true;
    // Calls are spooled when they start to wait, not always in the order
    // they were queued: their sequence gives it back.
    std::stable_sort(contents.calls.begin(), contents.calls.end(),
                     [](const CdrPendingCall& a, const CdrPendingCall& b) { return a.sequence < b.sequence; });
    return contents;
}

int CdrWriteBacklog::mergeSpoolLocked(SpoolContents contents)
{
    QList<CdrPendingCall>& calls = contents.calls;
    if (contents.readError)
        m_spoolKept = true;
    if (!contents.refusedLines.isEmpty()) {
        // Kept for a person to look at: the spool itself goes once its
        // calls are stored.
        QFile aside(m_spoolFile + QStringLiteral(".refused"));
        if (!aside.open(QIODevice::WriteOnly | QIODevice::Append)
            || aside.write(contents.refused) != contents.refused.size() || !aside.flush())
            m_spoolKept = true;
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: %1 lines of '%2' could not be read and were "
                                                "skipped (lines %3); they are kept in '%4'.")
                        .arg(contents.refusedLines.size())
                        .arg(m_spoolFile, spoolLineNumbers(contents.refusedLines),
                             m_spoolKept ? m_spoolFile : aside.fileName()),
                    Log::MainLog);
    }
    // Calls dropped at the bound by the run that wrote the file stay dropped.
    const QSet<qint64>& dropped = contents.dropped;
    if (!dropped.isEmpty()) {
        calls.removeIf([&dropped](const CdrPendingCall& call) { return dropped.contains(call.sequence); });
        // Their sequences are not given again: a new call would be taken for one.
        m_nextSequence = qMax(m_nextSequence, *std::max_element(dropped.cbegin(), dropped.cend()) + 1);
    }
    // A start holds no more than the bound either: the oldest beyond it go,
    // in one line, and for good.
    const qsizetype room = qMax<qsizetype>(0, qsizetype(m_capacity) - qsizetype(m_calls.size()));
    if (calls.size() > room) {
        const qsizetype excess = calls.size() - room;
        const auto uniqueIdOf = [](const CdrPendingCall& call) {
            return call.side ? call.side->source.uniqueId : call.row.uniqueId();
        };
        QByteArray drops;
        for (qsizetype i = 0; i < excess; ++i)
            drops += CdrSpoolLine::ofDrop(calls.at(i).sequence);
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: The backlog of calls waiting for the database is "
                                                "full: %1 call records of '%2' are dropped, the oldest, from uniqueid "
                                                "'%3' to uniqueid '%4'.")
                        .arg(excess)
                        .arg(m_spoolFile, uniqueIdOf(calls.constFirst()), uniqueIdOf(calls.at(excess - 1))),
                    Log::MainLog);
        m_nextSequence = qMax(m_nextSequence, calls.at(excess - 1).sequence + 1);
        calls.remove(0, excess);
        spoolWriteLocked(drops, {});
    }
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
        pushFrontLocked(*it);
    if (!calls.isEmpty())
        m_nextSequence = qMax(m_nextSequence, calls.constLast().sequence + 1);
    m_unstoredCauses = contents.causes + m_unstoredCauses;
    for (const auto& cause : std::as_const(contents.causes))
        m_spooledCauses.insert(cause);
    m_spoolInUse = true;
    return int(calls.size());
}

int CdrWriteBacklog::loadSpool()
{
    QMutexLocker locker(&m_mutex);
    qint64 size = 0;
    if (!openSpoolForReadingLocked(&size))
        return 0;
    return mergeSpoolLocked(readSpool(m_spoolFile, size, std::numeric_limits<qint64>::max()));
}

bool CdrWriteBacklog::startSpoolRead(const std::function<void(int kept, int held)>& done)
{
    QString path;
    qint64 size = 0;
    qint64 below = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (!openSpoolForReadingLocked(&size))
            return false;
        path = m_spoolFile;
        // This run's calls are numbered after every call of the file,
        // whatever it holds: from this moment on, in thousandths of a
        // millisecond (a later run starts higher still).
        m_nextSequence = qMax(m_nextSequence, Clock::currentDateTime().toMSecsSinceEpoch() * 1000);
        below = m_nextSequence;
        // Nothing is written, and the file is not removed, until it is read:
        // its calls go first.
        m_readingSpool = true;
        m_spoolInUse = true;
    }
    std::thread([this, path, size, below, done] {
        SpoolContents contents = readSpool(path, size, below);
        int kept = 0;
        int held = 0;
        {
            QMutexLocker locker(&m_mutex);
            kept = mergeSpoolLocked(std::move(contents));
            m_readingSpool = false;
            for (const CdrPendingCall& call : m_calls)
                held += call.held ? 1 : 0;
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
