#include "dbquery.h"

#include "db/dbquerykeepalive.h"

DbQuery::DbQuery(QSqlResult* result)
    : QSqlQuery(result)
{
}

DbQuery::DbQuery(const QString& query, const QSqlDatabase& db)
    : QSqlQuery(query, db)
{
}

DbQuery::DbQuery(const QSqlDatabase& db)
    : QSqlQuery(db)
{
}

DbQuery::DbQuery(const QSqlQuery& other)
    : QSqlQuery(other)
{
}

bool DbQuery::run()
{
    const DbQueryKeepAlive guard;
    return exec();
}

bool DbQuery::run(const QString& statement)
{
    const DbQueryKeepAlive guard;
    return exec(statement);
}
