#include "dbstatementcache.h"

#include "db/dbquerykeepalive.h"

#include <QSqlDatabase>

namespace {
// The caches of the calling thread by connection name. Few per thread.
thread_local QHash<QString, DbStatementCache*> threadCaches;
}

DbStatementCache::DbStatementCache(const QString& connectionName, int capacity)
    : m_connectionName(connectionName)
    , m_capacity(qMax(1, capacity))
{
    threadCaches.insert(m_connectionName, this);
}

DbStatementCache::~DbStatementCache()
{
    clear();
    if (threadCaches.value(m_connectionName) == this)
        threadCaches.remove(m_connectionName);
}

DbStatementCache* DbStatementCache::forConnection(const QString& connectionName)
{
    return threadCaches.value(connectionName);
}

std::optional<QSqlQuery> DbStatementCache::take(const QString& text)
{
    auto it = m_statements.find(text);
    if (it == m_statements.end())
        return std::nullopt;
    QSqlQuery query = std::move(it->query);
    m_statements.erase(it);
    return query;
}

void DbStatementCache::give(const QString& text, QSqlQuery&& query, quint64 generation)
{
    if (generation != m_generation || m_statements.contains(text)) {
        drop(std::move(query));
        return;
    }
    if (m_statements.size() >= m_capacity) {
        auto oldest = m_statements.begin();
        for (auto it = m_statements.begin(); it != m_statements.end(); ++it) {
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        }
        QSqlQuery evicted = std::move(oldest->query);
        m_statements.erase(oldest);
        drop(std::move(evicted));
    }
    // The result set is freed now; the prepared statement stays on the server.
    query.finish();
    m_statements.insert(text, Entry{std::move(query), ++m_uses});
}

QByteArray DbStatementCache::preparedName(const QString& text, const void* connection) const
{
    if (connection != m_preparedConnection)
        return QByteArray();
    return m_prepared.value(text);
}

void DbStatementCache::setPrepared(const QString& text, const void* connection, const QByteArray& name)
{
    if (connection != m_preparedConnection) {
        m_prepared.clear();
        m_preparedConnection = connection;
    }
    m_prepared.insert(text, name);
}

void DbStatementCache::forgetPrepared(const QString& text)
{
    m_prepared.remove(text);
}

void DbStatementCache::forgetAllPrepared()
{
    m_prepared.clear();
}

void DbStatementCache::clear()
{
    ++m_generation;
    m_prepared.clear();
    m_preparedConnection = nullptr;
    if (m_statements.isEmpty())
        return;
    QHash<QString, Entry> statements;
    statements.swap(m_statements);
    const DbQueryKeepAlive watch(m_connectionName);
    statements.clear();
}

void DbStatementCache::drop(QSqlQuery&& query) const
{
    // The library deallocates the statement on the server when the last
    // copy of the query goes.
    const DbQueryKeepAlive watch(m_connectionName);
    QSqlQuery dropped = std::move(query);
}
