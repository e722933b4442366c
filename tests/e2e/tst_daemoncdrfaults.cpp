#include "support/db/privatecluster.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace tst_daemoncdrfaults {

// Call records of the built daemon through database faults, against a
// PostgreSQL cluster of the test's own. The simulated Asterisk sends whole
// calls, each ending with its Cdr event, at 50 calls a second while the
// server is stopped (fast and immediate) for about 5 s, or while mv_calls is
// locked past the query watchdog; the daemon is also killed or stopped in the
// middle of such a stall and started again.
// Every call that ended is then in mv_calls exactly once, in the order the
// calls ended, with the row the same call gets in quiet times.
namespace {

constexpr int callsPerTick = 5;
constexpr int tickMSecs = 100;

using namespace CdrCalls;

} // namespace

class TestDaemonCdrFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void stopOfTheServerLosesNothing_data();
    void stopOfTheServerLosesNothing();
    void stallPastTheWatchdogLosesNothing();
    void killDuringAStallLosesNothing();
    void stopDuringAStallSaysWhatWaits();
    void asterisk11BacklogThroughAStopAndASigterm();
    void causesInFlightSurviveAKill();
    void secondDaemonOnTheSameSpoolIsRefused();

private:
    // Starts sending calls `first` onwards, callsPerTick every tickMSecs,
    // until `last` (exclusive) has been sent.
    void feedCalls(int first, int last);
    bool fed() const { return m_nextCall >= m_lastCall; }
    // Every call before `count` stored once, in order, with its quiet row.
    void verifyStored(int count);
    bool startDaemonAgain();
    QString spoolFile() const;
    // The spool file names the call's first leg.
    bool spooled(int call) const;
    // ... in a line whose disposition is its Hangup's (3).
    bool spooledWithCause(int call) const;

    PrivateCluster m_cluster;
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
    QTimer m_feed;
    int m_nextCall = 0;
    int m_lastCall = 0;
    int m_batch = 0;
    bool m_playing = false;
    bool m_cdrFirst = false;
    int m_callsPerTick = callsPerTick;
    int m_calls = 0;
};

void TestDaemonCdrFaults::feedCalls(int first, int last)
{
    m_nextCall = first;
    m_lastCall = last;
    m_feed.start();
}

void TestDaemonCdrFaults::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));

    m_feed.setInterval(tickMSecs);
    connect(&m_feed, &QTimer::timeout, this, [this] {
        // Playing waits for the simulated Asterisk's answer, which turns the
        // event loop: a tick meanwhile does nothing.
        if (m_playing || fed())
            return;
        m_playing = true;
        QByteArray events;
        const int end = qMin(m_lastCall, m_nextCall + m_callsPerTick);
        for (int call = m_nextCall; call < end; ++call)
            events += m_cdrFirst ? cdrFirstEvents(call) : callEvents(call);
        const QString path = m_scripts.filePath(QStringLiteral("calls-%1.txt").arg(m_batch++));
        if (m_run->asterisk().play(path, events))
            m_nextCall = end;
        m_playing = false;
        if (fed())
            m_feed.stop();
    });

    m_run = std::make_unique<DaemonRun>(m_db);
    // The watchdog cancels a statement after 2 s.
    QVERIFY(m_run->start(QStringLiteral("QueryTimeout=2\n")));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                       E2e::startTimeout));

    // Quiet times: the rows every fault below must give too.
    feedCalls(0, 10);
    QTRY_VERIFY_WITH_TIMEOUT(fed(), E2e::stepTimeout);
    m_calls = 10;
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              E2e::stepTimeout);
    verifyStored(m_calls);
}

void TestDaemonCdrFaults::init()
{
    QVERIFY(m_run->daemon().process().state() == QProcess::Running);
}

void TestDaemonCdrFaults::cleanupTestCase()
{
    m_feed.stop();
    m_run.reset();
}

void TestDaemonCdrFaults::verifyStored(int count)
{
    const QList<QVariantList> rows = selectRows(m_db, storedRows);
    QCOMPARE(rows.size(), count);
    for (int call = 0; call < count; ++call)
        QCOMPARE(rows.at(call), quietRow(call));
}

QString TestDaemonCdrFaults::spoolFile() const
{
    return m_run->env().root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl");
}

bool TestDaemonCdrFaults::spooled(int call) const
{
    QFile file(spoolFile());
    return file.open(QIODevice::ReadOnly)
           && file.readAll().contains("\"uniqueId\":\"" + uniqueIdOf(call, 0).toLatin1() + '"');
}

bool TestDaemonCdrFaults::startDaemonAgain()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    return daemon.start()
           && daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                 QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                E2e::startTimeout);
}

bool TestDaemonCdrFaults::spooledWithCause(int call) const
{
    QFile file(spoolFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray uniqueId = "\"uniqueId\":\"" + uniqueIdOf(call, 0).toLatin1() + '"';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.contains(uniqueId) && line.contains("\"disposition\":\"3\""))
            return true;
    }
    return false;
}

void TestDaemonCdrFaults::stopOfTheServerLosesNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("fast") << int(PrivateCluster::Fast);
    QTest::newRow("immediate") << int(PrivateCluster::Immediate);
}

void TestDaemonCdrFaults::stopOfTheServerLosesNothing()
{
    QFETCH(int, mode);
    const int first = m_calls;
    feedCalls(first, first + 1000);
    QTRY_VERIFY_WITH_TIMEOUT(m_nextCall >= first + 50, E2e::stepTimeout);
    QVERIFY2(m_cluster.stop(PrivateCluster::StopMode(mode)), qPrintable(m_cluster.lastError()));
    // About 5 s of calls end while the server is away.
    const int atStop = m_nextCall;
    QTRY_VERIFY_WITH_TIMEOUT(m_nextCall >= atStop + 250, E2e::stepTimeout);
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    const int atStart = m_nextCall;
    QTRY_VERIFY_WITH_TIMEOUT(m_nextCall >= atStart + 50, E2e::stepTimeout);
    m_feed.stop();
    m_calls = m_nextCall;

    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              60000);
    verifyStored(m_calls);
}

void TestDaemonCdrFaults::stallPastTheWatchdogLosesNothing()
{
    const int first = m_calls;
    TableLock lock(m_db, QStringLiteral("mv_calls"));
    QVERIFY(lock.lock());
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    feedCalls(first, first + 1000);
    QVERIFY(daemon.waitForLog({QStringLiteral("Warning: A query took too long to execute, so the database "
                                              "connection has been terminated.")}));
    // Calls go on ending while the table stays locked after the watchdog.
    const int during = m_nextCall;
    QTRY_VERIFY_WITH_TIMEOUT(m_nextCall >= during + 100, E2e::stepTimeout);
    m_feed.stop();
    m_calls = m_nextCall;
    QVERIFY(lock.release());

    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              E2e::stepTimeout);
    verifyStored(m_calls);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile()), E2e::stepTimeout);
}

void TestDaemonCdrFaults::killDuringAStallLosesNothing()
{
    const int first = m_calls;
    DaemonProcess& daemon = m_run->daemon();
    {
        TableLock lock(m_db, QStringLiteral("mv_calls"));
        QVERIFY(lock.lock());
        daemon.setSeen(daemon.log().size());
        feedCalls(first, first + 150);
        QVERIFY(daemon.waitForLog({QStringLiteral("Warning: A query took too long to execute, so the database "
                                                  "connection has been terminated.")}));
        QTRY_VERIFY_WITH_TIMEOUT(fed(), E2e::stepTimeout);
        m_calls = m_nextCall;
        // Every call the daemon took is on disk before it is killed.
        QTRY_VERIFY_WITH_TIMEOUT(spooled(m_calls - 1), E2e::stepTimeout);
        daemon.signal(SIGKILL);
        QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
        QVERIFY(lock.release());
    }

    QVERIFY(startDaemonAgain());
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              E2e::stepTimeout);
    verifyStored(m_calls);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile()), E2e::stepTimeout);
}

void TestDaemonCdrFaults::stopDuringAStallSaysWhatWaits()
{
    const int first = m_calls;
    DaemonProcess& daemon = m_run->daemon();
    {
        TableLock lock(m_db, QStringLiteral("mv_calls"));
        QVERIFY(lock.lock());
        daemon.setSeen(daemon.log().size());
        feedCalls(first, first + 100);
        QTRY_VERIFY_WITH_TIMEOUT(fed(), E2e::stepTimeout);
        m_calls = m_nextCall;
        // The daemon has taken the last call when its record waits.
        QTRY_VERIFY_WITH_TIMEOUT(spooled(m_calls - 1), E2e::stepTimeout);
        daemon.signal(SIGTERM);
        QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
        QCOMPARE(daemon.process().exitCode(), 0);
        QVERIFY(lock.release());
    }
    const QString waiting = QStringLiteral("CdrRecorder: %1 call records wait in '%2' to be written at the next start.")
                                .arg(m_calls - first)
                                .arg(spoolFile());
    QVERIFY2(daemon.log().contains(waiting), qPrintable(daemon.log().join(QLatin1Char('\n'))));
    // The statement the stop abandoned may still have been stored by its
    // server session once the lock went: the next start looks before writing.

    QVERIFY(startDaemonAgain());
    QVERIFY(daemon.log().contains(QStringLiteral("CdrRecorder: %1 call records of the last run wait in '%2' to be "
                                                 "written.")
                                      .arg(m_calls - first)
                                      .arg(spoolFile())));
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              E2e::stepTimeout);
    verifyStored(m_calls);
}

void TestDaemonCdrFaults::asterisk11BacklogThroughAStopAndASigterm()
{
    // Asterisk 11's order at 1,000 calls a second while the server is
    // stopped: every Hangup's cause reaches its waiting record. SIGTERM is
    // acted on at once, the records wait in the spool with their causes, and
    // the next start stores every one, none at 13.
    const int first = m_calls;
    DaemonProcess& daemon = m_run->daemon();
    m_cdrFirst = true;
    m_callsPerTick = 100;
    QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    feedCalls(first, first + 3000);
    QTRY_VERIFY_WITH_TIMEOUT(fed(), 60000);
    m_calls = m_nextCall;
    m_cdrFirst = false;
    m_callsPerTick = callsPerTick;
    // The daemon has taken the last call and its Hangup.
    QTRY_VERIFY_WITH_TIMEOUT(spooledWithCause(m_calls - 1), 60000);
    daemon.setSeen(daemon.log().size());
    QElapsedTimer stop;
    stop.start();
    daemon.signal(SIGTERM);
    QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
    qInfo("SIGTERM acted on in %lld ms with %d records waiting", stop.elapsed(), m_calls - first);
    QCOMPARE(daemon.process().exitCode(), 0);
    QVERIFY(daemon.waitForLog({QStringLiteral("CdrRecorder: %1 call records wait in '%2' to be written at the next "
                                              "start.")
                                   .arg(m_calls - first)
                                   .arg(spoolFile())}));

    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    QVERIFY(startDaemonAgain());
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              60000);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls WHERE disposition = '13'")).toInt(), 0);
    verifyStored(m_calls);
}

void TestDaemonCdrFaults::causesInFlightSurviveAKill()
{
    // The first record's insert waits on the lock when its Hangup comes: the
    // cause reaches it in flight and its spooled copy. The killed daemon's
    // insert is stored with no cause once the lock goes; the next start
    // finds it stored and brings it up to the spooled copy.
    const int first = m_calls;
    DaemonProcess& daemon = m_run->daemon();
    m_cdrFirst = true;
    {
        TableLock lock(m_db, QStringLiteral("mv_calls"));
        QVERIFY(lock.lock());
        daemon.setSeen(daemon.log().size());
        feedCalls(first, first + 50);
        QTRY_VERIFY_WITH_TIMEOUT(fed(), E2e::stepTimeout);
        m_calls = m_nextCall;
        QTRY_VERIFY_WITH_TIMEOUT(spooledWithCause(first) && spooledWithCause(m_calls - 1), E2e::stepTimeout);
        daemon.signal(SIGKILL);
        QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
        QVERIFY(lock.release());
    }
    m_cdrFirst = false;

    QVERIFY(startDaemonAgain());
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(
        selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls WHERE disposition = '13'")).toInt(), 0,
        E2e::stepTimeout);
    verifyStored(m_calls);
}

void TestDaemonCdrFaults::secondDaemonOnTheSameSpoolIsRefused()
{
    DaemonProcess second(m_run->env());
    QVERIFY(second.start());
    QVERIFY(second.process().waitForFinished(E2e::stepTimeout));
    QCOMPARE(second.process().exitCode(), 3);
    const QString refused = QStringLiteral("ERROR: CdrRecorder: Another process keeps its waiting calls in '%1' (it "
                                           "holds '%1.lock'): two processes cannot share them.")
                                .arg(spoolFile());
    QTRY_VERIFY_WITH_TIMEOUT(m_run->daemon().log().contains(refused), E2e::stepTimeout);
    // The first one goes on with its calls.
    QVERIFY(m_run->daemon().process().state() == QProcess::Running);
    const int first = m_calls;
    feedCalls(first, first + 10);
    QTRY_VERIFY_WITH_TIMEOUT(fed(), E2e::stepTimeout);
    m_calls = m_nextCall;
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), m_calls,
                              E2e::stepTimeout);
    verifyStored(m_calls);
}

} // namespace tst_daemoncdrfaults

KESTROVANE_TEST_MAIN(tst_daemoncdrfaults::TestDaemonCdrFaults)
#include "tst_daemoncdrfaults.moc"
