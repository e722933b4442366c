#ifndef WEBDBCONNECTION_H
#define WEBDBCONNECTION_H

#include <QSqlDatabase>
#include <QString>

// The database settings of every web-service connection (configuration
// group DatabaseServer, as the database thread reads it).
struct DbConnectionData
{
    QString userName;
    QString password;
    QString databaseName;
    QString hostName;
    int port = 5432;
};

// The database connection of the calling worker thread.
//
// Each worker thread owns one QPSQL connection, opened on first use and kept
// for its later requests (a PostgreSQL session per request costs more than
// the query). Its name follows the rule of the request connections: the
// class name of the service that opened it, the thread id, the four letters
// "YYYY" and the time of opening (MMddhhmmsszzz). Opening is bounded by
// libpq's connect_timeout (10 s) and every connection runs with
// statement_timeout set to the database thread's allowance, so that a
// statement stuck on a lock fails instead of holding the worker.
//
// endRequest() runs after every request: a transaction still open is rolled
// back (reported as a fault through the returned flag), and a connection that
// has been lost is closed so that the next use opens it again. The connection
// is removed when its thread ends (the thread's storage goes) or by
// closeForThread().
//
// Everything acts on the calling thread's own connection; the settings are
// shared and may be set from any thread.
namespace WebDbConnection {

void setConnectionData(const DbConnectionData& data);
DbConnectionData connectionData();
// The per-statement allowance, in milliseconds (default 25 s).
void setStatementTimeout(int msecs);
int statementTimeout();

// Opens the calling thread's connection, or reuses it when it is open.
// `className` names the connection when it is opened now. False when it
// cannot be opened; lastOpenError() says why.
bool open(const QString& className);
// The calling thread's connection (invalid before open()).
QSqlDatabase database();
QString connectionName();
QString lastOpenError();
// After a request. Returns true when a transaction was left open and has
// been rolled back.
bool endRequest();
// Closes and removes the calling thread's connection.
void closeForThread();

} // namespace WebDbConnection

#endif // WEBDBCONNECTION_H
