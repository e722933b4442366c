#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_daemonmonitor {

// The calls monitor in the built daemon: with every answered call to be
// recorded (General/AutoRecordingRate=100), a scripted call that a peer
// answers is recorded through Asterisk's Monitor action.
using E2e::callScript;
using E2e::stepTimeout;

class TestDaemonMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answeredCallIsRecordedAutomatically();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonMonitor::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QStringLiteral("\n[%General]\nAutoRecordingRate=100\n")));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
}

void TestDaemonMonitor::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonMonitor::answeredCallIsRecordedAutomatically()
{
    const QString script = callScript(QStringLiteral("incoming-answered.txt"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Auto Recording: Desired rate 100, real rate 0."),
                                  QStringLiteral("Auto Recording: Starting automatic record")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_run->asterisk().lines().filter(QStringLiteral(": action Monitor")).isEmpty(), stepTimeout);
    QVERIFY(m_run->daemon().log().filter(QStringLiteral("------------registerAnsweredCall.")).size() >= 1);
}

} // namespace tst_daemonmonitor

KESTROVANE_TEST_MAIN(tst_daemonmonitor::TestDaemonMonitor)
#include "tst_daemonmonitor.moc"
