#include "ami/client/amiclient.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/managerthread.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"

#include "support/ami/fakecontrolextension.h"
#include "support/ami/retrievalextensions.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedpbx.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

typedef std::function<bool(ManagerThread&)> Operation;
Q_DECLARE_METATYPE(Operation)

namespace {

const QStringList controlExtensions{"AuditExtension",      "CallManagementExtension", "CallStatusExtension",
                                    "ChannelVariableExtension", "KestrovaneExtension", "ParkExtension",
                                    "QueueExtension",      "RecordExtension",         "UserEventExtension"};

ChannelInstance channel(const QString& text, const QString& uniqueId = QString())
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(text);
    instance.setUniqueId(uniqueId);
    return instance;
}

Peer sipPeer(const QString& name)
{
    Peer peer(name);
    peer.setServerId(0);
    peer.setChannelType(Channel::TypeSip);
    return peer;
}

// Functions, not constants: channel values are not made during static initialisation.
ChannelInstance callerChannel()
{
    return channel("SIP/100-00000001", "1700000000.1");
}

ChannelInstance calleeChannel()
{
    return channel("SIP/200-00000002", "1700000000.2");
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
    bool startWithFakes(ManagerThread& thread);
    // The standard extensions, on the simulated Asterisk 11 of the recorded calls.
    bool startStandard(ManagerThread& thread);
    bool stop(ManagerThread& thread);
    QString log(const QString& file);

    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
    FakeExtensionLog m_fakes;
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
    m_fakes.clear();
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

bool TestManagerThreadOperations::startWithFakes(ManagerThread& thread)
{
    FakeExtensionLog* fakes = &m_fakes;
    return startConnected(thread, [fakes](AmiClient* client) {
        for (const QString& name : controlExtensions) {
            FakeExtensionFactory factory(name, fakes);
            client->extensionManager()->addExtension(&factory);
        }
    });
}

bool TestManagerThreadOperations::startStandard(ManagerThread& thread)
{
    SimulatedPbx::install(*m_asterisk);
    return startConnected(thread, ManagerThread::ClientSetup());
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
    const ChannelInstance a = callerChannel();
    const ChannelInstance b = calleeChannel();
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("extension"); // empty: nothing may be forwarded
    QTest::addColumn<QStringList>("call");

    const Peer peer = sipPeer("100");
    const QueueMember member("0~SIP/200");
    const Queue sales(0, "sales");
    const QStringHash headers{{"Campaign", "4"}, {"Phone", "512"}};

    QTest::newRow("call") << Operation([=](ManagerThread& t) {
        return t.call("5551234", peer, "Ana <100>", "ws-9", "from-internal");
    }) << "CallManagementExtension" << QStringList{"call", "5551234", "0~SIP/100", "Ana <100>", "ws-9", "from-internal"};
    QTest::newRow("call, defaults") << Operation([=](ManagerThread& t) { return t.call("5551234", peer); })
                                    << "CallManagementExtension"
                                    << QStringList{"call", "5551234", "0~SIP/100", "", "", ""};
    QTest::newRow("hangUp") << Operation([=](ManagerThread& t) { return t.hangUp(a); }) << "CallManagementExtension"
                            << QStringList{"hangUp", ida};
    QTest::newRow("transfer to a peer") << Operation([=](ManagerThread& t) { return t.transfer(a, peer); })
                                        << "CallManagementExtension"
                                        << QStringList{"transfer", ida, "0~SIP/100"};
    QTest::newRow("setDataForCdrUserField")
        << Operation([=](ManagerThread& t) { return t.setDataForCdrUserField(a, "acc-7", "user text"); })
        << "CallManagementExtension" << QStringList{"setDataForCdrUserField", ida, "acc-7", "user text"};
    QTest::newRow("setDataForCdrUserField, invalid channel")
        << Operation([=](ManagerThread& t) { return t.setDataForCdrUserField(ChannelInstance(), "acc-7", "x"); })
        << QString() << QStringList();
    QTest::newRow("originateCall") << Operation([=](ManagerThread& t) {
        return t.originateCall("5551234", "kestrovane-local", 512, 3, "Sales <900>", 25, "tts-512", "aa-ctx", "acc");
    }) << "KestrovaneExtension"
       << QStringList{"originateCall", "5551234", "kestrovane-local", "512", "3", "Sales <900>", "25", "tts-512",
                      "aa-ctx", "acc"};
    QTest::newRow("originateCall, defaults")
        << Operation([=](ManagerThread& t) { return t.originateCall("5551234", "kestrovane-local"); })
        << "KestrovaneExtension"
        << QStringList{"originateCall", "5551234", "kestrovane-local", "-1", "-1", "", "0", "", "", ""};
    QTest::newRow("callQueue") << Operation([=](ManagerThread& t) {
        return t.callQueue("5551234", "sales", "local-ctx", "Ana", "queues-ctx", true);
    }) << "KestrovaneExtension"
       << QStringList{"originateQueueCall", "5551234", "sales", "local-ctx", "Ana", "queues-ctx", "true"};
    QTest::newRow("callQueue, default") << Operation([=](ManagerThread& t) {
        return t.callQueue("5551234", "sales", "local-ctx", "", "");
    }) << "KestrovaneExtension" << QStringList{"originateQueueCall", "5551234", "sales", "local-ctx", "", "", "false"};
    QTest::newRow("transferToAttendant") << Operation([=](ManagerThread& t) {
        return t.transferToAttendant(a, peer, CampaignPhone(512, 3, 9, "5551234"));
    }) << "KestrovaneExtension" << QStringList{"transferToAttendant", ida, "0~SIP/100", "512/3", "0"};
    QTest::newRow("setAutoAttendant")
        << Operation([=](ManagerThread& t) { return t.setAutoAttendant(a, "welcome", "aa-ctx"); })
        << "KestrovaneExtension" << QStringList{"setAutoAttendant", ida, "welcome", "aa-ctx"};
    QTest::newRow("park") << Operation([=](ManagerThread& t) { return t.park(a); }) << "ParkExtension"
                          << QStringList{"park", ida};
    QTest::newRow("unpark to a peer") << Operation([=](ManagerThread& t) { return t.unpark(a, peer); })
                                      << "ParkExtension" << QStringList{"unpark", ida, "0~SIP/100"};
    QTest::newRow("unpark to a channel") << Operation([=](ManagerThread& t) { return t.unpark(a, b); })
                                         << "ParkExtension" << QStringList{"unpark", ida, idb};
    QTest::newRow("startRecord") << Operation([=](ManagerThread& t) { return t.startRecord(a, "", 1); })
                                 << "RecordExtension" << QStringList{"startRecord", ida, "", "1"};
    QTest::newRow("stopRecord") << Operation([=](ManagerThread& t) { return t.stopRecord(a); }) << "RecordExtension"
                                << QStringList{"stopRecord", ida};
    QTest::newRow("playback") << Operation([=](ManagerThread& t) { return t.playback(a, b, "notice"); })
                              << "AuditExtension" << QStringList{"playback", ida, idb, "notice"};
    QTest::newRow("sendAcusticNotice") << Operation([=](ManagerThread& t) { return t.sendAcusticNotice(a); })
                                       << "AuditExtension" << QStringList{"sendAcusticNotice", ida};
    QTest::newRow("spy, whisper") << Operation([=](ManagerThread& t) { return t.spy(a, peer, ManagerThread::Whisper); })
                                  << "AuditExtension" << QStringList{"spy", ida, "0~SIP/100", "1"};
    QTest::newRow("spy, listen") << Operation([=](ManagerThread& t) {
        return t.spy(a, peer, ManagerThread::ListenOnly);
    }) << "AuditExtension" << QStringList{"spy", ida, "0~SIP/100", "0"};
    QTest::newRow("getChannelVariable") << Operation([=](ManagerThread& t) { return t.getChannelVariable(a, "PHONEID"); })
                                        << "ChannelVariableExtension"
                                        << QStringList{"getChannelVariable", ida, "PHONEID"};
    QTest::newRow("addQueueMember") << Operation([=](ManagerThread& t) { return t.addQueueMember(member, sales); })
                                    << "QueueExtension" << QStringList{"addQueueMember", "0~SIP/200", "0~sales"};
    QTest::newRow("removeQueueMember, all queues")
        << Operation([=](ManagerThread& t) { return t.removeQueueMember(member); }) << "QueueExtension"
        << QStringList{"removeQueueMember", "0~SIP/200", Queue().id()};
    QTest::newRow("setQueueMemberPaused, server 0")
        << Operation([=](ManagerThread& t) { return t.setQueueMemberPaused(member, true, sales); })
        << "QueueExtension" << QStringList{"setMemberPaused", "0~SIP/200", "true", "0~sales"};
    QTest::newRow("setQueueMemberPaused, all queues")
        << Operation([=](ManagerThread& t) { return t.setQueueMemberPaused(member, false); }) << "QueueExtension"
        << QStringList{"setMemberPaused", "0~SIP/200", "false", Queue().id()};
    QTest::newRow("setQueueMemberPaused, server 1")
        << Operation([=](ManagerThread& t) { return t.setQueueMemberPaused(QueueMember("1~SIP/200"), true); })
        << QString() << QStringList();
    QTest::newRow("setQueueMemberPaused, no server")
        << Operation([=](ManagerThread& t) { return t.setQueueMemberPaused(QueueMember("SIP/200"), true); })
        << QString() << QStringList();
    QTest::newRow("sendUserEvent") << Operation([=](ManagerThread& t) {
        return t.sendUserEvent(0, "KestrovaneChanged", headers);
    }) << "UserEventExtension" << QStringList{"sendUserEvent", "KestrovaneChanged", "Campaign=4,Phone=512"};
    QTest::newRow("sendUserEvent, server 1")
        << Operation([=](ManagerThread& t) { return t.sendUserEvent(1, "KestrovaneChanged", headers); }) << QString()
        << QStringList();
}

void TestManagerThreadOperations::operationsReachTheirSlots()
{
    const ChannelInstance a = callerChannel();
    const ChannelInstance b = calleeChannel();
    QFETCH(Operation, operation);
    QFETCH(QString, extension);
    QFETCH(QStringList, call);
    ManagerThread thread;
    QVERIFY(startWithFakes(thread));

    QCOMPARE(operation(thread), !extension.isEmpty());
    // A later request to the same kind of extension arrives after it.
    QVERIFY(thread.hangUp(b));
    QTRY_VERIFY(!m_fakes.invocations().isEmpty()
                && m_fakes.invocations().constLast().call == QStringList({"hangUp", idb}));

    const QList<FakeExtensionLog::Invocation> invocations = m_fakes.invocations();
    QCOMPARE(invocations.size(), extension.isEmpty() ? 1 : 2);
    if (!extension.isEmpty()) {
        QCOMPARE(invocations.first().extension, extension);
        QCOMPARE(invocations.first().call, call);
    }
    for (const FakeExtensionLog::Invocation& invocation : invocations)
        QCOMPARE(invocation.thread, &thread);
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
    // Registered, but without the slot: a broken contract.
    QTest::newRow("addQueueMember") << Operation([](ManagerThread& t) {
        return t.addQueueMember(QueueMember("0~SIP/200"), Queue(0, "sales"));
    }) << "BUG: addQueueMember was not done: the extension QueueExtension could not be asked to addQueueMember.";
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
    const ChannelInstance target = channel("SIP/300-00000003");
    ChannelInstance parked = target;
    parked.setParked("701");
    ChannelInstance other = channel("SIP/400-00000004");
    other.setParked("702");

    // Asked before the thread runs: logged, and kept for when the target is parked.
    ManagerThread thread;
    QVERIFY(!thread.transfer(a, target));
    QVERIFY(startWithFakes(thread));
    QSignalSpy relayed(&thread, &ManagerThread::callParked);

    // A second transfer to the same target replaces the first.
    QVERIFY(thread.transfer(b, target));
    QTRY_COMPARE(m_fakes.invocations().size(), 1);
    QCOMPARE(m_fakes.invocations().first().call, QStringList({"park", "0~SIP/300-00000003"}));
    QVERIFY(m_asterisk->actions("Redirect").isEmpty());

    auto* park = m_fakes.extension("ParkExtension");
    auto reportParked = [park](const ChannelInstance& instance) {
        QVERIFY(QMetaObject::invokeMethod(park, "callParked", Qt::QueuedConnection,
                                          Q_ARG(ChannelInstance, instance)));
    };
    reportParked(other); // nothing pending for it
    reportParked(parked);
    reportParked(parked); // already sent
    QTRY_COMPARE(relayed.size(), 3);

    // Another transfer, to mark the end of what the ones above wrote.
    const ChannelInstance last = channel("SIP/500-00000005");
    ChannelInstance lastParked = last;
    lastParked.setParked("703");
    QVERIFY(thread.transfer(a, last));
    reportParked(lastParked);
    QTRY_COMPARE(m_asterisk->actions("Redirect").size(), 2);
    QCOMPARE(QString::fromUtf8(m_asterisk->actions("Redirect").at(0).raw()), redirect("SIP/200-00000002", "701"));
    QCOMPARE(QString::fromUtf8(m_asterisk->actions("Redirect").at(1).raw()), redirect("SIP/100-00000001", "703"));
    QVERIFY(stop(thread));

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

    const ChannelInstance target = channel("SIP/300-00000003");
    const ChannelInstance clean = channel("SIP/500-00000005");
    m_asterisk->setReply("Redirect", parkedAnswer("SIP/300-00000003", "701"), {{"Channel", "SIP/300-00000003"}});
    m_asterisk->setReply("Redirect", parkedAnswer("SIP/500-00000005", "702"), {{"Channel", "SIP/500-00000005"}});
    ManagerThread thread;
    QVERIFY(startStandard(thread));
    QSignalSpy parked(&thread, &ManagerThread::callParked);
    m_asterisk->clearReceivedActions();

    // Refused at once: nothing kept, the target not parked.
    QVERIFY(!thread.transfer(channel(source), target));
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

QTEST_GUILESS_MAIN(TestManagerThreadOperations)
#include "tst_managerthreadoperations.moc"
