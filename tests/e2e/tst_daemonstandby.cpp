#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace tst_daemonstandby {

// Two built daemons on one database and one simulated PBX, as when the same
// daemon is started twice by mistake. Whatever happens to the first one's
// sessions, one of them holds the database at any time, and every call the
// PBX reports is stored once.
namespace {

const QString standbyLine = QStringLiteral(
    "Kestrovane is a standby: it keeps no AMI session and dials, settles and stores nothing until it holds the "
    "database.");
const QString connectedState = QStringLiteral("Entered the state ConnectedState");

// One daemon on the shared PBX, with a test environment of its own.
struct Daemon
{
    Daemon(const SimAsteriskProcess& asterisk, const TestDatabase& db, const QStringList& wrapper = {})
        : process(env)
    {
        env.writeConfig(asterisk.configSection() + QLatin1Char('\n') + db.configSection());
        if (!wrapper.isEmpty()) {
            QStringList arguments = wrapper.mid(1);
            arguments << process.process().program();
            process.process().setArguments(arguments);
            process.process().setProgram(wrapper.first());
        }
    }

    bool isStandby() const { return process.log().contains(standbyLine); }
    // Started, connected to both servers, its users loaded.
    bool startConnected()
    {
        return process.start()
               && process.waitForLog({connectedState, QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                     E2e::startTimeout);
    }

    TestEnvironment env;
    DaemonProcess process;
};

} // namespace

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
    // Plays the calls [first, last) to every AMI connection.
    bool playCalls(int first, int last);
    // Waits until mv_calls holds `count` rows; false (with what it saw) when
    // it does not in time.
    bool waitForRows(int count);
    // Every call of [0, count) is stored once.
    void verifyStoredOnce(int count);
    // The server processes of the sessions of the daemon whose pid is `pid`.
    QList<int> sessionsOf(qint64 pid);

    TestDatabase m_db;
    QTemporaryDir m_scripts;
    std::unique_ptr<SimAsteriskProcess> m_asterisk;
    int m_batch = 0;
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

bool TestDaemonStandby::playCalls(int first, int last)
{
    QByteArray events;
    for (int call = first; call < last; ++call)
        events += CdrCalls::callEvents(call);
    // To every logged-in connection: one or two while both daemons run.
    const QString path = m_scripts.filePath(QStringLiteral("calls-%1.txt").arg(m_batch++));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(events) != events.size())
        return false;
    file.close();
    const QString answer = m_asterisk->command(QStringLiteral("play ") + path);
    if (answer.startsWith(QStringLiteral("played %1 to ").arg(path)) && !answer.contains(QLatin1String(" to 0 ")))
        return true;
    qWarning("play: %s", qPrintable(answer));
    return false;
}

bool TestDaemonStandby::waitForRows(int count)
{
    const auto rows = [this] { return selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(); };
    if (QTest::qWaitFor([&] { return rows() >= count; }, E2e::startTimeout))
        return true;
    qWarning("mv_calls holds %d rows, %d expected", rows(), count);
    return false;
}

void TestDaemonStandby::verifyStoredOnce(int count)
{
    const QList<QVariantList> rows =
        selectRows(m_db, QStringLiteral("SELECT sourceuniqueid, count(*) FROM mv_calls GROUP BY sourceuniqueid ORDER BY sourceuniqueid"));
    QStringList twice;
    QSet<QString> stored;
    for (const QVariantList& row : rows) {
        stored.insert(row.at(0).toString());
        if (row.at(1).toInt() != 1)
            twice << row.at(0).toString();
    }
    QVERIFY2(twice.isEmpty(), qPrintable(QStringLiteral("stored more than once: ") + twice.join(QLatin1Char(' '))));
    QStringList missing;
    for (int call = 0; call < count; ++call) {
        if (!stored.contains(CdrCalls::uniqueIdOf(call, 0)))
            missing << CdrCalls::uniqueIdOf(call, 0);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not stored: ") + missing.join(QLatin1Char(' '))));
    QCOMPARE(stored.size(), count);
}

QList<int> TestDaemonStandby::sessionsOf(qint64 pid)
{
    QList<int> pids;
    const QList<QVariantList> rows = selectRows(
        m_db, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name LIKE 'Kestrovane %1@%%' "
                             "ORDER BY backend_start, pid")
                  .arg(pid));
    for (const QVariantList& row : rows)
        pids << row.first().toInt();
    return pids;
}

void TestDaemonStandby::secondIsAStandbyUntilTheFirstStops()
{
    Daemon first(*m_asterisk, m_db);
    QVERIFY(first.startConnected());

    // The second one logs in to the PBX while it claims the database: calls
    // ended meanwhile reach both; the first stores them.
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
    QVERIFY(second.process.log().filter(QStringLiteral("WARNING: Another daemon holds the database")).size() == 1);
    // The standby keeps no AMI session: only the first's is open.
    QVERIFY(QTest::qWaitFor(
        [this] {
            return m_asterisk->lines().filter(QStringLiteral(": logged in")).size()
                   == m_asterisk->lines().filter(QStringLiteral(": closed")).size() + 1;
        },
        E2e::stepTimeout));

    QVERIFY(playCalls(played, played + 20));
    played += 20;
    QVERIFY(waitForRows(played));

    // The first stops; the standby takes the database once the quiet time
    // has passed, logs in to the PBX and follows the calls from then on. The
    // calls it kept from before are looked for, not stored again.
    first.process.signal(SIGTERM);
    QVERIFY(first.process.process().waitForFinished(E2e::stepTimeout));
    QVERIFY(second.process.waitForLog({QStringLiteral("The database %1 is free again: this daemon holds it now.")
                                           .arg(m_db.name()),
                                       connectedState},
                                      2 * E2e::startTimeout));
    QVERIFY(QTest::qWaitFor(
        [&second] { return second.process.log().contains(QStringLiteral("User list retrieved. 1 user(s) in the list.")); },
        E2e::stepTimeout));
    QVERIFY(playCalls(played, played + 20));
    played += 20;
    // The calls kept from before the takeover are written before these.
    QVERIFY(waitForRows(played));
    verifyStoredOnce(played);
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
    QVERIFY(waitForRows(20));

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
    QVERIFY(waitForRows(40));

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
    QVERIFY(waitForRows(10));
    verifyStoredOnce(10);
}

} // namespace tst_daemonstandby

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonstandby::TestDaemonStandby)
#include "tst_daemonstandby.moc"
