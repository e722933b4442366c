#include "analyzetablesdbaction.h"

#include "db/dbthread.h"
#include "log/log.h"

#include <QSqlQuery>

void AnalyzeTablesDbAction::trigger(DbThread* database)
{
    database->postAction(new AnalyzeTablesDbAction);
}

void AnalyzeTablesDbAction::execute()
{
    assertInDatabaseThread();
    const DbThread* thread = DbThread::current();
    if (!thread || thread->driverName() != QLatin1String("QPSQL") || !ensureConnected())
        return;

    // VACUUM cannot run inside a transaction block and may take minutes on a
    // large table, so it runs as a plain statement outside the watchdog.
    QSqlQuery query(database());
    const QStringList tables = createTableQueries().keys();
    for (const QString& table : tables)
        query.exec(QStringLiteral("VACUUM ANALYZE %1;").arg(table));
    Log::append(tr("Database tables analyzed."), Log::MainLog);
}
