#include "cdr/cdrspoolline.h"
#include "support/db/privatecluster.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_daemoncdrresume {

// Call records of the built daemon where a run takes up what another left
// or what a session could not say: a spool numbered by a clock an hour
// ahead, a spool set aside and put back while the daemon runs, a kill right
// after hang-ups whose inserts were on their way, and an AMI session that
// Asterisk closes before or after a call's Hangup. Every call is stored
// once, with the row it gets in quiet times, or with the cause its Cdr
// gives when its Hangup never came.
namespace {

using namespace CdrCalls;

// The events of a call up to its Cdr (Asterisk 11's order), without its
// Hangups; the Cdr says `disposition`.
QByteArray eventsWithoutHangups(int call, const QByteArray& disposition)
{
    QByteArray events = cdrFirstEvents(call);
    events.truncate(events.indexOf("Event: Hangup\n"));
    events.replace("Disposition: ANSWERED", "Disposition: " + disposition);
    return events;
}

} // namespace

class TestDaemonCdrResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void spoolNumberedByAClockAheadIsStoredWhole();
    void spoolPutBackWhileRunningLosesNoCall();
    void killRightAfterHangupsInFlightLeavesNoneWithoutItsCause();
    void amiClosedAfterAHangupStoresItsCause();
    void amiClosedBeforeAHangupStoresTheCdrsCause_data();
    void amiClosedBeforeAHangupStoresTheCdrsCause();

private:
    QString spoolFile() const { return m_run->env().root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl"); }
    bool writeSpool(const QString& path, int first, int last, qint64 firstSequence);
    bool startDaemon();
    bool startDaemonAgain();
    bool play(const QByteArray& events);
    // Every call from `first` to `last` stored once, with its quiet row.
    void verifyStored(int first, int last);
    QString dispositionOf(int call) const;
    // The spool file has a line of the call.
    bool spoolHolds(int call) const;
    // A line of the call's that carries a cause other than 13.
    bool spoolHoldsWithCause(int call) const;
    QList<QByteArray> spoolLinesOf(int call) const;

    PrivateCluster m_cluster;
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
    int m_script = 0;
};

void TestDaemonCdrResume::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));
}

void TestDaemonCdrResume::init()
{
    QVERIFY(m_db.exec(QStringLiteral("TRUNCATE mv_calls RESTART IDENTITY")));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    QVERIFY(QDir().mkpath(QFileInfo(spoolFile()).absolutePath()));
}

void TestDaemonCdrResume::cleanup()
{
    m_run.reset();
    if (!m_cluster.isRunning())
        QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
}

bool TestDaemonCdrResume::writeSpool(const QString& path, int first, int last, qint64 firstSequence)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray lines;
    for (int call = first; call <= last; ++call)
        lines += CdrSpoolLine::ofCall(spooledCall(call, firstSequence + (call - first)));
    return file.write(lines) == lines.size() && file.flush();
}

bool TestDaemonCdrResume::startDaemon()
{
    return m_run->startDaemon(QStringLiteral("QueryTimeout=5\n"))
           && m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                          QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                         E2e::startTimeout);
}

bool TestDaemonCdrResume::startDaemonAgain()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    return daemon.start()
           && daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                 QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                E2e::startTimeout);
}

bool TestDaemonCdrResume::play(const QByteArray& events)
{
    return m_run->asterisk().play(m_scripts.filePath(QStringLiteral("calls-%1.txt").arg(m_script++)), events);
}

void TestDaemonCdrResume::verifyStored(int first, int last)
{
    const QList<QVariantList> rows = selectRows(m_db, storedRows);
    QCOMPARE(rows.size(), last - first + 1);
    for (int call = first; call <= last; ++call)
        QCOMPARE(rows.at(call - first), quietRow(call));
}

QString TestDaemonCdrResume::dispositionOf(int call) const
{
    return selectValue(m_db, QStringLiteral("SELECT string_agg(disposition, ',') FROM mv_calls WHERE sourceuniqueid "
                                            "= '%1'")
                                 .arg(uniqueIdOf(call, 0)))
        .toString();
}

bool TestDaemonCdrResume::spoolHolds(int call) const
{
    return !spoolLinesOf(call).isEmpty();
}

bool TestDaemonCdrResume::spoolHoldsWithCause(int call) const
{
    const QList<QByteArray> lines = spoolLinesOf(call);
    return std::any_of(lines.cbegin(), lines.cend(),
                       [](const QByteArray& line) { return !line.contains("\"disposition\":\"13\""); });
}

QList<QByteArray> TestDaemonCdrResume::spoolLinesOf(int call) const
{
    QFile file(spoolFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = "\"uniqueId\":\"" + uniqueIdOf(call, 0).toLatin1() + '"';
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeIf([&key](const QByteArray& line) { return !line.contains(key); });
    return lines;
}

void TestDaemonCdrResume::spoolNumberedByAClockAheadIsStoredWhole()
{
    // The run that spooled these calls had its clock an hour ahead and
    // numbered them by it. This one, its clock right, stores every one, and
    // the calls that end meanwhile after them.
    const qint64 ahead = QDateTime::currentDateTime().addSecs(3600).toMSecsSinceEpoch() * 1000;
    QVERIFY(writeSpool(spoolFile(), 0, 9, ahead));
    QVERIFY(startDaemon());
    QByteArray events;
    for (int call = 10; call < 15; ++call)
        events += callEvents(call);
    QVERIFY(play(events));
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), 15,
                              E2e::stepTimeout);
    verifyStored(0, 14);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile()), E2e::stepTimeout);
}

void TestDaemonCdrResume::spoolPutBackWhileRunningLosesNoCall()
{
    // A spool set aside by an earlier start is renamed back while the daemon
    // runs; the next outage appends to it. The daemon stores its own calls
    // and leaves the file, which holds calls it has not read; the next start
    // stores those, and none of the others twice.
    const QString aside = spoolFile() + QStringLiteral(".unread-20260305-100000");
    QVERIFY(writeSpool(aside, 0, 4, 0));
    QVERIFY(startDaemon());
    QVERIFY(QFile::rename(aside, spoolFile()));

    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    QByteArray events;
    for (int call = 5; call < 10; ++call)
        events += callEvents(call);
    QVERIFY(play(events));
    // The outage's last call waits in the file put back.
    QTRY_VERIFY_WITH_TIMEOUT(spoolHolds(9), E2e::stepTimeout);
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), 5,
                              E2e::stepTimeout);
    QVERIFY(daemon.waitForLog({QStringLiteral("CdrRecorder: '%1' holds lines this run has not read: it is left in "
                                              "place, and the next start writes its calls.")
                                   .arg(spoolFile())}));
    QVERIFY(QFile::exists(spoolFile()));

    daemon.signal(SIGTERM);
    QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
    QVERIFY(startDaemonAgain());
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), 10,
                              E2e::stepTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile()), E2e::stepTimeout);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(DISTINCT sourceuniqueid) FROM mv_calls")).toInt(), 10);
    // The outage's calls first (this run's), then the set-aside ones.
    const QList<QVariantList> rows = selectRows(m_db, storedRows);
    for (int call = 0; call < 10; ++call)
        QCOMPARE(rows.at(call < 5 ? call + 5 : call - 5), quietRow(call));
}

void TestDaemonCdrResume::killRightAfterHangupsInFlightLeavesNoneWithoutItsCause()
{
    // Asterisk 11's order: a call's Cdr, then its Hangups. Its insert is not
    // confirmed (held by a lock) when the Hangups come, and the daemon is
    // killed at once: the next start stores the call with its cause.
    QVERIFY(startDaemon());
    DaemonProcess& daemon = m_run->daemon();
    {
        TableLock lock(m_db, QStringLiteral("mv_calls"));
        QVERIFY(lock.lock());
        daemon.setSeen(daemon.log().size());
        QVERIFY(play(cdrFirstEvents(0)));
        QVERIFY(daemon.waitForLog({QStringLiteral("'0~SIP/100-00000000' hung up (cause: 16).")}));
        // The line is logged as the Hangup is read; the call goes to the
        // spool with its cause just after: the kill comes once it is there.
        QTRY_VERIFY_WITH_TIMEOUT(spoolHoldsWithCause(0), E2e::stepTimeout);
        daemon.signal(SIGKILL);
        QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
        QVERIFY(lock.release());
    }
    QVERIFY(startDaemonAgain());
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), 1,
                              E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls WHERE disposition = "
                                                               "'13'"))
                                  .toInt(),
                              0, E2e::stepTimeout);
    verifyStored(0, 0);
}

void TestDaemonCdrResume::amiClosedAfterAHangupStoresItsCause()
{
    // Asterisk sends a call's Cdr and its Hangups, then closes the session:
    // what it sent before the close is read and the call keeps its cause.
    QVERIFY(startDaemon());
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    QVERIFY(play(cdrFirstEvents(0)));
    m_run->asterisk().command(QStringLiteral("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(dispositionOf(0), QStringLiteral("3"), E2e::stepTimeout);
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout));
    verifyStored(0, 0);
}

void TestDaemonCdrResume::amiClosedBeforeAHangupStoresTheCdrsCause_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("cause");
    QTest::newRow("answered") << QByteArray("ANSWERED") << QStringLiteral("3");
    QTest::newRow("no answer") << QByteArray("NO ANSWER") << QStringLiteral("5");
    QTest::newRow("busy") << QByteArray("BUSY") << QStringLiteral("4");
}

void TestDaemonCdrResume::amiClosedBeforeAHangupStoresTheCdrsCause()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QString, cause);
    // Asterisk 11 sent the call's Cdr and closed the session before its
    // Hangups: the record takes the cause its Cdr gives, not 13, and keeps
    // it through the next session.
    QVERIFY(startDaemon());
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    QVERIFY(play(eventsWithoutHangups(0, disposition)));
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), 1,
                              E2e::stepTimeout);
    m_run->asterisk().command(QStringLiteral("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(dispositionOf(0), cause, E2e::stepTimeout);
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout));
    QCOMPARE(dispositionOf(0), cause);
}

} // namespace tst_daemoncdrresume

KESTROVANE_TEST_MAIN(tst_daemoncdrresume::TestDaemonCdrResume)
#include "tst_daemoncdrresume.moc"
