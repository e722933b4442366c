#ifndef DBSCHEMA_H
#define DBSCHEMA_H

#include <QCoreApplication>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

// The core tables the daemon creates when they are missing, so that an empty
// database can serve from the first run. Each table carries every column the
// program reads or writes in it. Existing tables are never altered.
class DbSchema
{
    Q_DECLARE_TR_FUNCTIONS(DbSchema)

public:
    DbSchema() = delete;

    // Table name (lower case) to the statement text that creates it; the text
    // for mv_calls also creates its nine indexes, the one for the phone
    // statuses the index by campaign, status and call-back date that the
    // campaign loaders' counts and refills need on a large table. Empty for
    // any driver but QPSQL.
    static QMap<QString, QString> tableQueries(const QString& driverName);

    // Creates, on `db`, every table of the list that is not among the
    // database's ordinary tables (exact, case-sensitive names), in name order.
    // Stops at the first failure and answers false; tables created before it
    // stay. Runs in the database thread, outside the watchdog.
    static bool createMissingTables(QSqlDatabase& db);
};

#endif // DBSCHEMA_H
