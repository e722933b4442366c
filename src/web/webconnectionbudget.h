#ifndef WEBCONNECTIONBUDGET_H
#define WEBCONNECTIONBUDGET_H

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class WebRequestContext;

// The bytes of replies one connection may have in memory: those its
// socket has not sent yet, those done but waiting for an earlier one, and
// those still being built, each from the moment its request is dispatched.
//
// The bound holds the next request, never a writer. The connection stops
// reading requests while they reach it (WebConnection::updateHold), and the
// dispatcher starts none of its requests while it has no room (hasRoom()):
// they wait in the dispatcher's queue, not on a worker, until the replies
// in memory drain below the bound (callWhenRoom()). A reply that is being
// built goes on growing whatever the bound (building() only tells its
// size), so a connection may pass its bound by the replies it had begun
// when it reached it. A writer whose connection has gone is let go with
// Abandoned, thrown out of its writer: the reply would be dropped anyway.
//
// The connection's side from its front's thread, building() from the
// workers; any thread otherwise.
class WebConnectionBudget
{
public:
    // Thrown by building() when the connection has gone.
    struct Abandoned
    {
    };

    // The reply being built by this thread counts against `context`'s
    // budget while this lives (none: nothing counts).
    class Building
    {
    public:
        explicit Building(WebRequestContext* context);
        ~Building();

        Building(const Building&) = delete;
        Building& operator=(const Building&) = delete;
    };

    explicit WebConnectionBudget(qint64 bound);

    qint64 bound() const { return m_bound; }

    // The connection's side. The request at `sequence` is dispatched.
    void open(quint64 sequence);
    // Its reply reached the connection (or never will): from now on it
    // counts in setHeld()'s figures.
    void answered(quint64 sequence);
    // The bytes the socket has still to send, and those of replies done but
    // waiting for an earlier one.
    void setHeld(qint64 unsent, qint64 waiting);
    // The connection has gone: the writers still building are let go at
    // their next step.
    void close();
    bool isClosed() const { return m_gone.load(std::memory_order_relaxed); }
    // Every byte counted: held and being built.
    qint64 bytes() const;

    // Whether a further request of the connection may start: its bytes are
    // below the bound (or it has gone, and its requests are dropped).
    bool hasRoom() const;
    // When the connection has no room, keeps `resume` (in place of one kept
    // before) to be called once, from the thread that frees the room or
    // closes the connection, outside this budget's lock; true. False, and
    // nothing kept, when it has room now.
    bool callWhenRoom(std::function<void()> resume);

    // The writer of the reply this thread builds has grown to `bytes`.
    // Never waits. Throws Abandoned when the connection has gone.
    static void building(qint64 bytes);

private:
    // False when the connection has gone.
    bool grow(quint64 sequence, qint64 bytes);
    // Under m_lock.
    bool roomLocked() const { return m_closed || m_unsent + m_waiting + m_building < m_bound; }
    // Calls the kept resume once there is room; takes m_lock.
    void resumeIfRoom();

    const qint64 m_bound;
    mutable std::mutex m_lock;
    // Under m_lock: the requests dispatched and unanswered, with the bytes
    // their replies have so far.
    std::map<quint64, qint64> m_open;
    qint64 m_building = 0;
    qint64 m_unsent = 0;
    qint64 m_waiting = 0;
    bool m_closed = false;
    std::function<void()> m_resume;
    // m_closed, read without the lock.
    std::atomic<bool> m_gone{false};
};

#endif // WEBCONNECTIONBUDGET_H
