#ifndef DBTRANSACTION_H
#define DBTRANSACTION_H

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <memory>

class DbHotStatement;
class DbPipeline;

// A named transaction on one connection, held like a lock guard: the
// constructor sends BEGIN, commit() sends COMMIT and says whether the work
// was committed, and every other way out of the scope (an early return, a
// failed statement, an exception) sends ROLLBACK.
//
//     DbTransaction transaction(database(), QStringLiteral("retry attempt"));
//     if (!insertAttempt(...) || !markPhone(...) || !transaction.commit())
//         return;   // rolled back; the failure has been reported
//     emit attemptWritten(...);   // notices go out only after the commit
//
// Works on any open connection, in the thread that uses it: inside a database
// action on DbAction::database(), where its statements are watched like any
// DbQuery, and on a web-service request's own connection.
//
// Transactions do not nest. On a connection already inside a transaction
// block the constructor sends nothing and the transaction is inactive:
// commit() answers false and the destructor leaves the outer transaction
// alone. Every failure (BEGIN refused, a transaction that cannot commit) is
// written as a diagnostic of the category "kestrovane.db"; the caller writes
// its own operator-facing line.
class DbTransaction
{
public:
    DbTransaction(const QSqlDatabase& db, const QString& name);
    // Begins with the statements queued in `pipeline` after it: BEGIN is
    // queued first and leaves with them, in one round trip. The transaction
    // is active once the pipeline has run and BEGIN succeeded; a pipeline
    // that never runs leaves it inactive.
    DbTransaction(DbPipeline& pipeline, const QString& name);
    ~DbTransaction();

    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // BEGIN succeeded and the transaction has not ended yet.
    bool isActive() const;
    QString name() const { return m_name; }
    QSqlError lastError() const { return m_error; }

    // True only when the server committed the work. False when the
    // transaction is not active, when a statement inside it failed (the
    // server would turn COMMIT into a rollback; ROLLBACK is sent instead), or
    // when COMMIT itself failed (a deferred constraint, a serialisation
    // failure, a lost connection). The transaction has ended either way.
    [[nodiscard]] bool commit();
    // Queues COMMIT after the statements queued in `pipeline` and runs it: the
    // last statements and the commit in one round trip. True only when every
    // statement of the transaction and the commit succeeded; otherwise the
    // work is rolled back (each statement carries its own failure). The
    // transaction has ended either way. On an inactive transaction, or one
    // in which a statement failed already, the queued statements stay unrun.
    // `afterwards`, when given, follows COMMIT in the same round trip,
    // outside the transaction, and runs only when the commit succeeded
    // (its own failure does not undo the commit).
    [[nodiscard]] bool commit(DbPipeline& pipeline, DbHotStatement* afterwards = nullptr);
    // Ends the transaction without its work. Nothing when it is not active.
    void rollback();

    // A savepoint inside an active transaction, held like a lock guard. The
    // server aborts a whole transaction at its first failed statement; a
    // statement that may fail without ending the transaction's work runs
    // under a savepoint: release() keeps what it did, and every other way out
    // of the scope rolls back to the savepoint, leaving the transaction
    // usable. `name` is fixed text (an SQL identifier), never input.
    //
    //     DbTransaction::Savepoint savepoint(transaction, QStringLiteral("history_line"));
    //     if (!insertHistoryLine(...))
    //         log(...);            // rolled back to the savepoint; go on
    //     else
    //         savepoint.release();
    class Savepoint
    {
    public:
        Savepoint(DbTransaction& transaction, const QString& name);
        ~Savepoint();

        Savepoint(const Savepoint&) = delete;
        Savepoint& operator=(const Savepoint&) = delete;

        // SAVEPOINT succeeded and the savepoint has not ended yet.
        bool isActive() const { return m_active; }
        // Keeps the work done under it; false when the server refused.
        bool release();
        // Undoes the work done under it. Nothing when it is not active.
        void rollback();

    private:
        DbTransaction& m_transaction;
        const QString m_name;
        bool m_active = false;
    };

private:
    // The connection is inside a transaction block already: refused, said.
    bool isNested();
    // Who runs the transaction's own statements, for diagnostics.
    QString origin() const;
    bool runStatement(const QString& statement);
    // A statement of the transaction failed: rolls back and says so.
    bool rolledBackAfterFailure();
    // After a COMMIT that failed: makes sure the transaction has ended.
    void endAfterFailedCommit();

    QSqlDatabase m_db;
    const QString m_name;
    QSqlError m_error;
    bool m_active = false;
    // BEGIN queued in a pipeline: the transaction is active only once it ran.
    std::unique_ptr<DbHotStatement> m_begin;
};

#endif // DBTRANSACTION_H
