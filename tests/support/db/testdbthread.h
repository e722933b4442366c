#ifndef TESTDBTHREAD_H
#define TESTDBTHREAD_H

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>

class TestDatabase;

// Runs the registered database thread (DbThread::instance(), made by a
// DatabaseThreads fixture) on a test database, with its query watchdog
// thread started. One per test function; the destructor ends the run. Waits are bounded (`timeoutMSecs`) and return
// false when the expected signal does not come.
class TestDbThread
{
public:
    static constexpr int timeoutMSecs = 10000;

    explicit TestDbThread(const TestDatabase& db);
    ~TestDbThread();

    // Stores the database's connection data, starts a run and waits for
    // connected(). False on error() or time-out.
    bool start();
    // Posts a quit and waits until the run has ended.
    bool stop();

    // Runs `work` as a database action in the database thread (after every
    // action posted before) and waits until it has run.
    bool run(const std::function<void()>& work);

private:
    const TestDatabase& m_db;
};

// Whether the query watchdog's timer runs, and its interval, as the watchdog
// thread sees them after every request posted to it before.
QPair<bool, int> watchdogState();

// One kept session of the test on `db` for waits that look many times: opened
// with a connect time-out, and opened again when the server has ended it.
// Main thread of the test; one per database name, kept until the end of the
// program (a database dropped meanwhile only fails its looks).
class DbPoll
{
public:
    static DbPoll& of(const TestDatabase& db);

    // The rows of `sql`, empty on failure (lastError() says why).
    QList<QVariantList> rows(const QString& sql);
    QVariant value(const QString& sql);
    QString lastError() const { return m_lastError; }

private:
    explicit DbPoll(const TestDatabase& db);

    const TestDatabase& m_db;
    QString m_connectionName;
    QString m_lastError;
};

// The rows of a statement run on a private connection to `db` (empty on failure).
QList<QVariantList> selectRows(const TestDatabase& db, const QString& sql);
// The first column of the first row, invalid when there is none.
QVariant selectValue(const TestDatabase& db, const QString& sql);

#endif // TESTDBTHREAD_H
