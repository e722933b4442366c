#include "db/dbaction.h"
#include "db/dbthread.h"
#include "model/peer.h"
#include "users/userlist.h"

#include "support/db/databasethreads.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tst_userlist {

namespace {

// Posted behind the actions under test: when its signal arrives, every
// signal that those actions emitted has arrived before it (one thread emits
// them all, one receiver thread gets them queued in order).
class BarrierDbAction : public DbAction
{
    Q_OBJECT

public:
    void execute() override { emit reached(); }

signals:
    void reached();
};

// Releases `executed` from the database thread: once the main thread has
// acquired it, every action posted before has run and emitted, while the main
// thread has not yet received any of their queued signals.
class ReleaseDbAction : public DbAction
{
    Q_OBJECT

public:
    explicit ReleaseDbAction(QSemaphore* executed)
        : m_executed(executed)
    {
    }

    void execute() override { m_executed->release(); }

private:
    QSemaphore* const m_executed;
};

const int longInterval = 3600000;

} // namespace

class TestUserList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void fullLoad();
    void fullLoadOfEmptyTables();
    void failedLoadKeepsTheList();
    void incrementalLoad();
    void incrementalLoadBeforeFirstFullLoad();
    void changeMovesUserToNewExtension();
    void callerIdNumber();
    void queuedLoadsMerge();
    void requestDuringRunningLoadMerges();
    void abandonedLoadDoesNotBlockReloads();
    void changeReadBeforeClearIsNotApplied();
    void loadsOutliveTheirList();
    void reloadTimer();

private:
    bool sql(const QString& statements);
    void barrier();
    void applyList(const QList<User>& users);
    void applyChange(const User& user);

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
};

bool TestUserList::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

void TestUserList::barrier()
{
    auto* action = new BarrierDbAction;
    bool reached = false;
    QObject receiver;
    connect(action, &BarrierDbAction::reached, &receiver, [&reached] { reached = true; }, Qt::QueuedConnection);
    DbThread::instance()->postAction(action);
    QTRY_VERIFY_WITH_TIMEOUT(reached, 20000);
}

void TestUserList::applyList(const QList<User>& users)
{
    QVERIFY(QMetaObject::invokeMethod(UserList::instance(), "updateUserList", Q_ARG(QList<User>, users)));
}

void TestUserList::applyChange(const User& user)
{
    QVERIFY(QMetaObject::invokeMethod(UserList::instance(), "updateUser", Q_ARG(User, user)));
}

void TestUserList::initTestCase()
{
    KV_REQUIRE_DATABASE(database);
    // Created now: a full load every 30 seconds from creation on.
    QCOMPARE(UserList::instance()->reloadInterval(), 30000);
    UserList::instance()->setReloadInterval(longInterval);
    // The run creates the core tables.
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
}

void TestUserList::init()
{
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_users, mv_user_status, merovantis_sessions RESTART IDENTITY")));
    UserList::instance()->clear();
    UserList::instance()->setLastStatusId(-1);
}

void TestUserList::cleanupTestCase()
{
    runner.reset();
}

void TestUserList::fullLoad()
{
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x'), ('bob', 'x'), ('carl', 'x'), "
        "('zoe', 'x'), ('eve', 'x');\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus, lastchangedate) VALUES "
        "('bob', 'sales', '200', 'lunch', 'break', '2026-03-05 10:00'), "
        "('ana', 'agents', '200', 'meeting', 'login', '2026-03-05 09:00'), "
        "('carl', 'agents', '', 'busy', 'logout', '2026-03-05 08:00'), "
        "('zoe', 'agents', '300', 'nap', 'away', '2026-03-05 07:00'), "
        "('dave', 'agents', '400', 'busy', 'login', '2026-03-05 11:00');\n"
        "INSERT INTO merovantis_sessions (username, context, extension, date, action) VALUES "
        "('ana', 'agents', '200', now(), 'login'), ('bob', 'sales', '200', now(), 'login'), "
        "('bob', 'sales', '200', now(), 'break')")));
    UserList* list = UserList::instance();
    QSignalSpy updated(list, &UserList::userListUpdated);
    list->retrieveUserList();
    QVERIFY(updated.wait(20000));

    const QHash<QString, User> users = list->users();
    QStringList names = users.keys();
    names.sort();
    // dave has no user row, eve no status row.
    QCOMPARE(names, QStringList({"ana", "bob", "carl", "zoe"}));
    QCOMPARE(list->user(QStringLiteral("ana")),
             User(QStringLiteral("ana"), QStringLiteral("200"), QStringLiteral("agents"), User::LoggedIn,
                  UserStatus::meeting, 0));
    QCOMPARE(list->user(QStringLiteral("bob")),
             User(QStringLiteral("bob"), QStringLiteral("200"), QStringLiteral("sales"), User::BreakMode,
                  UserStatus::lunch, 0));
    // Unknown texts read as logged out and available.
    QCOMPARE(list->user(QStringLiteral("zoe")).loginStatus(), User::LoggedOut);
    QCOMPARE(list->user(QStringLiteral("zoe")).status(), UserStatus::available);
    QVERIFY(!list->user(QStringLiteral("dave")).isValid());
    QVERIFY(!list->user(QStringLiteral("eve")).isValid());

    // bob changed last, so he holds the shared extension.
    QCOMPARE(list->userAtExtension(QStringLiteral("200")).userName(), QStringLiteral("bob"));
    QCOMPARE(list->userAtExtension(QStringLiteral("300")).userName(), QStringLiteral("zoe"));
    // A peer's caller id number is its extension.
    QCOMPARE(list->userAtPeer(Peer(QStringLiteral("200"))).userName(), QStringLiteral("bob"));
    QVERIFY(!list->userAtPeer(Peer()).isValid());
    QVERIFY(!list->userAtExtension(QStringLiteral("400")).isValid());
    // carl has no extension and is only listed by name.
    QVERIFY(!list->userAtExtension(QString()).isValid());
    QCOMPARE(list->lastStatusId(), 3);
}

void TestUserList::fullLoadOfEmptyTables()
{
    UserList* list = UserList::instance();
    applyList({User(QStringLiteral("old"), QStringLiteral("100"))});
    QCOMPARE(list->users().size(), 1);
    QSignalSpy updated(list, &UserList::userListUpdated);
    list->retrieveUserList();
    QVERIFY(updated.wait(20000));
    QVERIFY(list->users().isEmpty());
    QVERIFY(!list->userAtExtension(QStringLiteral("100")).isValid());
    // MAX(id) of an empty table is null and reads as 0.
    QCOMPARE(list->lastStatusId(), 0);
    QTRY_VERIFY(environment.readLogFile(QStringLiteral("mainlog")).contains("WARNING: No users have been created!"));
}

void TestUserList::failedLoadKeepsTheList()
{
    UserList* list = UserList::instance();
    const User kept(QStringLiteral("kept"), QStringLiteral("100"));
    applyList({kept});
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x');\n"
                               "INSERT INTO mv_user_status (username, userstatus, loginstatus) "
                               "VALUES ('ana', 'busy', 'login');\n"
                               "ALTER TABLE mv_user_status RENAME COLUMN lastchangedate TO changedate")));
    QSignalSpy updated(list, &UserList::userListUpdated);
    list->retrieveUserList();
    barrier();
    QVERIFY(sql(QStringLiteral("ALTER TABLE mv_user_status RENAME COLUMN changedate TO lastchangedate")));
    QCOMPARE(updated.count(), 0);
    QCOMPARE(list->user(QStringLiteral("kept")), kept);
    QVERIFY(!list->user(QStringLiteral("ana")).isValid());
    QTRY_VERIFY(environment.readLogFile(QStringLiteral("mainlog"))
                    .contains("ERROR: Couldn't get the login status of the users: "));

    // The next load is not blocked by the failed one.
    list->retrieveUserList();
    QVERIFY(updated.wait(20000));
    QVERIFY(list->user(QStringLiteral("ana")).isValid());
}

void TestUserList::incrementalLoad()
{
    UserList* list = UserList::instance();
    applyList({User(QStringLiteral("ana"), QStringLiteral("200"), QStringLiteral("agents"), User::LoggedOut,
                    UserStatus::busy),
               User(QStringLiteral("bob"), QStringLiteral("201"), QStringLiteral("agents"), User::BreakMode),
               User(QStringLiteral("carl"), QStringLiteral("202"), QStringLiteral("agents"), User::LoggedIn,
                    UserStatus::busy)});
    list->setLastStatusId(2);
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_sessions (username, context, extension, date, action) VALUES "
        "('ana', 'agents', '200', now(), 'login'), ('bob', 'agents', '201', now(), 'break'), "
        "('ana', 'agents', '200', now(), 'login'), ('ana', 'agents', '210', now(), 'break'), "
        "('bob', 'sales', '201', now(), 'meeting'), ('ghost', 'agents', '299', now(), 'login'), "
        "('ana', 'agents', '210', now(), 'continue'), ('carl', 'agents', '', now(), 'Login')")));
    QSignalSpy changed(list, &UserList::userStatusChanged);
    list->retrieveUserChanges();
    barrier();

    // Rows 1 and 2 were taken into account already. Each known user is
    // announced once, with his state after his last row; a session action
    // sets the login status, anything else the work status (a text that is
    // no key, "Login" among them, sets available). The unknown name only
    // moves the last status id.
    const User ana(QStringLiteral("ana"), QStringLiteral("210"), QStringLiteral("agents"), User::LoggedIn,
                   UserStatus::busy, 7);
    const User bob(QStringLiteral("bob"), QStringLiteral("201"), QStringLiteral("sales"), User::BreakMode,
                   UserStatus::meeting, 5);
    const User carl(QStringLiteral("carl"), QString(), QStringLiteral("agents"), User::LoggedIn,
                    UserStatus::available, 8);
    QCOMPARE(changed.count(), 3);
    QHash<QString, User> announced;
    for (const QList<QVariant>& arguments : std::as_const(changed)) {
        const User user = arguments.at(0).value<User>();
        announced.insert(user.userName(), user);
    }
    QCOMPARE(announced.value(QStringLiteral("ana")), ana);
    QCOMPARE(announced.value(QStringLiteral("bob")), bob);
    QCOMPARE(announced.value(QStringLiteral("carl")), carl);
    QCOMPARE(list->user(QStringLiteral("ana")), ana);
    QCOMPARE(list->user(QStringLiteral("bob")), bob);
    QCOMPARE(list->userAtExtension(QStringLiteral("210")), ana);
    // A change stores the user under his extension, also an empty one.
    QCOMPARE(list->userAtExtension(QString()), carl);
    QCOMPARE(list->userAtPeer(Peer()), carl);
    QVERIFY(!list->user(QStringLiteral("ghost")).isValid());
    QCOMPARE(list->lastStatusId(), 8);

    // Nothing new: nothing announced, the id stays.
    list->retrieveUserChanges();
    barrier();
    QCOMPARE(changed.count(), 3);
    QCOMPARE(list->lastStatusId(), 8);
}

void TestUserList::incrementalLoadBeforeFirstFullLoad()
{
    UserList* list = UserList::instance();
    QCOMPARE(list->lastStatusId(), -1);
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action) VALUES "
                               "('ana', 'agents', '200', now(), 'login'), ('bob', 'agents', '201', now(), 'login')")));
    QSignalSpy changed(list, &UserList::userStatusChanged);
    list->retrieveUserChanges();
    barrier();
    QCOMPARE(changed.count(), 0);
    QVERIFY(list->users().isEmpty());
    QCOMPARE(list->lastStatusId(), 2);
}

void TestUserList::changeMovesUserToNewExtension()
{
    UserList* list = UserList::instance();
    const User before(QStringLiteral("ana"), QStringLiteral("200"), QStringLiteral("agents"), User::LoggedIn);
    applyList({before});
    User moved = before;
    moved.setExtension(QStringLiteral("300"));
    applyChange(moved);
    QCOMPARE(list->userAtExtension(QStringLiteral("300")), moved);
    // Until the next full load the old entry keeps the older copy.
    QCOMPARE(list->userAtExtension(QStringLiteral("200")), before);
    QCOMPARE(list->user(QStringLiteral("ana")), moved);

    // The invalid user changes nothing and is not announced.
    QSignalSpy changed(list, &UserList::userStatusChanged);
    applyChange(User(QString(), QStringLiteral("300")));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(list->userAtExtension(QStringLiteral("300")), moved);
}

void TestUserList::callerIdNumber()
{
    UserList* list = UserList::instance();
    const User ana(QStringLiteral("ana"), QStringLiteral("200"), QStringLiteral("agents"), User::LoggedOut);
    const User bob(QStringLiteral("bob"), QStringLiteral("201"), QStringLiteral("agents"), User::LoggedIn);
    applyList({ana, bob});
    QCOMPARE(list->callerIdNumber(QStringLiteral("ana")), QStringLiteral("200"));
    QVERIFY(list->callerIdNumber(QStringLiteral("nobody")).isEmpty());

    // Listed under two extensions, logged in under one of them: that one,
    // whichever entry the walk meets first.
    User loggedInElsewhere = ana;
    loggedInElsewhere.setExtension(QStringLiteral("300"));
    loggedInElsewhere.setLoginStatus(User::LoggedIn);
    applyChange(loggedInElsewhere);
    QCOMPARE(list->callerIdNumber(QStringLiteral("ana")), QStringLiteral("300"));

    User loggedIn = ana;
    loggedIn.setLoginStatus(User::LoggedIn);
    User loggedOutElsewhere = ana;
    loggedOutElsewhere.setExtension(QStringLiteral("300"));
    applyList({loggedIn, bob});
    applyChange(loggedOutElsewhere);
    QCOMPARE(list->callerIdNumber(QStringLiteral("ana")), QStringLiteral("200"));

    // Logged out under both: one of them.
    applyList({ana, bob});
    applyChange(loggedOutElsewhere);
    const QString either = list->callerIdNumber(QStringLiteral("ana"));
    QVERIFY2(either == QLatin1String("200") || either == QLatin1String("300"), qPrintable(either));
}

void TestUserList::queuedLoadsMerge()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x');\n"
                               "INSERT INTO mv_user_status (username, userstatus, loginstatus) "
                               "VALUES ('ana', 'busy', 'login')")));
    UserList* list = UserList::instance();
    // A database outage: the reload timer and the change notices keep
    // asking while no run serves the queue.
    QVERIFY(runner->stop());
    QSignalSpy updated(list, &UserList::userListUpdated);
    for (int request = 0; request < 5; ++request)
        list->retrieveUserList();

    QVERIFY(runner->start());
    barrier();
    QCOMPARE(updated.count(), 1);
    QVERIFY(list->user(QStringLiteral("ana")).isValid());

    // Once that load has run, a request posts a new one.
    list->retrieveUserList();
    barrier();
    QCOMPARE(updated.count(), 2);
}

void TestUserList::requestDuringRunningLoadMerges()
{
    UserList* list = UserList::instance();
    TableLock tableLock(database, QStringLiteral("merovantis_users"));
    QVERIFY(tableLock.lock());
    QSignalSpy updated(list, &UserList::userListUpdated);
    list->retrieveUserList();
    QTRY_VERIFY_WITH_TIMEOUT(tableLock.hasWaiter(), 20000);
    list->retrieveUserList();
    QVERIFY(tableLock.release());
    barrier();
    QCOMPARE(updated.count(), 1);
}

void TestUserList::abandonedLoadDoesNotBlockReloads()
{
    UserList* list = UserList::instance();
    TableLock tableLock(database, QStringLiteral("merovantis_users"));
    QVERIFY(tableLock.lock());
    QSignalSpy updated(list, &UserList::userListUpdated);
    list->retrieveUserList();
    QTRY_VERIFY_WITH_TIMEOUT(tableLock.hasWaiter(), 20000);
    // As if the database thread gave that run up: the load in it may never
    // end, so the next request must not merge into it.
    emit DbThread::instance()->abandoned();
    list->retrieveUserList();
    QVERIFY(tableLock.release());
    barrier();
    QCOMPARE(updated.count(), 2);
}

void TestUserList::changeReadBeforeClearIsNotApplied()
{
    UserList* list = UserList::instance();
    applyList({User(QStringLiteral("ana"), QStringLiteral("200"), QStringLiteral("agents"), User::LoggedOut)});
    list->setLastStatusId(0);
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action) VALUES "
                               "('ana', 'agents', '200', now(), 'login')")));
    QSignalSpy changed(list, &UserList::userStatusChanged);
    list->retrieveUserChanges();
    QSemaphore executed;
    DbThread::instance()->postAction(new ReleaseDbAction(&executed));
    QVERIFY(executed.tryAcquire(1, 20000));

    // The connection is lost after the reading ran and before its change
    // arrives: the emptied list stays empty until the next full load.
    list->clear();
    barrier();
    QCOMPARE(changed.count(), 0);
    QVERIFY(list->users().isEmpty());
    QVERIFY(!list->userAtExtension(QStringLiteral("200")).isValid());
    QCOMPARE(list->lastStatusId(), 1);
}

void TestUserList::loadsOutliveTheirList()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x');\n"
                               "INSERT INTO mv_user_status (username, userstatus, loginstatus) "
                               "VALUES ('ana', 'busy', 'login')")));
    const auto loadsLogged = [this] {
        return environment.readLogFile(QStringLiteral("mainlog")).count("User list retrieved. 1 user(s) in the list.");
    };
    const qsizetype before = loadsLogged();
    // A list that goes while its loads wait in the queue (the daemon's
    // teardown): the loads share only their bookkeeping with it, run
    // without it and deliver nothing.
    QVERIFY(runner->stop());
    auto* gone = new UserList(DbThread::instance());
    gone->setReloadInterval(longInterval);
    QSignalSpy updated(gone, &UserList::userListUpdated);
    gone->retrieveUserList();
    gone->retrieveUserChanges();
    delete gone;
    QVERIFY(runner->start());
    barrier();
    QTRY_COMPARE(loadsLogged(), before + 1);
    QCOMPARE(updated.count(), 0);
    QVERIFY(UserList::instance()->users().isEmpty());
}

void TestUserList::reloadTimer()
{
    UserList* list = UserList::instance();
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x');\n"
                               "INSERT INTO mv_user_status (username, userstatus, loginstatus) "
                               "VALUES ('ana', 'busy', 'login')")));
    QSignalSpy updated(list, &UserList::userListUpdated);
    list->setReloadInterval(10);
    QVERIFY(updated.wait(20000));
    list->setReloadInterval(longInterval);
    QVERIFY(list->user(QStringLiteral("ana")).isValid());
}

} // namespace tst_userlist

KESTROVANE_TEST_GUILESS_MAIN(tst_userlist::TestUserList)
#include "tst_userlist.moc"
