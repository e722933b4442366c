#include "ami/client/amiclient.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/iax2peerextension.h"
#include "ami/extensions/sippeerextension.h"
#include "ami/extensions/versionextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskpeers.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QTest>

namespace {

SimulatedAsteriskPeer device(const QString& type, const QString& name, const QString& callerIdName,
                             const QString& mailbox, const QString& status)
{
    SimulatedAsteriskPeer peer;
    peer.channelType = type;
    peer.name = name;
    peer.context = QStringLiteral("from-internal");
    peer.callerIdName = callerIdName;
    peer.callerIdNumber = name;
    peer.mailbox = mailbox;
    peer.status = status;
    return peer;
}

} // namespace

// The peer steps of the status retrieval in the real client, over the
// simulated Asterisk 11's socket, with the real version and peer extensions.
class TestPeerRetrieval : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void twoSipPeersAndOneIax2Peer_data();
    void twoSipPeersAndOneIax2Peer();

private:
    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
};

void TestPeerRetrieval::init()
{
    qRegisterMetaType<AmiError>("AmiError");
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_env->writeConfig(m_asterisk->configSection());
}

void TestPeerRetrieval::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

void TestPeerRetrieval::twoSipPeersAndOneIax2Peer_data()
{
    QTest::addColumn<QString>("sip101CallerIdNumber");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("all kept") << "101" << QString()
                              << QStringList{"0~IAX2/200 \"Carol\" <200> from-internal 200@default 2",
                                             "0~SIP/100 \"Alice\" <100> from-internal 100@default 2",
                                             "0~SIP/101 \"Bob\" <101> from-internal  1"};
    QTest::newRow("a SIP peer without number is left out")
        << "" << QString()
        << QStringList{"0~IAX2/200 \"Carol\" <200> from-internal 200@default 2",
                       "0~SIP/100 \"Alice\" <100> from-internal 100@default 2"};
    QTest::newRow("refused details fail the retrieval") << "101" << "Permission denied" << QStringList();
}

void TestPeerRetrieval::twoSipPeersAndOneIax2Peer()
{
    QFETCH(QString, sip101CallerIdNumber);
    QFETCH(QString, refusal);
    QFETCH(QStringList, stored);

    SimulatedAsteriskPeer sip101 =
        device(QStringLiteral("SIP"), QStringLiteral("101"), QStringLiteral("Bob"), QString(), QStringLiteral("Unreachable"));
    sip101.callerIdNumber = sip101CallerIdNumber;
    const QList<SimulatedAsteriskPeer> peers{
        device(QStringLiteral("SIP"), QStringLiteral("100"), QStringLiteral("Alice"), QStringLiteral("100@default"),
               QStringLiteral("OK (4 ms)")),
        sip101,
        device(QStringLiteral("IAX2"), QStringLiteral("200"), QStringLiteral("Carol"), QStringLiteral("200@default"),
               QStringLiteral("OK (12 ms)")),
    };
    m_asterisk->setReply(QStringLiteral("CoreSettings"),
                         QStringLiteral("Response: Success\nAMIversion: 1.3\nAsteriskVersion: 11.25.3\n"));
    if (!refusal.isEmpty()) {
        m_asterisk->setReply(QStringLiteral("SIPshowPeer"), QStringLiteral("Response: Error\nMessage: %1\n").arg(refusal),
                             {{QStringLiteral("Peer"), QStringLiteral("101")}});
    }
    SimulatedAsteriskPeers::install(*m_asterisk, peers);

    AsteriskStatus status;
    AmiClient client(0, &status);
    VersionExtensionFactory version;
    SipPeerExtensionFactory sip;
    Iax2PeerExtensionFactory iax;
    client.extensionManager()->addExtension(&version);
    client.extensionManager()->addExtension(&sip);
    client.extensionManager()->addExtension(&iax);
    QSignalSpy ready(&client, &AmiClient::ready);
    QSignalSpy failed(&client, &AmiClient::statusFailed);
    QVERIFY(client.connectToAmi());
    QTRY_COMPARE(ready.size() + failed.size(), 1);

    // What Asterisk was asked, in order: both lists side by side, then each
    // type's details one at a time.
    // (The simulated Asterisk reports what it received on its own schedule.)
    auto asked = [this] {
        QStringList asked;
        for (const SimulatedAsteriskAction& action : m_asterisk->receivedActions()) {
            if (action.type() == QLatin1String("SIPshowPeer"))
                asked << action.type() + QLatin1Char(' ') + action.value(QStringLiteral("Peer"));
            else if (action.type().compare(QLatin1String("Login"), Qt::CaseInsensitive) != 0)
                asked << action.type() + QLatin1Char(' ') + action.value(QStringLiteral("Command"));
        }
        return asked;
    };
    QTRY_COMPARE(asked().size(), 6);
    const QStringList order = asked();
    QCOMPARE(order.mid(0, 3), QStringList({"CoreSettings ", "SIPpeers ", "IAXpeerlist "}));
    QVERIFY(order.indexOf(QStringLiteral("SIPshowPeer 100")) < order.indexOf(QStringLiteral("SIPshowPeer 101")));
    QVERIFY(order.contains(QStringLiteral("Command iax2 show peer 200")));

    if (!refusal.isEmpty()) {
        QVERIFY(!client.isReady());
        const AmiError error = failed.first().first().value<AmiError>();
        QCOMPARE(error.errorCode(), int(AmiError::PermissionDenied));
        QCOMPARE(error.extensionName(), QStringLiteral("SipPeerExtension"));
        return;
    }
    QVERIFY(client.isReady());
    QStringList actual;
    const PeerList list = status.peers();
    for (const Peer& peer : list) {
        QVERIFY(peer.isInternal());
        actual << QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(peer.id(), peer.callerId(), peer.context(), peer.voiceMailBox())
                      .arg(peer.status());
    }
    actual.sort();
    QCOMPARE(actual, stored);
}

QTEST_GUILESS_MAIN(TestPeerRetrieval)
#include "tst_peerretrieval.moc"
