#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_daemondbloss {

// The built daemon when its database server goes away and comes back, on a
// cluster of the test's own: the AMI session stays up throughout, calls that
// end meanwhile are stored once the database is back, each exactly once, and
// the recovery is not followed by a second drop of the database connection.
using E2e::callScript;
using E2e::stepTimeout;

namespace {

const QString databaseLost = QStringLiteral("Entered the state DatabaseLostState");
const QString connectedState = QStringLiteral("Entered the state ConnectedState");
const QString inserted = QStringLiteral("CdrRecorder: Call from xepId '%1', sourceChannel '%2', destinationChannel "
                                        "'%3' inserted successfully!");

} // namespace

class TestDaemonDbLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void callsEndingWhileTheServerIsDownAreStored_data();
    void callsEndingWhileTheServerIsDownAreStored();
    void restartInAQuietPeriodKeepsTheAmiSession();

private:
    int logins() const;
    // The rows of mv_calls per source unique id.
    QMap<QString, int> storedCalls() const;

    PrivateCluster m_cluster;
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonDbLoss::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start());
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QCOMPARE(logins(), 1);
}

void TestDaemonDbLoss::cleanupTestCase()
{
    m_run.reset();
}

int TestDaemonDbLoss::logins() const
{
    int count = 0;
    for (const QString& line : m_run->asterisk().lines()) {
        if (line.endsWith(QLatin1String(": logged in")))
            ++count;
    }
    return count;
}

QMap<QString, int> TestDaemonDbLoss::storedCalls() const
{
    QMap<QString, int> calls;
    const QList<QVariantList> rows =
        selectRows(m_db, QStringLiteral("SELECT sourceuniqueid, count(*) FROM mv_calls GROUP BY sourceuniqueid"));
    for (const QVariantList& row : rows)
        calls.insert(row.value(0).toString(), row.value(1).toInt());
    return calls;
}

void TestDaemonDbLoss::callsEndingWhileTheServerIsDownAreStored_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("uniqueIds");

    QTest::newRow("fast stop") << int(PrivateCluster::Fast)
                               << QStringList{QStringLiteral("incoming-answered.txt"), QStringLiteral("busy.txt")}
                               << QStringList{inserted.arg(QString(), QStringLiteral("SIP/100-00000000"),
                                                           QStringLiteral("SIP/101-00000001")),
                                              inserted.arg(QString(), QStringLiteral("SIP/100-00000002"),
                                                           QStringLiteral("SIP/101-00000003"))}
                               << QStringList{QStringLiteral("1797238007.0"), QStringLiteral("1797238016.2")};
    QTest::newRow("immediate stop")
        << int(PrivateCluster::Immediate) << QStringList{QStringLiteral("outgoing.txt")}
        << QStringList{inserted.arg(QStringLiteral("trunk-out"), QStringLiteral("SIP/100-00000011"),
                                    QStringLiteral("Local/0612345678@trunk-sim-00000000;1")),
                       inserted.arg(QString(), QStringLiteral("Local/0612345678@trunk-sim-00000000;2"), QString())}
        << QStringList{QStringLiteral("1797238136.18"), QStringLiteral("1797238136.20")};
}

void TestDaemonDbLoss::callsEndingWhileTheServerIsDownAreStored()
{
    QFETCH(int, mode);
    QFETCH(QStringList, scripts);
    QFETCH(QStringList, records);
    QFETCH(QStringList, uniqueIds);
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());

    QVERIFY2(m_cluster.stop(PrivateCluster::StopMode(mode)), qPrintable(m_cluster.lastError()));
    // Found by the connection test, without a statement to fail.
    QVERIFY(daemon.waitForLog({databaseLost}));
    for (const QString& name : std::as_const(scripts)) {
        const QString file = callScript(name);
        QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + file),
                 QStringLiteral("played %1 to 1 connection(s)").arg(file));
    }
    // The calls end while the database is away: one more failed attempt to
    // reconnect after they were played (the AMI events take milliseconds).
    const auto failedAttempts = [&daemon] {
        int count = 0;
        for (const QString& line : daemon.log()) {
            if (line.startsWith(QLatin1String("Connection to the database server failed.")))
                ++count;
        }
        return count;
    };
    const int failedBefore = failedAttempts();
    QTRY_VERIFY_WITH_TIMEOUT(failedAttempts() > failedBefore, stepTimeout);

    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    // The writer starts on the database connection, beside the state
    // machine's move: the records may be logged before the state's line.
    const qsizetype back = daemon.seen();
    QVERIFY(daemon.waitForLog({connectedState}, 60000));
    for (const QString& record : std::as_const(records))
        QVERIFY(daemon.waitForLogFrom({record}, back, stepTimeout) >= 0);

    const QMap<QString, int> calls = storedCalls();
    for (const QString& uniqueId : std::as_const(uniqueIds))
        QCOMPARE(calls.value(uniqueId), 1);
    // The AMI session stayed up through the loss.
    QCOMPARE(logins(), 1);
    const QStringList lines = daemon.log().mid(daemon.seen());
    QVERIFY(!lines.contains(QStringLiteral("Entered the state PartiallyDisconnectState")));
    QVERIFY(!lines.contains(QStringLiteral("Entered the state LostConnectionState")));
}

void TestDaemonDbLoss::restartInAQuietPeriodKeepsTheAmiSession()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    QVERIFY2(m_cluster.restart(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    // Found by the next connection test and reopened, whether the server was
    // back by then or only later; or, on a busy machine, by a statement still
    // running as the server went (the work of the connection before comes
    // late), the database thread then started again.
    const QStringList found{QStringLiteral("WARNING: Reconnecting the DB."),
                            QStringLiteral("Database isn't open, finishing the database thread.")};
    const auto foundAt = [&] {
        const QStringList lines = daemon.log();
        for (qsizetype line = daemon.seen(); line < lines.size(); ++line) {
            if (found.contains(lines.at(line)))
                return line;
        }
        return qsizetype(-1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(foundAt() >= 0, stepTimeout);
    const qsizetype reopened = foundAt() + 1;
    daemon.setSeen(reopened);

    // A call after it is stored at once.
    const QString file = callScript(QStringLiteral("parked-pickup.txt"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + file),
             QStringLiteral("played %1 to 1 connection(s)").arg(file));
    QVERIFY(daemon.waitForLog(
        {inserted.arg(QString(), QStringLiteral("SIP/101-00000010"), QStringLiteral("SIP/100-0000000f"))}, 60000));
    QCOMPARE(storedCalls().value(QStringLiteral("1797238128.17")), 1);

    // Two periodic campaign reloads later (at least one connection test
    // after the recovery), the database connection has not been dropped for
    // a restart request left behind by the failed reopening.
    const QString reload = QStringLiteral("0 campaigns read from the database.");
    QVERIFY(daemon.waitForLog({reload, reload}, 90000));
    const QStringList lines = daemon.log().mid(reopened);
    QVERIFY(!lines.contains(QStringLiteral("DbThread needs restart. Disconnect from DB.")));
    QVERIFY(!lines.contains(QStringLiteral("Entered the state PartiallyDisconnectState")));
    QCOMPARE(logins(), 1);
}

} // namespace tst_daemondbloss

KESTROVANE_TEST_MAIN(tst_daemondbloss::TestDaemonDbLoss)
#include "tst_daemondbloss.moc"
