#ifndef DATABASETHREADS_H
#define DATABASETHREADS_H

class DbThread;
class KeepAliveThread;
class UserList;

// The database thread over its query watchdog, created as the application
// object creates them and registered for DbThread::instance() and
// KeepAliveThread::instance() while the fixture lives: one per test case (a
// member of the test object). Starts nothing (TestDbThread runs the database
// thread). The destructor ends both threads, unregisters and deletes them.
class DatabaseThreads
{
public:
    DatabaseThreads();
    ~DatabaseThreads();

    DatabaseThreads(const DatabaseThreads&) = delete;
    DatabaseThreads& operator=(const DatabaseThreads&) = delete;

    DbThread* database() const { return m_database; }
    KeepAliveThread* watchdog() const { return m_watchdog; }

private:
    KeepAliveThread* m_watchdog;
    DbThread* m_database;
};

// A user list over the given database thread, registered for
// UserList::instance() while the fixture lives.
// Its reload timer runs as in the program; tests that only want the loads
// they ask for lengthen it.
class UserListFixture
{
public:
    explicit UserListFixture(DbThread* database);
    ~UserListFixture();

    UserListFixture(const UserListFixture&) = delete;
    UserListFixture& operator=(const UserListFixture&) = delete;

    UserList* list() const { return m_list; }

private:
    UserList* m_list;
};

#endif // DATABASETHREADS_H
