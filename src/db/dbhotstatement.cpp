#include "dbhotstatement.h"

#include "db/dbdiagnostics.h"
#include "db/dbpipeline.h"
#include "db/dbquery.h"
#include "db/dbquerykeepalive.h"
#include "db/dbstatementcache.h"
#include "db/pgconnection.h"
#include "db/pgvalues.h"

#include <QDateTime>
#include <QHash>

#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The server's answer to a name it does not know, and to a kept plan whose
// result columns changed under it (a table altered since it was prepared).
const char* const hotUnknownStatementState = "26000";
const char* const hotStalePlanState = "0A000";

// "yyyy-MM-ddThh:mm:ss.zzz+hh:mm": the moment with its own offset.
QByteArray hotDateTimeText(const QDateTime& moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    const int offset = moment.offsetFromUtc();
    const int offsetMinutes = std::abs(offset) / 60;
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", date.year(),
                                     date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec(),
                                     offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return QByteArray(text, length);
}

// The text a value is sent as; false for SQL NULL.
bool hotParameterText(const QVariant& value, QByteArray* text)
{
    if (value.isNull())
        return false;
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString string = value.toString();
        if (string.isNull())
            return false;
        *text = string.toUtf8();
        return true;
    }
    case QMetaType::QByteArray:
        *text = value.toByteArray();
        return !text->isNull();
    case QMetaType::Bool:
        *text = value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        *text = QByteArray::number(value.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        *text = QByteArray::number(value.toULongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (std::isnan(number))
            *text = QByteArrayLiteral("NaN");
        else if (std::isinf(number))
            *text = number > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
        else
            *text = QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
        return true;
    }
    case QMetaType::QDateTime: {
        const QDateTime moment = value.toDateTime();
        if (!moment.isValid())
            return false;
        *text = hotDateTimeText(moment);
        return true;
    }
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        if (!date.isValid())
            return false;
        *text = date.toString(Qt::ISODate).toLatin1();
        return true;
    }
    case QMetaType::QTime: {
        const QTime time = value.toTime();
        if (!time.isValid())
            return false;
        *text = time.toString(Qt::ISODateWithMs).toLatin1();
        return true;
    }
    default:
        *text = value.toString().toUtf8();
        return true;
    }
}

} // namespace

namespace {
// Names of the statements prepared by this thread; unique on any session.
thread_local quint64 hotStatementNumber = 0;
} // namespace

bool DbHotStatement::isUnusableName(const char* state)
{
    return state && (qstrcmp(state, hotUnknownStatementState) == 0 || qstrcmp(state, hotStalePlanState) == 0);
}

bool DbHotStatement::isUnknownName(const char* state)
{
    return state && qstrcmp(state, hotUnknownStatementState) == 0;
}

QByteArray DbHotStatement::newStatementName()
{
    return "kestrovane_hot_" + QByteArray::number(++hotStatementNumber);
}

std::shared_ptr<const DbHotStatement::Form> DbHotStatement::formOf(const QString& statement)
{
    static thread_local QHash<QString, std::shared_ptr<const Form>> forms;
    std::shared_ptr<const Form>& form = forms[statement];
    if (!form) {
        auto made = std::make_shared<Form>();
        made->text = PgValues::numberedPlaceholders(statement, &made->names).toUtf8();
        form = std::move(made);
    }
    return form;
}

DbHotStatement::DbHotStatement(const QSqlDatabase& db, const QString& statement, const QString& origin)
    : m_db(db)
    , m_statement(statement)
    , m_origin(origin)
    , m_form(formOf(statement))
{
    m_values.resize(m_form->names.size());
}

DbHotStatement::~DbHotStatement()
{
    clearResult();
}

void DbHotStatement::bindValue(const QString& placeholder, const QVariant& value)
{
    const qsizetype index = m_form->names.indexOf(placeholder);
    if (index >= 0)
        m_values[index] = value;
}

void DbHotStatement::clearResult()
{
    if (m_result) {
        PQclear(m_result);
        m_result = nullptr;
    }
    m_row = -1;
}

DbHotStatement::Parameters DbHotStatement::parameters() const
{
    const size_t count = size_t(m_values.size());
    Parameters parameters;
    parameters.texts.resize(count);
    parameters.values.assign(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
        if (hotParameterText(m_values.at(qsizetype(i)), &parameters.texts[i]))
            parameters.values[i] = parameters.texts[i].constData();
    }
    return parameters;
}

bool DbHotStatement::run()
{
    clearResult();
    m_error = QSqlError();
    PGconn* connection = PgConnection::handle(m_db);
    if (!connection) {
        failWith(QSqlError(QStringLiteral("QPSQL: Unable to create query"), QStringLiteral("No open connection"),
                           QSqlError::ConnectionError));
        return false;
    }

    const Parameters bound = parameters();
    const DbQueryKeepAlive watch(m_db.connectionName());
    PGresult* result = execute(connection, bound.values.data());
    if (!result)
        return false;
    return takeResult(connection, result);
}

bool DbHotStatement::takeResult(PGconn* connection, PGresult* result)
{
    switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
        m_result = result;
        return true;
    default:
        fail(connection, result, "Unable to create query");
        PQclear(result);
        return false;
    }
}

PGresult* DbHotStatement::execute(PGconn* connection, const char* const* values)
{
    const int count = int(m_values.size());
    DbStatementCache* cache = DbStatementCache::forConnection(m_db.connectionName());
    if (!cache)
        return PQexecParams(connection, m_form->text.constData(), count, nullptr, values, nullptr, nullptr, 0);

    QByteArray name = cache->preparedName(m_statement, connection);
    const bool kept = !name.isEmpty();
    if (kept) {
        PGresult* result = PQexecPrepared(connection, name.constData(), count, values, nullptr, nullptr, 0);
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (!isUnusableName(state))
            return result;
        // The session lost the statement (DEALLOCATE ALL, DISCARD) or its
        // plan went stale. It is prepared anew and run once more, unless a
        // transaction block is open: the failure has ended that
        // transaction's work.
        cache->forgetPrepared(m_statement);
        if (PQtransactionStatus(connection) != PQTRANS_IDLE)
            return result;
        // Read before the result, which holds the text, is freed.
        const bool stalePlan = qstrcmp(state, hotStalePlanState) == 0;
        PQclear(result);
        if (stalePlan)
            PQclear(PQexec(connection, ("DEALLOCATE " + name).constData()));
    }

    name = newStatementName();
    PGresult* prepared = PQprepare(connection, name.constData(), m_form->text.constData(), count, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
        fail(connection, prepared, "Unable to prepare statement");
        PQclear(prepared);
        return nullptr;
    }
    PQclear(prepared);
    cache->setPrepared(m_statement, connection, name);
    return PQexecPrepared(connection, name.constData(), count, values, nullptr, nullptr, 0);
}

void DbHotStatement::queueRun()
{
    m_queued.append(m_values);
}

bool DbHotStatement::runQueued(const std::function<void()>& whileWaiting)
{
    clearResult();
    m_error = QSqlError();
    const QList<QList<QVariant>> runs = std::exchange(m_queued, {});
    PGconn* connection = PgConnection::handle(m_db);
    if (!connection) {
        failWith(QSqlError(QStringLiteral("QPSQL: Unable to create query"), QStringLiteral("No open connection"),
                           QSqlError::ConnectionError));
        return false;
    }
    if (runs.isEmpty())
        return true;
    // Inside an open transaction block the runs would not be a transaction
    // of their own, and a failure would end the caller's.
    if (PQtransactionStatus(connection) != PQTRANS_IDLE) {
        failWith(QSqlError(QStringLiteral("QPSQL: Unable to create query"),
                           QStringLiteral("A transaction block is open"), QSqlError::StatementError));
        return false;
    }

    // One statement per run, all in one pipeline: outside a transaction
    // block they are one implicit transaction, and after a failing run the
    // server skips the rest, so none of them takes effect.
    std::vector<std::unique_ptr<DbHotStatement>> statements;
    statements.reserve(size_t(runs.size()));
    DbPipeline pipeline(m_db);
    for (const QList<QVariant>& values : runs) {
        statements.push_back(std::make_unique<DbHotStatement>(m_db, m_statement, m_origin));
        statements.back()->m_values = values;
        pipeline.append(*statements.back());
    }
    if (pipeline.run(whileWaiting))
        return true;
    // The first failure is the cause; the runs after it were not run.
    for (const auto& statement : statements) {
        if (statement->m_error.isValid()) {
            m_error = statement->m_error;
            break;
        }
    }
    return false;
}

void DbHotStatement::fail(PGconn* connection, PGresult* result, const char* what)
{
    // The driver's texts for the same failure: the connection's message,
    // followed by the SQLSTATE when the server answered.
    QString message = QString::fromUtf8(PQerrorMessage(connection));
    QString state;
    if (result) {
        state = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        message += QLatin1Char('(') + state + QLatin1Char(')');
    }
    failWith(QSqlError(QLatin1String("QPSQL: ") + QLatin1String(what), message, QSqlError::StatementError, state));
}

void DbHotStatement::failWith(const QSqlError& error)
{
    m_error = error;
    DbDiagnostics::statementFailed(m_origin.isEmpty() ? DbQuery::callerName() : m_origin, m_statement, m_error);
}

bool DbHotStatement::next()
{
    if (!m_result || m_row + 1 >= PQntuples(m_result))
        return false;
    ++m_row;
    return true;
}

QVariant DbHotStatement::value(int index) const
{
    return PgValues::fieldValue(m_result, m_row, index);
}

bool DbHotStatement::isNull(int index) const
{
    return !m_result || m_row < 0 || m_row >= PQntuples(m_result) || index < 0 || index >= PQnfields(m_result)
           || PQgetisnull(m_result, m_row, index);
}

int DbHotStatement::numRowsAffected() const
{
    return m_result ? QByteArray(PQcmdTuples(m_result)).toInt() : 0;
}

bool DbHotStatement::failedOnConnection() const
{
    return DbQuery::isConnectionFailure(m_error, m_db);
}
