#ifndef PGCONNECTION_H
#define PGCONNECTION_H

#include <QSqlDatabase>
#include <QString>

struct pg_conn;

// What the database layer reads of a QPSQL connection below the SQL library:
// the libpq handle and the server's view of the session's transaction. Only
// for the thread that uses the connection.
namespace PgConnection {

// The libpq connection of an open QPSQL connection; null for any other.
pg_conn* handle(const QSqlDatabase& db);

enum class TransactionState {
    Unknown,       // no libpq connection, or the connection is lost
    Idle,          // outside a transaction block
    Active,        // a statement is in progress
    InTransaction, // inside a transaction block
    InError,       // inside a failed transaction block: COMMIT would roll back
};

TransactionState transactionState(const QSqlDatabase& db);

// Reads what the server has sent on an idle connection without waiting and
// says whether the session is still there: false when the connection is not
// open, or the server has closed it or sent the error message with which it
// ends a session (a terminated backend, a restart), also before the end of
// the stream has arrived (its socket is then shut down, so that nothing sent
// on it later waits for that end). A connection kept between uses checks
// this before its next statement.
bool isAlive(const QSqlDatabase& db);

// TCP keep-alives of every session the daemon opens, on both ends: after 20 s
// without traffic a probe every 10 s, and the peer counted gone after 3
// unanswered ones, 50 s in all. The server's side ends the session of a
// client whose machine died (and frees the locks it held); libpq's side
// tells the daemon of a server that went the same way. Over a Unix socket
// they do nothing.
constexpr int keepAliveIdleSecs = 20;
constexpr int keepAliveIntervalSecs = 10;
constexpr int keepAliveCount = 3;

// The connect options of a QPSQL connection (QSqlDatabase::setConnectOptions())
// of the daemon: the opening bounded by `connectTimeoutSecs` (libpq counts 2
// at least), the keep-alives above and, when not empty, the application name
// the server shows for the session.
QString connectOptions(int connectTimeoutSecs, const QString& applicationName = QString());

// Sets the server's side of the keep-alives above on `db`'s session
// (tcp_keepalives_idle, _interval and _count; libpq's options set only the
// client's side). False when the statement failed (a diagnostic is logged).
bool setServerKeepAlives(const QSqlDatabase& db);

// Keeps the server's idle_session_timeout (PostgreSQL 14 and later) from
// ending `db`'s session while it waits between statements: the owner lock
// lives on the daemon's sessions. False when the statement failed.
bool disableIdleSessionTimeout(const QSqlDatabase& db);

} // namespace PgConnection

#endif // PGCONNECTION_H
