#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_daemondbabsent {

// The built daemon without its database server, on a cluster of the test's
// own: started while the server is stopped, and through an outage longer
// than the failure limit's count of connection tests (the test interval is
// shortened through the environment). The AMI session is kept from the first
// login on, the calls that end meanwhile are stored once the server is back,
// each once and with the row it gets in quiet times, and the web service
// starts only once both connections are up.
namespace {

using namespace CdrCalls;

const QString databaseLostState = QStringLiteral("Entered the state DatabaseLostState");
const QString connectedState = QStringLiteral("Entered the state ConnectedState");
const QString failedAttempt = QStringLiteral("Connection to the database server failed.");
constexpr int testIntervalMSecs = 100;
// Connection tests counted while the database is away in the long outage.
constexpr int longOutageTests = 130;

} // namespace

class TestDaemonDbAbsent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startWithTheServerStopped();
    void outageLongerThanTheFailureLimit();

private:
    int logins() const;
    int failedAttempts() const;
    // Plays calls `first` to `last` (exclusive) and waits until the daemon
    // has tried the database again after them.
    void playWhileAway(int first, int last);
    int storedCount() const;
    // Every call before `count` stored once, in order, with its quiet row.
    void verifyStored(int count);

    PrivateCluster m_cluster;
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
    int m_batch = 0;
};

void TestDaemonDbAbsent::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));

    m_run = std::make_unique<DaemonRun>(m_db);
    QProcess& daemon = m_run->daemon().process();
    QProcessEnvironment environment = daemon.processEnvironment();
    environment.insert(QStringLiteral("KESTROVANE_CONNECTION_TEST_MSECS"), QString::number(testIntervalMSecs));
    daemon.setProcessEnvironment(environment);
    QVERIFY(m_run->startAsterisk());
}

void TestDaemonDbAbsent::cleanupTestCase()
{
    m_run.reset();
}

int TestDaemonDbAbsent::logins() const
{
    int count = 0;
    for (const QString& line : m_run->asterisk().lines()) {
        if (line.endsWith(QLatin1String(": logged in")))
            ++count;
    }
    return count;
}

int TestDaemonDbAbsent::failedAttempts() const
{
    int count = 0;
    for (const QString& line : m_run->daemon().log()) {
        if (line.startsWith(failedAttempt))
            ++count;
    }
    return count;
}

void TestDaemonDbAbsent::playWhileAway(int first, int last)
{
    QByteArray events;
    for (int call = first; call < last; ++call)
        events += callEvents(call);
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(QStringLiteral("calls-%1.txt").arg(m_batch++)), events));
    // The AMI events take milliseconds; two more failed attempts later the
    // calls have ended while the server was away.
    const int before = failedAttempts();
    QTRY_VERIFY_WITH_TIMEOUT(failedAttempts() >= before + 2, E2e::stepTimeout);
}

int TestDaemonDbAbsent::storedCount() const
{
    return selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt();
}

void TestDaemonDbAbsent::verifyStored(int count)
{
    const QList<QVariantList> rows = selectRows(m_db, storedRows);
    QCOMPARE(rows.size(), count);
    for (int call = 0; call < count; ++call)
        QCOMPARE(rows.at(call), quietRow(call));
}

void TestDaemonDbAbsent::startWithTheServerStopped()
{
    QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    QVERIFY(m_run->startDaemon(QString(), DaemonRun::WithWebService));
    DaemonProcess& daemon = m_run->daemon();
    // Logged in, the status retrieved, and the database still away.
    QVERIFY(daemon.waitForLog({QStringLiteral("Logged into Asterisk Manager Interface."),
                               QStringLiteral("Parked calls read."), databaseLostState},
                              E2e::startTimeout));
    playWhileAway(0, 20);
    QVERIFY(!m_run->webLog().contains(QStringLiteral("Webservice server started")));

    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    QVERIFY(daemon.waitForLog({connectedState, QStringLiteral("User list retrieved. 1 user(s) in the list.")}));
    QTRY_COMPARE_WITH_TIMEOUT(storedCount(), 20, E2e::stepTimeout);
    verifyStored(20);
    QVERIFY(m_run->waitForWebService());
    // One AMI session from the start: no logoff and login again.
    QCOMPARE(logins(), 1);
    const QStringList lines = daemon.log();
    QVERIFY(!lines.contains(QStringLiteral("Entered the state FailedToConnectState")));
    QVERIFY(!lines.contains(QStringLiteral("Finished the state ConnectingState")));
}

void TestDaemonDbAbsent::outageLongerThanTheFailureLimit()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    QVERIFY(daemon.waitForLog({databaseLostState}));
    playWhileAway(20, 30);
    // Every test while the database is away is counted, past the limit.
    QVERIFY(daemon.waitForLog({QStringLiteral("Checking connection to servers, previously failed reconnects: %1.")
                                   .arg(longOutageTests - 1)},
                              longOutageTests * testIntervalMSecs * 10));
    playWhileAway(30, 40);
    QCOMPARE(daemon.process().state(), QProcess::Running);

    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    QVERIFY(daemon.waitForLog({connectedState}));
    QTRY_COMPARE_WITH_TIMEOUT(storedCount(), 40, E2e::stepTimeout);
    verifyStored(40);
    QCOMPARE(logins(), 1);
    QCOMPARE(daemon.process().state(), QProcess::Running);
    const QStringList lines = daemon.log();
    QVERIFY(lines.filter(QStringLiteral("Failed reconnects")).isEmpty());
    QVERIFY(!lines.contains(QStringLiteral("Entered the state PartiallyDisconnectState")));
}

} // namespace tst_daemondbabsent

KESTROVANE_TEST_MAIN(tst_daemondbabsent::TestDaemonDbAbsent)
#include "tst_daemondbabsent.moc"
