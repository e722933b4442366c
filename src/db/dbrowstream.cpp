#include "dbrowstream.h"

#include "db/dbdiagnostics.h"
#include "db/dbquery.h"
#include "db/pgconnection.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <libpq-fe.h>

#include <vector>

namespace {

// Type oids of the server's catalogue (pg_type.dat).
enum : Oid {
    boolOid = 16,
    int8Oid = 20,
    int2Oid = 21,
    int4Oid = 23,
    oidOid = 26,
    dateOid = 1082,
    timeOid = 1083,
    timestampOid = 1114,
    timestampTzOid = 1184,
};

// ":name" placeholders to "$n", in order of first use; texts in quotes and
// "::" casts stand as they are.
QString numberedPlaceholders(const QString& statement, QStringList* names)
{
    QString out;
    out.reserve(statement.size());
    QChar quote;
    for (qsizetype i = 0; i < statement.size(); ++i) {
        const QChar c = statement.at(i);
        if (!quote.isNull()) {
            out += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
            continue;
        }
        if (c == QLatin1Char(':') && i + 1 < statement.size() && statement.at(i + 1) == QLatin1Char(':')) {
            out += QLatin1String("::");
            ++i;
            continue;
        }
        if (c == QLatin1Char(':') && i + 1 < statement.size()
            && (statement.at(i + 1).isLetter() || statement.at(i + 1) == QLatin1Char('_'))) {
            qsizetype end = i + 1;
            while (end < statement.size() && (statement.at(end).isLetterOrNumber() || statement.at(end) == QLatin1Char('_')))
                ++end;
            const QString name = statement.mid(i, end - i);
            qsizetype index = names->indexOf(name);
            if (index < 0) {
                names->append(name);
                index = names->size() - 1;
            }
            out += QLatin1Char('$') + QString::number(index + 1);
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

QDateTime rowStreamDateTime(const QByteArray& text, bool withZone)
{
    // "yyyy-MM-dd hh:mm:ss[.ffffff][+hh[:mm]]" (DateStyle ISO).
    QString iso = QString::fromLatin1(text);
    iso.replace(10, 1, QLatin1Char('T'));
    if (withZone) {
        // ISO 8601 wants the offset as "+hh:mm".
        const qsizetype sign = qMax(iso.lastIndexOf(QLatin1Char('+')), iso.lastIndexOf(QLatin1Char('-')));
        if (sign > 10 && iso.size() - sign == 3)
            iso += QLatin1String(":00");
        return QDateTime::fromString(iso, Qt::ISODateWithMs).toLocalTime();
    }
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

} // namespace

DbRowStream::DbRowStream(const QSqlDatabase& db, const QString& statement, const QString& origin)
    : m_db(db)
    , m_connection(PgConnection::handle(db))
    , m_statement(statement)
    , m_origin(origin)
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
    const QByteArray text = numberedPlaceholders(m_statement, &names).toUtf8();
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
    if (!PQsendQueryParams(m_connection, text.constData(), int(names.size()), nullptr, parameters.data(), nullptr,
                           nullptr, 0)) {
        fail(nullptr);
        return false;
    }
    m_running = true;
    PQsetSingleRowMode(m_connection);
    // The first answer tells a refused statement from a running one.
    switch (fetch()) {
    case Fetched::Row:
        m_pendingRow = true;
        return true;
    case Fetched::End:
        return true;
    case Fetched::Failed:
        break;
    }
    return false;
}

DbRowStream::Fetched DbRowStream::fetch()
{
    if (m_row) {
        PQclear(m_row);
        m_row = nullptr;
    }
    if (!m_running)
        return Fetched::End;
    PGresult* result = PQgetResult(m_connection);
    if (!result) {
        m_running = false;
        return Fetched::End;
    }
    switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE:
        m_row = result;
        return Fetched::Row;
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
        PQclear(result);
        drain(false);
        return Fetched::End;
    default:
        fail(result);
        PQclear(result);
        drain(false);
        return Fetched::Failed;
    }
}

bool DbRowStream::next()
{
    if (m_pendingRow) {
        m_pendingRow = false;
        return true;
    }
    switch (fetch()) {
    case Fetched::Row:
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
    if (!m_row || index < 0 || index >= PQnfields(m_row))
        return QVariant();
    const Oid type = PQftype(m_row, index);
    if (PQgetisnull(m_row, 0, index))
        return QVariant();
    const char* raw = PQgetvalue(m_row, 0, index);
    const QByteArray text = QByteArray::fromRawData(raw, PQgetlength(m_row, 0, index));
    switch (type) {
    case boolOid:
        return QVariant(text == "t");
    case int2Oid:
    case int4Oid:
        return QVariant(text.toInt());
    case int8Oid:
    case oidOid:
        return QVariant(text.toLongLong());
    case dateOid:
        return QVariant(QDate::fromString(QString::fromLatin1(text), Qt::ISODate));
    case timeOid:
        return QVariant(QTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs));
    case timestampOid:
        return QVariant(rowStreamDateTime(text, false));
    case timestampTzOid:
        return QVariant(rowStreamDateTime(text, true));
    default:
        return QVariant(QString::fromUtf8(text));
    }
}

bool DbRowStream::isNull(int index) const
{
    return !m_row || index < 0 || index >= PQnfields(m_row) || PQgetisnull(m_row, 0, index);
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
    if (m_row) {
        PQclear(m_row);
        m_row = nullptr;
    }
    m_pendingRow = false;
    drain(true);
}
