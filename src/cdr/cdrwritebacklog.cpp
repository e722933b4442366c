#include "cdrwritebacklog.h"

#include "log/log.h"

#include <QCoreApplication>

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
    if (m_calls.empty())
        return std::nullopt;
    CdrPendingCall call = std::move(m_calls.front());
    m_calls.pop_front();
    return call;
}

void CdrWriteBacklog::putBack(const CdrPendingCall& call)
{
    QMutexLocker locker(&m_mutex);
    m_calls.push_front(call);
}

QList<CdrPendingCall> CdrWriteBacklog::takeFresh(int max)
{
    QList<CdrPendingCall> calls;
    QMutexLocker locker(&m_mutex);
    while (calls.size() < max && !m_calls.empty() && m_calls.front().isFresh()) {
        calls.append(std::move(m_calls.front()));
        m_calls.pop_front();
    }
    return calls;
}

void CdrWriteBacklog::putBack(const QList<CdrPendingCall>& calls)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
        m_calls.push_front(*it);
}

bool CdrWriteBacklog::frontIsFresh() const
{
    QMutexLocker locker(&m_mutex);
    return !m_calls.empty() && m_calls.front().isFresh();
}

int CdrWriteBacklog::size() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_calls.size());
}

void CdrWriteBacklog::setCapacity(int capacity)
{
    QMutexLocker locker(&m_mutex);
    m_capacity = qMax(1, capacity);
}
