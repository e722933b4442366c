#include "dbquerykeepalive.h"

#include "db/dbworker.h"
#include "db/keepalivethread.h"
#include "log/log.h"

#include <QCoreApplication>

std::atomic<qint64> DbQueryKeepAlive::m_lastQueryId{0};

DbQueryKeepAlive::DbQueryKeepAlive()
    : m_worker(DbWorker::current())
{
    arm();
}

DbQueryKeepAlive::DbQueryKeepAlive(const QString& connectionName)
    : m_worker(DbWorker::current())
{
    if (m_worker && m_worker->connectionName() != connectionName)
        m_worker = nullptr;
    arm();
}

void DbQueryKeepAlive::arm()
{
    if (!m_worker)
        return;
    m_id = m_lastQueryId.fetch_add(1) + 1;
    m_worker->beginWatchedStatement();
    KeepAliveThread* watchdog = KeepAliveThread::instance();
    const qint64 id = m_id;
    if (!QMetaObject::invokeMethod(watchdog, [watchdog, id] { watchdog->startDbTimeBomb(id); },
                                   Qt::QueuedConnection)) {
        Log::append(QCoreApplication::translate("DbQueryKeepAlive", "Can't start the time bomb."), Log::MainLog);
    }
}

DbQueryKeepAlive::~DbQueryKeepAlive()
{
    if (!m_worker)
        return;
    m_worker->endWatchedStatement();
    KeepAliveThread* watchdog = KeepAliveThread::instance();
    const qint64 id = m_id;
    if (!QMetaObject::invokeMethod(watchdog, [watchdog, id] { watchdog->stopDbTimeBomb(id); },
                                   Qt::QueuedConnection)) {
        Log::append(QCoreApplication::translate("DbQueryKeepAlive", "Can't stop the time bomb."), Log::MainLog);
    }
}
