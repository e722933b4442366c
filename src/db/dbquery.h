#ifndef DBQUERY_H
#define DBQUERY_H

#include "db/dbquerykeepalive.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <optional>

// One statement at a time on one connection, run under the query watchdog
// when that connection is the database thread's.
//
// The library query is held, not inherited: prepare() and run() are the only
// ways to reach the server, and they keep the watch. In a run of the
// database thread, on that run's own connection, the watchdog's allowance
// covers a statement's whole life: it is armed when prepare() (or run(sql))
// begins and released when run() returns, the result read whole by then
// (next() never waits for the server). In any other thread (web-service
// requests query on connections of their own) or on any other connection,
// nothing is armed, disarmed or cancelled: the database thread's watch
// never sees that work.
//
// Prepared statements are kept by text in the connection's DbStatementCache
// when it has one (the database thread's connection always has): preparing a
// text prepared before on the connection costs no round trip, and run() is one
// (EXECUTE). Without a cache a prepared statement costs three round trips
// (PREPARE, EXECUTE, DEALLOCATE). Placeholders left unbound are NULL.
//
// A failed statement is reported once, as a diagnostic of the category
// "kestrovane.db" (DbDiagnostics), with `origin`, the SQLSTATE, the driver's
// and the database's texts and the statement with its literals masked;
// bound values are never written. The caller logs its own operator-facing line.
//
// Not copyable; used by one thread, the one that uses the connection.
class DbQuery
{
public:
    // `origin` names the caller in diagnostics. Empty: the action that the
    // database thread is executing, or else the thread's object name.
    explicit DbQuery(const QSqlDatabase& db, const QString& origin = QString());
    ~DbQuery();

    DbQuery(const DbQuery&) = delete;
    DbQuery& operator=(const DbQuery&) = delete;

    // Prepares `statement` (named placeholders) for run(). Ends the previous
    // statement of this query.
    bool prepare(const QString& statement);
    void bindValue(const QString& placeholder, const QVariant& value);
    // The value to bind for a text column: SQL NULL for a null text, the
    // text (also an empty one) otherwise.
    static QVariant nullableText(const QString& text);
    // Runs the prepared statement; false after a failed prepare().
    bool run();
    // Runs `statement` as it stands, in one round trip. Ends the previous
    // statement of this query.
    bool run(const QString& statement);

    // The result of the last run, read row by row.
    bool next();
    QVariant value(int index) const;
    QVariant value(const QString& name) const;
    bool isNull(int index) const;
    QSqlRecord record() const;
    // Rows of the result, or -1 when unknown; rows changed by a write.
    int size() const;
    int numRowsAffected() const;
    bool isActive() const;

    QSqlError lastError() const { return m_error; }
    // The last failure came from the connection, not from the server refusing
    // the statement: the session is gone (SQLSTATE class 08, a terminated or
    // crashed backend 57P01-57P03, or libpq finding the connection broken) or
    // the statement was cancelled (57014, the query watchdog). The statement
    // may be run again on a working connection; whether a write reached the
    // server before the connection failed is unknown.
    bool failedOnConnection() const;
    // The same judgement of any failure `error` met on `db`.
    static bool isConnectionFailure(const QSqlError& error, const QSqlDatabase& db);
    QString statement() const { return m_statement; }
    QSqlDatabase database() const { return m_db; }

    // Frees the result of the last run and ends the statement.
    void finish();

    // Who is querying, for diagnostics: the action that the database thread
    // is executing, or else the calling thread's object name.
    static QString callerName();

private:
    void startWatch();
    void endWatch();
    void release();
    bool prepareAgainAndRun();
    void failed(const QSqlError& error);

    QSqlDatabase m_db;
    QString m_origin;
    QString m_statement;
    QSqlQuery m_query;
    QSqlError m_error;
    std::optional<DbQueryKeepAlive> m_watch;
    // The statement is prepared (for run()); it came from or returns to the
    // connection's cache of the given generation.
    bool m_prepared = false;
    bool m_cacheable = false;
    bool m_reused = false;
    quint64 m_cacheGeneration = 0;
};

#endif // DBQUERY_H
