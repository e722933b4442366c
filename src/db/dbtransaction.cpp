#include "dbtransaction.h"

#include "db/dbdiagnostics.h"
#include "db/dbhotstatement.h"
#include "db/dbpipeline.h"
#include "db/dbquery.h"
#include "db/pgconnection.h"

using PgConnection::TransactionState;

DbTransaction::DbTransaction(const QSqlDatabase& db, const QString& name)
    : m_db(db)
    , m_name(name)
{
    if (!isNested())
        m_active = runStatement(QStringLiteral("BEGIN"));
}

DbTransaction::DbTransaction(DbPipeline& pipeline, const QString& name)
    : m_db(pipeline.database())
    , m_name(name)
{
    if (isNested())
        return;
    m_begin = std::make_unique<DbHotStatement>(m_db, QStringLiteral("BEGIN"), origin());
    pipeline.append(*m_begin);
    m_active = true;
}

bool DbTransaction::isNested()
{
    const TransactionState state = PgConnection::transactionState(m_db);
    if (state != TransactionState::InTransaction && state != TransactionState::InError)
        return false;
    m_error = QSqlError(QStringLiteral("The connection is inside a transaction already"), QString(),
                        QSqlError::TransactionError);
    qCWarning(lcDb).noquote() << "Transaction" << m_name << "of" << DbQuery::callerName()
                              << "refused: the connection" << m_db.connectionName()
                              << "is inside a transaction already";
    return true;
}

QString DbTransaction::origin() const
{
    return DbQuery::callerName() + QStringLiteral(" (transaction ") + m_name + QLatin1Char(')');
}

DbTransaction::~DbTransaction()
{
    rollback();
}

bool DbTransaction::isActive() const
{
    return m_active && (!m_begin || m_begin->succeeded());
}

bool DbTransaction::commit(DbPipeline& pipeline, DbHotStatement* afterwards)
{
    // BEGIN may still wait in the same pipeline.
    const bool beginQueued = m_begin && !m_begin->succeeded() && !m_begin->lastError().isValid();
    if (!m_active || (!isActive() && !beginQueued))
        return false;
    // The queued statements would only be refused.
    if (rolledBackAfterFailure())
        return false;
    DbHotStatement commitStatement(m_db, QStringLiteral("COMMIT"), origin());
    pipeline.append(commitStatement);
    // The server skips what follows a failure up to the pipeline's end: the
    // statement after COMMIT runs only when the commit succeeded.
    if (afterwards)
        pipeline.append(*afterwards);
    m_active = false;
    pipeline.run();
    if (commitStatement.succeeded())
        return true;
    // A failure before COMMIT has left the transaction aborted and the
    // commit unrun.
    m_error = commitStatement.lastError();
    endAfterFailedCommit();
    return false;
}

bool DbTransaction::commit()
{
    if (!isActive())
        return false;
    // The server would answer COMMIT with a rollback and a success.
    if (rolledBackAfterFailure())
        return false;
    m_active = false;
    if (runStatement(QStringLiteral("COMMIT")))
        return true;
    endAfterFailedCommit();
    return false;
}

bool DbTransaction::rolledBackAfterFailure()
{
    if (PgConnection::transactionState(m_db) != TransactionState::InError)
        return false;
    qCWarning(lcDb).noquote() << "Transaction" << m_name << "of" << DbQuery::callerName()
                              << "not committed: a statement in it failed; rolled back";
    rollback();
    m_error = QSqlError(QStringLiteral("A statement of the transaction failed"), QString(),
                        QSqlError::TransactionError);
    return true;
}

void DbTransaction::endAfterFailedCommit()
{
    // A failed COMMIT has ended the transaction on the server, unless it
    // never got there (a cancelled or lost statement): then make sure.
    const TransactionState state = PgConnection::transactionState(m_db);
    if (state == TransactionState::InTransaction || state == TransactionState::InError) {
        const QSqlError commitError = m_error;
        runStatement(QStringLiteral("ROLLBACK"));
        m_error = commitError;
    }
}

void DbTransaction::rollback()
{
    if (!isActive())
        return;
    m_active = false;
    runStatement(QStringLiteral("ROLLBACK"));
}

bool DbTransaction::runStatement(const QString& statement)
{
    DbQuery query(m_db, origin());
    if (query.run(statement))
        return true;
    m_error = query.lastError();
    return false;
}

DbTransaction::Savepoint::Savepoint(DbTransaction& transaction, const QString& name)
    : m_transaction(transaction)
    , m_name(name)
{
    m_active = m_transaction.isActive() && m_transaction.runStatement(QStringLiteral("SAVEPOINT ") + m_name);
}

DbTransaction::Savepoint::~Savepoint()
{
    rollback();
}

bool DbTransaction::Savepoint::release()
{
    if (!m_active)
        return false;
    m_active = false;
    return m_transaction.runStatement(QStringLiteral("RELEASE SAVEPOINT ") + m_name);
}

void DbTransaction::Savepoint::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    // ROLLBACK TO keeps the savepoint; release it so that a savepoint of the
    // same name taken later is not nested inside this one.
    if (m_transaction.runStatement(QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_name))
        m_transaction.runStatement(QStringLiteral("RELEASE SAVEPOINT ") + m_name);
}
