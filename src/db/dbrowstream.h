#ifndef DBROWSTREAM_H
#define DBROWSTREAM_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

struct pg_conn;
struct pg_result;

// One SELECT whose rows are read one at a time as the server sends them
// (libpq's single-row mode), for results too large to hold: the connection
// never holds more than one row. The SQL library's own forward-only mode
// still receives a prepared statement's whole result before the first row.
//
// The statement has named placeholders (":name"); every value is bound as
// text and converted by the server to the column's type (a null value binds
// NULL), as the SQL library binds. The statement is sent as it stands with
// its values, not prepared.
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
    DbRowStream(const QSqlDatabase& db, const QString& statement, const QString& origin = QString());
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
    void fail(pg_result* result);
    void drain(bool cancel);

    QSqlDatabase m_db;
    pg_conn* m_connection = nullptr;
    QString m_statement;
    QString m_origin;
    QList<QPair<QString, QVariant>> m_values;
    pg_result* m_row = nullptr;
    bool m_pendingRow = false;
    bool m_running = false;
    bool m_readFailed = false;
    QSqlError m_error;
};

#endif // DBROWSTREAM_H
