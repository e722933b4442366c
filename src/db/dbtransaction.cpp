#include "dbtransaction.h"

#include "db/dbdiagnostics.h"
#include "db/dbquery.h"
#include "db/pgconnection.h"

using PgConnection::TransactionState;

DbTransaction::DbTransaction(const QSqlDatabase& db, const QString& name)
    : m_db(db)
    , m_name(name)
{
    const TransactionState state = PgConnection::transactionState(m_db);
    if (state == TransactionState::InTransaction || state == TransactionState::InError) {
        m_error = QSqlError(QStringLiteral("The connection is inside a transaction already"), QString(),
                            QSqlError::TransactionError);
        qCWarning(lcDb).noquote() << "Transaction" << m_name << "of" << DbQuery::callerName()
                                  << "refused: the connection" << m_db.connectionName()
                                  << "is inside a transaction already";
        return;
    }
    m_active = runStatement(QStringLiteral("BEGIN"));
}

DbTransaction::~DbTransaction()
{
    rollback();
}

bool DbTransaction::commit()
{
    if (!m_active)
        return false;
    if (PgConnection::transactionState(m_db) == TransactionState::InError) {
        // The server would answer COMMIT with a rollback and a success.
        qCWarning(lcDb).noquote() << "Transaction" << m_name << "of" << DbQuery::callerName()
                                  << "not committed: a statement in it failed; rolled back";
        rollback();
        m_error = QSqlError(QStringLiteral("A statement of the transaction failed"), QString(),
                            QSqlError::TransactionError);
        return false;
    }
    m_active = false;
    if (runStatement(QStringLiteral("COMMIT")))
        return true;
    // A failed COMMIT has ended the transaction on the server, unless it
    // never got there (a cancelled or lost statement): then make sure.
    const TransactionState state = PgConnection::transactionState(m_db);
    if (state == TransactionState::InTransaction || state == TransactionState::InError) {
        const QSqlError commitError = m_error;
        runStatement(QStringLiteral("ROLLBACK"));
        m_error = commitError;
    }
    return false;
}

void DbTransaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    runStatement(QStringLiteral("ROLLBACK"));
}

bool DbTransaction::runStatement(const QString& statement)
{
    DbQuery query(m_db, DbQuery::callerName() + QStringLiteral(" (transaction ") + m_name + QLatin1Char(')'));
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
