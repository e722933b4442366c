#include "ami/retrieval/amiagentstate.h"
#include "ami/client/amiclient.h"
#include "ami/client/amiconnection.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/retrieval/amipeerdetailstate.h"
#include "log/log.h"

#include "support/ami/amimessageaccess.h"
#include "support/ami/retrievalextensions.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QAtomicPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace tst_amistatusretrieval {

namespace {

typedef QHash<QString, QString> Headers;

// Asterisk 11's answers to the queries of the retrieval doubles, one peer each.
const QString versionAnswer = QStringLiteral("Response: Success\nAsteriskVersion: 11.25.3\n");
QString peerListAnswer(const QString& type, const QStringList& names)
{
    QString script = QStringLiteral("Response: Success\nEventList: start\nMessage: Peer status list will follow\n\n");
    for (const QString& name : names)
        script += QStringLiteral("Event: PeerEntry\nActionID: ${ActionID}\nChanneltype: %1\nObjectName: %2\n\n")
                      .arg(type, name);
    return script
        + QStringLiteral("Event: PeerlistComplete\nActionID: ${ActionID}\nEventList: Complete\nListItems: %1\n")
              .arg(names.size());
}
const QString sipPeerAnswer = QStringLiteral("Response: Success\nChanneltype: SIP\nStatus: OK (5 ms)\n");
QString iaxPeerAnswer()
{
    return SimulatedAsteriskScript::commandResponse({QStringLiteral("* Name       : 300"), QStringLiteral("  Status     : OK")});
}
const QString queueAnswer =
    QStringLiteral("Response: Success\nMessage: Queue status will follow\n\nEvent: QueueStatusComplete\nActionID: ${ActionID}\n");
const QString statusAnswer = QStringLiteral("Response: Success\nMessage: Channel status will follow\n\n"
                                            "Event: StatusComplete\nActionID: ${ActionID}\nItems: 0\n");
const QString parkedAnswer = QStringLiteral("Response: Success\nMessage: Parked calls will follow\n\n"
                                            "Event: ParkedCallsComplete\nActionID: ${ActionID}\nTotal: 0\n");
QString refusal(const QString& message)
{
    return QStringLiteral("Response: Error\nMessage: %1\n").arg(message);
}

// Runs a client in a thread of its own with an event loop, as the manager thread does.
class ClientThread : public QThread
{
public:
    QAtomicPointer<AmiClient> client;

protected:
    void run() override
    {
        AmiClient own(0, nullptr);
        addRetrievalDoubles(own.extensionManager());
        if (own.connectToAmi()) {
            client = &own;
            exec();
        }
        client = nullptr;
    }
};

} // namespace

class TestAmiStatusRetrieval : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void actionOrderWithAnswersHeldAndOutOfOrder();
    void serverWithoutPeers();
    void refusedQueries_data();
    void refusedQueries();
    void callTrackingWaitsForCallsInProgress();
    void secondQueryEndsTheFirst();
    void missingExtensionsAreSkipped();
    void actionRefusedByTheWriterFailsToItsOwner();
    void peerDetailOnlyForItsOwnPeer_data();
    void peerDetailOnlyForItsOwnPeer();
    void agentPasswordsFromAsterisk14_data();
    void agentPasswordsFromAsterisk14();

private:
    // Answers the latest received action of `type` with `script`; false when none came.
    bool answer(const QString& type, const QString& script);
    // The types of the actions received after the login.
    QStringList actionTypes() const;
    // Every retrieval query answered with success, with these peers; the
    // channel status too unless told otherwise.
    void answerEverything(const QStringList& sipPeers = {"100"}, const QStringList& iaxPeers = {"300"},
                          bool answerStatus = true);
    QString mainLog();

    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
};

void TestAmiStatusRetrieval::init()
{
    qRegisterMetaType<AmiError>("AmiError");
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_env->writeConfig(m_asterisk->configSection());
}

void TestAmiStatusRetrieval::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

bool TestAmiStatusRetrieval::answer(const QString& type, const QString& script)
{
    const QList<SimulatedAsteriskAction> received = m_asterisk->actions(type);
    if (received.isEmpty())
        return false;
    m_asterisk->reply(received.last(), script);
    return true;
}

QStringList TestAmiStatusRetrieval::actionTypes() const
{
    QStringList types;
    const QList<SimulatedAsteriskAction> received = m_asterisk->receivedActions();
    for (const SimulatedAsteriskAction& action : received) {
        if (action.type().compare(QLatin1String("Login"), Qt::CaseInsensitive) == 0)
            continue;
        // The peer asked for, so that the order of the details shows.
        QString type = action.type();
        if (action.contains(QStringLiteral("Peer")))
            type += QLatin1Char(' ') + action.value(QStringLiteral("Peer"));
        if (action.contains(QStringLiteral("Command")))
            type += QLatin1Char(' ') + action.value(QStringLiteral("Command"));
        types << type;
    }
    return types;
}

void TestAmiStatusRetrieval::answerEverything(const QStringList& sipPeers, const QStringList& iaxPeers,
                                              bool answerStatus)
{
    m_asterisk->setReply(QStringLiteral("CoreSettings"), versionAnswer);
    m_asterisk->setReply(QStringLiteral("SIPpeers"), peerListAnswer(QStringLiteral("SIP"), sipPeers));
    m_asterisk->setReply(QStringLiteral("IAXpeerlist"), peerListAnswer(QStringLiteral("IAX2"), iaxPeers));
    m_asterisk->setReply(QStringLiteral("SIPshowpeer"), sipPeerAnswer);
    m_asterisk->setReply(QStringLiteral("Command"), iaxPeerAnswer());
    m_asterisk->setReply(QStringLiteral("QueueStatus"), queueAnswer);
    if (answerStatus)
        m_asterisk->setReply(QStringLiteral("Status"), statusAnswer);
    m_asterisk->setReply(QStringLiteral("ParkedCalls"), parkedAnswer);
}

QString TestAmiStatusRetrieval::mainLog()
{
    Log::closeLog();
    return QString::fromUtf8(m_env->readLogFile(QStringLiteral("mainlog")));
}

void TestAmiStatusRetrieval::actionOrderWithAnswersHeldAndOutOfOrder()
{
    AmiClient client(0, nullptr);
    addRetrievalDoubles(client.extensionManager());
    QSignalSpy ready(&client, &AmiClient::ready);
    QSignalSpy failed(&client, &AmiClient::statusFailed);
    QVERIFY(client.connectToAmi());
    QVERIFY(client.isQuerying());
    QCOMPARE(client.version(), QString());
    QCOMPARE(client.minorVersion(), 0);

    // Nothing is answered until the test says so: each step waits for its answer.
    QVERIFY(m_asterisk->waitForActions(2));
    QCOMPARE(actionTypes(), QStringList({"CoreSettings"}));
    QVERIFY(answer("CoreSettings", versionAnswer));
    QVERIFY(m_asterisk->waitForActions(4));
    QTRY_COMPARE(client.version(), QStringLiteral("11.25.3"));
    QCOMPARE(client.majorVersion(), 11);
    QCOMPARE(client.minorVersion(), 25);
    QVERIFY(!client.supportsAgents());

    // IAX2 answered first: its detail goes out while SIP still waits for its list.
    QVERIFY(answer("IAXpeerlist", peerListAnswer("IAX2", {"300"})));
    QVERIFY(m_asterisk->waitForActions(5));
    QVERIFY(answer("SIPpeers", peerListAnswer("SIP", {"100", "101"})));
    QVERIFY(m_asterisk->waitForActions(6));
    QCOMPARE(actionTypes(), QStringList({"CoreSettings", "SIPpeers", "IAXpeerlist", "Command iax2 show peer 300",
                                         "SIPshowpeer 100"}));

    // The SIP details one at a time; the queues only after both lists are done.
    QVERIFY(answer("SIPshowpeer", sipPeerAnswer));
    QVERIFY(m_asterisk->waitForActions(7));
    QCOMPARE(actionTypes().constLast(), QStringLiteral("SIPshowpeer 101"));
    QVERIFY(answer("SIPshowpeer", sipPeerAnswer));
    QVERIFY(answer("Command", iaxPeerAnswer()));
    QVERIFY(m_asterisk->waitForActions(8));
    QCOMPARE(actionTypes().constLast(), QStringLiteral("QueueStatus"));

    QVERIFY(answer("QueueStatus", queueAnswer));
    QVERIFY(m_asterisk->waitForActions(9));
    QVERIFY(answer("Status", statusAnswer));
    QVERIFY(m_asterisk->waitForActions(10));
    QCOMPARE(actionTypes(), QStringList({"CoreSettings", "SIPpeers", "IAXpeerlist", "Command iax2 show peer 300",
                                         "SIPshowpeer 100", "SIPshowpeer 101", "QueueStatus", "Status",
                                         "ParkedCalls"}));
    QVERIFY(ready.isEmpty());
    QVERIFY(!client.isReady());

    QVERIFY(answer("ParkedCalls", parkedAnswer));
    QVERIFY(ready.wait(20000));
    QCOMPARE(ready.size(), 1);
    QVERIFY(failed.isEmpty());
    QVERIFY(client.isReady());
    QVERIFY(!client.isQuerying());

    const auto* sip = qobject_cast<FakePeerExtension*>(client.extension("SipPeerExtension"));
    const auto* iax = qobject_cast<FakePeerExtension*>(client.extension("Iax2PeerExtension"));
    QCOMPARE(sip->savedPeers().size(), 2);
    QCOMPARE(sip->savedPeers().at(0).peerName(), QStringLiteral("100"));
    QCOMPARE(sip->savedPeers().at(1).peerName(), QStringLiteral("101"));
    QCOMPARE(iax->savedPeers().size(), 1);
    QCOMPARE(iax->savedPeers().at(0).channelType(), Channel::TypeIax2);
}

void TestAmiStatusRetrieval::serverWithoutPeers()
{
    answerEverything({}, {});

    AmiClient client(0, nullptr);
    addRetrievalDoubles(client.extensionManager());
    QSignalSpy ready(&client, &AmiClient::ready);
    QVERIFY(client.connectToAmi());
    QVERIFY(ready.wait(20000));
    QCOMPARE(actionTypes(), QStringList({"CoreSettings", "SIPpeers", "IAXpeerlist", "QueueStatus", "Status",
                                         "ParkedCalls"}));
}

void TestAmiStatusRetrieval::refusedQueries_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("goesOn");
    QTest::addColumn<QString>("warning"); // a main-log line when the retrieval goes on
    QTest::addColumn<QString>("notSent"); // the first later query, when it fails

    QTest::newRow("IAX2 list") << "IAXpeerlist" << "Permission denied" << true
                               << "WARNING: Kestrovane can't query the list of IAX2 peers. It's Likely that something "
                                  "is very wrong."
                               << QString();
    QTest::newRow("Status") << "Status" << "Permission denied" << true
                            << "WARNING: Asterisk refused the action 'Status': Permission denied. The status "
                               "retrieval goes on without the calls in progress."
                            << QString();
    QTest::newRow("QueueStatus") << "QueueStatus" << "Invalid/unknown command: QueueStatus" << true
                                 << "WARNING: Asterisk refused the action 'QueueStatus': Invalid/unknown command: "
                                    "QueueStatus. The status retrieval goes on without the queues."
                                 << QString();
    QTest::newRow("version") << "CoreSettings" << "Permission denied" << false << QString() << "SIPpeers";
    QTest::newRow("SIP list") << "SIPpeers" << "Permission denied" << false << QString() << "QueueStatus";
    QTest::newRow("a SIP peer") << "SIPshowpeer" << "Peer 100 not found." << false << QString() << "QueueStatus";
    QTest::newRow("parked calls") << "ParkedCalls" << "Permission denied" << false << QString() << QString();
}

void TestAmiStatusRetrieval::refusedQueries()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    QFETCH(bool, goesOn);
    QFETCH(QString, warning);
    QFETCH(QString, notSent);
    answerEverything();
    m_asterisk->queueReply(action, refusal(message));

    AmiClient client(0, nullptr);
    addRetrievalDoubles(client.extensionManager());
    QSignalSpy ready(&client, &AmiClient::ready);
    QSignalSpy failed(&client, &AmiClient::statusFailed);
    QVERIFY(client.connectToAmi());
    QTRY_COMPARE(ready.size() + failed.size(), 1);

    QCOMPARE(ready.size(), goesOn ? 1 : 0);
    QCOMPARE(client.isReady(), goesOn);
    QVERIFY(!client.isQuerying());
    if (goesOn) {
        // Every later step still ran.
        QVERIFY(actionTypes().contains(QStringLiteral("ParkedCalls")));
        const QString log = mainLog();
        QVERIFY2(log.contains("] " + warning + "\n"), qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("] WARNING: ")), 1);
    } else {
        const AmiError error = failed.first().first().value<AmiError>();
        QCOMPARE(error.errorDescription(), message);
        if (!notSent.isEmpty())
            QVERIFY(m_asterisk->actions(notSent).isEmpty());
    }
}

void TestAmiStatusRetrieval::callTrackingWaitsForCallsInProgress()
{
    answerEverything({}, {}, false);

    AmiClient client(0, nullptr);
    addRetrievalDoubles(client.extensionManager());
    auto* tracker = qobject_cast<FakeCallStatusExtension*>(client.extension("CallStatusExtension"));
    QSignalSpy ready(&client, &AmiClient::ready);
    QVERIFY(client.connectToAmi());
    QVERIFY(!tracker->eventsEnabled());
    m_asterisk->send(QStringLiteral("Event: Newchannel\nChannel: SIP/100-00000001\n"));
    QTRY_VERIFY(!m_asterisk->actions("Status").isEmpty());

    // In the stream, before and after the end of the channel status.
    m_asterisk->send(QStringLiteral("Event: Hangup\nChannel: SIP/100-00000001\n"));
    QVERIFY(answer("Status", statusAnswer));
    m_asterisk->send(QStringLiteral("Event: Newchannel\nChannel: SIP/101-00000002\n"));
    QVERIFY(ready.wait(20000));
    QTRY_COMPARE(tracker->received(), QStringList({"Newchannel:SIP/101-00000002"}));
    QVERIFY(tracker->eventsEnabled());
}

void TestAmiStatusRetrieval::secondQueryEndsTheFirst()
{
    // Nothing is answered: the first retrieval waits on the version.
    ClientThread thread;
    QSignalSpy finished(&thread, &QThread::finished);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(thread.client.loadAcquire(), 20000);
    QVERIFY(m_asterisk->waitForActions(2));
    QVERIFY(QMetaObject::invokeMethod(thread.client.loadAcquire(), "queryStatus", Qt::QueuedConnection));

    // The thread may end before a wait() on the spy would begin: count instead.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QVERIFY(thread.wait(20000));
    QCOMPARE(m_asterisk->actions("CoreSettings").size(), 1);
    QVERIFY(mainLog().contains("] Trying to query the status of asterisk, but there is a  status query that hasn't "
                               "finished yet. Quiting Manager\n"));
}

void TestAmiStatusRetrieval::missingExtensionsAreSkipped()
{
    AmiClient client(0, nullptr);
    AmiExtensionFactoryFor<FakeCallStatusExtension> callStatus;
    client.extensionManager()->addExtension(&callStatus);
    QSignalSpy ready(&client, &AmiClient::ready);
    QVERIFY(client.connectToAmi());

    QCOMPARE(ready.size(), 1);
    QVERIFY(client.isReady());
    QVERIFY(client.extension("CallStatusExtension")->eventsEnabled());
    QCOMPARE(client.version(), QString());
    QVERIFY(client.version().isNull());
    QCOMPARE(client.majorVersion(), 0);
    QVERIFY(!client.supportsAgents());
    const QString log = mainLog();
    for (const char* name : {"VersionExtension", "QueueExtension", "PreviousCallsExtension", "ParkExtension"})
        QVERIFY2(log.contains(QStringLiteral("] WARNING: The status retrieval found no %1; it goes on without it.\n")
                                  .arg(QLatin1String(name))),
                 name);
}

void TestAmiStatusRetrieval::actionRefusedByTheWriterFailsToItsOwner()
{
    answerEverything({}, {});
    AmiClient client(0, nullptr);
    addRetrievalDoubles(client.extensionManager());
    QSignalSpy ready(&client, &AmiClient::ready);
    QSignalSpy errors(&client, &AmiClient::errorHappened);
    QVERIFY(client.connectToAmi());
    QVERIFY(ready.wait(20000));
    const int sent = m_asterisk->receivedActions().size();

    auto* sip = qobject_cast<FakePeerExtension*>(client.extension("SipPeerExtension"));
    sip->queryPeerInfo(QStringLiteral("100\r\nAction: Hangup"));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<AmiError>().extensionName(), QStringLiteral("SipPeerExtension"));

    // The next action still goes out alone, and nothing went before it.
    sip->queryPeerInfo(QStringLiteral("101"));
    QVERIFY(m_asterisk->waitForActions(sent + 1));
    QCOMPARE(m_asterisk->receivedActions().constLast().value("Peer"), QStringLiteral("101"));
    QVERIFY(m_asterisk->actions("Hangup").isEmpty());
}

void TestAmiStatusRetrieval::peerDetailOnlyForItsOwnPeer_data()
{
    QTest::addColumn<QString>("signal"); // "read", "ignored" or "error"
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("finishes");
    QTest::addColumn<bool>("saved");

    QTest::newRow("read") << "read" << "100" << int(Channel::TypeSip) << true << true;
    QTest::newRow("ignored") << "ignored" << "100" << int(Channel::TypeSip) << true << false;
    QTest::newRow("read, other name") << "read" << "101" << int(Channel::TypeSip) << false << false;
    QTest::newRow("read, name in other case") << "read" << "Trunk" << int(Channel::TypeSip) << false << false;
    QTest::newRow("read, other type") << "read" << "100" << int(Channel::TypeIax2) << false << false;
    QTest::newRow("ignored, other name") << "ignored" << "1000" << int(Channel::TypeSip) << false << false;
    QTest::newRow("ignored, other type") << "ignored" << "100" << int(Channel::TypeIax2) << false << false;
}

void TestAmiStatusRetrieval::peerDetailOnlyForItsOwnPeer()
{
    QFETCH(QString, signal);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(bool, finishes);
    QFETCH(bool, saved);

    AmiExtensionManager manager(0, nullptr);
    AmiExtensionFactoryFor<FakeSipPeerExtension> factory;
    manager.addExtension(&factory);
    auto* sip = qobject_cast<FakePeerExtension*>(manager.extension("SipPeerExtension"));
    QSignalSpy sent(&manager, &AmiExtensionManager::actionSent);
    const QString own = name == QLatin1String("Trunk") ? QStringLiteral("trunk") : QStringLiteral("100");
    AmiPeerDetailState state(own, sip);
    QSignalSpy finished(&state, &AbstractState::finished);
    QSignalSpy failed(&state, &AbstractState::failed);
    state.start();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().first().value<AmiAction>().value("Peer"), own);

    Peer peer(name);
    peer.setServerId(0);
    peer.setChannelType(Channel::ChannelType(type));
    for (int repeat = 0; repeat < 2; ++repeat) {
        if (signal == QLatin1String("read"))
            emit sip->peerRead(peer);
        else
            emit sip->peerIgnored(peer);
    }
    QCOMPARE(finished.size(), finishes ? 1 : 0);
    QCOMPARE(sip->savedPeers().size(), saved ? 1 : 0);

    // A step that has not found its peer still fails on the extension's error; one that finished no longer listens.
    emit sip->errorHappened(AmiError::standardError(AmiError::PeerReadError, 0, sip->name()));
    QCOMPARE(failed.size(), finishes ? 0 : 1);
}

void TestAmiStatusRetrieval::agentPasswordsFromAsterisk14_data()
{
    QTest::addColumn<QString>("version"); // null: no version extension
    QTest::addColumn<QStringList>("actions");

    const QStringList both{"Agents", "GetConfig"};
    const QStringList listOnly{"Agents"};
    QTest::newRow("1.4") << "1.4.21" << both;
    QTest::newRow("1.8") << "1.8.32" << both;
    QTest::newRow("1.2") << "1.2.9" << listOnly;
    QTest::newRow("11") << "11.25.3" << listOnly;
    QTest::newRow("version not found") << "" << listOnly;
    QTest::newRow("no version extension") << QString() << listOnly;
}

void TestAmiStatusRetrieval::agentPasswordsFromAsterisk14()
{
    QFETCH(QString, version);
    QFETCH(QStringList, actions);

    AmiExtensionManager manager(0, nullptr);
    AmiExtensionFactoryFor<FakeAgentExtension> agents;
    AmiExtensionFactoryFor<FakeVersionExtension> versions;
    manager.addExtension(&agents);
    if (!version.isNull()) {
        manager.addExtension(&versions);
        qobject_cast<FakeVersionExtension*>(manager.extension("VersionExtension"))->setVersion(version);
    }
    QSignalSpy sent(&manager, &AmiExtensionManager::actionSent);
    AmiAgentState state(&manager);
    QSignalSpy finished(&state, &AbstractState::finished);
    state.start();

    QStringList types;
    for (const QList<QVariant>& arguments : std::as_const(sent))
        types << arguments.first().value<AmiAction>().actionType();
    QCOMPARE(types, actions);
    QVERIFY(finished.isEmpty());

    const QString listId = sent.first().first().value<AmiAction>().value("ActionID");
    manager.dispatchEvent(AmiMessageAccess::event({{"Event", "AgentsComplete"}, {"ActionID", listId}}));
    QCOMPARE(finished.size(), 1);
}

} // namespace tst_amistatusretrieval

KESTROVANE_TEST_GUILESS_MAIN(tst_amistatusretrieval::TestAmiStatusRetrieval)
#include "tst_amistatusretrieval.moc"
