#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_daemoncallcontrol {

// Call control in the built daemon against the simulated Asterisk: a
// click-to-call reaches Asterisk as the device's Originate, a queue call only
// with a number and a plain queue name, and a hang-up of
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
    void queueCallTakesOnlyANumberAndAQueueName();

private:
    QByteArray post(const QString& service, const QString& operation);
    // The raw bytes of every action of that type the simulated Asterisk got.
    QStringList rawActions(const QString& type) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonCallControl::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonCallControl::cleanupTestCase()
{
    m_run.reset();
}

QByteArray TestDaemonCallControl::post(const QString& service, const QString& operation)
{
    SoapClient client(m_run->webPort());
    return client.post(QStringLiteral("/services/") + service, operation).body;
}

QStringList TestDaemonCallControl::rawActions(const QString& type) const
{
    return m_run->asterisk().lines().filter(QStringLiteral(": raw \"Action: %1\\r\\n").arg(type));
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

// The queue call rings "Local/<number>@<context>/n" and then runs
// Queue(${EXTEN}) with the queue as the Exten: a comma would split Queue's
// arguments (a gosub into any context, an AGI program), "s" or an "@" would
// reach another extension or context.
void TestDaemonCallControl::queueCallTakesOnlyANumberAndAQueueName()
{
    const qsizetype before = rawActions(QStringLiteral("Originate")).size();
    const QList<std::pair<QString, QString>> refused{{QStringLiteral("555"), QStringLiteral("sales,,,,,,,evil^s^1")},
                                                     {QStringLiteral("555"), QStringLiteral("sales,,,,,/path")},
                                                     {QStringLiteral("s"), QStringLiteral("sales")},
                                                     {QStringLiteral("123@evilcontext"), QStringLiteral("sales")}};
    for (const auto& [number, queue] : refused) {
        QCOMPARE(post(QStringLiteral("clickToCall"),
                      QStringLiteral("<clickToCall><phoneNumber>%1</phoneNumber><queueNumber>%2</queueNumber>"
                                     "<context>queues</context></clickToCall>")
                          .arg(number, queue)),
                 BaseWebService::errorResponse(QStringLiteral("Invalid argument")));
    }
    // From a device the number is the Exten of the device's context: the call
    // operation refuses it in the manager thread, after the service answered.
    QCOMPARE(post(QStringLiteral("clickToCall"),
                  QStringLiteral("<clickToCall><phoneNumber>123@evilcontext</phoneNumber><peerName>100</peerName>"
                                 "</clickToCall>")),
             BaseWebService::okResponse());
    // A queue call after them: its Originate is the next one.
    QCOMPARE(post(QStringLiteral("clickToCall"),
                  QStringLiteral("<clickToCall><phoneNumber>555</phoneNumber><queueNumber>sales</queueNumber>"
                                 "<context>queues</context></clickToCall>")),
             BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("Originate")).size(), before + 1, stepTimeout);
    const QString originate = rawActions(QStringLiteral("Originate")).last();
    for (const char* header : {"\\r\\nChannel: Local/555@queues/n\\r\\n", "\\r\\nContext: kestrovane-queues\\r\\n",
                               "\\r\\nExten: sales\\r\\n", "\\r\\nPriority: 1\\r\\n",
                               "WebService-sales-555\\r\\n"})
        QVERIFY2(originate.contains(QLatin1String(header)), qPrintable(originate));
    for (const QString& action : rawActions(QStringLiteral("Originate"))) {
        QVERIFY2(!action.contains(QLatin1String("evil")) && !action.contains(QLatin1String("/path"))
                     && !action.contains(QLatin1String("Local/s@")),
                 qPrintable(action));
    }
}

void TestDaemonCallControl::hangUpReachesOnlyTheDevicesInstances()
{
    const QString script = callScript(QStringLiteral("incoming-talking.txt"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + script),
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

} // namespace tst_daemoncallcontrol

KESTROVANE_TEST_GUILESS_MAIN(tst_daemoncallcontrol::TestDaemonCallControl)
#include "tst_daemoncallcontrol.moc"
