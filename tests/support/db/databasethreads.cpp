#include "databasethreads.h"

#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "users/userlist.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
constexpr int endWaitMSecs = 10000;
}

DatabaseThreads::DatabaseThreads()
    : m_watchdog(new KeepAliveThread)
    , m_database(new DbThread(m_watchdog))
{
    KeepAliveThread::setInstance(m_watchdog);
    DbThread::setInstance(m_database);
}

DatabaseThreads::~DatabaseThreads()
{
    DbThread::setInstance(nullptr);
    KeepAliveThread::setInstance(nullptr);
    if (m_database->isRunning()) {
        QSignalSpy finished(m_database, &DbThread::finished);
        m_database->quit();
        (void)QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, endWaitMSecs);
    }
    // A run that a test abandoned ends once its statement returns.
    const bool idle = QTest::qWaitFor([this] { return m_database->isIdle(); }, endWaitMSecs);
    if (idle)
        delete m_database;
    // Its runs report their statements to the watchdog; one still out keeps both.
    m_watchdog->quit();
    if (idle && m_watchdog->wait(QDeadlineTimer(endWaitMSecs)))
        delete m_watchdog;
    else
        qWarning("DatabaseThreads: a database run did not end; its objects are left");
}

UserListFixture::UserListFixture(DbThread* database)
    : m_list(new UserList(database))
{
    UserList::setInstance(m_list);
}

UserListFixture::~UserListFixture()
{
    UserList::setInstance(nullptr);
    delete m_list;
}
