#include "userlist.h"

#include "db/dbthread.h"
#include "users/userchangesdbaction.h"
#include "model/peer.h"
#include "users/userlistdbaction.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

std::atomic<UserList*> UserList::m_instance{nullptr};

UserList* UserList::instance()
{
    UserList* list = m_instance.load();
    if (!list) {
        list = new UserList(QCoreApplication::instance());
        m_instance.store(list);
    }
    return list;
}

UserList::UserList(QObject* parent)
    : QObject(parent)
{
    reloadTimer.setInterval(defaultReloadIntervalMSecs);
    connect(&reloadTimer, &QTimer::timeout, this, &UserList::retrieveUserList);
    reloadTimer.start();
    connect(DbThread::instance(), &DbThread::abandoned, this, &UserList::forgetRunningLoad);
}

UserList::~UserList()
{
    UserList* self = this;
    m_instance.compare_exchange_strong(self, nullptr);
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
    QReadLocker locker(&lock);
    return lastStatus;
}

void UserList::setLastStatusId(int id)
{
    QWriteLocker locker(&lock);
    lastStatus = id;
}

void UserList::setLatestStatusId(int id)
{
    QWriteLocker locker(&lock);
    if (id > lastStatus)
        lastStatus = id;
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
    quint64 serial;
    {
        QMutexLocker locker(&loadMutex);
        // A reading that has not started yet will read every row written so far.
        if (queuedChanges != 0)
            return;
        serial = ++lastRequestSerial;
        queuedChanges = serial;
    }
    auto* action = new UserChangesDbAction(serial);
    connect(action, &UserChangesDbAction::userChanged, this, &UserList::updateUser, Qt::QueuedConnection);
    DbThread::instance()->postAction(action);
}

void UserList::retrieveUserList()
{
    quint64 serial;
    {
        QMutexLocker locker(&loadMutex);
        // A load that has not finished yet reads the tables as they are when
        // it runs: a second one behind it would read the same. During a long
        // database outage the 30-second timer and the change notices would
        // otherwise leave a burst of identical loads in the queue.
        if (pendingLoad != 0)
            return;
        serial = ++lastRequestSerial;
        pendingLoad = serial;
        pendingLoadRunning = false;
    }
    auto* action = new UserListDbAction(serial);
    connect(action, &UserListDbAction::userList, this, &UserList::updateUserList, Qt::QueuedConnection);
    DbThread::instance()->postAction(action);
}

void UserList::userListLoadStarted(quint64 serial)
{
    QMutexLocker locker(&loadMutex);
    if (pendingLoad == serial)
        pendingLoadRunning = true;
}

void UserList::userListLoadEnded(quint64 serial)
{
    QMutexLocker locker(&loadMutex);
    if (pendingLoad == serial) {
        pendingLoad = 0;
        pendingLoadRunning = false;
    }
}

void UserList::userChangesStarted(quint64 serial)
{
    QMutexLocker locker(&loadMutex);
    if (queuedChanges == serial)
        queuedChanges = 0;
}

void UserList::userChangesEnded(quint64 serial)
{
    // Also reached by a reading destroyed without running.
    userChangesStarted(serial);
}

void UserList::forgetRunningLoad()
{
    // The action of an abandoned run may never return (and never be
    // destroyed); without this every later request would merge into it.
    QMutexLocker locker(&loadMutex);
    if (pendingLoadRunning) {
        pendingLoad = 0;
        pendingLoadRunning = false;
    }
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
