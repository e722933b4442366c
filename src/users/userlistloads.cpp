#include "userlistloads.h"

#include <QMutexLocker>

void UserListLoads::raiseLastStatusId(int id)
{
    int current = m_lastStatusId.load();
    while (id > current && !m_lastStatusId.compare_exchange_weak(current, id)) {
    }
}

quint64 UserListLoads::requestLoad()
{
    QMutexLocker locker(&mutex);
    // A load that has not finished yet reads the tables as they are when it
    // runs: a second one behind it would read the same. During a long
    // database outage the 30-second timer and the change notices would
    // otherwise leave a burst of identical loads in the queue.
    if (pendingLoad != 0)
        return 0;
    pendingLoad = ++lastSerial;
    pendingLoadRunning = false;
    return pendingLoad;
}

void UserListLoads::loadStarted(quint64 serial)
{
    QMutexLocker locker(&mutex);
    if (serial != 0 && pendingLoad == serial)
        pendingLoadRunning = true;
}

void UserListLoads::loadEnded(quint64 serial)
{
    QMutexLocker locker(&mutex);
    if (serial != 0 && pendingLoad == serial) {
        pendingLoad = 0;
        pendingLoadRunning = false;
    }
}

void UserListLoads::forgetRunningLoad()
{
    // The action of an abandoned run may never return (and never be
    // destroyed); without this every later request would merge into it.
    QMutexLocker locker(&mutex);
    if (pendingLoadRunning) {
        pendingLoad = 0;
        pendingLoadRunning = false;
    }
}

quint64 UserListLoads::requestChanges()
{
    QMutexLocker locker(&mutex);
    // A reading that has not started yet will read every row written so far.
    if (queuedChanges != 0)
        return 0;
    queuedChanges = ++lastSerial;
    return queuedChanges;
}

void UserListLoads::changesStarted(quint64 serial)
{
    QMutexLocker locker(&mutex);
    if (serial != 0 && queuedChanges == serial)
        queuedChanges = 0;
}
