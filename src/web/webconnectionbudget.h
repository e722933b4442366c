#ifndef WEBCONNECTIONBUDGET_H
#define WEBCONNECTIONBUDGET_H

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

class WebRequestContext;

// The bytes of replies one connection may have in memory: those its
// socket has not sent yet, those done but waiting for an earlier one, and
// those still being built, each from the moment its request is dispatched.
//
// The connection stops reading requests while they reach the bound
// (WebConnection::updateHold). A reply's writer tells its size as it grows
// (building()); past the bound it waits until its reply may grow alone:
// - the connection's oldest unanswered request, once its socket has sent
//   everything written before it (the replies after it wait for it), or
// - the oldest of the requests being built, once nothing else of the
//   connection is in memory (the oldest unanswered one has not begun, and
//   may need this one's worker).
// So a reply larger than the bound is still built and sent, but alone, and
// the others wait at the size they had. A waiter whose connection goes is
// let go with Abandoned, thrown out of its writer: the reply would be
// dropped anyway.
//
// The connection's side from its front's thread, building() from the
// workers; any thread otherwise.
class WebConnectionBudget
{
public:
    // Thrown by building() when the connection went while the reply waited.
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
    // The connection has gone: every waiter is let go.
    void close();
    bool isClosed() const { return m_gone.load(std::memory_order_relaxed); }
    // Every byte counted: held and being built.
    qint64 bytes() const;

    // The writer of the reply this thread builds has grown to `bytes`:
    // returns once it may go on (see above). Throws Abandoned.
    static void building(qint64 bytes);

private:
    // False when the connection has gone.
    bool grow(quint64 sequence, qint64 bytes);
    bool mayGrow(quint64 sequence) const;

    const qint64 m_bound;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    // Under m_lock: the requests dispatched and unanswered, in order, with
    // the bytes their replies have so far.
    std::map<quint64, qint64> m_open;
    qint64 m_building = 0;
    qint64 m_unsent = 0;
    qint64 m_waiting = 0;
    bool m_closed = false;
    // m_closed, read without the lock.
    std::atomic<bool> m_gone{false};
};

#endif // WEBCONNECTIONBUDGET_H
