#ifndef DBHOTSTATEMENT_H
#define DBHOTSTATEMENT_H

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

struct pg_result;

// One statement run often (an attempt's status, a finished call's row) sent
// through libpq's extended protocol: the values travel beside the statement
// (Bind/Execute), as text the server reads with the parameter's own type.
// The SQL library's driver instead runs a prepared statement as an
// "EXECUTE name(...)" text with every value formatted into it, which the
// server parses again for each run.
//
// On the database thread's connection (one with a DbStatementCache) the
// statement is prepared once per session, under a name the cache keeps for
// that session only: a reopened connection prepares it again and never runs
// a name of the lost session. On any other connection each run parses the
// statement anew (one round trip all the same).
//
// The text has named placeholders (":name", one may stand more than once);
// a placeholder left unbound is NULL, and so is a null value, a null text
// or an invalid date or time. An empty text binds ''. Integers, booleans and
// texts bind as themselves; a QDateTime binds as its moment, milliseconds
// included, with its offset from UTC, so that a time stamp with zone holds
// the same instant whatever the session's time zone (the driver sends the
// same instant in UTC).
//
// run() is watched like any DbQuery (DbQueryKeepAlive) on the database
// thread's connection, and a statement the watchdog cancels fails with
// SQLSTATE 57014. A failure is kept in lastError() with the texts the
// driver gives for the same failure ("QPSQL: Unable to create query", the
// server's message and its SQLSTATE) and reported once as a diagnostic of
// the category "kestrovane.db" (DbDiagnostics); bound values are never
// written there. The result is read whole by run().
//
// Texts are expected to be fixed (string literals): each distinct text is
// kept, turned into libpq's form, for the life of the thread. Used by the
// thread of the connection; not copyable.
class DbHotStatement
{
public:
    DbHotStatement(const QSqlDatabase& db, const QString& statement, const QString& origin = QString());
    ~DbHotStatement();

    DbHotStatement(const DbHotStatement&) = delete;
    DbHotStatement& operator=(const DbHotStatement&) = delete;

    // Binds `value` to `placeholder` (":name") for the next run(); a name
    // that the statement does not hold is ignored.
    void bindValue(const QString& placeholder, const QVariant& value);

    // Runs the statement with the values bound; false on any failure.
    bool run();
    // The last run (alone or in a DbPipeline) succeeded: its rows can be read.
    bool succeeded() const { return m_result != nullptr; }

    // Keeps the values bound now as one more run for runQueued(); the
    // bindings stay as they are for the next one.
    void queueRun();
    int queuedRuns() const { return int(m_queued.size()); }
    // Sends every queued run at once (libpq's pipeline) and waits for the
    // server once, in one transaction: either every run takes effect or, on
    // any failure, none does (lastError() is the first failure), except when
    // the connection breaks while the server commits, which leaves it
    // unknown (failedOnConnection()). The queue is emptied. Refused, with
    // nothing sent, while a transaction block is open on the connection.
    // Watched as one statement. Results of the runs are not kept.
    // `whileWaiting`, when given, runs once the runs are on their way and
    // before their results are read (when they are sent together): work of
    // the caller's that then overlaps the server's.
    bool runQueued(const std::function<void()>& whileWaiting = {});

    // The rows of the last run, read row by row after run().
    bool next();
    QVariant value(int index) const;
    bool isNull(int index) const;
    // Rows changed by the last run (a write); 0 after a failure.
    int numRowsAffected() const;

    QSqlError lastError() const { return m_error; }
    // As DbQuery::failedOnConnection(): the session is gone or the
    // statement was cancelled, and it may be run again on a working
    // connection.
    bool failedOnConnection() const;
    QString statement() const { return m_statement; }

private:
    friend class DbPipeline;
    friend class DbRowStream;
    // The statement in libpq's form and its placeholders, made once per text.
    struct Form
    {
        QByteArray text;
        QStringList names;
    };
    // The values bound, as libpq takes them (null for SQL NULL).
    struct Parameters
    {
        std::vector<QByteArray> texts;
        std::vector<const char*> values;
    };
    Parameters parameters() const;
    // Takes a result of this statement: kept on success, reported otherwise.
    bool takeResult(struct pg_conn* connection, pg_result* result);

    // The form of `statement`, made once per text in the calling thread.
    static std::shared_ptr<const Form> formOf(const QString& statement);
    // A name no statement of this thread has had on any session.
    static QByteArray newStatementName();
    // The server's answer means the kept name cannot serve again.
    static bool isUnusableName(const char* state);
    // The server's answer means the session does not know the name.
    static bool isUnknownName(const char* state);

    pg_result* execute(struct pg_conn* connection, const char* const* values);
    void fail(struct pg_conn* connection, pg_result* result, const char* what);
    void failWith(const QSqlError& error);
    void clearResult();

    QSqlDatabase m_db;
    const QString m_statement;
    const QString m_origin;
    std::shared_ptr<const Form> m_form;
    QList<QVariant> m_values;
    QList<QList<QVariant>> m_queued;
    pg_result* m_result = nullptr;
    int m_row = -1;
    QSqlError m_error;
};

#endif // DBHOTSTATEMENT_H
