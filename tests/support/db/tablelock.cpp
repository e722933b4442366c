#include "tablelock.h"

#include "support/db/testdatabase.h"

#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

TableLock::TableLock(const TestDatabase& db, const QString& table)
    : m_table(table)
    , m_name(QStringLiteral("table-lock-") + QUuid::createUuid().toString(QUuid::Id128))
    , m_connection(db.open(m_name))
{
}

TableLock::~TableLock()
{
    release();
    m_connection.close();
    m_connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool TableLock::lock()
{
    m_locked = m_connection.isOpen() && m_connection.transaction();
    return m_locked
        && QSqlQuery(m_connection).exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(m_table));
}

bool TableLock::hasWaiter()
{
    return waiters() > 0;
}

int TableLock::waiters()
{
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = '%1'::regclass "
                                   "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())")
                        .arg(m_table))
        || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool TableLock::release()
{
    if (!m_locked)
        return false;
    m_locked = false;
    return m_connection.commit();
}
