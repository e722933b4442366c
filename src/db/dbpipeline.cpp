#include "dbpipeline.h"

#include "db/dbhotstatement.h"
#include "db/dbquerykeepalive.h"
#include "db/dbstatementcache.h"
#include "db/pgconnection.h"

#include <QHash>

#include <libpq-fe.h>

#include <utility>
#include <vector>

namespace {

// Statements bound between two sends of a pipeline's messages.
constexpr size_t flushEvery = 8;

// One message of the pipeline: a statement's Parse under its session name
// (the first time on a session), or its execution.
struct PipelinedCommand
{
    DbHotStatement* statement = nullptr;
    bool prepares = false;
    QByteArray name;
};

QSqlError pipelineNotRun()
{
    return QSqlError(QStringLiteral("QPSQL: Unable to create query"),
                     QStringLiteral("not run: an earlier statement of the pipeline failed"),
                     QSqlError::StatementError);
}

} // namespace

DbPipeline::DbPipeline(const QSqlDatabase& db)
    : m_db(db)
{
}

DbPipeline::~DbPipeline() = default;

void DbPipeline::append(DbHotStatement& statement)
{
    m_statements.append(&statement);
}

bool DbPipeline::runOneByOne(const QList<DbHotStatement*>& statements)
{
    for (qsizetype i = 0; i < statements.size(); ++i) {
        if (statements.at(i)->run())
            continue;
        for (qsizetype later = i + 1; later < statements.size(); ++later)
            statements.at(later)->m_error = pipelineNotRun();
        return false;
    }
    return true;
}

bool DbPipeline::run(const std::function<void()>& whileWaiting)
{
    const QList<DbHotStatement*> statements = std::exchange(m_statements, {});
    PGconn* connection = PgConnection::handle(m_db);
    if (statements.size() < 2 || !connection)
        return runOneByOne(statements);
    const DbQueryKeepAlive watch(m_db.connectionName());
    bool firstLostName = false;
    std::function<void()> once = whileWaiting;
    if (runTogether(connection, statements, &firstLostName, &once))
        return true;
    // A kept name the session lost, or whose plan went stale, has been
    // forgotten. When it failed the first statement, and the session is
    // outside a transaction block, nothing of the pipeline took effect: it
    // runs once more, prepared anew.
    if (!firstLostName || PQtransactionStatus(connection) != PQTRANS_IDLE)
        return false;
    return runTogether(connection, statements, &firstLostName, &once);
}

bool DbPipeline::runTogether(pg_conn* connection, const QList<DbHotStatement*>& statements, bool* firstLostName,
                             std::function<void()>* whileWaiting)
{
    *firstLostName = false;
    for (DbHotStatement* statement : statements) {
        statement->clearResult();
        statement->m_error = QSqlError();
    }
    if (PQpipelineStatus(connection) != PQ_PIPELINE_OFF || PQtransactionStatus(connection) == PQTRANS_ACTIVE
        || !PQenterPipelineMode(connection)) {
        return runOneByOne(statements);
    }
    DbStatementCache* cache = DbStatementCache::forConnection(m_db.connectionName());

    // libpq copies the values into its output buffer as each message is
    // queued; what is still there leaves with the sync.
    std::vector<PipelinedCommand> commands;
    // Texts prepared by this pipeline: a second use runs the same name.
    QHash<QString, QByteArray> preparedHere;
    size_t sent = 0;
    for (DbHotStatement* statement : statements) {
        const DbHotStatement::Parameters bound = statement->parameters();
        const int count = int(bound.values.size());
        const QByteArray& text = statement->m_form->text;
        if (!cache) {
            if (!PQsendQueryParams(connection, text.constData(), count, nullptr, bound.values.data(), nullptr,
                                   nullptr, 0))
                break;
            commands.push_back({statement, false, {}});
        } else {
            QByteArray name = cache->preparedName(statement->m_statement, connection);
            if (name.isEmpty())
                name = preparedHere.value(statement->m_statement);
            if (name.isEmpty()) {
                name = DbHotStatement::newStatementName();
                if (!PQsendPrepare(connection, name.constData(), text.constData(), count, nullptr))
                    break;
                commands.push_back({statement, true, name});
                preparedHere.insert(statement->m_statement, name);
            }
            if (!PQsendQueryPrepared(connection, name.constData(), count, bound.values.data(), nullptr, nullptr, 0))
                break;
            commands.push_back({statement, false, name});
        }
        // libpq keeps a pipeline's messages until its buffer is full or the
        // sync: sent a few at a time, the server runs the first statements
        // while the next ones are bound, instead of after them. Their results
        // are a few bytes each and wait in the socket until they are read.
        if (++sent % flushEvery == 0 && PQflush(connection) < 0)
            break;
    }

    // Each message's results end with a null result; the sync's own result
    // closes the pipeline.
    size_t index = 0;
    if (PQpipelineSync(connection)) {
        if (*whileWaiting)
            std::exchange(*whileWaiting, {})();
        for (;;) {
            PGresult* result = PQgetResult(connection);
            if (!result) {
                if (PQstatus(connection) != CONNECTION_OK || index >= commands.size())
                    break;
                ++index;
                continue;
            }
            if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
                PQclear(result);
                break;
            }
            if (index >= commands.size()) {
                PQclear(result);
                continue;
            }
            const PipelinedCommand& command = commands.at(index);
            DbHotStatement& statement = *command.statement;
            const ExecStatusType status = PQresultStatus(result);
            if (command.prepares) {
                if (status == PGRES_COMMAND_OK)
                    cache->setPrepared(statement.m_statement, connection, command.name);
                else
                    statement.fail(connection, result, "Unable to prepare statement");
                PQclear(result);
            } else if (statement.m_error.isValid() || status == PGRES_PIPELINE_ABORTED) {
                PQclear(result);
            } else {
                // A name unknown to the session means it dropped the names
                // behind the cache's back: none of them serves any more. A
                // stale plan concerns its own statement only.
                const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                const bool unusable = DbHotStatement::isUnusableName(state);
                const bool unknown = DbHotStatement::isUnknownName(state);
                if (!statement.takeResult(connection, result) && unusable && cache) {
                    if (unknown)
                        cache->forgetAllPrepared();
                    else
                        cache->forgetPrepared(statement.m_statement);
                    *firstLostName = &statement == statements.first();
                }
            }
        }
    }
    PQexitPipelineMode(connection);

    bool succeeded = true;
    for (DbHotStatement* statement : statements) {
        if (statement->succeeded())
            continue;
        if (!statement->m_error.isValid()) {
            // Never answered: the first one carries the connection's failure.
            if (succeeded)
                statement->fail(connection, nullptr, "Unable to create query");
            else
                statement->m_error = pipelineNotRun();
        }
        succeeded = false;
    }
    return succeeded;
}
