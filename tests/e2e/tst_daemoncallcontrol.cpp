#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"

#include <QTcpServer>
#include <QTest>

// Call control in the built daemon against the simulated Asterisk: a
// click-to-call reaches Asterisk as the device's Originate, and a hang-up of
// SIP/100 during a scripted call sends one Hangup per live instance of
// exactly that device. The test functions are one story and run in order.
using E2e::callScript;
using E2e::stepTimeout;

class TestDaemonCallControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void clickToCallOriginatesFromTheDevice();
    void hangUpReachesOnlyTheDevicesInstances();

private:
    QByteArray post(const QString& service, const QString& operation);
    // The raw bytes of every action of that type the simulated Asterisk got.
    QStringList rawActions(const QString& type) const;

    TestEnvironment* m_env = nullptr;
    TestDatabase m_db;
    SimAsteriskProcess* m_asterisk = nullptr;
    DaemonProcess* m_daemon = nullptr;
    quint16 m_port = 0;
};

void TestDaemonCallControl::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_env = new TestEnvironment;
    m_asterisk = new SimAsteriskProcess;
    QVERIFY(m_asterisk->start());
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
    }
    m_env->writeConfig(m_asterisk->configSection() + QLatin1Char('\n') + m_db.configSection()
                       + QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(m_port));
    m_daemon = new DaemonProcess(*m_env);
    QVERIFY(m_daemon->start());
    QVERIFY(m_daemon->waitForBothConnections({}));
    QTRY_VERIFY_WITH_TIMEOUT(WebServiceFixture::webLogOf(*m_env).contains(QStringLiteral("Webservice server started")),
                             stepTimeout);
}

void TestDaemonCallControl::cleanupTestCase()
{
    delete m_daemon;
    delete m_asterisk;
    delete m_env;
}

QByteArray TestDaemonCallControl::post(const QString& service, const QString& operation)
{
    SoapClient client(m_port);
    return client.post(QStringLiteral("/services/") + service, operation).body;
}

QStringList TestDaemonCallControl::rawActions(const QString& type) const
{
    return m_asterisk->lines().filter(QStringLiteral(": raw \"Action: %1\\r\\n").arg(type));
}

void TestDaemonCallControl::clickToCallOriginatesFromTheDevice()
{
    QCOMPARE(post(QStringLiteral("clickToCall"),
                  QStringLiteral("<clickToCall><phoneNumber>555</phoneNumber><userData>u1</userData>"
                                 "<peerName>100</peerName></clickToCall>")),
             BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("Originate")).size(), 1, stepTimeout);
    const QString originate = rawActions(QStringLiteral("Originate")).first();
    for (const char* header : {"\\r\\nChannel: SIP/100\\r\\n", "\\r\\nContext: from-internal\\r\\n",
                               "\\r\\nExten: 555\\r\\n", "\\r\\nPriority: 1\\r\\n", "-WebService-u1\\r\\n",
                               "\\r\\nAsync: "})
        QVERIFY2(originate.contains(QLatin1String(header)), qPrintable(originate));
}

void TestDaemonCallControl::hangUpReachesOnlyTheDevicesInstances()
{
    const QString script = callScript(QStringLiteral("incoming-talking.txt"));
    QCOMPARE(m_asterisk->command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    // The daemon's live store has the call once the call status says so.
    const QString status = QStringLiteral("<callStatus><extension>100</extension><phoneNumber>101</phoneNumber></callStatus>");
    SoapElement talking(QStringLiteral("callStatus"));
    talking.appendChild(QStringLiteral("status"), QStringLiteral("talking"));
    QTRY_COMPARE_WITH_TIMEOUT(post(QStringLiteral("callStatus"), status), SoapReply::document({talking}), stepTimeout);

    // SIP/10 names no live channel, though SIP/100-... and SIP/101-... begin with it.
    QCOMPARE(post(QStringLiteral("callHangUp"), QStringLiteral("<callHangUp><extension>10</extension></callHangUp>")),
             BaseWebService::errorResponse(QStringLiteral("Invalid channel")));
    QCOMPARE(post(QStringLiteral("callHangUp"), QStringLiteral("<callHangUp><extension>100</extension></callHangUp>")),
             BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("Hangup")).size(), 1, stepTimeout);
    QVERIFY2(rawActions(QStringLiteral("Hangup")).first().contains(QLatin1String("\\r\\nChannel: SIP/100-00000000\\r\\n")),
             qPrintable(rawActions(QStringLiteral("Hangup")).first()));
}

QTEST_GUILESS_MAIN(TestDaemonCallControl)
#include "tst_daemoncallcontrol.moc"
