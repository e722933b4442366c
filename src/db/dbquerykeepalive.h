#ifndef DBQUERYKEEPALIVE_H
#define DBQUERYKEEPALIVE_H

#include <QtGlobal>

#include <atomic>

class DbWorker;

// Scope guard around one watched statement: the constructor numbers the
// statement and arms the watchdog for it, the destructor disarms it. Both post
// a queued invocation to the watchdog thread and never wait for it. Created
// by DbQuery in the database thread; a failure to post is logged and the
// statement runs unwatched.
class DbQueryKeepAlive
{
public:
    DbQueryKeepAlive();
    ~DbQueryKeepAlive();

    DbQueryKeepAlive(const DbQueryKeepAlive&) = delete;
    DbQueryKeepAlive& operator=(const DbQueryKeepAlive&) = delete;

    qint64 id() const { return m_id; }

private:
    // The number of the last watched statement; the first one gets 1.
    static std::atomic<qint64> m_lastQueryId;

    const qint64 m_id;
    DbWorker* const m_worker;
};

#endif // DBQUERYKEEPALIVE_H
