#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/e2e/shareddaemons.h"
#include "support/testmain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace tst_daemonstandbyoutage {

// Two built daemons on one database server of the test's own and one
// simulated PBX: the first owns the database, the second is its standby.
// The server goes away for much longer than the standby's quiet time, and is
// restarted over and over, while calls flow: the time without a server never
// counts as quiet, so the first stays the owner every time, the PBX never
// has two AMI sessions, and every call is stored exactly once. A first
// daemon killed with calls in its spool, started again while the second owns
// the database, hands its calls over as a standby.
using SharedDaemons::Daemon;
using SharedDaemons::connectedState;
using SharedDaemons::standbyLine;

namespace {

// The daemons' connection test and connect time-out, and the standby's
// quiet time that follows from them (the two and a second): 3.5 s. With
// KESTROVANE_OUTAGE_SECONDS (say "30,60,300") the outages take those
// lengths, at the daemons' own timings (10 s, 10 s: 21 s), for a run by hand.
struct Timing
{
    QHash<QString, QString> environment;
    int quietMSecs = 0;
    QList<int> outageMSecs;
};

Timing timing()
{
    const QByteArray lengths = qgetenv("KESTROVANE_OUTAGE_SECONDS");
    Timing timing;
    if (lengths.isEmpty()) {
        constexpr int testIntervalMSecs = 500;
        constexpr int connectTimeoutSecs = 2;
        timing.environment = {
            {QStringLiteral("KESTROVANE_CONNECTION_TEST_MSECS"), QString::number(testIntervalMSecs)},
            {QStringLiteral("KESTROVANE_DB_CONNECT_TIMEOUT_SECS"), QString::number(connectTimeoutSecs)}};
        timing.quietMSecs = testIntervalMSecs + connectTimeoutSecs * 1000 + 1000;
        // 2.3, 4.6 and 13 times the quiet time.
        timing.outageMSecs = {8000, 16000, 45000};
        return timing;
    }
    timing.quietMSecs = 21000;
    for (const QByteArray& seconds : lengths.split(','))
        timing.outageMSecs << seconds.trimmed().toInt() * 1000;
    return timing;
}

const Timing times = timing();
const QHash<QString, QString>& shortTests = times.environment;
const int quietMSecs = times.quietMSecs;

const QString freeAgain = QStringLiteral("is free again: this daemon holds it now.");

} // namespace

class TestDaemonStandbyOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ownerKeepsTheDatabaseThroughOutages();
    void killedOwnersCallsAreHandedOver_data();
    void killedOwnersCallsAreHandedOver();

private:
    // Plays five calls every 250 ms until stopPump(): the calls flow through
    // every wait of the test.
    void startPump();
    void stopPump();
    // The owner has both its sessions on the server again.
    bool waitForSessions(Daemon& owner);
    // The first stayed the owner and the second a standby, with one AMI
    // session at a time.
    void verifyOwnership(Daemon& first, Daemon& second);

    PrivateCluster m_cluster;
    TestDatabase m_db;
    QTemporaryDir m_scripts;
    std::unique_ptr<SimAsteriskProcess> m_asterisk;
    QTimer m_pump;
    int m_played = 0;
};

void TestDaemonStandbyOutage::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));
    connect(&m_pump, &QTimer::timeout, this, [this] {
        if (SharedDaemons::playCalls(*m_asterisk, m_scripts, m_played, m_played + 5))
            m_played += 5;
    });
}

void TestDaemonStandbyOutage::init()
{
    if (!m_cluster.isRunning())
        QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    QVERIFY(m_db.exec(QStringLiteral("DELETE FROM mv_calls")));
    m_played = 0;
    m_asterisk = std::make_unique<SimAsteriskProcess>();
    QVERIFY(m_asterisk->start());
}

void TestDaemonStandbyOutage::cleanup()
{
    stopPump();
    m_asterisk.reset();
}

void TestDaemonStandbyOutage::startPump()
{
    m_pump.start(250);
}

void TestDaemonStandbyOutage::stopPump()
{
    m_pump.stop();
}

bool TestDaemonStandbyOutage::waitForSessions(Daemon& owner)
{
    const qint64 pid = owner.pid();
    if (QTest::qWaitFor([&] { return SharedDaemons::sessionsOf(m_db, pid).size() == 2; }, E2e::startTimeout))
        return true;
    qWarning("the owner has %d session(s)", int(SharedDaemons::sessionsOf(m_db, pid).size()));
    return false;
}

void TestDaemonStandbyOutage::verifyOwnership(Daemon& first, Daemon& second)
{
    QVERIFY(!first.process.log().contains(standbyLine));
    QVERIFY(first.process.log().filter(SharedDaemons::refusedLine).isEmpty());
    QVERIFY(second.process.log().filter(freeAgain).isEmpty());
    QVERIFY(!second.process.log().contains(connectedState));
    QCOMPARE(m_asterisk->logins(), 1);
    QCOMPARE(SharedDaemons::mostSessionsAtOnce(*m_asterisk), 1);
}

void TestDaemonStandbyOutage::ownerKeepsTheDatabaseThroughOutages()
{
    Daemon first(*m_asterisk, m_db, {}, shortTests);
    QVERIFY(first.startConnected());
    Daemon second(*m_asterisk, m_db, {}, shortTests);
    QVERIFY(second.process.start());
    QVERIFY(QTest::qWaitFor([&second] { return second.isStandby(); }, E2e::startTimeout));
    startPump();

    // Each outage far longer than the quiet time.
    for (const int outageMSecs : times.outageMSecs) {
        QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
        // The calls go on ending while the server is away.
        QElapsedTimer away;
        away.start();
        QVERIFY(QTest::qWaitFor([&away, outageMSecs] { return away.elapsed() >= outageMSecs; }, 2 * outageMSecs));
        QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
        QVERIFY(waitForSessions(first));
        qInfo("server away %d s, %d calls played", outageMSecs / 1000, m_played);
        // The standby has met the server again for longer than its quiet
        // time, and still not taken it.
        QElapsedTimer back;
        back.start();
        QVERIFY(QTest::qWaitFor([&back] { return back.elapsed() >= 2 * quietMSecs; }, 4 * quietMSecs));
        verifyOwnership(first, second);
        QVERIFY(SharedDaemons::waitForStoredOnce(m_db, m_played));
    }

    // Restarts between two claims of the standby: the server's start counts
    // as a sight of the owner.
    for (int restart = 0; restart < 10; ++restart) {
        QVERIFY2(m_cluster.restart(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
        QVERIFY(waitForSessions(first));
    }
    QElapsedTimer settled;
    settled.start();
    QVERIFY(QTest::qWaitFor([&settled] { return settled.elapsed() >= 2 * quietMSecs; }, 4 * quietMSecs));
    stopPump();
    verifyOwnership(first, second);
    QVERIFY(SharedDaemons::waitForStoredOnce(m_db, m_played));
    qInfo("%d calls stored once through the outages and restarts", m_played);
}

void TestDaemonStandbyOutage::killedOwnersCallsAreHandedOver_data()
{
    QTest::addColumn<bool>("heldForUsers");
    // The owner killed in an outage, with the standby waiting beside it.
    QTest::newRow("owner killed in an outage") << false;
    // The first started while the server was away: its calls wait for a
    // first load of the users, which a standby reads to hand them over.
    QTest::newRow("calls held for the users") << true;
}

void TestDaemonStandbyOutage::killedOwnersCallsAreHandedOver()
{
    QFETCH(bool, heldForUsers);
    auto first = std::make_unique<Daemon>(*m_asterisk, m_db, QStringList{}, shortTests);
    std::unique_ptr<Daemon> second;
    const auto startSecond = [&] {
        second = std::make_unique<Daemon>(*m_asterisk, m_db, QStringList{}, shortTests);
        return second->process.start();
    };
    if (heldForUsers) {
        // Logged in to the PBX, the server away.
        QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
        QVERIFY(first->process.start());
        QVERIFY(QTest::qWaitFor([this] { return m_asterisk->logins() == 1; }, E2e::startTimeout));
        QVERIFY(first->process.waitForLog({QStringLiteral("Parked calls read.")}, E2e::startTimeout));
    } else {
        QVERIFY(first->startConnected());
        QVERIFY(startSecond());
        QVERIFY(QTest::qWaitFor([&second] { return second->isStandby(); }, E2e::startTimeout));
        // Calls that end while the server is away wait in the owner's spool.
        QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    }
    // The owner is killed with its calls in the spool.
    QVERIFY(SharedDaemons::playCalls(*m_asterisk, m_scripts, 0, 20));
    const QString spool = first->spoolFile();
    const auto spooledLines = [&spool] {
        QFile file(spool);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    };
    QVERIFY2(QTest::qWaitFor([&] { return spooledLines() >= 20; }, E2e::stepTimeout),
             qPrintable(QStringLiteral("%1 line(s) spooled").arg(spooledLines())));
    first->process.signal(SIGKILL);
    QVERIFY(first->process.process().waitForFinished(E2e::stepTimeout));

    // The standby takes the database once the quiet time has passed with the
    // server (or the second daemon starts on it), and follows the calls from
    // then on.
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    if (heldForUsers) {
        QVERIFY(startSecond());
        QVERIFY(second->process.waitForLog({connectedState}, E2e::startTimeout));
    } else {
        QVERIFY(second->process.waitForLog(
            {QStringLiteral("The database %1 %2").arg(m_db.name(), freeAgain), connectedState}, E2e::startTimeout));
    }
    QVERIFY(QTest::qWaitFor(
        [&second] {
            return second->process.log().contains(QStringLiteral("User list retrieved. 1 user(s) in the list."));
        },
        E2e::stepTimeout));
    QVERIFY(SharedDaemons::playCalls(*m_asterisk, m_scripts, 20, 40));
    QVERIFY(QTest::qWaitFor([this] { return E2e::storedCalls(m_db).size() >= 20; }, E2e::startTimeout));

    // The first, started again on its own spool folder while the second owns
    // the database: a standby from its first claim, which never logs in to
    // the PBX and writes the calls it kept, each looked for first.
    DaemonProcess& restarted = first->process;
    const qsizetype before = restarted.log().size();
    const int loginsBefore = m_asterisk->logins();
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(restarted.start());
    QVERIFY(SharedDaemons::waitForStoredOnce(m_db, 40, 60000));
    qInfo("the killed owner's calls were stored %lld ms after its new start", sinceStart.elapsed());
    QVERIFY(restarted.log().mid(before).contains(standbyLine));
    // One line says what it wrote: all of them, none stored before.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return restarted.log().mid(before).contains(QStringLiteral(
                "CdrRecorder: As a standby this daemon wrote the records it kept: 20 call records and 0 other rows "
                "about calls stored, 0 and 0 found stored already. It stores nothing more until it holds the "
                "database."));
        },
        E2e::stepTimeout));
    QCOMPARE(m_asterisk->logins(), loginsBefore);
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(spool); }, E2e::stepTimeout));
    // Each with its user, also those that waited for the users.
    for (int call = 0; call < 20; ++call) {
        const QVariant user = selectValue(m_db, QStringLiteral("SELECT COALESCE(username, '-') FROM mv_calls WHERE "
                                                               "sourceuniqueid = '%1'")
                                                    .arg(CdrCalls::uniqueIdOf(call, 0)));
        QCOMPARE(user.toString(), CdrCalls::quietRow(call).at(2).toString());
    }
    // Nothing more is written: the calls stay stored once.
    QCOMPARE(SharedDaemons::storedOnceProblems(m_db, 40), QString());
}

} // namespace tst_daemonstandbyoutage

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonstandbyoutage::TestDaemonStandbyOutage)
#include "tst_daemonstandbyoutage.moc"
