#ifndef USERLISTLOADS_H
#define USERLISTLOADS_H

#include <QMutex>
#include <QtGlobal>

#include <atomic>

// What the user list shares with the loading actions it posts to the
// database thread: the session cursor and the bookkeeping that merges
// requests into loads not served yet.
//
// The session cursor (lastStatusId) is the highest merovantis_sessions id
// already taken into account. The actions run one after another in the
// database thread and move it there, so that a reading always starts where
// the actions before it in the queue left it, whether or not their results
// have reached the list yet.
//
// Requests: a full load merges into one that is queued or running; an
// incremental reading merges only into one that has not started, since a
// running one may have read the rows before the change now announced.
// Each action reports its start and its end (destroyed after running, or
// discarded unexecuted) by its serial; a serial of 0 is outside the
// bookkeeping.
//
// Threads: every operation may be called from any thread. The list and its
// actions hold the object through a shared pointer, so an action that outlives
// the list (discarded at shutdown) still finds it. Nothing here calls out.
class UserListLoads
{
public:
    int lastStatusId() const { return m_lastStatusId.load(); }
    void setLastStatusId(int id) { m_lastStatusId.store(id); }
    // Raises the cursor to `id` when `id` is higher.
    void raiseLastStatusId(int id);

    // The serial of a new full load to post, or 0 when the request merges
    // into one that is queued or running.
    quint64 requestLoad();
    void loadStarted(quint64 serial);
    void loadEnded(quint64 serial);
    // The database thread gave a run up: a full load running in it may never
    // end, so later requests no longer merge into it.
    void forgetRunningLoad();

    // The serial of a new incremental reading to post, or 0 when one is
    // queued and has not started.
    quint64 requestChanges();
    // Its execution begins, or it is destroyed without having run.
    void changesStarted(quint64 serial);

private:
    std::atomic<int> m_lastStatusId{-1};

    // Guards the members below: the full load that later requests merge into
    // and the incremental reading that waits to run, identified by their
    // serials (0 when there is none).
    QMutex mutex;
    quint64 pendingLoad = 0;
    bool pendingLoadRunning = false;
    quint64 queuedChanges = 0;
    quint64 lastSerial = 0;
};

#endif // USERLISTLOADS_H
