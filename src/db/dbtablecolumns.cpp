#include "dbtablecolumns.h"

#include <QHash>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>

namespace {

QMutex tableColumnsLock;
QHash<QString, QSqlRecord> tableColumns;

QString tableColumnsKey(const QSqlDatabase& db, const QString& table)
{
    return db.hostName() + QLatin1Char('\n') + QString::number(db.port()) + QLatin1Char('\n') + db.databaseName()
           + QLatin1Char('\n') + table;
}

} // namespace

namespace DbTableColumns {

QSqlRecord record(const QSqlDatabase& db, const QString& table, bool fresh)
{
    const QString key = tableColumnsKey(db, table);
    if (!fresh) {
        QMutexLocker locker(&tableColumnsLock);
        const auto kept = tableColumns.constFind(key);
        if (kept != tableColumns.constEnd())
            return *kept;
    }
    const QSqlRecord read = db.record(table);
    QMutexLocker locker(&tableColumnsLock);
    if (read.isEmpty())
        tableColumns.remove(key);
    else
        tableColumns.insert(key, read);
    return read;
}

} // namespace DbTableColumns
