#include "ami/client/amiclient.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/iax2peerextension.h"
#include "ami/extensions/sippeerextension.h"
#include "ami/extensions/versionextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

#include "support/ami/amicapture.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskpeers.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_peerretrieval {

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

// Asterisk 11's recorded answer to "SIPshowPeer" for 100 (registered, not
// qualified), as a script.
QString recordedShowPeerAnswer()
{
    AmiCapture capture;
    if (!capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-sip-calls.txt"))))
        return QString();
    return capture.answerScript(QStringLiteral("a-sipshowpeer-100"));
}

// The stored peers, one line each, sorted: id, caller id, context, mailbox
// and registration status.
QStringList storedPeers(const AsteriskStatus& status)
{
    QStringList lines;
    const PeerList list = status.peers();
    for (const Peer& peer : list) {
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(peer.id(), peer.callerId(), peer.context(), peer.voiceMailBox())
                     .arg(peer.status());
    }
    lines.sort();
    return lines;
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
    void unusableAndUnmonitoredAnswers_data();
    void unusableAndUnmonitoredAnswers();

private:
    // The retrieval with the real version and peer extensions, on a client of
    // its own over the simulated Asterisk, until it ends: true when it ended
    // ready; `failure` gets the error of a failed one.
    bool retrieve(AsteriskStatus& status, AmiError* failure = nullptr);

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

bool TestPeerRetrieval::retrieve(AsteriskStatus& status, AmiError* failure)
{
    AmiClient client(0, &status);
    VersionExtensionFactory version;
    SipPeerExtensionFactory sip;
    Iax2PeerExtensionFactory iax;
    client.extensionManager()->addExtension(&version);
    client.extensionManager()->addExtension(&sip);
    client.extensionManager()->addExtension(&iax);
    QSignalSpy ready(&client, &AmiClient::ready);
    QSignalSpy failed(&client, &AmiClient::statusFailed);
    if (!client.connectToAmi() || !QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, 10000))
        return false;
    if (failure && !failed.isEmpty())
        *failure = failed.first().first().value<AmiError>();
    return client.isReady();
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
    AmiError failure;
    const bool ready = retrieve(status, &failure);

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
        QVERIFY(!ready);
        QCOMPARE(failure.errorCode(), int(AmiError::PermissionDenied));
        QCOMPARE(failure.extensionName(), QStringLiteral("SipPeerExtension"));
        return;
    }
    QVERIFY(ready);
    const PeerList list = status.peers();
    for (const Peer& peer : list)
        QVERIFY(peer.isInternal());
    QCOMPARE(storedPeers(status), stored);
}

void TestPeerRetrieval::unusableAndUnmonitoredAnswers_data()
{
    QTest::addColumn<QString>("sip101Answer"); // empty: as the simulated Asterisk answers
    QTest::addColumn<QString>("iax200Answer");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("warning");

    // Nobody qualifies these peers: 100 registered (the recorded answer),
    // 101 and 200 not yet.
    const QString sip100 = QStringLiteral("0~SIP/100 \"Alice 100\" <100> from-internal  2");
    const QString sip101 = QStringLiteral("0~SIP/101 \"Bob\" <101> from-internal  1");
    const QString iax200 = QStringLiteral("0~IAX2/200 \"Carol\" <200> from-internal 200@default 1");
    const QString sipAnswer = QStringLiteral("Response: Success\nChanneltype: SIP\nObjectName: 101\n"
                                             "Context: from-internal\nCallerid: \"Bob\" <101>\nStatus: OK (3 ms)\n");
    SimulatedAsteriskPeer carol = device(QStringLiteral("IAX2"), QStringLiteral("201"), QStringLiteral("Carol"),
                                         QString(), QStringLiteral("OK (3 ms)"));

    QTest::newRow("registrations from the addresses") << QString() << QString()
                                                      << QStringList{iax200, sip100, sip101} << QString();
    QTest::newRow("a SIP answer about another peer")
        << QString(sipAnswer).replace(QStringLiteral("ObjectName: 101"), QStringLiteral("ObjectName: 102")) << QString()
        << QStringList{iax200, sip100}
        << "WARNING: Asterisk's answer about the SIP peer '101' names another peer or no channel type. The status "
           "retrieval goes on without it.";
    QTest::newRow("a SIP answer without channel type")
        << QString(sipAnswer).remove(QStringLiteral("Channeltype: SIP\n")) << QString() << QStringList{iax200, sip100}
        << "WARNING: Asterisk's answer about the SIP peer '101' names another peer or no channel type. The status "
           "retrieval goes on without it.";
    QTest::newRow("an IAX2 answer about another peer")
        << QString() << SimulatedAsteriskPeers::iaxShowPeerAnswer(carol) << QStringList{sip100, sip101}
        << "WARNING: Asterisk's answer about the IAX2 peer '200' names another peer or no channel type. The status "
           "retrieval goes on without it.";
}

// The answers to the detail queries through the real client over the
// simulated Asterisk 11's socket: one that is not about the peer asked for
// ends its step with a warning instead of stalling the retrieval, and a peer
// Asterisk does not qualify is registered when it has an address.
void TestPeerRetrieval::unusableAndUnmonitoredAnswers()
{
    QFETCH(QString, sip101Answer);
    QFETCH(QString, iax200Answer);
    QFETCH(QStringList, stored);
    QFETCH(QString, warning);

    const QString recorded = recordedShowPeerAnswer();
    QVERIFY(!recorded.isEmpty());
    m_asterisk->setReply(QStringLiteral("CoreSettings"),
                         QStringLiteral("Response: Success\nAMIversion: 1.3\nAsteriskVersion: 11.25.3\n"));
    m_asterisk->setReply(QStringLiteral("SIPshowPeer"), recorded, {{QStringLiteral("Peer"), QStringLiteral("100")}});
    if (!sip101Answer.isEmpty())
        m_asterisk->setReply(QStringLiteral("SIPshowPeer"), sip101Answer,
                             {{QStringLiteral("Peer"), QStringLiteral("101")}});
    if (!iax200Answer.isEmpty())
        m_asterisk->setReply(QStringLiteral("Command"), iax200Answer,
                             {{QStringLiteral("Command"), QStringLiteral("iax2 show peer 200")}});
    SimulatedAsteriskPeers::install(
        *m_asterisk,
        {device(QStringLiteral("SIP"), QStringLiteral("100"), QStringLiteral("Alice 100"), QString(),
                QStringLiteral("Unmonitored")),
         device(QStringLiteral("SIP"), QStringLiteral("101"), QStringLiteral("Bob"), QString(),
                QStringLiteral("Unmonitored")),
         device(QStringLiteral("IAX2"), QStringLiteral("200"), QStringLiteral("Carol"), QStringLiteral("200@default"),
                QStringLiteral("Unmonitored"))});

    AsteriskStatus status;
    QVERIFY(retrieve(status));
    QCOMPARE(storedPeers(status), stored);

    Log::closeLog();
    const QString mainLog = QString::fromUtf8(m_env->readLogFile(QStringLiteral("mainlog")));
    QVERIFY(mainLog.contains(
        QStringLiteral("] SIP peer '100' status read (100@from-internal, status Unmonitored).\n")));
    QCOMPARE(mainLog.count(QStringLiteral("] WARNING: Asterisk's answer about")), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(mainLog.contains(QStringLiteral("] ") + warning + QLatin1Char('\n')), qPrintable(mainLog));
}

} // namespace tst_peerretrieval

KESTROVANE_TEST_GUILESS_MAIN(tst_peerretrieval::TestPeerRetrieval)
#include "tst_peerretrieval.moc"
