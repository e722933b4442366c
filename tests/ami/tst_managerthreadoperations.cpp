#include "ami/client/amiclient.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/parkextension.h"
#include "ami/managerthread.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"

#include "support/ami/managerthreadextensions.h"
#include "support/ami/retrievalextensions.h"
#include "support/ami/telephonyvalues.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedpbx.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace tst_managerthreadoperations {

typedef std::function<bool(ManagerThread&)> Operation;
} // namespace tst_managerthreadoperations
Q_DECLARE_METATYPE(tst_managerthreadoperations::Operation)
namespace tst_managerthreadoperations {

namespace {

// Functions, not constants: channel values are not made during static initialisation.
ChannelInstance callerChannel()
{
    return liveChannel("SIP/100-00000001", "1700000000.1");
}

ChannelInstance calleeChannel()
{
    return liveChannel("SIP/200-00000002", "1700000000.2");
}

const QString ida = "0~SIP/100-00000001";
const QString idb = "0~SIP/200-00000002";

// What Asterisk 11 answers to the parking extension's Redirect of `target`
// into the parking lot: the answer, then the parked call on `extension`.
QString parkedAnswer(const QString& target, const QString& extension)
{
    return QStringLiteral("Response: Success\nMessage: Redirect successful\n\n"
                          "Event: ParkedCall\nPrivilege: call,all\nExten: %2\nChannel: %1\nParkinglot: default\n"
                          "From: SIP/100-00000001\nTimeout: 45\nCallerIDNum: 300\nCallerIDName: \n"
                          "ConnectedLineNum: \nConnectedLineName: \nUniqueid: 1797238100.3\n")
        .arg(target, extension);
}

QString redirect(const QString& source, const QString& extension)
{
    return QStringLiteral("Action: Redirect\r\nChannel: %1\r\nExten: %2\r\nContext: parkedcalls\r\nPriority: 1\r\n"
                          "ActionID: Redirect-%1\r\n\r\n")
        .arg(source, extension);
}

// The actions received, but the keep-alive's pings.
QList<SimulatedAsteriskAction> withoutPings(const QList<SimulatedAsteriskAction>& actions)
{
    QList<SimulatedAsteriskAction> kept;
    for (const SimulatedAsteriskAction& action : actions) {
        if (action.type() != QLatin1String("Ping"))
            kept << action;
    }
    return kept;
}

// An action as the tests compare it: its type, then its other headers as
// "key=value" in key order, the ActionID reduced to the caller's own part
// (left out when there is none).
QString summary(const SimulatedAsteriskAction& action)
{
    QStringList headers;
    for (const SimulatedAsteriskAction::Header& header : action.headers()) {
        if (header.first == QLatin1String("Action"))
            continue;
        QString value = header.second;
        if (header.first == QLatin1String("ActionID")) {
            value = AmiExtensionManager::removeMerovantisActionId(value);
            if (value.isEmpty())
                continue;
        }
        headers << header.first + QLatin1Char('=') + value;
    }
    headers.sort();
    return (QStringList{action.type()} + headers).join(QLatin1Char(' '));
}

} // namespace

class TestManagerThreadOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void operationsReachTheirSlots_data();
    void operationsReachTheirSlots();
    void operationsWithoutClient_data();
    void operationsWithoutClient();
    void operationsWithoutTheirExtension_data();
    void operationsWithoutTheirExtension();
    void dialerActionIds_data();
    void dialerActionIds();
    void parkTransfer();
    void parkTransferRefusesLineBreaks_data();
    void parkTransferRefusesLineBreaks();
    void callRefusesContextsWithSeparators_data();
    void callRefusesContextsWithSeparators();

private:
    bool startConnected(ManagerThread& thread, const std::function<void(AmiClient*)>& setup);
    // The standard extensions, on the simulated Asterisk 11 of the recorded calls.
    bool startStandard(ManagerThread& thread);
    bool stop(ManagerThread& thread);
    QString log(const QString& file);

    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
    ManagerThreadExtensions m_extensions;
};

void TestManagerThreadOperations::initTestCase()
{
    registerMetaTypes();
}

void TestManagerThreadOperations::init()
{
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_env->writeConfig(m_asterisk->configSection());
}

void TestManagerThreadOperations::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

bool TestManagerThreadOperations::startConnected(ManagerThread& thread,
                                                 const std::function<void(AmiClient*)>& setup)
{
    thread.setClientSetup(setup);
    QSignalSpy connected(&thread, &ManagerThread::connected);
    thread.start();
    return connected.wait() && thread.isConnected();
}

bool TestManagerThreadOperations::startStandard(ManagerThread& thread)
{
    SimulatedPbx::install(*m_asterisk);
    return startConnected(thread, m_extensions.setup());
}

bool TestManagerThreadOperations::stop(ManagerThread& thread)
{
    thread.managedQuit();
    return QTest::qWaitFor([&thread] { return thread.isFinished(); }, 5000);
}

QString TestManagerThreadOperations::log(const QString& file)
{
    Log::closeLog();
    return QString::fromUtf8(m_env->readLogFile(file));
}

void TestManagerThreadOperations::operationsReachTheirSlots_data()
{
    ChannelInstance a = callerChannel();
    a.setCallerIdNumber("100");
    ChannelInstance b = calleeChannel();
    b.setCallerIdNumber("200");
    ChannelInstance parked = a;
    parked.setParked("701");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("posted");
    QTest::addColumn<QStringList>("actions"); // what the extension then sends, in order

    Peer peer = sipPeer("100");
    peer.setContext("from-internal");
    peer.setCallerIdNumber("100");
    const QueueMember member("0~SIP/200");
    const Queue sales(0, "sales");
    const QStringHash headers{{"Campaign", "4"}, {"Phone", "512"}};

    QTest::newRow("call") << Operation([=](ManagerThread& t) {
        return t.call("5551234", peer, "Ana <100>", "ws-9", "from-sales");
    }) << true << QStringList{"Originate ActionID=WebService-ws-9 Async=true CallerID=Ana <100> Channel=SIP/100 Context=from-sales Exten=5551234 "
                       "Priority=1"};
    // Rows marked "defaults" reach the operation through the interface, with its default arguments.
    QTest::newRow("call, defaults") << Operation([=](Telephony& t) { return t.call("5551234", peer); }) << true
                                    << QStringList{"Originate ActionID=WebService- Async=true CallerID=100_Kestrovane Channel=SIP/100 Context=from-internal "
                       "Exten=5551234 Priority=1"};
    QTest::newRow("hangUp") << Operation([=](ManagerThread& t) { return t.hangUp(a); }) << true << QStringList{"Hangup Channel=SIP/100-00000001"};
    QTest::newRow("transfer to a peer") << Operation([=](ManagerThread& t) { return t.transfer(a, peer); }) << true
                                        << QStringList{"Redirect Channel=SIP/100-00000001 Context=from-internal Exten=100 Priority=1"};
    QTest::newRow("setDataForCdrUserField")
        << Operation([=](ManagerThread& t) { return t.setDataForCdrUserField(a, "acc-7", "user text"); }) << true
        << QStringList{"SetVar Channel=SIP/100-00000001 Value=user text Variable=CDR(UserField)",
                       "SetVar Channel=SIP/100-00000001 Value=acc-7 Variable=CDR(AccountCode)"};
    QTest::newRow("setDataForCdrUserField, invalid channel")
        << Operation([=](ManagerThread& t) { return t.setDataForCdrUserField(ChannelInstance(), "acc-7", "x"); })
        << false << QStringList();
    QTest::newRow("originateCall") << Operation([=](ManagerThread& t) {
        return t.originateCall("5551234", "kestrovane-local", 512, 3, "Sales <900>", 25, "tts-512", "aa-ctx", "acc");
    }) << true << QStringList{"Originate Account=acc ActionID=Kestrovane-512-3 Async=true CallerID=Sales <900> "
                       "Channel=Local/5551234@kestrovane-local/n Context=kestrovane-candidate-call-tts-14 Exten=5551234 "
                       "Priority=1 Timeout=25000 Variable=DATAFILE=tts-512,AutoAttendantContext=aa-ctx,PHONEID=512"};
    QTest::newRow("originateCall, defaults")
        << Operation([=](Telephony& t) { return t.originateCall("5551234", "kestrovane-local"); }) << true
        << QStringList{"Originate Async=true Channel=Local/5551234@kestrovane-local/n Context=kestrovane-candidate-call-14 "
                       "Exten=5551234 Priority=1 Timeout=30000 Variable=PHONEID=-1"};
    QTest::newRow("callQueue") << Operation([=](ManagerThread& t) {
        return t.callQueue("5551234", "sales", "local-ctx", "Ana", "queues-ctx", true);
    }) << true << QStringList{"Originate ActionID=WebService-sales-5551234 Async=true CallerID=Ana Channel=Local/5551234@local-ctx/n "
                       "Context=queues-ctx Exten=sales Priority=1 Timeout=50000"};
    QTest::newRow("callQueue, default") << Operation([=](Telephony& t) {
        return t.callQueue("5551234", "sales", "local-ctx", "", "");
    }) << true << QStringList{"Originate ActionID=DialQueues-sales-5551234 Async=true Channel=Local/5551234@local-ctx/n "
                       "Context=kestrovane-queues Exten=sales Priority=1 Timeout=50000"};
    QTest::newRow("transferToAttendant, defaults") << Operation([=](Telephony& t) {
        return t.transferToAttendant(a, peer, CampaignPhone(512, 3, 9, "5551234"));
    }) << true << QStringList{"SetVar Channel=SIP/100-00000001 Value=true Variable=AutoPickup",
                       "SetVar Channel=SIP/100-00000001 Value=SIP/100 Variable=AttendingAgent",
                       "SetVar Channel=SIP/100-00000001 Value=512 Variable=PhoneId",
                       "SetVar Channel=SIP/100-00000001 Value=5551234 Variable=PhoneNumber",
                       "SetVar Channel=SIP/100-00000001 Value=5 Variable=PickupTimeout",
                       "Redirect ActionID=AttendCall-SIP/100-00000001 Channel=SIP/100-00000001 "
                       "Context=kestrovane-call-attendant Exten=s Priority=1"};
    QTest::newRow("setAutoAttendant")
        << Operation([=](ManagerThread& t) { return t.setAutoAttendant(a, "welcome", "aa-ctx"); }) << true
        << QStringList{"SetVar Channel=SIP/100-00000001 Value=welcome Variable=AutoAttendantFile",
                       "SetVar Channel=SIP/100-00000001 Value=aa-ctx Variable=AutoAttendantContext"};
    QTest::newRow("park") << Operation([=](ManagerThread& t) { return t.park(a); }) << true << QStringList{"Redirect Channel=SIP/100-00000001 Context=parkedcalls Exten=700 Priority=1"};
    QTest::newRow("unpark to a peer") << Operation([=](ManagerThread& t) { return t.unpark(parked, peer); })
                                      << true
                                      << QStringList{"Originate Async=true CallerID=100 Channel=SIP/100 "
                                                     "Context=parkedcalls Exten=701 Priority=1"};
    QTest::newRow("unpark to a channel")
        << Operation([=](ManagerThread& t) { return t.unpark(parked, b); }) << true
        << QStringList{"Redirect Channel=SIP/200-00000002 Context=parkedcalls Exten=701 Priority=1"};
    QTest::newRow("startRecord") << Operation([=](ManagerThread& t) { return t.startRecord(a, "", 1); }) << true
                                 << QStringList{"Monitor Channel=SIP/100-00000001 File=merovantis-1700000000-1-0 Format=WAV Mix=1"};
    QTest::newRow("stopRecord") << Operation([=](ManagerThread& t) { return t.stopRecord(a); }) << true
                                << QStringList{"StopMonitor Channel=SIP/100-00000001"};
    QTest::newRow("playback") << Operation([=](ManagerThread& t) { return t.playback(a, b, "notice"); }) << true
                              << QStringList{"Originate Application=Playback Channel=Local/100@playback Data=notice",
                                             "Originate Application=Playback Channel=Local/200@playback Data=notice"};
    QTest::newRow("sendAcusticNotice") << Operation([=](ManagerThread& t) { return t.sendAcusticNotice(a); }) << true
                                       << QStringList{"Originate ActionID=Spy-0~SIP/100-00000001 Application=ChanSpy Async=true CallerID=Whisper 100 "
                       "Channel=Local/100@kestrovane-programed-notice Data=SIP/100-00000001,w"};
    QTest::newRow("spy, whisper") << Operation([=](ManagerThread& t) { return t.spy(a, peer, ManagerThread::Whisper); })
                                  << true << QStringList{"Originate ActionID=Spy-0~SIP/100-00000001 Application=ChanSpy Async=true CallerID=Whisper 100 "
                       "Channel=SIP/100 Data=SIP/100-00000001,qw"};
    QTest::newRow("spy, listen") << Operation([=](ManagerThread& t) {
        return t.spy(a, peer, ManagerThread::ListenOnly);
    }) << true << QStringList{"Originate ActionID=Spy-0~SIP/100-00000001 Application=ChanSpy Async=true CallerID=Spy 100 Channel=SIP/100 "
                       "Data=SIP/100-00000001,q"};
    QTest::newRow("getChannelVariable") << Operation([=](ManagerThread& t) { return t.getChannelVariable(a, "PHONEID"); })
                                        << true << QStringList{"GetVar Channel=SIP/100-00000001 Variable=PHONEID"};
    QTest::newRow("addQueueMember") << Operation([=](ManagerThread& t) { return t.addQueueMember(member, sales); })
                                    << true << QStringList{"QueueAdd Interface=SIP/200 Penalty= Queue=sales"};
    QTest::newRow("removeQueueMember")
        << Operation([=](ManagerThread& t) { return t.removeQueueMember(member, sales); }) << true
        << QStringList{"QueueRemove Interface=SIP/200 Queue=sales"};
    // Asterisk removes a member from one queue at a time.
    QTest::newRow("removeQueueMember, no queue")
        << Operation([=](Telephony& t) { return t.removeQueueMember(member); }) << true << QStringList();
    QTest::newRow("setQueueMemberPaused, server 0")
        << Operation([=](ManagerThread& t) { return t.setQueueMemberPaused(member, true, sales); }) << true
        << QStringList{"QueuePause Interface=SIP/200 Paused=true Queue=sales"};
    QTest::newRow("setQueueMemberPaused, all queues")
        << Operation([=](Telephony& t) { return t.setQueueMemberPaused(member, false); }) << true
        << QStringList{"QueuePause Interface=SIP/200 Paused=false"};
    QTest::newRow("setQueueMemberPaused, server 1")
        << Operation([=](ManagerThread& t) { return t.setQueueMemberPaused(QueueMember("1~SIP/200"), true); })
        << false << QStringList();
    QTest::newRow("setQueueMemberPaused, no server")
        << Operation([=](ManagerThread& t) { return t.setQueueMemberPaused(QueueMember("SIP/200"), true); })
        << false << QStringList();
    QTest::newRow("sendUserEvent") << Operation([=](ManagerThread& t) {
        return t.sendUserEvent(0, "KestrovaneChanged", headers);
    }) << true << QStringList{"UserEvent Campaign=4 Phone=512 UserEvent=KestrovaneChanged"};
    QTest::newRow("sendUserEvent, server 1")
        << Operation([=](ManagerThread& t) { return t.sendUserEvent(1, "KestrovaneChanged", headers); }) << false
        << QStringList();
}

// Through the real path: the operation posts to the standard extension in
// the manager thread, which writes its actions to the simulated Asterisk.
void TestManagerThreadOperations::operationsReachTheirSlots()
{
    QFETCH(Operation, operation);
    QFETCH(bool, posted);
    QFETCH(QStringList, actions);
    ManagerThread thread;
    QVERIFY(startStandard(thread));
    m_asterisk->clearReceivedActions();

    QCOMPARE(operation(thread), posted);
    // A later request, to another extension or the same, is carried out
    // after it: what arrives before its Hangup is the operation's.
    QVERIFY(thread.hangUp(calleeChannel()));
    const QString marker = QStringLiteral("Hangup Channel=SIP/200-00000002");
    QTRY_VERIFY(!withoutPings(m_asterisk->receivedActions()).isEmpty()
                && summary(withoutPings(m_asterisk->receivedActions()).constLast()) == marker);

    QStringList received;
    for (const SimulatedAsteriskAction& action : withoutPings(m_asterisk->receivedActions()))
        received << summary(action);
    received.removeLast();
    QCOMPARE(received, actions);
    QVERIFY(stop(thread));
}

void TestManagerThreadOperations::operationsWithoutClient_data()
{
    const ChannelInstance a = callerChannel();
    const ChannelInstance b = calleeChannel();
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("line");

    const Peer peer = sipPeer("100");
    QTest::newRow("originateCall") << Operation([](ManagerThread& t) {
        return t.originateCall("5551234", "kestrovane-local", 512, 3);
    }) << "Unable to call the telephone id 512 at '5551234': not connected to the server.";
    QTest::newRow("callQueue") << Operation([](ManagerThread& t) {
        return t.callQueue("5551234", "sales", "local-ctx", "", "");
    }) << "Unable to call '5551234' to queue 'sales': the queue is not registered or not valid.";
    QTest::newRow("call") << Operation([=](ManagerThread& t) { return t.call("5551234", peer); })
                          << "Unable to call '5551234' on peer 'SIP/100': the peer is not registered or not valid.";
    QTest::newRow("setDataForCdrUserField")
        << Operation([=](ManagerThread& t) { return t.setDataForCdrUserField(a, "acc-7", "user text"); })
        << "Unable to set the content user text for the Cdr at channel 0~SIP/100-00000001.";
    QTest::newRow("setDataForCdrUserField, invalid channel")
        << Operation([](ManagerThread& t) { return t.setDataForCdrUserField(ChannelInstance(), "acc-7", "user text"); })
        << "NewCdr: Trying to set Cdr Data for a variable of an invalid channel  'user text', by userName acc-7.";
    QTest::newRow("hangUp") << Operation([=](ManagerThread& t) { return t.hangUp(a); })
                            << "WARNING: hangUp was not done: the manager thread is not connected to Asterisk.";
    QTest::newRow("spy") << Operation([=](ManagerThread& t) { return t.spy(a, peer, ManagerThread::ListenOnly); })
                         << "WARNING: spy was not done: the manager thread is not connected to Asterisk.";
    QTest::newRow("sendUserEvent") << Operation([](ManagerThread& t) {
        return t.sendUserEvent(0, "SetUserStatus", QStringHash());
    }) << "WARNING: sendUserEvent was not done: the manager thread is not connected to Asterisk.";
}

void TestManagerThreadOperations::operationsWithoutClient()
{
    QFETCH(Operation, operation);
    QFETCH(QString, line);
    ManagerThread thread;
    QVERIFY(!operation(thread));
    const QString mainLog = log("mainlog");
    QVERIFY2(mainLog.contains("] " + line + "\n"), qPrintable(mainLog));
}

void TestManagerThreadOperations::operationsWithoutTheirExtension_data()
{
    const ChannelInstance a = callerChannel();
    const ChannelInstance b = calleeChannel();
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("line");

    QTest::newRow("hangUp") << Operation([=](ManagerThread& t) { return t.hangUp(a); })
                            << "WARNING: hangUp was not done: no extension is registered as CallManagementExtension.";
    QTest::newRow("call") << Operation([](ManagerThread& t) { return t.call("5551234", sipPeer("100")); })
                          << "WARNING: call was not done: no extension is registered as CallManagementExtension.";
    QTest::newRow("callQueue") << Operation([](ManagerThread& t) {
        return t.callQueue("5551234", "sales", "local-ctx", "", "");
    }) << "WARNING: callQueue was not done: no extension is registered as KestrovaneExtension.";
    QTest::newRow("originateCall") << Operation([](ManagerThread& t) {
        return t.originateCall("5551234", "kestrovane-local", 512, 3);
    }) << "Unable to call the telephone id 512 at '5551234': not connected to the server.";
    QTest::newRow("sendUserEvent") << Operation([](ManagerThread& t) {
        return t.sendUserEvent(0, "SetUserStatus", QStringHash());
    }) << "WARNING: sendUserEvent was not done: no extension is registered as UserEventExtension.";
    // Registered under the name, but of another class: not an extension
    // that can add a member.
    QTest::newRow("addQueueMember") << Operation([](ManagerThread& t) {
        return t.addQueueMember(QueueMember("0~SIP/200"), Queue(0, "sales"));
    }) << "WARNING: addQueueMember was not done: no extension is registered as QueueExtension.";
}

void TestManagerThreadOperations::operationsWithoutTheirExtension()
{
    QFETCH(Operation, operation);
    QFETCH(QString, line);
    // A queue extension of the retrieval's kind, without the call-control slots.
    m_asterisk->setReply("QueueStatus", "Response: Success\n\nEvent: QueueStatusComplete\nActionID: ${ActionID}\n");
    ManagerThread thread;
    QVERIFY(startConnected(thread, [](AmiClient* client) {
        AmiExtensionFactoryFor<FakeQueueExtension> queues;
        client->extensionManager()->addExtension(&queues);
    }));
    QVERIFY(!operation(thread));
    QVERIFY(stop(thread));
    const QString mainLog = log("mainlog");
    QVERIFY2(mainLog.contains("] " + line + "\n"), qPrintable(mainLog));
}

void TestManagerThreadOperations::dialerActionIds_data()
{
    QTest::addColumn<QString>("actionId");
    QTest::addColumn<bool>("dialer");
    QTest::addColumn<int>("phoneId");
    QTest::addColumn<int>("sequenceId");
    QTest::addColumn<bool>("webService");

    QTest::newRow("dialer") << "Kestrovane-512-3" << true << 512 << 3 << false;
    QTest::newRow("text after the sequence") << "Kestrovane-512-3-retry" << true << 512 << 3 << false;
    QTest::newRow("phone not a number") << "Kestrovane-abc-3" << true << 0 << 3 << false;
    QTest::newRow("empty phone") << "Kestrovane--3" << true << 0 << 3 << false;
    QTest::newRow("no sequence") << "Kestrovane-512" << false << 0 << 0 << false;
    QTest::newRow("prefix in lower case") << "kestrovane-512-3" << false << 0 << 0 << false;
    QTest::newRow("web service") << "WebService-77" << false << 0 << 0 << true;
    QTest::newRow("dialer and web service") << "Kestrovane-512-3-WebService-9" << true << 512 << 3 << true;
    QTest::newRow("other") << "AttendCall-SIP/100-00000001" << false << 0 << 0 << false;
    QTest::newRow("none") << "" << false << 0 << 0 << false;
}

void TestManagerThreadOperations::dialerActionIds()
{
    const ChannelInstance a = callerChannel();
    const ChannelInstance b = calleeChannel();
    QFETCH(QString, actionId);
    QFETCH(bool, dialer);
    QFETCH(int, phoneId);
    QFETCH(int, sequenceId);
    QFETCH(bool, webService);
    ManagerThread thread;
    QSignalSpy originated(&thread, qOverload<const ChannelInstance&, int, int>(&ManagerThread::callOriginated));
    QSignalSpy failed(&thread,
                      qOverload<const Channel&, int, int, Channel::FailureReason>(&ManagerThread::callOriginateFailed));

    QVERIFY(QMetaObject::invokeMethod(&thread, "emitCallOriginated", Qt::DirectConnection,
                                      Q_ARG(ChannelInstance, a), Q_ARG(QString, actionId)));
    QVERIFY(QMetaObject::invokeMethod(&thread, "emitCallOriginateFailed", Qt::DirectConnection,
                                      Q_ARG(Channel, Channel(a)), Q_ARG(QString, actionId),
                                      Q_ARG(Channel::FailureReason, Channel::RingTimeout)));

    QCOMPARE(originated.size(), dialer ? 1 : 0);
    QCOMPARE(failed.size(), dialer ? 1 : 0);
    if (dialer) {
        QCOMPARE(originated.first().at(0).value<ChannelInstance>().id(), ida);
        QCOMPARE(originated.first().at(1).toInt(), phoneId);
        QCOMPARE(originated.first().at(2).toInt(), sequenceId);
        QCOMPARE(failed.first().at(1).toInt(), phoneId);
        QCOMPARE(failed.first().at(2).toInt(), sequenceId);
        QCOMPARE(failed.first().at(3).value<Channel::FailureReason>(), Channel::RingTimeout);
    }
    // Only a success registers the web-service channel.
    QCOMPARE(thread.asteriskStatus()->channelInstanceWebService(a.uniqueId()).id(), webService ? ida : QString());
    QCOMPARE(thread.asteriskStatus()->channelInstancesWebService().size(), webService ? 1 : 0);
    QCOMPARE(log("webservicelog").contains("] Insert WebService channel: SIP/100-00000001. UniqueId: 1700000000.1.\n"),
             webService);
}

void TestManagerThreadOperations::parkTransfer()
{
    const ChannelInstance a = callerChannel();
    const ChannelInstance b = calleeChannel();
    const ChannelInstance target = liveChannel("SIP/300-00000003");
    ChannelInstance parked = target;
    parked.setParked("701");
    ChannelInstance other = liveChannel("SIP/400-00000004");
    other.setParked("702");

    // Asked before the thread runs: logged, and kept for when the target is parked.
    ManagerThread thread;
    QVERIFY(!thread.transfer(a, target));
    QVERIFY(startStandard(thread));
    m_asterisk->clearReceivedActions();
    QSignalSpy relayed(&thread, &ManagerThread::callParked);

    // A second transfer to the same target replaces the first. The parking
    // extension parks the target; the source waits for its parking place.
    QVERIFY(thread.transfer(b, target));
    QTRY_COMPARE(withoutPings(m_asterisk->receivedActions()).size(), 1);
    QCOMPARE(summary(withoutPings(m_asterisk->receivedActions()).first()),
             QStringLiteral("Redirect Channel=SIP/300-00000003 Context=parkedcalls Exten=700 Priority=1"));

    auto* park = m_extensions.extension<ParkExtension>();
    QVERIFY(park);
    auto reportParked = [park](const ChannelInstance& instance) {
        QMetaObject::invokeMethod(park, [park, instance] { emit park->callParked(instance); }, Qt::QueuedConnection);
    };
    reportParked(other); // nothing pending for it
    reportParked(parked);
    reportParked(parked); // already sent
    QTRY_COMPARE(relayed.size(), 3);

    // Another transfer, to mark the end of what the ones above wrote.
    const ChannelInstance last = liveChannel("SIP/500-00000005");
    ChannelInstance lastParked = last;
    lastParked.setParked("703");
    QVERIFY(thread.transfer(a, last));
    reportParked(lastParked);
    QTRY_COMPARE(withoutPings(m_asterisk->receivedActions()).size(), 4);
    QVERIFY(stop(thread));

    const QList<SimulatedAsteriskAction> received = withoutPings(m_asterisk->receivedActions());
    QCOMPARE(QString::fromUtf8(received.at(1).raw()), redirect("SIP/200-00000002", "701"));
    QCOMPARE(summary(received.at(2)),
             QStringLiteral("Redirect Channel=SIP/500-00000005 Context=parkedcalls Exten=700 Priority=1"));
    QCOMPARE(QString::fromUtf8(received.at(3).raw()), redirect("SIP/100-00000001", "703"));

    const QString mainLog = log("mainlog");
    QVERIFY(mainLog.contains("] Transfering channel '0~SIP/100-00000001' to '0~SIP/300-00000003'.\n"));
    QVERIFY(mainLog.contains("] Transfering channel '0~SIP/200-00000002' to '0~SIP/300-00000003'.\n"));
}

void TestManagerThreadOperations::parkTransferRefusesLineBreaks_data()
{
    QTest::addColumn<QString>("source");

    QTest::newRow("CR LF, an empty line and an Originate")
        << "SIP/100-00000001\r\n\r\nAction: Originate\r\nChannel: SIP/999\r\nApplication: Dial\r\nData: "
           "SIP/999\r\n";
    QTest::newRow("bare line feeds, an empty line and an Originate")
        << "SIP/100-00000001\n\nAction: Originate\nChannel: SIP/999\nApplication: Dial\nData: SIP/999\n";
    QTest::newRow("a line feed and headers of the sender's choosing")
        << "SIP/100-00000001\nContext: from-outside\nAction: Originate";
    QTest::newRow("a bare carriage return") << "SIP/100-00000001\rAction: Hangup";
}

// Through the real park transfer: the manager thread, the standard parking
// extension and the Redirect written on the socket once Asterisk reports
// the target parked.
void TestManagerThreadOperations::parkTransferRefusesLineBreaks()
{
    QFETCH(QString, source);

    const ChannelInstance target = liveChannel("SIP/300-00000003");
    const ChannelInstance clean = liveChannel("SIP/500-00000005");
    m_asterisk->setReply("Redirect", parkedAnswer("SIP/300-00000003", "701"), {{"Channel", "SIP/300-00000003"}});
    m_asterisk->setReply("Redirect", parkedAnswer("SIP/500-00000005", "702"), {{"Channel", "SIP/500-00000005"}});
    ManagerThread thread;
    QVERIFY(startStandard(thread));
    QSignalSpy parked(&thread, &ManagerThread::callParked);
    m_asterisk->clearReceivedActions();

    // Refused at once: nothing kept, the target not parked.
    QVERIFY(!thread.transfer(liveChannel(source), target));
    // A clean transfer afterwards goes out whole, and marks the end of what
    // the refused one could have written.
    QVERIFY(thread.transfer(callerChannel(), clean));
    QTRY_COMPARE(parked.size(), 1);
    QTRY_COMPARE(m_asterisk->actions("Redirect").size(), 2);
    QVERIFY(stop(thread));

    QStringList received;
    for (const SimulatedAsteriskAction& action : m_asterisk->receivedActions())
        received << action.type() + QLatin1Char(' ') + action.value("Channel");
    QCOMPARE(received, QStringList({"Redirect SIP/500-00000005", "Redirect SIP/100-00000001"}));
    QCOMPARE(QString::fromUtf8(m_asterisk->actions("Redirect").at(1).raw()), redirect("SIP/100-00000001", "702"));

    const QString mainLog = log("mainlog");
    QVERIFY2(mainLog.contains("] ERROR: AMI action 'Redirect' not sent: its header 'Channel' holds a line break or a "
                              "NUL character.\n"),
             qPrintable(mainLog));
    QVERIFY(!mainLog.contains("to '0~SIP/300-00000003'"));
    QVERIFY(mainLog.contains("] Transfering channel '0~SIP/100-00000001' to '0~SIP/500-00000005'.\n"));
}

void TestManagerThreadOperations::callRefusesContextsWithSeparators_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("shown"); // empty: the call goes out

    QTest::newRow("plain") << "from-internal" << QString();
    QTest::newRow("the old separator is a plain character on Asterisk 11") << "from|internal" << QString();
    QTest::newRow("the separator") << "from-internal,AutoPickup=true" << "from-internal,AutoPickup=true";
    QTest::newRow("a line break") << "from-internal\nVariable: A=1" << "from-internal\\nVariable: A=1";
    QTest::newRow("a NUL character") << QStringLiteral("from-internal") + QChar(0) << "from-internal\\x00";
}

void TestManagerThreadOperations::callRefusesContextsWithSeparators()
{
    QFETCH(QString, context);
    QFETCH(QString, shown);

    ManagerThread thread;
    QVERIFY(startStandard(thread));
    m_asterisk->clearReceivedActions();
    Peer peer = sipPeer("100");
    peer.setContext("from-internal");

    QCOMPARE(thread.call("600", peer, QString(), QString(), context), shown.isEmpty());
    // A call with the peer's own context marks the end of what the first could send.
    QVERIFY(thread.call("601", peer));
    QTRY_COMPARE(m_asterisk->actions("Originate").size(), shown.isEmpty() ? 2 : 1);
    QVERIFY(stop(thread));

    const QList<SimulatedAsteriskAction> originates = m_asterisk->actions("Originate");
    QCOMPARE(originates.last().value("Exten"), QStringLiteral("601"));
    if (shown.isEmpty())
        QCOMPARE(originates.first().value("Context"), context);
    const QString mainLog = log("mainlog");
    const QString refusal = QStringLiteral("] ERROR: Unable to call '600' on peer 'SIP/100': the context '%1' holds "
                                           "the variable separator ',', a line break or a NUL character.\n")
                                .arg(shown);
    QCOMPARE(mainLog.contains(refusal), !shown.isEmpty());
}

} // namespace tst_managerthreadoperations

KESTROVANE_TEST_GUILESS_MAIN(tst_managerthreadoperations::TestManagerThreadOperations)
#include "tst_managerthreadoperations.moc"
