#include "db/dbownerlock.h"
#include "db/dbthread.h"
#include "db/pgconnection.h"
#include "db/actions/reconnectdbaction.h"

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace tst_dbownerlock {

// One daemon per database: the owner lock between sessions that stand for
// daemons (their application names), and the database thread that claims it
// at each opening of its connection, keeps it through a renewal and reports
// a refusal as a database it cannot reach.
namespace {

// A session of its own on the test database under `applicationName`.
QSqlDatabase openSession(const TestDatabase& db, const QString& connectionName, const QString& applicationName)
{
    QSqlDatabase session = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    session.setHostName(db.host());
    session.setPort(db.port());
    session.setUserName(db.userName());
    session.setDatabaseName(db.name());
    session.setConnectOptions(PgConnection::connectOptions(10, applicationName));
    session.open();
    return session;
}

void closeSession(const QString& connectionName)
{
    QSqlDatabase::database(connectionName, false).close();
    QSqlDatabase::removeDatabase(connectionName);
}

int backendPid(const QSqlDatabase& session)
{
    return PQbackendPID(PgConnection::handle(session));
}

// The server processes that hold the owner lock on the test database.
QList<int> holders(const TestDatabase& db)
{
    QList<int> pids;
    const QList<QVariantList> rows = selectRows(
        db, QStringLiteral("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1 AND granted AND "
                           "database = (SELECT oid FROM pg_database WHERE datname = current_database()) AND "
                           "((classid::bigint << 32) | objid::bigint) = %1 ORDER BY pid")
                .arg(DbOwnerLock::key));
    for (const QVariantList& row : rows)
        pids.append(row.first().toInt());
    return pids;
}

const QString otherDaemon = QStringLiteral("Kestrovane 4242@pbx-north");

// The server processes of the sessions named `applicationName`.
QList<int> sessionsNamed(const TestDatabase& db, const QString& applicationName)
{
    QList<int> pids;
    QString quoted = applicationName;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    const QList<QVariantList> rows = selectRows(
        db, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = '%1' ORDER BY pid").arg(quoted));
    for (const QVariantList& row : rows)
        pids.append(row.first().toInt());
    return pids;
}

bool terminate(const TestDatabase& db, int pid)
{
    return selectValue(db, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid)).toBool();
}

} // namespace

class TestDbOwnerLock : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void secondSessionIsRefusedUntilTheFirstEnds_data();
    void secondSessionIsRefusedUntilTheFirstEnds();
    void databaseThreadIsRefusedWhileAnotherDaemonHoldsIt();
    void quietTimeCountsOnlyTimeWithTheServer_data();
    void quietTimeCountsOnlyTimeWithTheServer();
    void claimInTheQuietTimeNeverRefusesTheOwner();
    void databaseThreadMissingTheServerStartsTheQuietTimeAgain();
    void renewalKeepsTheLock();
    void endedSessionsKeepTheLock_data();
    void endedSessionsKeepTheLock();
    void keepAlivesReachTheSession();
    void identityIsOwnToTheProcess();
    // The child's side of identityIsOwnToTheProcess().
    void printIdentity();

private:
    QString mainLog() const { return QString::fromUtf8(m_environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment m_environment;
    DatabaseThreads m_threads;
};

void TestDbOwnerLock::cleanup()
{
    DbThread* thread = DbThread::instance();
    thread->setOwnerQuietMSecs(0);
    if (thread->isRunning()) {
        thread->quit();
        QVERIFY(QTest::qWaitFor([thread] { return thread->wait(0); }, TestDbThread::timeoutMSecs));
    }
}

void TestDbOwnerLock::secondSessionIsRefusedUntilTheFirstEnds_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("shared");

    QTest::newRow("another daemon") << otherDaemon << QStringLiteral("Kestrovane 77@pbx-south") << false;
    QTest::newRow("sessions without a name") << QString() << QString() << false;
    // The same daemon's next session holds it beside the first, so that it
    // does not lapse when the first closes.
    QTest::newRow("the same daemon") << otherDaemon << otherDaemon << true;
}

void TestDbOwnerLock::secondSessionIsRefusedUntilTheFirstEnds()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, shared);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QSqlDatabase firstSession = openSession(db, QStringLiteral("first"), first);
    QSqlDatabase secondSession = openSession(db, QStringLiteral("second"), second);
    QSqlDatabase thirdSession = openSession(db, QStringLiteral("third"), QStringLiteral("Kestrovane 9@pbx-west"));
    QVERIFY(firstSession.isOpen() && secondSession.isOpen() && thirdSession.isOpen());
    const int firstPid = backendPid(firstSession);
    const int secondPid = backendPid(secondSession);

    QCOMPARE(DbOwnerLock::claim(firstSession, 0).outcome, DbOwnerLock::Claim::Held);
    const DbOwnerLock::Claim claim = DbOwnerLock::claim(secondSession, 0);
    if (shared) {
        QCOMPARE(claim.outcome, DbOwnerLock::Claim::Held);
        QCOMPARE(holders(db), (QList<int>{qMin(firstPid, secondPid), qMax(firstPid, secondPid)}));
    } else {
        QCOMPARE(claim.outcome, DbOwnerLock::Claim::Refused);
        QCOMPARE(claim.holder.pid, firstPid);
        QCOMPARE(claim.holder.address, QStringLiteral("local"));
        QCOMPARE(claim.holder.applicationName, first);
        QCOMPARE(holders(db), QList<int>{firstPid});
    }
    // Any other daemon is refused while either holds it.
    QCOMPARE(DbOwnerLock::claim(thirdSession, 0).outcome, DbOwnerLock::Claim::Refused);

    closeSession(QStringLiteral("first"));
    // The server frees the lock once the session's process has ended.
    QTRY_VERIFY(!holders(db).contains(firstPid));
    if (shared) {
        QCOMPARE(holders(db), QList<int>{secondPid});
    } else {
        QCOMPARE(DbOwnerLock::claim(secondSession, 0).outcome, DbOwnerLock::Claim::Held);
        QCOMPARE(holders(db), QList<int>{secondPid});
    }
    const DbOwnerLock::Claim third = DbOwnerLock::claim(thirdSession, 0);
    QCOMPARE(third.outcome, DbOwnerLock::Claim::Refused);
    QCOMPARE(third.holder.pid, secondPid);

    secondSession = QSqlDatabase();
    thirdSession = QSqlDatabase();
    closeSession(QStringLiteral("second"));
    closeSession(QStringLiteral("third"));
}

void TestDbOwnerLock::databaseThreadIsRefusedWhileAnotherDaemonHoldsIt()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QSqlDatabase other = openSession(db, QStringLiteral("other"), otherDaemon);
    QVERIFY(other.isOpen());
    QCOMPARE(DbOwnerLock::claim(other, 0).outcome, DbOwnerLock::Claim::Held);
    const int otherPid = backendPid(other);
    const QString refusal =
        QStringLiteral("WARNING: Another daemon holds the database %1 (%2, address local, database process id %3). "
                       "One database serves one daemon: this one waits as a standby, without an AMI session, dialling "
                       "and storing nothing, and claims the database at each connection test.")
            .arg(db.name(), otherDaemon)
            .arg(otherPid);
    const QString freed = QStringLiteral("The database %1 is free again: this daemon holds it now.").arg(db.name());

    // Each attempt fails as one that met no server; the line comes once.
    TestDbThread runner(db);
    DbThread* thread = DbThread::instance();
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSignalSpy errorSpy(thread, &DbThread::error);
        QSignalSpy connectedSpy(thread, &DbThread::connected);
        QVERIFY(!runner.start());
        QCOMPARE(connectedSpy.count(), 0);
        QCOMPARE(errorSpy.count(), 1);
        QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::DatabaseConnectionFailed);
        QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
        QVERIFY(!thread->isConnected());
    }
    // The line is logged once the log has the second attempt.
    QTRY_COMPARE(mainLog().count(QStringLiteral("Connecting to the database server.")), 2);
    QTRY_COMPARE(mainLog().count(refusal), 1);
    QVERIFY(!mainLog().contains(QStringLiteral("Connection to the database server failed.")));
    QCOMPARE(holders(db), QList<int>{otherPid});

    // The other daemon ends. Its key is free, but it may only be
    // reconnecting: the key is left alone for the quiet time after the other
    // holder was last seen, then taken. The quiet time runs from the last
    // refused claim above: long enough that a loaded machine's start of the
    // next claim comes well inside it (1.5 s was passed at a load of 30).
    constexpr int quietMSecs = 10000;
    thread->setOwnerQuietMSecs(quietMSecs);
    other = QSqlDatabase();
    closeSession(QStringLiteral("other"));
    QVERIFY(QTest::qWaitFor([&db] { return holders(db).isEmpty(); }, TestDbThread::timeoutMSecs));
    QElapsedTimer sinceFree;
    sinceFree.start();
    QVERIFY(!runner.start());
    QVERIFY(thread->isOwnerLockRefused());
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    QVERIFY(holders(db).isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return runner.start() || sinceFree.elapsed() > 10 * quietMSecs; },
                            20 * quietMSecs));
    QVERIFY2(thread->isConnected(), "the database thread never took the free key");
    QVERIFY(!thread->isOwnerLockRefused());
    int ownPid = 0;
    QVERIFY(runner.run([&ownPid] { ownPid = backendPid(DbThread::instance()->database()); }));
    // The working session and the presence session.
    const QList<int> own = sessionsNamed(db, DbOwnerLock::ownApplicationName());
    QCOMPARE(own.size(), 2);
    QVERIFY(own.contains(ownPid));
    QCOMPARE(holders(db), own);
    QTRY_COMPARE(mainLog().count(freed), 1);
    QCOMPARE(mainLog().count(refusal), 1);
}

namespace {

qint64 monotonicNow()
{
    return QDeadlineTimer::current().deadline();
}

// How long the test cluster's server has run, by its own clock.
qint64 serverUptimeMSecs(const TestDatabase& db)
{
    return selectValue(db, QStringLiteral("SELECT (extract(epoch FROM clock_timestamp() - "
                                          "pg_postmaster_start_time()) * 1000)::bigint"))
        .toLongLong();
}

// The advisory locks on the owner key in the test database, in any mode,
// granted or not.
int ownerKeyLocks(const TestDatabase& db)
{
    return selectValue(db, QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                                          "objsubid = 1 AND database = (SELECT oid FROM pg_database WHERE "
                                          "datname = current_database()) AND "
                                          "((classid::bigint << 32) | objid::bigint) = %1")
                               .arg(DbOwnerLock::key))
        .toInt();
}

} // namespace

void TestDbOwnerLock::quietTimeCountsOnlyTimeWithTheServer_data()
{
    QTest::addColumn<qint64>("lastSightAgo");
    QTest::addColumn<bool>("serverMissed");
    // The quiet time against the server's uptime (its start counts as a
    // sight when it is later than the last one).
    QTest::addColumn<bool>("quietLongerThanUptime");
    QTest::addColumn<bool>("taken");

    constexpr qint64 longAgo = 24 * 3600 * 1000LL;
    // The quiet time has run out while the claimant reached the server.
    QTest::newRow("quiet time passed with the server") << longAgo << false << false << true;
    // The same minutes, but the last attempt met no server: the owner could
    // not reconnect either, so the quiet time starts with this session.
    QTest::newRow("quiet time passed while the server was away") << longAgo << true << false << false;
    // The server started within the quiet time (a restart between two
    // claims): the owner's sessions ended with it.
    QTest::newRow("server started within the quiet time") << longAgo << false << true << false;
    // No other holder seen since this daemon held the key: taken at once,
    // whatever the server did.
    QTest::newRow("no other holder seen") << qint64(0) << true << true << true;
}

void TestDbOwnerLock::quietTimeCountsOnlyTimeWithTheServer()
{
    QFETCH(qint64, lastSightAgo);
    QFETCH(bool, serverMissed);
    QFETCH(bool, quietLongerThanUptime);
    QFETCH(bool, taken);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QSqlDatabase session = openSession(db, QStringLiteral("claimant"), otherDaemon);
    QVERIFY(session.isOpen());
    const qint64 uptime = serverUptimeMSecs(db);
    QVERIFY2(uptime > 4, qPrintable(QString::number(uptime)));

    DbOwnerLock::Watch watch;
    watch.quietSince = lastSightAgo == 0 ? 0 : monotonicNow() - lastSightAgo;
    watch.serverMissed = serverMissed;
    watch.quietMSecs = int(quietLongerThanUptime ? uptime + 600000 : uptime / 2);
    const qint64 before = monotonicNow();
    const DbOwnerLock::Claim claim = DbOwnerLock::claim(session, 0, &watch);
    if (taken) {
        QCOMPARE(claim.outcome, DbOwnerLock::Claim::Held);
        QCOMPARE(holders(db), QList<int>{backendPid(session)});
        QCOMPARE(watch.quietSince, qint64(0));
    } else {
        QCOMPARE(claim.outcome, DbOwnerLock::Claim::Refused);
        QCOMPARE(claim.holder.pid, 0);
        // Not even the exclusive lock for a moment: nothing is held or asked.
        QCOMPARE(ownerKeyLocks(db), 0);
        QVERIFY(!watch.serverMissed);
        // The quiet time runs from this session, or from the server's start.
        const qint64 expected = serverMissed ? before : before - uptime;
        QVERIFY2(qAbs(watch.quietSince - expected) < 2000,
                 qPrintable(QStringLiteral("quiet since %1 ms before the claim, %2 expected")
                                .arg(before - watch.quietSince)
                                .arg(before - expected)));
    }
    session = QSqlDatabase();
    closeSession(QStringLiteral("claimant"));
}

void TestDbOwnerLock::claimInTheQuietTimeNeverRefusesTheOwner()
{
    // The owner reclaims the key (all its sessions ended together) while a
    // standby inside its quiet time claims as fast as it can: the standby
    // asks for no lock, so the owner never meets it as another holder.
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    std::atomic<bool> stop{false};
    std::atomic<int> standbyClaims{0};
    std::atomic<int> standbyHeld{0};
    std::thread standby([&] {
        {
            QSqlDatabase session = openSession(db, QStringLiteral("standby"), QStringLiteral("Kestrovane 77@pbx-south"));
            DbOwnerLock::Watch watch;
            watch.quietMSecs = 3600 * 1000;
            watch.quietSince = monotonicNow();
            while (!stop.load() && session.isOpen()) {
                if (DbOwnerLock::claim(session, 0, &watch).outcome == DbOwnerLock::Claim::Held)
                    ++standbyHeld;
                ++standbyClaims;
            }
        }
        closeSession(QStringLiteral("standby"));
    });
    const auto stopStandby = qScopeGuard([&] {
        stop.store(true);
        standby.join();
    });

    QSqlDatabase owner = openSession(db, QStringLiteral("owner"), otherDaemon);
    QVERIFY(owner.isOpen());
    QVERIFY(QTest::qWaitFor([&] { return standbyClaims.load() > 0; }, TestDbThread::timeoutMSecs));
    QSqlQuery release(owner);
    const int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        DbOwnerLock::Watch watch;
        const DbOwnerLock::Claim claim = DbOwnerLock::claim(owner, 0, &watch);
        QVERIFY2(claim.outcome == DbOwnerLock::Claim::Held,
                 qPrintable(QStringLiteral("round %1: refused, holder pid %2 (%3)")
                                .arg(round)
                                .arg(claim.holder.pid)
                                .arg(claim.holder.applicationName)));
        QVERIFY(release.exec(QStringLiteral("SELECT pg_advisory_unlock_all()")));
    }
    QCOMPARE(standbyHeld.load(), 0);
    qInfo("the standby claimed %d times during %d claims of the owner", standbyClaims.load(), rounds);
    owner = QSqlDatabase();
    closeSession(QStringLiteral("owner"));
}

void TestDbOwnerLock::databaseThreadMissingTheServerStartsTheQuietTimeAgain()
{
    // A standby saw the owner, then met no server for longer than its quiet
    // time (the owner could not reconnect either): the first run that
    // reaches the server again leaves the free key alone for the quiet time.
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QSqlDatabase other = openSession(db, QStringLiteral("other"), otherDaemon);
    QCOMPARE(DbOwnerLock::claim(other, 0).outcome, DbOwnerLock::Claim::Held);
    TestDbThread runner(db);
    DbThread* thread = DbThread::instance();
    constexpr int quietMSecs = 1500;
    thread->setOwnerQuietMSecs(quietMSecs);
    QVERIFY(!runner.start());
    QVERIFY(thread->isOwnerLockRefused());
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    other = QSqlDatabase();
    closeSession(QStringLiteral("other"));
    QVERIFY(QTest::qWaitFor([&db] { return holders(db).isEmpty(); }, TestDbThread::timeoutMSecs));

    // The server is out of reach (a port where none listens) for longer
    // than the quiet time.
    QElapsedTimer away;
    away.start();
    thread->setConnectionData(db.userName(), QString(), db.name(), db.host(), 1);
    QSignalSpy missed(thread, &DbThread::error);
    QVERIFY(thread->start());
    KV_WAIT_FOR_SIGNALS(missed, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(missed.first().first().value<Error::ErrorType>(), Error::DatabaseConnectionFailed);
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    QVERIFY(QTest::qWaitFor([&away] { return away.elapsed() > 2 * quietMSecs; }, 10 * quietMSecs));

    // Back: refused at first, taken once the quiet time has passed with the
    // server.
    QElapsedTimer back;
    back.start();
    QVERIFY(!runner.start());
    QVERIFY(thread->isOwnerLockRefused());
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    QVERIFY(QTest::qWaitFor([&] { return runner.start() || back.elapsed() > 20 * quietMSecs; }, 30 * quietMSecs));
    QVERIFY2(thread->isConnected(), "the database thread never took the free key");
    QVERIFY2(back.elapsed() >= quietMSecs, qPrintable(QString::number(back.elapsed())));
}

void TestDbOwnerLock::renewalKeepsTheLock()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());
    int before = 0;
    QVERIFY(runner.run([&before] { before = backendPid(DbThread::instance()->database()); }));
    QCOMPARE(holders(db), sessionsNamed(db, DbOwnerLock::ownApplicationName()));
    QVERIFY(holders(db).contains(before));

    // Another daemon claims the lock over and over while the database thread
    // renews its connection (closes its session and opens another): it must
    // find no moment in which the lock is free.
    const QByteArray conninfo = QStringLiteral("host='%1' port=%2 dbname='%3' user='%4'")
                                    .arg(db.host())
                                    .arg(db.port())
                                    .arg(db.name(), db.userName())
                                    .toUtf8();
    PGconn* other = PQconnectdb(conninfo.constData());
    QCOMPARE(PQstatus(other), CONNECTION_OK);
    auto closeOther = qScopeGuard([other] { PQfinish(other); });
    const QByteArray tryLock = "SELECT pg_try_advisory_lock(" + QByteArray::number(DbOwnerLock::key) + ")";
    std::atomic<bool> renewed{false};
    int tries = 0;
    bool won = false;
    std::thread claimer([&] {
        while (!renewed.load() && !won) {
            PGresult* result = PQexec(other, tryLock.constData());
            won = PQresultStatus(result) == PGRES_TUPLES_OK && qstrcmp(PQgetvalue(result, 0, 0), "t") == 0;
            PQclear(result);
            ++tries;
        }
    });
    ReconnectDbAction::trigger(DbThread::instance());
    int after = 0;
    const bool ran = runner.run([&after] { after = backendPid(DbThread::instance()->database()); });
    renewed.store(true);
    claimer.join();
    QVERIFY(ran);
    QVERIFY(tries > 0);
    QVERIFY(!won);
    QVERIFY(after != 0 && after != before);
    QTRY_COMPARE(holders(db), sessionsNamed(db, DbOwnerLock::ownApplicationName()));
    QVERIFY(holders(db).contains(after));
    QVERIFY(!holders(db).contains(before));
    QVERIFY(DbThread::instance()->isConnected());

    QSqlDatabase named = openSession(db, QStringLiteral("other"), otherDaemon);
    const DbOwnerLock::Claim claim = DbOwnerLock::claim(named, 0);
    QCOMPARE(claim.outcome, DbOwnerLock::Claim::Refused);
    QVERIFY(holders(db).contains(claim.holder.pid));
    QCOMPARE(claim.holder.applicationName, DbOwnerLock::ownApplicationName());
    named = QSqlDatabase();
    closeSession(QStringLiteral("other"));
}

void TestDbOwnerLock::endedSessionsKeepTheLock_data()
{
    QTest::addColumn<bool>("working");
    QTest::addColumn<bool>("presence");

    QTest::newRow("the working session") << true << false;
    QTest::newRow("the presence session") << false << true;
}

void TestDbOwnerLock::endedSessionsKeepTheLock()
{
    // The server ends one of the owner's sessions (pg_terminate_backend, a
    // session time-out): the other still holds the key, so no other daemon
    // takes the database while this one lives; the connection test makes
    // the ended session again next to the other.
    QFETCH(bool, working);
    QFETCH(bool, presence);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());
    int workingPid = 0;
    QVERIFY(runner.run([&workingPid] { workingPid = backendPid(DbThread::instance()->database()); }));
    const QList<int> before = sessionsNamed(db, DbOwnerLock::ownApplicationName());
    QCOMPARE(before.size(), 2);
    QCOMPARE(holders(db), before);
    const int presencePid = before.at(0) == workingPid ? before.at(1) : before.at(0);

    if (working)
        QVERIFY(terminate(db, workingPid));
    if (presence)
        QVERIFY(terminate(db, presencePid));
    QVERIFY(QTest::qWaitFor([&] { return holders(db).size() == 1; }, TestDbThread::timeoutMSecs));

    QSqlDatabase named = openSession(db, QStringLiteral("other"), otherDaemon);
    QCOMPARE(DbOwnerLock::claim(named, 0).outcome, DbOwnerLock::Claim::Refused);

    DbThread::instance()->checkConnection();
    int workingAfter = 0;
    QVERIFY(runner.run([&workingAfter] { workingAfter = backendPid(DbThread::instance()->database()); }));
    const QList<int> after = sessionsNamed(db, DbOwnerLock::ownApplicationName());
    QCOMPARE(after.size(), 2);
    QCOMPARE(holders(db), after);
    QCOMPARE(after.contains(workingPid), !working);
    QCOMPARE(after.contains(presencePid), !presence);
    QCOMPARE(workingAfter == workingPid, !working);
    QVERIFY(DbThread::instance()->isConnected());
    QCOMPARE(DbOwnerLock::claim(named, 0).outcome, DbOwnerLock::Claim::Refused);
    named = QSqlDatabase();
    closeSession(QStringLiteral("other"));
}

void TestDbOwnerLock::keepAlivesReachTheSession()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());
    QMap<QString, QString> options;
    QMap<QString, QString> serverSources;
    QVERIFY(runner.run([&] {
        const QSqlDatabase session = DbThread::instance()->database();
        PQconninfoOption* info = PQconninfo(PgConnection::handle(session));
        for (PQconninfoOption* option = info; option && option->keyword; ++option) {
            if (option->val)
                options.insert(QString::fromLatin1(option->keyword), QString::fromUtf8(option->val));
        }
        PQconninfoFree(info);
        // Over the test cluster's Unix socket the server reads the values as
        // 0; where they came from shows that the session set them.
        QSqlQuery query(session);
        query.exec(QStringLiteral("SELECT name, source FROM pg_settings WHERE name LIKE "
                                  "'tcp_keepalives_%' ORDER BY name"));
        while (query.next())
            serverSources.insert(query.value(0).toString(), query.value(1).toString());
    }));
    QCOMPARE(options.value(QStringLiteral("keepalives")), QStringLiteral("1"));
    QCOMPARE(options.value(QStringLiteral("keepalives_idle")), QStringLiteral("20"));
    QCOMPARE(options.value(QStringLiteral("keepalives_interval")), QStringLiteral("10"));
    QCOMPARE(options.value(QStringLiteral("keepalives_count")), QStringLiteral("3"));
    QCOMPARE(options.value(QStringLiteral("connect_timeout")),
             QString::number(DbThread::instance()->connectTimeout()));
    QCOMPARE(options.value(QStringLiteral("application_name")), DbOwnerLock::ownApplicationName());
    // Detection within a minute.
    QVERIFY(PgConnection::keepAliveIdleSecs + PgConnection::keepAliveIntervalSecs * PgConnection::keepAliveCount
            < 60);
    const QMap<QString, QString> setBySession{{QStringLiteral("tcp_keepalives_count"), QStringLiteral("session")},
                                              {QStringLiteral("tcp_keepalives_idle"), QStringLiteral("session")},
                                              {QStringLiteral("tcp_keepalives_interval"), QStringLiteral("session")}};
    QCOMPARE(serverSources, setBySession);
}

void TestDbOwnerLock::identityIsOwnToTheProcess()
{
    // The pid and the host name, then a token of 128 random bits drawn once
    // per process; the whole within the server's 63 bytes.
    const QString name = DbOwnerLock::ownApplicationName();
    QCOMPARE(DbOwnerLock::ownApplicationName(), name);
    const QRegularExpression form(QStringLiteral("^Kestrovane (\\d+)@(.*) ([A-Za-z0-9_-]{22})$"));
    const QRegularExpressionMatch match = form.match(name);
    QVERIFY2(match.hasMatch(), qPrintable(name));
    QCOMPARE(match.captured(1).toLongLong(), QCoreApplication::applicationPid());
    QVERIFY(QSysInfo::machineHostName().startsWith(match.captured(2)));
    QVERIFY(name.toUtf8().size() <= 63);

    // Another process of the same program draws another token.
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("tst_dbownerlock"), QStringLiteral("printIdentity")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROVANE_PRINT_IDENTITY"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start();
    QVERIFY(child.waitForFinished(30000));
    const QRegularExpressionMatch other =
        QRegularExpression(QStringLiteral("identity: (Kestrovane [^\\n]*)")).match(QString::fromUtf8(child.readAllStandardOutput()));
    QVERIFY(other.hasMatch());
    const QRegularExpressionMatch otherForm = form.match(other.captured(1).trimmed());
    QVERIFY2(otherForm.hasMatch(), qPrintable(other.captured(1)));
    QVERIFY(otherForm.captured(3) != match.captured(3));
}

void TestDbOwnerLock::printIdentity()
{
    if (qEnvironmentVariableIsEmpty("KESTROVANE_PRINT_IDENTITY"))
        QSKIP("Run by identityIsOwnToTheProcess in a child process.");
    std::printf("identity: %s\n", qPrintable(DbOwnerLock::ownApplicationName()));
    std::fflush(stdout);
}

} // namespace tst_dbownerlock

KESTROVANE_TEST_MAIN(tst_dbownerlock::TestDbOwnerLock)
#include "tst_dbownerlock.moc"
