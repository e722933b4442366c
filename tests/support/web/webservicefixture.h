#ifndef WEBSERVICEFIXTURE_H
#define WEBSERVICEFIXTURE_H

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/testenvironment.h"
#include "support/ami/recordingtelephony.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>

class TestDbThread;
class UserList;
class WebServiceThread;

// One user of the users table and, when `loginStatus` is not null, his
// status row (mv_user_status), as the clients and earlier sessions leave
// them.
struct TestUserRow {
    QString userName;
    QString password;
    QString loginStatus; // "login", "break", "logout"...; null: no status row
    QString extension;
    QString context = QStringLiteral("from-internal");
    QString userStatus = QStringLiteral("available");
};

// The real web-service thread and server on 127.0.0.1 and a free port,
// inside a test environment (its configuration file and web-service log),
// against a test database holding the daemon's own tables and those it
// expects but does not create (share/kestrovane_sidetables.sql), with the test services of TestWebServices in the tree and the
// recording telephony stand-in installed. The stand-in holds the live store
// the services read (fill it with StoreFixture); the user list is the real
// one, registered for UserList::instance(), empty until loadUsers() or
// reloadUsers() runs its own full load from the test database.
//
// Use: KV_REQUIRE_DATABASE(fixture.database()); then start().
class WebServiceFixture
{
public:
    WebServiceFixture();
    ~WebServiceFixture();

    TestEnvironment& environment() { return m_env; }
    const TestEnvironment& environment() const { return m_env; }
    TestDatabase& database() { return m_db; }
    RecordingTelephony& telephony() { return m_telephony; }
    AsteriskStatus* store() const { return m_telephony.asteriskStatus(); }
    UserList* userList() const { return m_users.list(); }
    WebServiceThread* thread() const { return m_thread; }
    // Runs work in the database thread (after start()); with
    // support/db/campaignreload.h it fills a campaign list from the test rows.
    TestDbThread& runner() const { return *m_runner; }

    // Writes the configuration ([WebService] with port 0 on 127.0.0.1 and
    // `webServiceSettings` lines, [DatabaseServer] of the test database),
    // creates the tables and starts the thread; true once it listens.
    bool start(const QString& webServiceSettings = QString(), const QString& databaseSettings = QString());
    // Stops the thread and waits for it to end.
    bool stop();
    // Stops the thread and starts a new one on the same database and
    // configuration (after start()): its workers hold no database connection
    // yet, so a connection refused now reaches the services (the workers of
    // a server that has served keep theirs). The port changes.
    bool restartServer();
    quint16 port() const { return m_port; }

    // Inserts the rows (after start()) and runs the user list's full load;
    // true once the list has applied it.
    bool loadUsers(const QList<TestUserRow>& rows);
    // Runs the user list's full load of the rows the tables hold now.
    bool reloadUsers();

    // The web-service log's lines without their time stamps.
    QStringList webLog() const;
    // The same for any test environment's default web-service log.
    static QStringList webLogOf(const TestEnvironment& env);
    // The main log's lines without their time stamps.
    QStringList mainLog() const;
    // Appends a marker line to the web-service log and waits until the file
    // shows it; the index of the line after it, or -1. The logger writes in
    // order, so every line appended before (by an earlier test's thread) is
    // above the mark: count from here what a test's own run logs.
    static qsizetype markWebLog(const TestEnvironment& env);
    // The lines logged from `mark` (an index markWebLog() gave) up to now: a
    // new mark is appended and waited for, so that every line logged before
    // this call, by any thread, is in.
    QStringList webLogSince(qsizetype mark) const;
    // Waits until `line` is logged (at or after line `from`); its index or -1.
    qsizetype waitForWebLog(const QString& line, qsizetype from = 0, int timeout = 30000) const;

    // Sessions on the test database other than the test's own connections.
    int webSessions() const;
    // The server processes of those sessions, and how many of the sessions
    // now open are not among `before`: a session that ends meanwhile (an
    // earlier one whose process is still going) changes no count of new ones.
    QSet<int> webSessionPids() const;
    int newWebSessions(const QSet<int>& before) const;

private:
    bool startServer();

    TestEnvironment m_env;
    TestDatabase m_db;
    RecordingTelephony m_telephony;
    DatabaseThreads m_threads;
    UserListFixture m_users{m_threads.database()};
    std::unique_ptr<TestDbThread> m_runner;
    WebServiceThread* m_thread = nullptr;
    quint16 m_port = 0;
};

#endif // WEBSERVICEFIXTURE_H
