#ifndef DBPIPELINE_H
#define DBPIPELINE_H

#include <QList>
#include <QSqlDatabase>

#include <functional>

class DbHotStatement;

// Statements sent to the server together, in one round trip (libpq's
// pipeline mode): a transaction's BEGIN with its first statements, the last
// statement with COMMIT. Only statements whose values do not depend on the
// results of one another belong in one pipeline.
//
// append() queues a statement (not owned; it must outlive run()); run() sends
// every queued statement, reads each one's result into it, as
// DbHotStatement::run() would, and empties the queue for the next ones. The
// server runs them in order and stops at the first failure: that statement
// carries its failure (reported as a diagnostic, with the driver's texts),
// every later one fails with "not run" (not reported) and has no effect.
// Outside a transaction block the statements of one run form one implicit
// transaction, so a failure undoes the earlier ones too; they are meant to
// run inside a DbTransaction.
//
// On the database thread's connection and a web worker's (those with a
// DbStatementCache) each text is prepared once per session, as
// DbHotStatement does; a kept name the session lost fails its statement,
// and the pipeline runs once more, prepared anew, when that was its first
// statement outside a transaction block (nothing of it took effect).
//
// When the connection cannot take a pipeline (not open, or results of an
// earlier statement still pending) the statements run one after the other,
// with the same outcome. Watched like any statement on the database thread's
// connection (DbQueryKeepAlive). Used by the thread of the connection.
class DbPipeline
{
public:
    explicit DbPipeline(const QSqlDatabase& db);
    ~DbPipeline();

    DbPipeline(const DbPipeline&) = delete;
    DbPipeline& operator=(const DbPipeline&) = delete;

    void append(DbHotStatement& statement);
    bool isEmpty() const { return m_statements.isEmpty(); }

    // Runs the queued statements; true when every one succeeded.
    // `whileWaiting`, when given, runs once, after the statements are sent
    // together and before their results are read; not when they are run one
    // by one.
    bool run(const std::function<void()>& whileWaiting = {});

    QSqlDatabase database() const { return m_db; }

private:
    bool runOneByOne(const QList<DbHotStatement*>& statements);
    // One pipeline of `statements`; `firstLostName` tells whether the first
    // one failed because its kept name no longer serves on the session.
    bool runTogether(struct pg_conn* connection, const QList<DbHotStatement*>& statements, bool* firstLostName,
                     std::function<void()>* whileWaiting);

    QSqlDatabase m_db;
    QList<DbHotStatement*> m_statements;
};

#endif // DBPIPELINE_H
