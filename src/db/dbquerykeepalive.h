#ifndef DBQUERYKEEPALIVE_H
#define DBQUERYKEEPALIVE_H

#include <QString>
#include <QtGlobal>

#include <atomic>

class DbWorker;

// Scope guard around one watched statement: the constructor numbers the
// statement and reports its start to the watchdog, the destructor its end
// (KeepAliveThread::statementStarted/statementEnded). Neither waits for the
// watchdog; an arming that cannot be posted is logged and the statement runs
// unwatched. A guard inside another one only counts: the outer statement's
// allowance covers it.
//
// The watch belongs to the database thread's connection: a guard arms only
// when it is created in a run of the database thread for that run's own
// connection. Created in any other thread, or for any other connection, it is
// inert (id() is 0): it neither arms, nor disarms, nor marks a statement in
// progress, so the database thread's watch never sees another thread's work.
class DbQueryKeepAlive
{
public:
    // For the connection of the calling run of the database thread.
    DbQueryKeepAlive();
    // For the named connection.
    explicit DbQueryKeepAlive(const QString& connectionName);
    ~DbQueryKeepAlive();

    DbQueryKeepAlive(const DbQueryKeepAlive&) = delete;
    DbQueryKeepAlive& operator=(const DbQueryKeepAlive&) = delete;

    // The statement's number; 0 for an inert guard.
    qint64 id() const { return m_id; }
    bool isArmed() const { return m_worker != nullptr; }

private:
    void arm();

    // The number of the last watched statement; the first one gets 1.
    static std::atomic<qint64> m_lastQueryId;

    DbWorker* m_worker = nullptr;
    qint64 m_id = 0;
};

#endif // DBQUERYKEEPALIVE_H
