#include "dbrowstream.h"

#include "db/dbdiagnostics.h"
#include "db/dbhotstatement.h"
#include "db/dbquery.h"
#include "db/dbstatementcache.h"
#include "db/pgconnection.h"
#include "db/pgvalues.h"

#include <libpq-fe.h>

#include <vector>

DbRowStream::DbRowStream(const QSqlDatabase& db, const QString& statement, const QString& origin, Reading reading)
    : m_db(db)
    , m_connection(PgConnection::handle(db))
    , m_statement(statement)
    , m_origin(origin)
    , m_reading(reading)
{
}

DbRowStream::~DbRowStream()
{
    finish();
}

void DbRowStream::bindValue(const QString& placeholder, const QVariant& value)
{
    m_values.append({placeholder, value});
}

bool DbRowStream::run()
{
    finish();
    m_readFailed = false;
    m_error = QSqlError();
    if (!m_connection) {
        m_error = QSqlError(QStringLiteral("No open connection"), QString(), QSqlError::ConnectionError);
        DbDiagnostics::statementFailed(m_origin.isEmpty() ? DbQuery::callerName() : m_origin, m_statement, m_error);
        return false;
    }
    QStringList names;
    const QByteArray text = PgValues::numberedPlaceholders(m_statement, &names).toUtf8();
    std::vector<QByteArray> values(size_t(names.size()));
    std::vector<const char*> parameters(size_t(names.size()), nullptr);
    for (qsizetype i = 0; i < names.size(); ++i) {
        for (const auto& bound : std::as_const(m_values)) {
            if (bound.first != names.at(i))
                continue;
            if (bound.second.isNull() || (bound.second.typeId() == QMetaType::QString && bound.second.toString().isNull()))
                break;
            values[size_t(i)] = bound.second.typeId() == QMetaType::Bool
                                    ? QByteArray(bound.second.toBool() ? "true" : "false")
                                    : bound.second.toString().toUtf8();
            parameters[size_t(i)] = values[size_t(i)].constData();
            break;
        }
    }
    if (names.isEmpty()) {
        if (DbStatementCache* cache = DbStatementCache::forConnection(m_db.connectionName()))
            return runPrepared(cache, text);
    }
    if (!PQsendQueryParams(m_connection, text.constData(), int(names.size()), nullptr, parameters.data(), nullptr,
                           nullptr, 0)) {
        fail(nullptr);
        return false;
    }
    return start();
}

bool DbRowStream::start()
{
    m_running = true;
    if (m_reading == Reading::RowByRow)
        PQsetSingleRowMode(m_connection);
    // The first answer tells a refused statement from a running one; its
    // rows wait for next().
    const Fetched first = fetch();
    m_keptName.clear();
    return first == Fetched::Row || first == Fetched::End;
}

bool DbRowStream::runPrepared(DbStatementCache* cache, const QByteArray& text)
{
    // A statement without values has one plan whoever runs it: prepared
    // once per session, it is not parsed and planned again for every run.
    m_cache = cache;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QByteArray name = cache->preparedName(m_statement, m_connection);
        if (name.isEmpty()) {
            name = DbHotStatement::newStatementName();
            PGresult* prepared = PQprepare(m_connection, name.constData(), text.constData(), 0, nullptr);
            const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
            if (!ok)
                fail(prepared);
            PQclear(prepared);
            if (!ok)
                return false;
            cache->setPrepared(m_statement, m_connection, name);
        } else if (attempt == 0) {
            // The session may have lost a kept name (DEALLOCATE ALL,
            // DISCARD) or its plan (a table altered since): the first
            // answer says so, and the statement is prepared anew.
            m_keptName = name;
        }
        if (!PQsendQueryPrepared(m_connection, name.constData(), 0, nullptr, nullptr, nullptr, 0)) {
            fail(nullptr);
            return false;
        }
        m_lostName = false;
        const bool started = start();
        if (!m_lostName)
            return started;
    }
    return false;
}

DbRowStream::Fetched DbRowStream::fetch()
{
    clearRows();
    if (!m_running)
        return Fetched::End;
    PGresult* result = PQgetResult(m_connection);
    if (!result) {
        m_running = false;
        return Fetched::End;
    }
    switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE:
        m_rows = result;
        return Fetched::Row;
    case PGRES_TUPLES_OK:
        // The whole result, or the empty end of the single rows.
        if (PQntuples(result) > 0) {
            m_rows = result;
            drain(false);
            return Fetched::Row;
        }
        PQclear(result);
        drain(false);
        return Fetched::End;
    case PGRES_COMMAND_OK:
        PQclear(result);
        drain(false);
        return Fetched::End;
    default:
        break;
    }
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (!m_keptName.isEmpty() && DbHotStatement::isUnusableName(state)) {
        // A name unknown to the session: it dropped every kept name. A stale
        // plan concerns this statement alone.
        const bool unknown = DbHotStatement::isUnknownName(state);
        if (unknown)
            m_cache->forgetAllPrepared();
        else
            m_cache->forgetPrepared(m_statement);
        drain(false);
        // Inside a transaction block the failure has ended the block's work.
        if (PQtransactionStatus(m_connection) == PQTRANS_IDLE) {
            if (!unknown)
                PQclear(PQexec(m_connection, ("DEALLOCATE " + m_keptName).constData()));
            PQclear(result);
            m_lostName = true;
            return Fetched::Failed;
        }
    }
    fail(result);
    PQclear(result);
    drain(false);
    return Fetched::Failed;
}

void DbRowStream::clearRows()
{
    if (m_rows) {
        PQclear(m_rows);
        m_rows = nullptr;
    }
    m_row = -1;
}

bool DbRowStream::next()
{
    if (m_rows && m_row + 1 < PQntuples(m_rows)) {
        ++m_row;
        return true;
    }
    switch (fetch()) {
    case Fetched::Row:
        m_row = 0;
        return true;
    case Fetched::End:
        return false;
    case Fetched::Failed:
        m_readFailed = true;
        break;
    }
    return false;
}

QVariant DbRowStream::value(int index) const
{
    return PgValues::fieldValue(m_rows, m_row, index);
}

bool DbRowStream::isNull(int index) const
{
    return !m_rows || m_row < 0 || m_row >= PQntuples(m_rows) || index < 0 || index >= PQnfields(m_rows)
           || PQgetisnull(m_rows, m_row, index);
}

QByteArrayView DbRowStream::serverText(int index) const
{
    if (isNull(index))
        return QByteArrayView();
    return QByteArrayView(PQgetvalue(m_rows, m_row, index), PQgetlength(m_rows, m_row, index));
}

bool DbRowStream::keepsServerText(int index) const
{
    return m_rows && index >= 0 && index < PQnfields(m_rows) && PgValues::keepsServerText(m_rows, index);
}

void DbRowStream::fail(pg_result* result)
{
    const QString message = QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_connection));
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    m_error = QSqlError(QStringLiteral("QPSQL: Unable to read the rows"), message.trimmed(),
                        QSqlError::StatementError, state ? QString::fromLatin1(state) : QString());
    DbDiagnostics::statementFailed(m_origin.isEmpty() ? DbQuery::callerName() : m_origin, m_statement, m_error);
}

void DbRowStream::drain(bool cancel)
{
    if (!m_running)
        return;
    if (cancel) {
        if (PGcancel* handle = PQgetCancel(m_connection)) {
            char error[256];
            PQcancel(handle, error, int(sizeof error));
            PQfreeCancel(handle);
        }
    }
    while (PGresult* result = PQgetResult(m_connection))
        PQclear(result);
    m_running = false;
}

void DbRowStream::finish()
{
    clearRows();
    drain(true);
}
