#ifndef USERLIST_H
#define USERLIST_H

#include "users/user.h"
#include "users/usersessionchange.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QTimer>

#include <atomic>
#include <memory>

class DbThread;
class Peer;
class UserListLoads;

// The users of the system, indexed by user name and by extension, loaded from
// the database.
//
// Threads: the object, its timer and its slots live in the main thread; the
// application object creates the list there at start-up, before any other
// thread uses it, and deletes it at teardown. Every public reader may be
// called from any thread: it takes the read side of `lock` and returns
// copies. The writers (updateUserList, updateUser, clear) take the write
// side; the session cursor is atomic. Signals are emitted after the lock is
// released, and nothing calls out of the list while holding it.
//
// Loading: retrieveUserList() posts a full load and retrieveUserChanges() an
// incremental reading of the new session rows to the database thread given
// at construction; their results come back by queued signals to
// updateUserList() and applySessionChange(), in the order the actions emitted
// them. The actions never reach the list: they share only the session cursor
// and the request bookkeeping with it (UserListLoads). A full load is also
// posted by the reload timer (every 30 s from creation, whatever the
// connection state).
// Full loads do not pile up: while one is queued or running, another request
// is merged into it (the reload timer catches what a running one read too
// early). Incremental readings do not pile up either, but one that is running
// may have read the session rows before the change now announced: a request
// is merged only into a reading that has not started, so at most one waits
// behind the running one. Clients announce changes by AMI user events that
// any AMI client can send, so a burst costs at most that.
//
// Index invariants: by name, every loaded user under his name. By extension,
// after a full load, the loaded users with a non-empty extension, the one
// loaded later (more recent lastchangedate) winning a shared extension. An
// incremental change stores the user under his current extension, even an
// empty one, without removing him from other extensions: between two full
// loads a user may be listed under several extensions, some entries holding
// older copies.
class UserList : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultReloadIntervalMSecs = 30000;

    // Posts its loads to `database`, which is not owned and must outlive it.
    explicit UserList(DbThread* database, QObject* parent = nullptr);
    ~UserList() override;

    // The list that the application object created and registered
    // (setInstance()), for the readers that are handed none; null before it
    // is registered and after teardown. Never creates one. Any thread.
    static UserList* instance();
    static void setInstance(UserList* list);

    // A copy of the by-name index.
    QHash<QString, User> users() const;
    // The named user, or the invalid user.
    User user(const QString& userName) const;
    // The user listed under the extension, or the invalid user.
    User userAtExtension(const QString& extension) const;
    // The user listed under the peer's caller id number (its extension), or
    // the invalid user.
    User userAtPeer(const Peer& peer) const;
    // The extension under which the named user is listed, preferring one
    // where that copy is logged in; empty when he is listed nowhere. When
    // several entries qualify equally, which one answers is unspecified.
    QString callerIdNumber(const QString& userName) const;

    // Highest merovantis_sessions id already taken into account (the session
    // cursor, moved by the loads in the database thread); -1 before the first
    // full load got that far.
    int lastStatusId() const;
    void setLastStatusId(int id);
    // Raises the last status id to `id` when `id` is higher.
    void setLatestStatusId(int id);

    // Interval seam of the reload timer; the timer restarts with it.
    void setReloadInterval(int msecs);
    int reloadInterval() const;

public slots:
    // Empties both indexes; the last status id is kept.
    void clear();
    // Posts an incremental reading of the session rows after the last status
    // id unless one is queued and not started yet. Callable from any thread.
    void retrieveUserChanges();
    // Posts a full load unless one is already queued or running. Callable
    // from any thread; does not look at the connection state.
    void retrieveUserList();
    // The same, served also by a database run that another daemon's hold
    // refused (DbAction::isHandOver()): a standby reads the users to complete
    // the call records it hands over.
    void retrieveUserListForHandOver();

signals:
    // After every applied full load.
    void userListUpdated();
    // After every applied change of one user, with his new copy.
    void userStatusChanged(const User& user);

protected slots:
    // Applies a full load; main thread, queued from the database thread.
    void updateUserList(const QList<User>& users);
    // Applies one user's change; ignored for the invalid user.
    void updateUser(const User& user);
    // Applies one user's new session rows to the list's copy of him, then as
    // updateUser(); nothing for a user the list does not know.
    void applySessionChange(const UserSessionChange& change);

private slots:
    // The database thread gave up a run; a full load running in it is lost.
    void forgetRunningLoad();

private:
    void postLoad(bool handOver);
    // Written in the main thread by the application object.
    static std::atomic<UserList*> m_instance;

    DbThread* const database;
    // Shared with the actions posted (see Loading).
    const std::shared_ptr<UserListLoads> loads;

    mutable QReadWriteLock lock;
    QHash<QString, User> usersByName;      // guarded by lock
    QHash<QString, User> usersByExtension; // guarded by lock
    QTimer reloadTimer;
};

#endif // USERLIST_H
