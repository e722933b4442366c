#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QTest>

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
    TestEnvironment* m_env = nullptr;
    TestDatabase m_db;
    SimAsteriskProcess* m_asterisk = nullptr;
    DaemonProcess* m_daemon = nullptr;
};

void TestDaemonMonitor::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_env = new TestEnvironment;
    m_asterisk = new SimAsteriskProcess;
    QVERIFY(m_asterisk->start());
    m_env->writeConfig(m_asterisk->configSection() + QLatin1Char('\n') + m_db.configSection()
                       + QStringLiteral("\n[%General]\nAutoRecordingRate=100\n"));
    m_daemon = new DaemonProcess(*m_env);
    QVERIFY(m_daemon->start());
    QVERIFY(m_daemon->waitForBothConnections({}));
}

void TestDaemonMonitor::cleanupTestCase()
{
    delete m_daemon;
    delete m_asterisk;
    delete m_env;
}

void TestDaemonMonitor::answeredCallIsRecordedAutomatically()
{
    const QString script = callScript(QStringLiteral("incoming-answered.txt"));
    QCOMPARE(m_asterisk->command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    QVERIFY(m_daemon->waitForLog({QStringLiteral("Auto Recording: Desired rate 100, real rate 0."),
                                  QStringLiteral("Auto Recording: Starting automatic record")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_asterisk->lines().filter(QStringLiteral(": action Monitor")).isEmpty(), stepTimeout);
    QVERIFY(m_daemon->log().filter(QStringLiteral("------------registerAnsweredCall.")).size() >= 1);
}

QTEST_MAIN(TestDaemonMonitor)
#include "tst_daemonmonitor.moc"
