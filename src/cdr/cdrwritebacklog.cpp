#include "cdrwritebacklog.h"

#include "log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Texts keep the difference between unset (null: absent) and empty.
void spoolPutText(QJsonObject& object, const char* key, const QString& text)
{
    if (!text.isNull())
        object.insert(QLatin1String(key), text);
}

QString spoolTakeText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return QString();
    const QString text = value.toString();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

void spoolPutTime(QJsonObject& object, const char* key, const QDateTime& time)
{
    if (time.isValid())
        object.insert(QLatin1String(key), time.toString(Qt::ISODateWithMs));
}

QDateTime spoolTakeTime(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs) : QDateTime();
}

QByteArray spoolLine(const CdrPendingCall& call)
{
    const CdrRecorderRow& row = call.row;
    QJsonObject object;
    spoolPutText(object, "accountCode", row.accountCode());
    spoolPutText(object, "source", row.source());
    spoolPutText(object, "destination", row.destination());
    spoolPutText(object, "destinationContext", row.destinationContext());
    spoolPutText(object, "callerId", row.callerId());
    spoolPutText(object, "channel", row.channel());
    spoolPutText(object, "destinationChannel", row.destinationChannel());
    spoolPutText(object, "lastApplication", row.lastApplication());
    spoolPutText(object, "lastData", row.lastData());
    spoolPutTime(object, "joinTime", row.joinTime());
    spoolPutTime(object, "startTime", row.startTime());
    spoolPutTime(object, "answerTime", row.answerTime());
    spoolPutTime(object, "endTime", row.endTime());
    object.insert(QLatin1String("billableSeconds"), row.billableSeconds());
    object.insert(QLatin1String("campaignId"), row.campaignId());
    object.insert(QLatin1String("duration"), row.duration());
    spoolPutText(object, "disposition", row.disposition());
    spoolPutText(object, "AMAFlags", row.AMAFlags());
    spoolPutText(object, "uniqueId", row.uniqueId());
    spoolPutText(object, "userField", row.userField());
    spoolPutText(object, "type", row.type());
    spoolPutText(object, "queue", row.queue());
    if (!row.separator().isNull())
        object.insert(QLatin1String("separator"), QString(row.separator()));
    spoolPutText(object, "dialedNumber", row.dialedNumber());
    spoolPutText(object, "destinationContextReal", row.destinationContextReal());
    spoolPutText(object, "destinationUniqueId", row.destinationUniqueId());
    spoolPutText(object, "xepId", row.xepId());
    if (call.held) {
        QJsonObject held;
        held.insert(QLatin1String("book"), call.held->book);
        held.insert(QLatin1String("serverId"), call.held->serverId);
        held.insert(QLatin1String("minorVersion"), call.held->minorVersion);
        spoolPutText(held, "externalPrefix", call.held->externalPrefix);
        held.insert(QLatin1String("microVersion"), call.held->microVersion);
        object.insert(QLatin1String("held"), held);
    }
    spoolPutTime(object, "queuedAt", call.queuedAt);
    object.insert(QLatin1String("sequence"), call.sequence);
    object.insert(QLatin1String("lines"), QJsonArray::fromStringList(call.lines));
    QJsonArray snapshots;
    for (const CdrAbandonedAgentRow& snapshot : call.snapshots) {
        QJsonObject agent;
        spoolPutText(agent, "uniqueId", snapshot.uniqueId);
        agent.insert(QLatin1String("campaignId"), snapshot.campaignId);
        spoolPutText(agent, "userName", snapshot.userName);
        spoolPutText(agent, "loginStatus", snapshot.loginStatus);
        spoolPutText(agent, "userStatus", snapshot.userStatus);
        agent.insert(QLatin1String("speaking"), snapshot.speaking);
        spoolPutTime(agent, "moment", snapshot.moment);
        snapshots.append(agent);
    }
    object.insert(QLatin1String("snapshots"), snapshots);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<CdrPendingCall> spooledCall(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    CdrPendingCall call;
    CdrRecorderRow& row = call.row;
    row.setAccountCode(spoolTakeText(object, "accountCode"));
    row.setSource(spoolTakeText(object, "source"));
    row.setDestination(spoolTakeText(object, "destination"));
    row.setDestinationContext(spoolTakeText(object, "destinationContext"));
    row.setCallerId(spoolTakeText(object, "callerId"));
    row.setChannel(spoolTakeText(object, "channel"));
    row.setDestinationChannel(spoolTakeText(object, "destinationChannel"));
    row.setLastApplication(spoolTakeText(object, "lastApplication"));
    row.setLastData(spoolTakeText(object, "lastData"));
    row.setJoinTime(spoolTakeTime(object, "joinTime"));
    row.setStartTime(spoolTakeTime(object, "startTime"));
    row.setAnswerTime(spoolTakeTime(object, "answerTime"));
    row.setEndTime(spoolTakeTime(object, "endTime"));
    row.setBillableSeconds(object.value(QLatin1String("billableSeconds")).toInt(-1));
    row.setCampaignId(object.value(QLatin1String("campaignId")).toInt());
    row.setDuration(object.value(QLatin1String("duration")).toInt(-1));
    row.setDisposition(spoolTakeText(object, "disposition"));
    row.setAMAFlags(spoolTakeText(object, "AMAFlags"));
    row.setUniqueId(spoolTakeText(object, "uniqueId"));
    row.setUserField(spoolTakeText(object, "userField"));
    row.setType(spoolTakeText(object, "type"));
    row.setQueue(spoolTakeText(object, "queue"));
    const QString separator = spoolTakeText(object, "separator");
    if (!separator.isEmpty())
        row.setSeparator(separator.at(0));
    row.setDialedNumber(spoolTakeText(object, "dialedNumber"));
    row.setDestinationContextReal(spoolTakeText(object, "destinationContextReal"));
    row.setDestinationUniqueId(spoolTakeText(object, "destinationUniqueId"));
    row.setXepId(spoolTakeText(object, "xepId"));
    if (object.value(QLatin1String("held")).isObject()) {
        const QJsonObject held = object.value(QLatin1String("held")).toObject();
        CdrHeldCall values;
        values.book = held.value(QLatin1String("book")).toBool();
        values.serverId = held.value(QLatin1String("serverId")).toInt();
        values.minorVersion = held.value(QLatin1String("minorVersion")).toInt();
        values.externalPrefix = spoolTakeText(held, "externalPrefix");
        values.microVersion = held.value(QLatin1String("microVersion")).toInt();
        call.held = values;
    }
    call.queuedAt = spoolTakeTime(object, "queuedAt");
    call.sequence = qint64(object.value(QLatin1String("sequence")).toDouble());
    for (const QJsonValue& text : object.value(QLatin1String("lines")).toArray())
        call.lines.append(text.toString());
    for (const QJsonValue& value : object.value(QLatin1String("snapshots")).toArray()) {
        const QJsonObject agent = value.toObject();
        CdrAbandonedAgentRow snapshot;
        snapshot.uniqueId = spoolTakeText(agent, "uniqueId");
        snapshot.campaignId = agent.value(QLatin1String("campaignId")).toInt();
        snapshot.userName = spoolTakeText(agent, "userName");
        snapshot.loginStatus = spoolTakeText(agent, "loginStatus");
        snapshot.userStatus = spoolTakeText(agent, "userStatus");
        snapshot.speaking = agent.value(QLatin1String("speaking")).toBool();
        snapshot.moment = spoolTakeTime(agent, "moment");
        snapshot.attempted = true;
        call.snapshots.append(snapshot);
    }
    call.attempted = true;
    call.spooled = true;
    return call;
}

void spoolLogFailure(const QFile& file)
{
    Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                            "ERROR: CdrRecorder: Unable to keep the waiting calls in '%1': %2")
                    .arg(file.fileName(), file.errorString()),
                Log::MainLog);
}

} // namespace

CdrWriteBacklog& CdrWriteBacklog::instance()
{
    static CdrWriteBacklog backlog;
    return backlog;
}

void CdrWriteBacklog::append(const CdrPendingCall& call)
{
    QList<CdrPendingCall> dropped;
    {
        QMutexLocker locker(&m_mutex);
        while (!m_calls.empty() && int(m_calls.size()) >= m_capacity) {
            dropped.append(m_calls.front());
            m_calls.pop_front();
        }
        m_calls.push_back(call);
        m_calls.back().sequence = m_nextSequence++;
        // A held call cannot be written at once either.
        if (writerBehindLocked() || call.held)
            spoolLocked(m_calls.back());
    }
    for (const CdrPendingCall& lost : dropped) {
        Log::append(QCoreApplication::translate("CdrRecorderDbAction",
                                                "ERROR: CdrRecorder: The backlog of calls waiting for the database is "
                                                "full, the call with uniqueid '%1' is dropped: %2")
                        .arg(lost.row.uniqueId(), lost.row.toString()),
                    Log::MainLog);
    }
}

std::optional<CdrPendingCall> CdrWriteBacklog::takeFirst()
{
    QMutexLocker locker(&m_mutex);
    if (m_calls.empty() || m_calls.front().held)
        return std::nullopt;
    CdrPendingCall call = std::move(m_calls.front());
    m_calls.pop_front();
    m_inFlight = {call};
    m_inFlightSpooled = call.spooled;
    m_writing.start();
    return call;
}

void CdrWriteBacklog::putBack(const CdrPendingCall& call)
{
    QMutexLocker locker(&m_mutex);
    m_calls.push_front(call);
    if (m_inFlightSpooled)
        m_calls.front().spooled = true;
}

QList<CdrPendingCall> CdrWriteBacklog::takeFresh(int max)
{
    QList<CdrPendingCall> calls;
    QMutexLocker locker(&m_mutex);
    bool spooled = true;
    while (calls.size() < max && !m_calls.empty() && m_calls.front().isFresh()) {
        spooled = spooled && m_calls.front().spooled;
        calls.append(std::move(m_calls.front()));
        m_calls.pop_front();
    }
    if (!calls.isEmpty()) {
        m_inFlight = calls;
        m_inFlightSpooled = spooled;
        m_writing.start();
    }
    return calls;
}

void CdrWriteBacklog::putBack(const QList<CdrPendingCall>& calls)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
        m_calls.push_front(*it);
        if (m_inFlightSpooled)
            m_calls.front().spooled = true;
    }
}

bool CdrWriteBacklog::frontIsFresh() const
{
    QMutexLocker locker(&m_mutex);
    return !m_calls.empty() && m_calls.front().isFresh();
}

void CdrWriteBacklog::writeFinished(bool written)
{
    QMutexLocker locker(&m_mutex);
    m_inFlight.clear();
    m_inFlightSpooled = false;
    m_writing.invalidate();
    m_failing = !written;
    if (m_failing)
        spoolAllLocked();
    else if (m_calls.empty())
        removeSpoolLocked();
}

int CdrWriteBacklog::classifyHeld(const std::function<void(CdrPendingCall&)>& classify)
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
    for (CdrPendingCall& call : held) {
        const qint64 sequence = call.sequence;
        classify(call);
        call.sequence = sequence;
        call.held.reset();
    }
    QMutexLocker locker(&m_mutex);
    qsizetype next = 0;
    for (CdrPendingCall& call : m_calls) {
        // A call dropped by the bound meanwhile is not brought back.
        while (next < held.size() && held.at(next).sequence < call.sequence)
            ++next;
        if (!call.held || next == held.size() || held.at(next).sequence != call.sequence)
            continue;
        const bool spooled = call.spooled;
        call = held.at(next);
        // The file holds it unclassified: the later line wins when read back.
        call.spooled = false;
        if (spooled)
            spoolLocked(call);
    }
    return int(held.size());
}

bool CdrWriteBacklog::applyHangupCause(const QString& uniqueId, int cause)
{
    if (uniqueId.isEmpty())
        return false;
    QMutexLocker locker(&m_mutex);
    bool applied = false;
    for (CdrPendingCall& call : m_calls) {
        if (call.row.uniqueId() == uniqueId) {
            call.row.setDisposition(QString::number(cause));
            applied = true;
            // The spooled copy still has the old cause: the file gets the
            // call again, and the later line wins when it is read back.
            if (call.spooled) {
                call.spooled = false;
                spoolLocked(call);
            }
        }
    }
    return applied;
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
    m_inFlight.clear();
    m_inFlightSpooled = false;
    m_writing.invalidate();
    m_failing = false;
    m_spoolInUse = false;
}

void CdrWriteBacklog::setCapacity(int capacity)
{
    QMutexLocker locker(&m_mutex);
    m_capacity = qMax(1, capacity);
}

void CdrWriteBacklog::setSpoolFile(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    m_spoolFile = path;
    m_spoolHandle.close();
    m_spoolInUse = !path.isEmpty() && QFileInfo::exists(path);
}

QString CdrWriteBacklog::spoolFile() const
{
    QMutexLocker locker(&m_mutex);
    return m_spoolFile;
}

bool CdrWriteBacklog::writerBehindLocked() const
{
    return m_failing || m_spoolInUse || (m_writing.isValid() && m_writing.elapsed() > spoolDelayMSecs);
}

void CdrWriteBacklog::spoolLocked(CdrPendingCall& call)
{
    if (call.spooled || m_spoolFile.isEmpty())
        return;
    if (!spoolWriteLocked(spoolLine(call)))
        return;
    call.spooled = true;
    m_spoolInUse = true;
}

void CdrWriteBacklog::spoolAllLocked()
{
    if (m_spoolFile.isEmpty())
        return;
    QByteArray lines;
    const auto add = [&lines](CdrPendingCall& call) {
        if (!call.spooled)
            lines += spoolLine(call);
    };
    for (CdrPendingCall& call : m_inFlight)
        add(call);
    for (CdrPendingCall& call : m_calls)
        add(call);
    if (lines.isEmpty())
        return;
    if (!spoolWriteLocked(lines))
        return;
    m_spoolInUse = true;
    if (!m_inFlight.isEmpty())
        m_inFlightSpooled = true;
    for (CdrPendingCall& call : m_inFlight)
        call.spooled = true;
    for (CdrPendingCall& call : m_calls)
        call.spooled = true;
}

bool CdrWriteBacklog::spoolWriteLocked(const QByteArray& lines)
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
    if (!m_spoolHandle.isOpen()) {
        QDir().mkpath(QFileInfo(m_spoolFile).absolutePath());
        m_spoolHandle.setFileName(m_spoolFile);
        if (!m_spoolHandle.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            spoolLogFailure(m_spoolHandle);
            return false;
        }
    }
    if (m_spoolHandle.write(lines) != lines.size()) {
        spoolLogFailure(m_spoolHandle);
        m_spoolHandle.close();
        return false;
    }
    return true;
}

void CdrWriteBacklog::removeSpoolLocked()
{
    m_spoolHandle.close();
    if (!m_spoolInUse)
        return;
    QFile::remove(m_spoolFile);
    m_spoolInUse = false;
}

int CdrWriteBacklog::spoolOverdue(const QDateTime& now)
{
    QMutexLocker locker(&m_mutex);
    if (m_calls.empty() && m_inFlight.isEmpty())
        return 0;
    const bool writeOverdue = m_writing.isValid() && m_writing.elapsed() > spoolDelayMSecs;
    const QDateTime before = now.addMSecs(-spoolDelayMSecs);
    const bool frontOverdue = !m_calls.empty() && m_calls.front().queuedAt.isValid()
                              && m_calls.front().queuedAt < before && !m_calls.front().spooled;
    if (!writeOverdue && !frontOverdue && !m_failing)
        return 0;
    int count = 0;
    for (const CdrPendingCall& call : m_inFlight)
        count += call.spooled ? 0 : 1;
    for (const CdrPendingCall& call : m_calls)
        count += call.spooled ? 0 : 1;
    spoolAllLocked();
    return count;
}

int CdrWriteBacklog::spoolAll()
{
    // At exit: a database thread terminated inside a short hold of the
    // mutex would otherwise keep the process from ending.
    if (!m_mutex.tryLock(2000))
        return 0;
    const int waiting = int(m_calls.size() + m_inFlight.size());
    if (waiting == 0)
        removeSpoolLocked();
    else
        spoolAllLocked();
    m_mutex.unlock();
    return waiting;
}

int CdrWriteBacklog::loadSpool()
{
    QMutexLocker locker(&m_mutex);
    if (m_spoolFile.isEmpty())
        return 0;
    QFile file(m_spoolFile);
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        spoolLogFailure(file);
        return 0;
    }
    // A call spooled twice (its cause came later, or it was classified
    // after it had waited for the users) is kept once, where it was first,
    // with its last copy: its sequence tells it.
    QList<CdrPendingCall> calls;
    QHash<qint64, qsizetype> positions;
    while (!file.atEnd()) {
        const std::optional<CdrPendingCall> call = spooledCall(file.readLine());
        if (!call)
            continue;
        const qint64 key = call->sequence;
        const auto known = positions.constFind(key);
        if (known != positions.cend()) {
            calls[*known] = *call;
            continue;
        }
        positions.insert(key, calls.size());
        calls.append(*call);
    }
    // Calls are spooled when they start to wait, not always in the order
    // they were queued: their sequence gives it back.
    std::stable_sort(calls.begin(), calls.end(), [](const CdrPendingCall& a, const CdrPendingCall& b) {
        return a.sequence < b.sequence;
    });
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
        m_calls.push_front(*it);
    if (!calls.isEmpty())
        m_nextSequence = qMax(m_nextSequence, calls.constLast().sequence + 1);
    m_spoolInUse = true;
    return int(calls.size());
}
