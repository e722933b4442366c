#ifndef TABLELOCK_H
#define TABLELOCK_H

#include <QSqlDatabase>
#include <QString>

class TestDatabase;

// Another session's exclusive lock on one table of a test database, taken in
// a transaction of a connection of its own and held until release() or the
// end of the object: every statement that reads or writes the table waits
// on the server until then.
class TableLock
{
public:
    TableLock(const TestDatabase& db, const QString& table);
    ~TableLock();

    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool lock();
    // Whether a statement of another session waits for the lock.
    bool hasWaiter();
    // How many statements of other sessions wait for the lock; -1 when it
    // cannot be read.
    int waiters();
    // Ends the transaction; true when a lock was held.
    bool release();

private:
    const QString m_table;
    const QString m_name;
    QSqlDatabase m_connection;
    bool m_locked = false;
};

#endif // TABLELOCK_H
