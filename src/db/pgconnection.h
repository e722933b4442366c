#ifndef PGCONNECTION_H
#define PGCONNECTION_H

#include <QSqlDatabase>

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
// open or the server has closed it (a terminated backend, a restart). A
// connection kept between uses checks this before its next statement.
bool isAlive(const QSqlDatabase& db);

} // namespace PgConnection

#endif // PGCONNECTION_H
