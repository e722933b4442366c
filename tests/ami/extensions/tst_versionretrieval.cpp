#include "ami/client/amiclient.h"
#include "ami/extensions/amiextensionmetafactory.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskpeers.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_versionretrieval {

// The standard set in the real client against the simulated Asterisk: the
// version extension is the first step of the status retrieval after login.
class TestVersionRetrieval : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStep_data();
    void firstStep();

private:
    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
};

void TestVersionRetrieval::init()
{
    qRegisterMetaType<AmiError>("AmiError");
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_env->writeConfig(m_asterisk->configSection());
    // The peer steps follow the version: a server without SIP and IAX2 peers.
    SimulatedAsteriskPeers::install(*m_asterisk, {});
    // The calls step of the retrieval asks for the calls in progress: none.
    m_asterisk->setReply(QStringLiteral("Status"),
                         QStringLiteral("Response: Success\nMessage: Channel status will follow\n\n"
                                        "Event: StatusComplete\nActionID: ${ActionID}\nItems: 0\n"));
}

void TestVersionRetrieval::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

void TestVersionRetrieval::firstStep_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("agents");

    QTest::newRow("Asterisk 1.6: CoreSettings")
        << QByteArray("Asterisk Call Manager/1.1") << "CoreSettings"
        << "Response: Success\nAMIversion: 1.1\nAsteriskVersion: 1.6.2.9\n" << true << "1.6.2.9" << 6 << false;
    QTest::newRow("Asterisk 1.4: show version")
        << QByteArray("Asterisk Call Manager/1.0") << "Command"
        << SimulatedAsteriskScript::commandResponse(
               {"Asterisk 1.4.21.2 built by root @ pbx on a i686 running Linux on 2008-07-29 16:07:27 UTC"})
        << true << "1.4.21.2" << 4 << true;
    QTest::newRow("no version in the answer: the retrieval goes on")
        << QByteArray("Asterisk Call Manager/1.0") << "Command"
        << SimulatedAsteriskScript::commandResponse({"Asterisk 1.2.30 built by root"}) << true << QString() << 0 << false;
    QTest::newRow("other refusal: the retrieval goes on")
        << QByteArray("Asterisk Call Manager/1.1") << "CoreSettings"
        << "Response: Error\nMessage: Invalid/unknown command\n" << true << QString() << 0 << false;
    QTest::newRow("permission denied: the retrieval fails")
        << QByteArray("Asterisk Call Manager/1.1") << "CoreSettings" << "Response: Error\nMessage: Permission denied\n"
        << false << QString() << 0 << false;
}

void TestVersionRetrieval::firstStep()
{
    QFETCH(QByteArray, banner);
    QFETCH(QString, query);
    QFETCH(QString, answer);
    QFETCH(bool, ready);
    QFETCH(QString, version);
    QFETCH(int, minor);
    QFETCH(bool, agents);

    m_asterisk->setBanner(banner);
    m_asterisk->setReply(query, answer);
    // The later steps of the standard set, answered with empty lists.
    m_asterisk->setReply(QStringLiteral("QueueStatus"),
                         QStringLiteral("Response: Success\nMessage: Queue status will follow\n\n"
                                        "Event: QueueStatusComplete\nActionID: ${ActionID}\n"));
    m_asterisk->setReply(QStringLiteral("ParkedCalls"),
                         QStringLiteral("Response: Success\nMessage: Parked calls will follow\n\n"
                                        "Event: ParkedCallsComplete\nTotal: 0\nActionID: ${ActionID}\n"));
    AsteriskStatus status;
    AmiClient client(0, &status);
    AmiExtensionMetaFactory().addStandardExtensions(client.extensionManager());
    QSignalSpy readySpy(&client, &AmiClient::ready);
    QSignalSpy failed(&client, &AmiClient::statusFailed);
    QVERIFY(client.connectToAmi());
    QTRY_COMPARE(readySpy.size() + failed.size(), 1);

    QCOMPARE(client.isReady(), ready);
    QCOMPARE(client.version(), version);
    QCOMPARE(client.minorVersion(), minor);
    QCOMPARE(client.supportsAgents(), agents);
    const QList<SimulatedAsteriskAction> asked = m_asterisk->actions(query);
    QCOMPARE(asked.size(), 1);
    if (query == QLatin1String("Command"))
        QCOMPARE(asked.first().value(QStringLiteral("Command")), QStringLiteral("show version"));
    if (!ready) {
        QCOMPARE(failed.first().first().value<AmiError>().errorCode(), int(AmiError::PermissionDenied));
        QCOMPARE(failed.first().first().value<AmiError>().extensionName(), QStringLiteral("VersionExtension"));
    }
}

} // namespace tst_versionretrieval

KESTROVANE_TEST_GUILESS_MAIN(tst_versionretrieval::TestVersionRetrieval)
#include "tst_versionretrieval.moc"
