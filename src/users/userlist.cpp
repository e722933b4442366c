#include "userlist.h"

#include "db/dbthread.h"
#include "users/userchangesdbaction.h"
#include "model/peer.h"
#include "users/userlistdbaction.h"
#include "users/userlistloads.h"
#include "users/usersessionchange.h"

#include <QReadLocker>
#include <QWriteLocker>

std::atomic<UserList*> UserList::m_instance{nullptr};

UserList::UserList(DbThread* database, QObject* parent)
    : QObject(parent)
    , database(database)
    , loads(std::make_shared<UserListLoads>())
{
    reloadTimer.setInterval(defaultReloadIntervalMSecs);
    connect(&reloadTimer, &QTimer::timeout, this, &UserList::retrieveUserList);
    reloadTimer.start();
    connect(database, &DbThread::abandoned, this, &UserList::forgetRunningLoad);
}

UserList::~UserList()
{
    UserList* self = this;
    m_instance.compare_exchange_strong(self, nullptr);
}

UserList* UserList::instance()
{
    return m_instance.load();
}

void UserList::setInstance(UserList* list)
{
    m_instance.store(list);
}

QHash<QString, User> UserList::users() const
{
    QReadLocker locker(&lock);
    return usersByName;
}

User UserList::user(const QString& userName) const
{
    QReadLocker locker(&lock);
    return usersByName.value(userName);
}

User UserList::userAtExtension(const QString& extension) const
{
    QReadLocker locker(&lock);
    return usersByExtension.value(extension);
}

User UserList::userAtPeer(const Peer& peer) const
{
    return userAtExtension(peer.callerIdNumber());
}

QString UserList::callerIdNumber(const QString& userName) const
{
    QReadLocker locker(&lock);
    QString found;
    bool foundOne = false;
    for (auto it = usersByExtension.cbegin(); it != usersByExtension.cend(); ++it) {
        if (it.value().userName() != userName)
            continue;
        if (it.value().isLoggedIn())
            return it.key();
        if (!foundOne) {
            found = it.key();
            foundOne = true;
        }
    }
    return found;
}

int UserList::lastStatusId() const
{
    return loads->lastStatusId();
}

void UserList::setLastStatusId(int id)
{
    loads->setLastStatusId(id);
}

void UserList::setLatestStatusId(int id)
{
    loads->raiseLastStatusId(id);
}

void UserList::setReloadInterval(int msecs)
{
    reloadTimer.start(msecs);
}

int UserList::reloadInterval() const
{
    return reloadTimer.interval();
}

void UserList::clear()
{
    QWriteLocker locker(&lock);
    usersByName.clear();
    usersByExtension.clear();
}

void UserList::retrieveUserChanges()
{
    const quint64 serial = loads->requestChanges();
    if (serial == 0)
        return;
    auto* action = new UserChangesDbAction(loads, serial);
    connect(action, &UserChangesDbAction::userChanged, this, &UserList::applySessionChange, Qt::QueuedConnection);
    database->postAction(action);
}

void UserList::retrieveUserList()
{
    postLoad(false);
}

void UserList::retrieveUserListForHandOver()
{
    postLoad(true);
}

void UserList::postLoad(bool handOver)
{
    const quint64 serial = loads->requestLoad();
    if (serial == 0)
        return;
    auto* action = new UserListDbAction(loads, serial, handOver);
    connect(action, &UserListDbAction::userList, this, &UserList::updateUserList, Qt::QueuedConnection);
    database->postAction(action);
}

void UserList::forgetRunningLoad()
{
    loads->forgetRunningLoad();
}

void UserList::updateUserList(const QList<User>& users)
{
    {
        QWriteLocker locker(&lock);
        usersByName.clear();
        usersByExtension.clear();
        // In list order (oldest lastchangedate first), so that the most
        // recent of two users sharing an extension holds it.
        for (const User& user : users) {
            usersByName.insert(user.userName(), user);
            if (!user.extension().isEmpty())
                usersByExtension.insert(user.extension(), user);
        }
    }
    emit userListUpdated();
}

void UserList::updateUser(const User& user)
{
    if (user.userName().isEmpty())
        return;
    {
        QWriteLocker locker(&lock);
        usersByName.insert(user.userName(), user);
        usersByExtension.insert(user.extension(), user);
    }
    emit userStatusChanged(user);
}

void UserList::applySessionChange(const UserSessionChange& change)
{
    // The list's copy now, after every load applied before this change was
    // read; a name it does not know gives the invalid user, which stays so.
    const User current = user(change.userName());
    if (!current.isValid())
        return;
    updateUser(change.appliedTo(current));
}
