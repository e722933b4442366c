#include "tablerows.h"

#include "support/db/testdatabase.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

QString tableRowsConnectionName()
{
    static QAtomicInt next;
    return QStringLiteral("table-rows-%1").arg(next.fetchAndAddRelaxed(1));
}

} // namespace

namespace TableRowsIo {

QString nullText()
{
    return QStringLiteral("\\N");
}

bool load(const TestDatabase& db, const QString& table, const QStringList& columns, const TableRows& rows,
          QString* error)
{
    const QString name = tableRowsConnectionName();
    bool ok = true;
    {
        QSqlDatabase connection = db.open(name);
        if (!connection.isOpen()) {
            ok = false;
            if (error)
                *error = connection.lastError().text();
        } else {
            const QStringList placeholders(columns.size(), QStringLiteral("?"));
            QSqlQuery query(connection);
            ok = query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(table, columns.join(QStringLiteral(", ")),
                                        placeholders.join(QStringLiteral(", "))));
            for (const QStringList& row : rows) {
                if (!ok)
                    break;
                for (qsizetype i = 0; i < columns.size(); ++i) {
                    const QString value = row.value(i, nullText());
                    query.bindValue(int(i), value == nullText() ? QVariant() : QVariant(value));
                }
                ok = query.exec();
            }
            if (!ok && error)
                *error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

TableRows read(const TestDatabase& db, const QString& select, QString* error)
{
    const QString name = tableRowsConnectionName();
    TableRows rows;
    {
        QSqlDatabase connection = db.open(name);
        QSqlQuery query(connection);
        if (query.exec(select)) {
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row << (query.isNull(i) ? nullText() : query.value(i).toString());
                rows << row;
            }
        } else if (error) {
            *error = query.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QStringList lines(const TableRows& rows)
{
    QStringList out;
    for (const QStringList& row : rows)
        out << row.join(QLatin1Char('|'));
    return out;
}

} // namespace TableRowsIo
