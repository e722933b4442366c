#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/shareddaemons.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace tst_daemonstandby {

// Two built daemons on one database and one simulated PBX, as when the same
// daemon is started twice by mistake. Whatever happens to the first one's
// sessions, one of them holds the database at any time, only the owner keeps
// an AMI session, and every call the PBX reports is stored once.
using SharedDaemons::Daemon;
using SharedDaemons::connectedState;
using SharedDaemons::standbyLine;

class TestDaemonStandby : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondIsAStandbyUntilTheFirstStops();
    void ownerKeepsTheDatabaseWhenTheServerEndsItsSessions_data();
    void ownerKeepsTheDatabaseWhenTheServerEndsItsSessions();
    void twoProcessesOfOnePidAndHostAreTwoDaemons();

private:
    bool playCalls(int first, int last) { return SharedDaemons::playCalls(*m_asterisk, m_scripts, first, last); }
    void verifyStoredOnce(int count)
    {
        const QString problems = SharedDaemons::storedOnceProblems(m_db, count);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
    QList<int> sessionsOf(qint64 pid) { return SharedDaemons::sessionsOf(m_db, pid); }

    TestDatabase m_db;
    QTemporaryDir m_scripts;
    std::unique_ptr<SimAsteriskProcess> m_asterisk;
};

void TestDaemonStandby::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));
}

void TestDaemonStandby::init()
{
    QVERIFY(m_db.exec(QStringLiteral("DELETE FROM mv_calls")));
    m_asterisk = std::make_unique<SimAsteriskProcess>();
    QVERIFY(m_asterisk->start());
}

void TestDaemonStandby::cleanup()
{
    m_asterisk.reset();
}

void TestDaemonStandby::secondIsAStandbyUntilTheFirstStops()
{
    Daemon first(*m_asterisk, m_db);
    QVERIFY(first.startConnected());

    // The second one claims the database before anything else, with calls
    // flowing: refused, it says so once, becomes a standby and never logs in
    // to the PBX.
    Daemon second(*m_asterisk, m_db);
    QVERIFY(second.process.start());
    int played = 0;
    while (!second.isStandby() && played < 400) {
        QVERIFY(playCalls(played, played + 10));
        played += 10;
    }
    QVERIFY(QTest::qWaitFor([&second] { return second.isStandby(); }, E2e::startTimeout));
    QCOMPARE(second.process.log().count(standbyLine), 1);
    QVERIFY(!second.process.log().contains(connectedState));
    QCOMPARE(second.process.log().filter(SharedDaemons::refusedLine).size(), 1);
    QCOMPARE(m_asterisk->logins(), 1);

    QVERIFY(playCalls(played, played + 20));
    played += 20;
    QVERIFY(SharedDaemons::waitForStoredOnce(m_db, played));

    // Still no second session, after several claims.
    QVERIFY(QTest::qWaitFor(
        [&second] {
            return second.process.log().count(QStringLiteral("Connecting to the database server.")) >= 2;
        },
        E2e::startTimeout));
    QCOMPARE(m_asterisk->logins(), 1);

    // The first stops; the standby takes the database once the quiet time
    // has passed, logs in to the PBX and follows the calls from then on.
    first.process.signal(SIGTERM);
    QVERIFY(first.process.process().waitForFinished(E2e::stepTimeout));
    QVERIFY(second.process.waitForLog({QStringLiteral("The database %1 is free again: this daemon holds it now.")
                                           .arg(m_db.name()),
                                       connectedState},
                                      2 * E2e::startTimeout));
    QVERIFY(QTest::qWaitFor(
        [&second] { return second.process.log().contains(QStringLiteral("User list retrieved. 1 user(s) in the list.")); },
        E2e::stepTimeout));
    QCOMPARE(m_asterisk->logins(), 2);
    QCOMPARE(SharedDaemons::mostSessionsAtOnce(*m_asterisk), 1);
    QVERIFY(playCalls(played, played + 20));
    played += 20;
    QVERIFY(SharedDaemons::waitForStoredOnce(m_db, played));
}

void TestDaemonStandby::ownerKeepsTheDatabaseWhenTheServerEndsItsSessions_data()
{
    QTest::addColumn<bool>("all");

    // pg_terminate_backend of the working session: the presence session
    // keeps the key.
    QTest::newRow("its working session") << false;
    // Every session at once (a pooler restart, a failover): the key is free
    // until the owner reconnects, which is sooner than the standby's quiet
    // time.
    QTest::newRow("all its sessions") << true;
}

void TestDaemonStandby::ownerKeepsTheDatabaseWhenTheServerEndsItsSessions()
{
    QFETCH(bool, all);
    Daemon first(*m_asterisk, m_db);
    QVERIFY(first.startConnected());
    Daemon second(*m_asterisk, m_db);
    QVERIFY(second.process.start());
    QVERIFY(QTest::qWaitFor([&second] { return second.isStandby(); }, E2e::startTimeout));
    QVERIFY(playCalls(0, 20));
    QVERIFY(SharedDaemons::waitForStoredOnce(m_db, 20));

    const qint64 firstPid = first.process.process().processId();
    const QList<int> sessions = sessionsOf(firstPid);
    QCOMPARE(sessions.size(), 2);
    const QList<int> ended = all ? sessions : sessions.mid(0, 1);
    for (int pid : ended)
        QVERIFY(selectValue(m_db, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid)).toBool());

    // The owner has its two sessions again (at its next connection test),
    // while the standby has tried the database more than once.
    const qsizetype secondSeen = second.process.log().size();
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<int> now = sessionsOf(firstPid);
            bool renewed = now.size() == 2;
            for (int pid : ended)
                renewed = renewed && !now.contains(pid);
            return renewed;
        },
        E2e::startTimeout));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return second.process.log().mid(secondSeen).count(QStringLiteral("Connecting to the database server."))
                   >= 2;
        },
        E2e::startTimeout));
    QVERIFY(playCalls(20, 40));
    QVERIFY(SharedDaemons::waitForStoredOnce(m_db, 40));

    // The second never held the database.
    QVERIFY(!second.process.log().contains(connectedState));
    QVERIFY(second.process.log().filter(QStringLiteral("is free again: this daemon holds it now.")).isEmpty());
    QVERIFY(first.process.log().filter(QStringLiteral("WARNING: Another daemon holds the database")).isEmpty());
    QVERIFY(!first.process.log().contains(standbyLine));
    verifyStoredOnce(40);
}

void TestDaemonStandby::twoProcessesOfOnePidAndHostAreTwoDaemons()
{
    // Each daemon the first process (pid 1) of a PID namespace of its own,
    // on one host name: as two containers of one image.
    if (geteuid() != 0)
        QSKIP("A PID namespace of its own needs root.");
    const QStringList wrapper{QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                              QStringLiteral("--kill-child")};
    Daemon first(*m_asterisk, m_db, wrapper);
    QVERIFY(first.process.start());
    QVERIFY(first.process.waitForLog({connectedState}, E2e::startTimeout));
    QCOMPARE(sessionsOf(1).size(), 2);
    Daemon second(*m_asterisk, m_db, wrapper);
    QVERIFY(second.process.start());
    QVERIFY(QTest::qWaitFor([&second] { return second.isStandby(); }, E2e::startTimeout));
    QVERIFY(second.process.log()
                .filter(QStringLiteral("WARNING: Another daemon holds the database %1 (Kestrovane 1@").arg(m_db.name()))
                .size()
            == 1);
    QVERIFY(!second.process.log().contains(connectedState));
    QVERIFY(playCalls(0, 10));
    QVERIFY(SharedDaemons::waitForStoredOnce(m_db, 10));
    verifyStoredOnce(10);
}

} // namespace tst_daemonstandby

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonstandby::TestDaemonStandby)
#include "tst_daemonstandby.moc"
