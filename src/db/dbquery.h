#ifndef DBQUERY_H
#define DBQUERY_H

#include <QSqlQuery>

// A library query whose run() executes under the query watchdog: the
// statement is given the watchdog's allowance (25 seconds) and is cancelled on
// the server when it overruns it (see DbThread::explodeTimeBomb()).
//
// Database actions build it on their connection, prepare a statement with
// named placeholders, bind the values and call run(). The constructor that
// takes a statement text executes it at once, unwatched, as the library does.
class DbQuery : public QSqlQuery
{
public:
    explicit DbQuery(QSqlResult* result);
    explicit DbQuery(const QString& query = QString(), const QSqlDatabase& db = QSqlDatabase());
    explicit DbQuery(const QSqlDatabase& db);
    DbQuery(const QSqlQuery& other);

    // Executes the prepared statement; the library's success flag.
    bool run();
    // Executes the given statement text; the library's success flag.
    bool run(const QString& statement);
};

#endif // DBQUERY_H
