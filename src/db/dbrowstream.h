#ifndef DBROWSTREAM_H
#define DBROWSTREAM_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

class DbStatementCache;
struct pg_conn;
struct pg_result;

// One SELECT whose rows are read one at a time, in one of two ways:
// - RowByRow, as the server sends them (libpq's single-row mode), for
//   results too large to hold: the connection never holds more than one
//   row. Every row then costs libpq a result of its own.
// - WholeResult, received whole by run() and then read from memory, for
//   results known to be small (a catalogue, the rows of one lead): one
//   result for all the rows instead of one per row.
//   A failure raised by any row fails run() itself, and readFailed() stays
//   false.
//
// The statement has named placeholders (":name"); every value is bound as
// text and converted by the server to the column's type (a null value binds
// NULL), as the SQL library binds. The statement is sent as it stands with
// its values, not prepared; one without placeholders, on a connection with
// a DbStatementCache (a web worker's), is prepared once per session through
// libpq and kept by its text as DbHotStatement keeps its own.
//
// Values come back as the SQL library's driver gives them: integers as int
// or qlonglong, booleans as bool, dates, times and time stamps as QDate,
// QTime and QDateTime (a time stamp with zone in local time, one without as
// local time), everything else (texts, numerics) as the server's text.
//
// A failure, at the run or while rows are read, is reported once as a
// diagnostic of the category "kestrovane.db" (DbDiagnostics) and kept in
// lastError(); next() then answers false and readFailed() says which. While
// rows are being read the connection runs nothing else; finish() (and the
// destructor) cancels what is left. Used by the thread of the connection,
// on any open QPSQL connection outside the database thread's watch.
class DbRowStream
{
public:
    enum class Reading { RowByRow, WholeResult };

    DbRowStream(const QSqlDatabase& db, const QString& statement, const QString& origin = QString(),
                Reading reading = Reading::RowByRow);
    ~DbRowStream();

    DbRowStream(const DbRowStream&) = delete;
    DbRowStream& operator=(const DbRowStream&) = delete;

    void bindValue(const QString& placeholder, const QVariant& value);

    // Sends the statement; false when the server refused it.
    bool run();
    // The next row; false at the end of the rows or on a failure.
    bool next();
    QVariant value(int index) const;
    bool isNull(int index) const;
    // The field as the server sent it, in its text form (UTF-8), without the
    // conversion of value(); a null view for NULL or a column outside the
    // row. Valid until the next call of next().
    QByteArrayView serverText(int index) const;
    // True when value() of the column is serverText() itself, as a text or
    // as an integer whose decimal form it is (PgValues::keepsServerText).
    bool keepsServerText(int index) const;

    bool readFailed() const { return m_readFailed; }
    QSqlError lastError() const { return m_error; }
    // Ends the statement, cancelling the rows not read.
    void finish();

private:
    enum class Fetched { Row, End, Failed };

    Fetched fetch();
    void clearRows();
    // Reads the first answer of the statement just sent.
    bool start();
    bool runPrepared(DbStatementCache* cache, const QByteArray& text);
    void fail(pg_result* result);
    void drain(bool cancel);

    QSqlDatabase m_db;
    pg_conn* m_connection = nullptr;
    QString m_statement;
    QString m_origin;
    QList<QPair<QString, QVariant>> m_values;
    Reading m_reading;
    // The result being read (one row, or the whole result) and the row of
    // it that next() reached; -1 before the first.
    pg_result* m_rows = nullptr;
    int m_row = -1;
    bool m_running = false;
    // The statement prepared on the session and kept in m_cache, while its
    // first answer may say that the session lost it; then m_lostName.
    DbStatementCache* m_cache = nullptr;
    QByteArray m_keptName;
    bool m_lostName = false;
    bool m_readFailed = false;
    QSqlError m_error;
};

#endif // DBROWSTREAM_H
