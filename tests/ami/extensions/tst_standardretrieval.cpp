#include "ami/client/amiclient.h"
#include "ami/client/amiextension.h"
#include "ami/extensions/amiextensionmetafactory.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"

#include "support/ami/amicapture.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskpeers.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_standardretrieval {

namespace {

SimulatedAsteriskPeer device(const QString& type, const QString& name, const QString& callerIdName)
{
    SimulatedAsteriskPeer peer;
    peer.channelType = type;
    peer.name = name;
    peer.context = QStringLiteral("from-internal");
    peer.callerIdName = callerIdName;
    peer.callerIdNumber = name;
    peer.status = QStringLiteral("OK (3 ms)");
    return peer;
}

} // namespace

// The whole status retrieval after login, in the real client with the
// standard extension set, over the simulated Asterisk's socket: version,
// devices, queues, calls in progress and parked calls, answered as the
// recorded Asterisk 11 session answered them while calls were up.
class TestStandardRetrieval : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fromLoginToTheLastStep();

private:
    // Every message of the recorded session carrying `actionId` (the answer
    // and its events), with that ActionID made the answered action's.
    QString recordedAnswer(const QString& actionId) const;
    QStringList receivedTypes() const;

    AmiCapture m_session;
    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
};

void TestStandardRetrieval::initTestCase()
{
    registerMetaTypes();
    QString error;
    QVERIFY2(m_session.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-session.txt")), &error),
             qPrintable(error));
}

void TestStandardRetrieval::init()
{
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_env->writeConfig(m_asterisk->configSection());
}

void TestStandardRetrieval::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

QString TestStandardRetrieval::recordedAnswer(const QString& actionId) const
{
    const QString idLine = QStringLiteral("ActionID: ") + actionId;
    QStringList messages;
    for (const AmiCapture::Message& message : m_session.messages()) {
        if (!message.lines.contains(idLine))
            continue;
        QStringList lines = message.lines;
        lines.replaceInStrings(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(idLine) + "$"),
                               QStringLiteral("ActionID: ${ActionID}"));
        messages << lines.join(QLatin1Char('\n'));
    }
    return messages.join(QStringLiteral("\n\n"));
}

// The types of the actions received, the asked device after a detail request.
QStringList TestStandardRetrieval::receivedTypes() const
{
    QStringList types;
    const QList<SimulatedAsteriskAction> received = m_asterisk->receivedActions();
    for (const SimulatedAsteriskAction& action : received) {
        QString type = action.type();
        if (action.contains(QStringLiteral("Peer")))
            type += QLatin1Char(' ') + action.value(QStringLiteral("Peer"));
        if (action.contains(QStringLiteral("Command")))
            type += QLatin1Char(' ') + action.value(QStringLiteral("Command"));
        types << type;
    }
    return types;
}

void TestStandardRetrieval::fromLoginToTheLastStep()
{
    m_asterisk->setBanner("Asterisk Call Manager/1.3");
    m_asterisk->setReply(QStringLiteral("CoreSettings"), recordedAnswer(QStringLiteral("a-coresettings")));
    SimulatedAsteriskPeers::install(*m_asterisk, {device(QStringLiteral("SIP"), QStringLiteral("100"), "Alice"),
                                                  device(QStringLiteral("SIP"), QStringLiteral("101"), "Bob"),
                                                  device(QStringLiteral("IAX2"), QStringLiteral("200"), "Carol")});
    m_asterisk->setReply(QStringLiteral("QueueStatus"), recordedAnswer(QStringLiteral("a-queuestatus-busy")));
    m_asterisk->setReply(QStringLiteral("Status"), recordedAnswer(QStringLiteral("a-status-busy")));
    m_asterisk->setReply(QStringLiteral("ParkedCalls"), recordedAnswer(QStringLiteral("a-parked-busy")));

    AsteriskStatus status;
    AmiClient client(0, &status);
    AmiExtensionMetaFactory().addStandardExtensions(client.extensionManager());
    QSignalSpy ready(&client, &AmiClient::ready);
    QSignalSpy failed(&client, &AmiClient::statusFailed);
    QSignalSpy errors(&client, &AmiClient::errorHappened);
    QVERIFY(client.connectToAmi());
    QVERIFY(client.isQuerying());
    QVERIFY(!client.extension(QStringLiteral("CallStatusExtension"))->eventsEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(ready.size() + failed.size(), 1, 20000);

    QCOMPARE(failed.size(), 0);
    QCOMPARE(errors.size(), 0);
    QVERIFY(client.isReady());
    QVERIFY(client.extension(QStringLiteral("CallStatusExtension"))->eventsEnabled());

    // The steps in their order; the two device lists run side by side.
    const QStringList types = receivedTypes();
    QCOMPARE(types.size(), 10);
    QCOMPARE(types.first().toLower(), QStringLiteral("login"));
    QCOMPARE(types.at(1), QStringLiteral("CoreSettings"));
    QStringList devices = types.mid(2, 5);
    devices.sort();
    QCOMPARE(devices, QStringList({"Command iax2 show peer 200", "IAXpeerlist", "SIPpeers", "SIPshowPeer 100",
                                   "SIPshowPeer 101"}));
    QVERIFY(types.indexOf(QStringLiteral("SIPshowPeer 100")) < types.indexOf(QStringLiteral("SIPshowPeer 101")));
    QCOMPARE(types.mid(7), QStringList({"QueueStatus", "Status", "ParkedCalls"}));

    // Version
    QCOMPARE(client.version(), QStringLiteral("11.25.3"));
    QCOMPARE(client.majorVersion(), 11);

    // Devices
    QCOMPARE(status.peerFromId(QStringLiteral("0~SIP/100")).callerIdName(), QStringLiteral("Alice"));
    QCOMPARE(status.peerFromId(QStringLiteral("0~SIP/101")).callerIdName(), QStringLiteral("Bob"));
    QVERIFY(status.peerFromId(QStringLiteral("0~IAX2/200")).isValid());

    // Queues: the member and the caller waiting
    const Queue sales = status.queueFromId(QStringLiteral("0~sales"));
    QVERIFY(sales.isValid());
    QVERIFY(sales.members().contains(QStringLiteral("0~SIP/100")));

    // Calls in progress: the six Local channels of the three calls that were up
    const QHash<QString, ChannelInstance> channels = status.channelInstances();
    for (const char* channel : {"Local/600@local-test-00000002;1", "Local/600@local-test-00000002;2",
                                "Local/603@local-test-00000004;1", "Local/603@local-test-00000004;2",
                                "Local/700@from-internal-00000005;1", "Local/700@from-internal-00000005;2"})
        QVERIFY2(channels.contains(QStringLiteral("0~") + QLatin1String(channel)), channel);

    // Parked calls: the one parked when the list was read, its moment unknown
    const ChannelInstance parked = channels.value(QStringLiteral("0~Local/603@local-test-00000004;2"));
    QCOMPARE(parked.parkedExtension(), QStringLiteral("701"));
    QVERIFY(parked.parkedDateTime().isNull());
    int parkedCount = 0;
    for (const ChannelInstance& channel : channels)
        parkedCount += channel.isParked() ? 1 : 0;
    QCOMPARE(parkedCount, 1);

    Log::closeLog();
    const QString log = QString::fromUtf8(m_env->readLogFile(QStringLiteral("mainlog")));
    QVERIFY(log.contains(QStringLiteral("Asterisk version: 11.25.3")));
    QVERIFY(log.contains(
        QStringLiteral("The channel '0~Local/603@local-test-00000004;2' is parked on extension '701'.")));
    QVERIFY(log.contains(QStringLiteral("Parked calls read.")));
}

} // namespace tst_standardretrieval

KESTROVANE_TEST_GUILESS_MAIN(tst_standardretrieval::TestStandardRetrieval)
#include "tst_standardretrieval.moc"
