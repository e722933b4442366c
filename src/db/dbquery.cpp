#include "dbquery.h"

#include "db/dbdiagnostics.h"
#include "db/dbstatementcache.h"
#include "db/dbworker.h"
#include "db/pgconnection.h"

#include <QThread>

namespace {
// A kept plan whose result columns changed under it (a table altered since
// it was prepared): the server refuses to run it again.
const QLatin1String stalePlanState("0A000");
}

DbQuery::DbQuery(const QSqlDatabase& db, const QString& origin)
    : m_db(db)
    , m_origin(origin)
{
}

DbQuery::~DbQuery()
{
    release();
}

void DbQuery::startWatch()
{
    if (!m_watch)
        m_watch.emplace(m_db.connectionName());
}

void DbQuery::endWatch()
{
    m_watch.reset();
}

void DbQuery::release()
{
    if (m_prepared) {
        DbStatementCache* cache =
            m_cacheable ? DbStatementCache::forConnection(m_db.connectionName()) : nullptr;
        if (cache) {
            cache->give(m_statement, std::move(m_query), m_cacheGeneration);
        } else {
            // Dropping a prepared query deallocates it on the server.
            startWatch();
            QSqlQuery dropped = std::move(m_query);
        }
        m_query = QSqlQuery();
    } else if (m_query.isActive()) {
        m_query.finish();
    }
    m_prepared = false;
    m_cacheable = false;
    m_reused = false;
    endWatch();
}

bool DbQuery::prepare(const QString& statement)
{
    release();
    m_statement = statement;
    m_error = QSqlError();
    startWatch();

    DbStatementCache* cache = DbStatementCache::forConnection(m_db.connectionName());
    if (cache) {
        if (std::optional<QSqlQuery> kept = cache->take(statement)) {
            m_query = std::move(*kept);
            // The values of its last run would otherwise stand in for unbound ones.
            const qsizetype placeholders = m_query.boundValues().size();
            for (qsizetype index = 0; index < placeholders; ++index)
                m_query.bindValue(int(index), QVariant());
            m_prepared = true;
            m_cacheable = true;
            m_reused = true;
            m_cacheGeneration = cache->generation();
            return true;
        }
    }

    m_query = QSqlQuery(m_db);
    if (!m_query.prepare(statement)) {
        const QSqlError error = m_query.lastError();
        m_query = QSqlQuery();
        endWatch();
        failed(error);
        return false;
    }
    m_prepared = true;
    m_cacheable = cache != nullptr;
    m_reused = false;
    m_cacheGeneration = cache ? cache->generation() : 0;
    return true;
}

void DbQuery::bindValue(const QString& placeholder, const QVariant& value)
{
    if (m_prepared)
        m_query.bindValue(placeholder, value);
}

bool DbQuery::run()
{
    if (!m_prepared) {
        // The failed prepare() has been reported and its error stays.
        if (!m_error.isValid())
            m_error = QSqlError(QStringLiteral("No statement prepared"), QString(), QSqlError::StatementError);
        return false;
    }
    startWatch();
    bool ok = m_query.exec();
    if (!ok && m_reused && m_query.lastError().nativeErrorCode() == stalePlanState)
        ok = prepareAgainAndRun();
    endWatch();
    if (!ok) {
        failed(m_query.lastError());
        return false;
    }
    m_error = QSqlError();
    return true;
}

bool DbQuery::prepareAgainAndRun()
{
    // A kept statement whose table changed is not kept any longer. It is
    // prepared anew and run once more, unless a transaction block is open:
    // the failure has ended that transaction's work.
    m_cacheable = false;
    if (PgConnection::transactionState(m_db) != PgConnection::TransactionState::Idle)
        return false;
    const QVariantList values = m_query.boundValues();
    QSqlQuery fresh(m_db);
    if (!fresh.prepare(m_statement)) {
        // Reported with the failure of the kept statement.
        return false;
    }
    for (qsizetype index = 0; index < values.size(); ++index)
        fresh.bindValue(int(index), values.at(index));
    m_query = std::move(fresh);
    m_reused = false;
    m_cacheable = DbStatementCache::forConnection(m_db.connectionName()) != nullptr;
    return m_query.exec();
}

bool DbQuery::run(const QString& statement)
{
    release();
    m_statement = statement;
    m_error = QSqlError();
    startWatch();
    m_query = QSqlQuery(m_db);
    const bool ok = m_query.exec(statement);
    endWatch();
    if (!ok) {
        failed(m_query.lastError());
        return false;
    }
    return true;
}

bool DbQuery::failedOnConnection() const
{
    return isConnectionFailure(m_error, m_db);
}

bool DbQuery::isConnectionFailure(const QSqlError& error, const QSqlDatabase& db)
{
    if (!error.isValid())
        return false;
    const QString state = error.nativeErrorCode();
    if (state.isEmpty())
        return !PgConnection::isAlive(db);
    return state.startsWith(QLatin1String("08")) || state == QLatin1String("57014")
           || state == QLatin1String("57P01") || state == QLatin1String("57P02") || state == QLatin1String("57P03");
}

void DbQuery::failed(const QSqlError& error)
{
    m_error = error;
    DbDiagnostics::statementFailed(m_origin.isEmpty() ? callerName() : m_origin, m_statement, error);
}

QVariant DbQuery::nullableText(const QString& text)
{
    return text.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

QString DbQuery::callerName()
{
    QString name;
    if (DbWorker* worker = DbWorker::current())
        name = worker->currentActionName();
    else
        name = QThread::currentThread()->objectName();
    return name.isEmpty() ? QStringLiteral("unnamed thread") : name;
}

bool DbQuery::next()
{
    return m_query.next();
}

QVariant DbQuery::value(int index) const
{
    return m_query.value(index);
}

QVariant DbQuery::value(const QString& name) const
{
    return m_query.value(name);
}

bool DbQuery::isNull(int index) const
{
    return m_query.isNull(index);
}

QSqlRecord DbQuery::record() const
{
    return m_query.record();
}

int DbQuery::size() const
{
    return m_query.size();
}

int DbQuery::numRowsAffected() const
{
    return m_query.numRowsAffected();
}

bool DbQuery::isActive() const
{
    return m_query.isActive();
}

void DbQuery::finish()
{
    release();
}
