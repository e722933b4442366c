#include "dbquerykeepalive.h"

#include "db/dbthread.h"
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
    // A run that has been given up is no longer watched: its late
    // statements must not stand in for those of the run that replaced it.
    if (!m_worker || m_worker->isAbandoned()) {
        m_worker = nullptr;
        return;
    }
    m_id = m_lastQueryId.fetch_add(1) + 1;
    // A statement inside another one (a statement dropped while a query is
    // in its life) is covered by the outer one's allowance.
    if (!m_worker->beginWatchedStatement())
        return;
    if (!m_worker->watchdog()->statementStarted(m_id))
        Log::append(QCoreApplication::translate("DbQueryKeepAlive", "Can't start the time bomb."), Log::MainLog);
}

DbQueryKeepAlive::~DbQueryKeepAlive()
{
    if (m_worker && m_worker->endWatchedStatement())
        m_worker->watchdog()->statementEnded(m_id);
}
