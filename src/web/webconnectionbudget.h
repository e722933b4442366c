#ifndef WEBCONNECTIONBUDGET_H
#define WEBCONNECTIONBUDGET_H

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class WebRequestContext;

// The bytes of replies one connection holds: those its socket has not sent
// yet, those done but waiting for an earlier one, and those still being
// built, each from the moment its request is dispatched. Each is in memory or
// in a spool file (WebSpool).
//
// The bound holds the bytes in memory, never a writer: a writer that finds
// the connection's bytes in memory at the bound moves its reply to a spool
// file and builds on there (building() tells it), so the replies in memory,
// built and unsent together, stay within the bound however large one is.
// The bound also holds the next request, counting the spooled bytes too: the
// connection reads no further request while its replies reach it
// (WebConnection::updateHold), and the dispatcher starts none of its
// requests while it has no room (hasRoom()): they wait in the dispatcher's
// queue, not on a worker, until the replies drain below the bound
// (callWhenRoom()). So a connection never has a second large reply begun
// while a first one fills its bound. A writer whose connection has gone is
// let go with Abandoned, thrown out of its writer: the reply would be
// dropped anyway.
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
    // The bytes of replies done, unsent or waiting for an earlier one: in
    // memory, and in spool files.
    void setHeld(qint64 memory, qint64 spooled);
    // The connection has gone: the writers still building are let go at
    // their next step.
    void close();
    bool isClosed() const { return m_gone.load(std::memory_order_relaxed); }
    // Every byte counted: held and being built, in memory or spooled.
    qint64 bytes() const;
    // Those in memory.
    qint64 memoryBytes() const;

    // Whether a further request of the connection may start: its bytes are
    // below the bound (or it has gone, and its requests are dropped).
    bool hasRoom() const;
    // When the connection has no room, keeps `resume` (in place of one kept
    // before) to be called once, from the thread that frees the room or
    // closes the connection, outside this budget's lock; true. False, and
    // nothing kept, when it has room now.
    bool callWhenRoom(std::function<void()> resume);

    // The writer of the reply this thread builds has `memory` bytes in
    // memory and `spooled` in its spool file. True when it is to move its
    // bytes in memory to its spool: the connection's bytes in memory reach
    // the bound. Never waits. Throws Abandoned when the connection has gone.
    static bool building(qint64 memory, qint64 spooled);

private:
    enum class Growth { Gone, InMemory, Spool };
    Growth grow(quint64 sequence, qint64 memory, qint64 spooled);
    // Under m_lock.
    qint64 memoryLocked() const { return m_heldMemory + m_buildingMemory; }
    qint64 bytesLocked() const { return memoryLocked() + m_heldSpooled + m_buildingSpooled; }
    bool roomLocked() const { return m_closed || bytesLocked() < m_bound; }
    // Calls the kept resume once there is room; takes m_lock.
    void resumeIfRoom();

    const qint64 m_bound;
    mutable std::mutex m_lock;
    // Under m_lock: the requests dispatched and unanswered, with the bytes
    // their replies have so far (in memory, spooled).
    std::map<quint64, std::pair<qint64, qint64>> m_open;
    qint64 m_buildingMemory = 0;
    qint64 m_buildingSpooled = 0;
    qint64 m_heldMemory = 0;
    qint64 m_heldSpooled = 0;
    bool m_closed = false;
    std::function<void()> m_resume;
    // m_closed, read without the lock.
    std::atomic<bool> m_gone{false};
};

#endif // WEBCONNECTIONBUDGET_H
