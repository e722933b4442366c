#include "ami/client/amiclient.h"
#include "ami/extensions/amiextensionmetafactory.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/previouscallsextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/ami/callsignalrecorder.h"
#include "support/ami/extensionharness.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskpeers.h"
#include "support/ami/storefixture.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <memory>

namespace tst_previouscallsextension {

namespace {

const QDateTime morning(QDate(2024, 3, 5), QTime(10, 0, 0));

// Status events of a call from an outside line to the phone 100 and of a
// call from the phone 101 to an outside number, in Asterisk 11's form.
const QString trunkToPhone =
    "Status|Channel=SIP/trunk-1|CallerIDNum=0612_Kestrovane_87|ChannelState=6|ChannelStateDesc=Up"
    "|Context=from-trunk|Seconds=90|BridgedChannel=SIP/100-2|Uniqueid=1.1";
const QString phoneFromTrunk =
    "Status|Channel=SIP/100-2|CallerIDNum=100|State=Up|BridgedChannel=SIP/trunk-1|Seconds=88|Uniqueid=1.2";
const QString phoneToTrunk = "Status|Channel=SIP/101-3|CallerIDNum=101|State=Up|Link=SIP/trunk-4|Uniqueid=2.3";
const QString trunkFromPhone =
    "Status|Channel=SIP/trunk-4|CallerIDNum=0913|State=Up|Link=SIP/101-3|Seconds=30|Uniqueid=2.4";

// The standard extension set in the real client, over the simulated
// Asterisk's socket, with a program root of its own. Script the simulated
// Asterisk, then connect.
struct RealClient {
    RealClient()
    {
        listening = asterisk.listen();
        environment.writeConfig(asterisk.configSection());
        AmiExtensionMetaFactory().addStandardExtensions(client.extensionManager());
    }

    TestEnvironment environment;
    SimulatedAsterisk asterisk;
    AsteriskStatus status;
    AmiClient client{0, &status};
    bool listening = false;
};

} // namespace

class TestPreviousCallsExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void querySendsStatus();
    void callsInProgress_data();
    void callsInProgress();
    void startOfACallInProgress_data();
    void startOfACallInProgress();
    void refusedStatusEndsTheQuery();
    void statusOutsideAQueryIsIgnored();
    void retrievalAfterLogin_data();
    void retrievalAfterLogin();
    void callSetUpWhileTheRetrievalRuns();
    void trackerEventsHandedOver_data();
    void trackerEventsHandedOver();
    void eventsKeptForTheTrackerAreBounded();

private:
    void play(const QStringList& statusEvents);
    // The call tracker beside the extension, off as the status retrieval
    // keeps it, and on again when the calls step ends, as the retrieval does.
    CallStatusExtension* addTrackerOff();

    std::unique_ptr<ExtensionHarness> m_harness;
    std::unique_ptr<StoreFixture> m_store;
    PreviousCallsExtension* m_calls = nullptr;
    QStringList m_details;
};

void TestPreviousCallsExtension::initTestCase()
{
    // A zone with summer time: the start of a call is kept across its changes.
    qputenv("TZ", "Europe/Madrid");
    tzset();
}

void TestPreviousCallsExtension::init()
{
    Clock::setFixed(morning);
    m_harness = std::make_unique<ExtensionHarness>();
    ManagerData data;
    data.setExternalPrefix(QStringLiteral("0"));
    m_harness->setManagerData(data);
    m_store = std::make_unique<StoreFixture>(m_harness->status());
    m_store->peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"), QStringLiteral("from-internal"));
    m_store->peer(QStringLiteral("SIP/101"), QStringLiteral("\"Bob\" <101>"), QStringLiteral("from-internal"));
    m_calls = m_harness->add<PreviousCallsExtension>();
    QVERIFY(m_calls);
    m_details.clear();
    auto record = [this](const char* name) {
        return [this, name](const ChannelInstance& caller, const ChannelInstance& callee, const QDateTime& start) {
            m_details << QStringLiteral("%1 %2 %3 %4")
                             .arg(QLatin1String(name), CallSignalRecorder::text(caller), CallSignalRecorder::text(callee),
                                  start.toString(QStringLiteral("HH:mm:ss")));
        };
    };
    connect(m_calls, &PreviousCallsExtension::incomingCallDetails, this, record("incomingCallDetails"));
    connect(m_calls, &PreviousCallsExtension::outgoingCallDetails, this, record("outgoingCallDetails"));
    connect(m_calls, &PreviousCallsExtension::previousCallsRead, this, [this] { m_details << "previousCallsRead"; });
}

void TestPreviousCallsExtension::cleanup()
{
    m_store.reset();
    m_harness.reset();
    Clock::reset();
}

void TestPreviousCallsExtension::play(const QStringList& statusEvents)
{
    for (const QString& line : statusEvents) {
        const QStringList parts = line.split(QLatin1Char('|'));
        ExtensionHarness::Headers headers;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const qsizetype equals = parts.at(i).indexOf(QLatin1Char('='));
            headers.insert(parts.at(i).left(equals), parts.at(i).mid(equals + 1));
        }
        QVERIFY(m_harness->eventForLast(QStringLiteral("Status"), parts.constFirst(), headers));
    }
}

CallStatusExtension* TestPreviousCallsExtension::addTrackerOff()
{
    auto* tracker = m_harness->add<CallStatusExtension>();
    tracker->disableEvents();
    connect(m_calls, &PreviousCallsExtension::previousCallsRead, tracker, &AmiExtension::enableEvents);
    connect(m_calls, &PreviousCallsExtension::previousCallsReadFailed, tracker, &AmiExtension::enableEvents);
    return tracker;
}

void TestPreviousCallsExtension::querySendsStatus()
{
    m_calls->queryPreviousCalls();
    const AmiAction sent = m_harness->lastAction();
    QCOMPARE(sent.actionType(), QStringLiteral("Status"));
    QCOMPARE(sent.allValues().keys().size(), 2); // Action and ActionID only
    QVERIFY(m_harness->mainLogEntries().contains(QStringLiteral("Requesting the channel status")));
}

void TestPreviousCallsExtension::callsInProgress_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("details");
    QTest::addColumn<QStringList>("store");

    QTest::newRow("nothing in progress") << QStringList{"StatusComplete"} << QStringList{"previousCallsRead"}
                                         << QStringList{};
    // Asterisk 11 writes the state as "ChannelStateDesc", older servers as
    // "State"; without either the channel counts as up.
    QTest::newRow("a channel bridged to nothing")
        << QStringList{"Status|Channel=SIP/100-2|CallerIDNum=0612|ChannelState=4|ChannelStateDesc=Ring"
                       "|Context=from-internal|Uniqueid=1.2",
                       "StatusComplete"}
        << QStringList{"previousCallsRead"} << QStringList{"SIP/100-2 Ring r-"};
    QTest::newRow("the older state header")
        << QStringList{"Status|Channel=SIP/100-2|CallerIDNum=0612|State=Ringing|Uniqueid=1.2", "StatusComplete"}
        << QStringList{"previousCallsRead"} << QStringList{"SIP/100-2 Ringing r-"};
    QTest::newRow("no state header")
        << QStringList{"Status|Channel=SIP/100-2|CallerIDNum=0612|Uniqueid=1.2", "StatusComplete"}
        << QStringList{"previousCallsRead"} << QStringList{"SIP/100-2 Up r-"};
    // The channel reported second is the source; the dialer's caller id is
    // announced without its marker, and stored with it.
    QTest::newRow("an outside call to a phone, reported phone first")
        << QStringList{phoneFromTrunk, trunkToPhone, "StatusComplete"}
        << QStringList{"incomingCallDetails SIP/trunk-1[612] SIP/100-2[100] 09:58:30", "previousCallsRead"}
        << QStringList{"SIP/100-2 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > SIP/100-2"};
    QTest::newRow("a phone's call to an outside number, older header")
        << QStringList{trunkFromPhone, phoneToTrunk, "StatusComplete"}
        << QStringList{"outgoingCallDetails SIP/101-3[101] SIP/trunk-4[913] 10:00:00", "previousCallsRead"}
        << QStringList{"SIP/101-3 Up r1", "SIP/trunk-4 Up r1", "relation 1 Linked SIP/101-3 > SIP/trunk-4"};
    QTest::newRow("two phones")
        << QStringList{"Status|Channel=SIP/100-1|CallerIDNum=100|BridgedChannel=SIP/101-2|Uniqueid=3.1",
                       "Status|Channel=SIP/101-2|CallerIDNum=101|BridgedChannel=SIP/100-1|Seconds=5|Uniqueid=3.2",
                       "StatusComplete"}
        << QStringList{"incomingCallDetails SIP/101-2[101] SIP/100-1[100] 09:59:55",
                       "outgoingCallDetails SIP/101-2[101] SIP/100-1[100] 09:59:55", "previousCallsRead"}
        << QStringList{"SIP/100-1 Up r1", "SIP/101-2 Up r1", "relation 1 Linked SIP/101-2 > SIP/100-1"};
    QTest::newRow("a third channel naming a paired partner is left out")
        << QStringList{phoneFromTrunk,
                       "Status|Channel=SIP/101-9|CallerIDNum=101|BridgedChannel=SIP/100-2|Uniqueid=9.9",
                       trunkToPhone, "StatusComplete"}
        << QStringList{"incomingCallDetails SIP/trunk-1[612] SIP/100-2[100] 09:58:30", "previousCallsRead"}
        << QStringList{"SIP/100-2 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > SIP/100-2"};
}

void TestPreviousCallsExtension::callsInProgress()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, details);
    QFETCH(QStringList, store);
    m_calls->queryPreviousCalls();
    play(events);
    QCOMPARE(m_details, details);
    QCOMPARE(CallSignalRecorder::storeLines(m_harness->status()), store);
}

void TestPreviousCallsExtension::startOfACallInProgress_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QDateTime>("start");
    const QDate day(2024, 3, 6);
    QTest::newRow("twenty seconds ago, yesterday")
        << QDateTime(day, QTime(0, 0, 10)) << "20" << QDateTime(day.addDays(-1), QTime(23, 59, 50));
    // Madrid's clocks went from 02:00 to 03:00 ten seconds ago.
    QTest::newRow("before summer time began") << QDateTime(QDate(2024, 3, 31), QTime(3, 0, 10)) << "20"
                                              << QDateTime(QDate(2024, 3, 31), QTime(1, 59, 50));
    // ... and from 03:00 back to 02:00: three hours before 03:30 is 01:30.
    QTest::newRow("before summer time ended") << QDateTime(QDate(2024, 10, 27), QTime(3, 30)) << "10800"
                                              << QDateTime(QDate(2024, 10, 27), QTime(1, 30));
    QTest::newRow("twenty-five hours ago")
        << QDateTime(day, QTime(10, 0)) << "90000" << QDateTime(day.addDays(-1), QTime(9, 0));
    QTest::newRow("no age") << QDateTime(day, QTime(0, 0, 10)) << "" << QDateTime(day, QTime(0, 0, 10));
    QTest::newRow("an age in the future counts as none")
        << QDateTime(day, QTime(0, 0, 10)) << "-30" << QDateTime(day, QTime(0, 0, 10));
}

// The start of a call found in progress keeps its date: the relation and the
// details give its true length, whatever the wall clock did meanwhile.
void TestPreviousCallsExtension::startOfACallInProgress()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, seconds);
    QFETCH(QDateTime, start);
    Clock::setFixed(now);
    QDateTime announced;
    auto keep = [&announced](const ChannelInstance&, const ChannelInstance&, const QDateTime& at) { announced = at; };
    connect(m_calls, &PreviousCallsExtension::outgoingCallDetails, this, keep);
    m_calls->queryPreviousCalls();
    play({"Status|Channel=SIP/trunk-1|CallerIDNum=612|BridgedChannel=SIP/100-2|Uniqueid=1.1",
          "Status|Channel=SIP/100-2|CallerIDNum=100|BridgedChannel=SIP/trunk-1|Uniqueid=1.2|Seconds=" + seconds});
    const QHash<int, ChannelRelation> relations = m_harness->status()->channelRelations();
    QCOMPARE(relations.size(), 1);
    QCOMPARE(relations.begin()->startTime(), start);
    QCOMPARE(announced, start);
    const qint64 age = qMax(0, seconds.toInt()) * qint64(1000);
    QCOMPARE(relations.begin()->elapsedMilliseconds(), age);
    Clock::advance(60000);
    QCOMPARE(m_harness->status()->channelRelation(relations.begin().key()).elapsedMilliseconds(), age + 60000);
}

void TestPreviousCallsExtension::refusedStatusEndsTheQuery()
{
    QSignalSpy failed(m_calls, &PreviousCallsExtension::previousCallsReadFailed);
    m_calls->queryPreviousCalls();
    play({phoneFromTrunk});
    QVERIFY(m_harness->refuseLast(QStringLiteral("Status"), QStringLiteral("Permission denied")));

    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.constFirst().constFirst().toString(), QStringLiteral("Permission denied"));
    QVERIFY(!m_details.contains(QStringLiteral("previousCallsRead")));
    QCOMPARE(m_harness->warnings().size(), 1);
    const AmiError warning = m_harness->warnings().constFirst();
    QCOMPARE(warning.errorCode(), int(AmiError::UnknownError));
    QCOMPARE(warning.extensionName(), QStringLiteral("PreviousCallsExtension"));
    QCOMPARE(warning.errorDescription(), QStringLiteral("Permission denied"));
    QVERIFY(m_harness->errors().isEmpty());
    QVERIFY(m_harness->mainLogEntries().contains(
        QStringLiteral("Error while trying to get the current active calls: Permission denied")));

    // The next query starts afresh: the channel that waited before is forgotten.
    m_calls->queryPreviousCalls();
    play({trunkToPhone, "StatusComplete"});
    QVERIFY(m_harness->status()->channelRelations().isEmpty());
}

void TestPreviousCallsExtension::statusOutsideAQueryIsIgnored()
{
    // A live call the tracker follows; somebody else's status answer names it.
    const ChannelInstance phone = m_store->channel(QStringLiteral("SIP/100-2"), QStringLiteral("1.2"));
    const ChannelRelation call =
        m_store->relate(m_store->channel(QStringLiteral("SIP/trunk-1"), QStringLiteral("1.1")), phone);
    for (const QString& line : {phoneFromTrunk, trunkToPhone, QStringLiteral("StatusComplete")}) {
        const QStringList parts = line.split(QLatin1Char('|'));
        ExtensionHarness::Headers headers;
        for (qsizetype i = 1; i < parts.size(); ++i)
            headers.insert(parts.at(i).section(QLatin1Char('='), 0, 0), parts.at(i).section(QLatin1Char('='), 1));
        m_harness->event(parts.constFirst(), headers);
    }
    QVERIFY(m_details.isEmpty());
    QCOMPARE(m_harness->status()->channelRelations().keys(), QList<int>{call.id()});
    QCOMPARE(m_harness->status()->channelInstance(QStringLiteral("SIP/100-2"), 0).relationId(), call.id());
}

void TestPreviousCallsExtension::retrievalAfterLogin_data()
{
    QTest::addColumn<QString>("statusAnswer");
    QTest::addColumn<int>("relations");
    QTest::newRow("a call in progress")
        << "Response: Success\nMessage: Channel status will follow\n\n"
           "Event: Status\nPrivilege: Call\nChannel: SIP/100-2\nCallerIDNum: 100\nState: Up\n"
           "BridgedChannel: SIP/trunk-1\nUniqueid: 1.2\nActionID: ${ActionID}\n\n"
           "Event: Status\nPrivilege: Call\nChannel: SIP/trunk-1\nCallerIDNum: 612\nChannelState: 6\n"
           "ChannelStateDesc: Up\nSeconds: 90\nBridgedChannel: SIP/100-2\nUniqueid: 1.1\nActionID: ${ActionID}\n\n"
           "Event: StatusComplete\nActionID: ${ActionID}\nItems: 2\n"
        << 1;
    QTest::newRow("Status refused") << "Response: Error\nMessage: Permission denied\n" << 0;
}

// The standard set in the real client: the calls step rebuilds the calls in
// progress, or ends without them, and call tracking starts after it.
void TestPreviousCallsExtension::retrievalAfterLogin()
{
    QFETCH(QString, statusAnswer);
    QFETCH(int, relations);
    m_harness.reset();
    m_store.reset();
    RealClient real;
    QVERIFY(real.listening);
    SimulatedAsterisk& asterisk = real.asterisk;
    AmiClient& client = real.client;
    asterisk.setReply(QStringLiteral("Status"), statusAnswer);
    // A server without SIP and IAX2 devices: a refused device list would end
    // the retrieval.
    SimulatedAsteriskPeers::install(asterisk, {});
    // The other steps are refused as unknown commands, which they survive.
    asterisk.setAnswerUnscripted(true);
    QSignalSpy ready(&client, &AmiClient::ready);
    QSignalSpy failed(&client, &AmiClient::statusFailed);
    QVERIFY(client.connectToAmi());
    QVERIFY(!client.extension(QStringLiteral("CallStatusExtension"))->eventsEnabled());
    QTRY_COMPARE(ready.size() + failed.size(), 1);

    QCOMPARE(ready.size(), 1);
    QCOMPARE(asterisk.actions(QStringLiteral("Status")).size(), 1);
    QVERIFY(client.extension(QStringLiteral("CallStatusExtension"))->eventsEnabled());
    QCOMPARE(real.status.channelRelations().size(), relations);
    Log::closeLog();
}

// A phone goes off-hook while the daemon reads the state of Asterisk after
// its login: the call's first events come while call tracking is still off,
// and the status read finds the channel ringing. The call is announced as
// its events announce it, once, and followed from there.
void TestPreviousCallsExtension::callSetUpWhileTheRetrievalRuns()
{
    m_harness.reset();
    m_store.reset();
    RealClient real;
    QVERIFY(real.listening);
    SimulatedAsterisk& asterisk = real.asterisk;
    AmiClient& client = real.client;
    SimulatedAsteriskPeer phone;
    phone.channelType = QStringLiteral("SIP");
    phone.name = QStringLiteral("100");
    phone.context = QStringLiteral("from-internal");
    phone.callerIdName = QStringLiteral("Alice 100");
    phone.callerIdNumber = QStringLiteral("100");
    phone.status = QStringLiteral("OK (3 ms)");
    SimulatedAsteriskPeers::install(asterisk, {phone});
    // The call's first events reach the daemon just before the answer to
    // its "Status", which finds the channel ringing.
    asterisk.setReply(
        QStringLiteral("Status"),
        QStringLiteral(
            "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/100-00000000\nChannelState: 0\n"
            "ChannelStateDesc: Down\nCallerIDNum: 100\nCallerIDName: Alice 100\nAccountCode: \nExten: 101\n"
            "Context: from-internal\nUniqueid: 1797238007.0\n\n"
            "Event: Newstate\nPrivilege: call,all\nChannel: SIP/100-00000000\nChannelState: 4\n"
            "ChannelStateDesc: Ring\nCallerIDNum: 100\nCallerIDName: Alice 100\nConnectedLineNum: \n"
            "ConnectedLineName: \nUniqueid: 1797238007.0\n\n"
            "Response: Success\nMessage: Channel status will follow\n\n"
            "Event: Status\nPrivilege: Call\nChannel: SIP/100-00000000\nCallerIDNum: 100\n"
            "CallerIDName: Alice 100\nAccountCode: \nChannelState: 4\nChannelStateDesc: Ring\n"
            "Context: from-internal\nExtension: 101\nPriority: 1\nSeconds: 0\nUniqueid: 1797238007.0\n"
            "ActionID: ${ActionID}\n\n"
            "Event: StatusComplete\nItems: 1\nActionID: ${ActionID}\n"));
    asterisk.setAnswerUnscripted(true);
    auto* tracker = qobject_cast<CallStatusExtension*>(client.extension(QStringLiteral("CallStatusExtension")));
    QVERIFY(tracker);
    CallSignalRecorder signalLines(tracker);
    QSignalSpy ready(&client, &AmiClient::ready);
    QVERIFY(client.connectToAmi());

    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(real.status.channelInstance(QStringLiteral("SIP/100-00000000"), 0).state(), ChannelInstance::StateRing);
    asterisk.send(QStringLiteral("Event: Newexten\nPrivilege: dialplan,all\nChannel: SIP/100-00000000\n"
                                 "Context: from-internal\nExtension: 101\nPriority: 1\nApplication: Dial\n"
                                 "AppData: SIP/101,20\nUniqueid: 1797238007.0\n"));
    QTRY_COMPARE(signalLines.lines().size(), 2);
    QCOMPARE(signalLines.lines(), QStringList({"receivingIncomingCall [100] SIP/100-00000000[100]",
                                               "receivingIncomingCall [101] SIP/100-00000000[101]"}));
    Log::closeLog();
    const QString log = QString::fromUtf8(real.environment.readLogFile(QStringLiteral("mainlog")));
    QCOMPARE(log.count(QStringLiteral("Receiving incoming call from '100' to '0~SIP/100-00000000'.")), 1);
    QVERIFY(log.indexOf(QStringLiteral("Receiving incoming call from '100' to '0~SIP/100-00000000'."))
            < log.indexOf(QStringLiteral("Receiving incoming call from '101' to '0~SIP/100-00000000'.")));
}

void TestPreviousCallsExtension::trackerEventsHandedOver_data()
{
    QTest::addColumn<bool>("statusRefused");
    QTest::newRow("after the calls in progress are read") << false;
    QTest::newRow("after Asterisk refused the status") << true;
}

// The retrieval switches the tracker on as the calls step ends; the events
// kept meanwhile reach it then, in their order, before any later event.
void TestPreviousCallsExtension::trackerEventsHandedOver()
{
    QFETCH(bool, statusRefused);
    CallStatusExtension* tracker = addTrackerOff();
    QVERIFY(tracker);
    CallSignalRecorder signalLines(tracker);

    m_harness->event(QStringLiteral("Newchannel"), {{"Channel", "SIP/trunk-1"}, {"ChannelStateDesc", "Down"},
                                                    {"CallerIDNum", "612"}, {"Uniqueid", "1.1"}});
    m_calls->queryPreviousCalls();
    m_harness->event(QStringLiteral("Newchannel"), {{"Channel", "SIP/100-2"}, {"ChannelStateDesc", "Down"},
                                                    {"CallerIDNum", "100"}, {"Uniqueid", "1.2"}});
    m_harness->event(QStringLiteral("Dial"), {{"SubEvent", "Begin"}, {"Channel", "SIP/trunk-1"},
                                              {"Destination", "SIP/100-2"}, {"CallerIDNum", "612"},
                                              {"UniqueID", "1.1"}, {"DestUniqueID", "1.2"}});
    QVERIFY(signalLines.lines().isEmpty());
    if (statusRefused) {
        QVERIFY(m_harness->refuseLast(QStringLiteral("Status"), QStringLiteral("Permission denied")));
    } else {
        play({"Status|Channel=SIP/trunk-1|CallerIDNum=612|ChannelStateDesc=Ring|Uniqueid=1.1",
              "Status|Channel=SIP/100-2|CallerIDNum=100|ChannelStateDesc=Ringing|Uniqueid=1.2", "StatusComplete"});
    }
    QVERIFY(tracker->eventsEnabled());
    QCOMPARE(signalLines.lines(), QStringList({"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]"}));

    // From now on the tracker takes the events itself, each once.
    m_harness->event(QStringLiteral("Bridge"),
                     {{"Bridgestate", "Link"}, {"Channel1", "SIP/trunk-1"}, {"Channel2", "SIP/100-2"},
                      {"Uniqueid1", "1.1"}, {"Uniqueid2", "1.2"}, {"CallerID1", "612"}, {"CallerID2", "100"}});
    QCOMPARE(signalLines.lines(), QStringList({"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]",
                                               "incomingCallAnswered SIP/trunk-1[612] SIP/100-2[100]",
                                               "linkedCall SIP/trunk-1[612] SIP/100-2[100]"}));
    QCOMPARE(CallSignalRecorder::storeLines(m_harness->status()),
             QStringList({"SIP/100-2 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > SIP/100-2"}));
}

void TestPreviousCallsExtension::eventsKeptForTheTrackerAreBounded()
{
    QVERIFY(addTrackerOff());
    m_calls->queryPreviousCalls();
    const qsizetype kept = PreviousCallsExtension::maxHeldEvents();
    // A call that started and ended before the status read: its end is
    // older than every other event kept, and is kept all the same.
    m_harness->event(QStringLiteral("Newchannel"), {{"Channel", QStringLiteral("SIP/gone-1")},
                                                    {"ChannelStateDesc", "Down"}, {"Uniqueid", "2.1"}});
    m_harness->event(QStringLiteral("Hangup"), {{"Channel", QStringLiteral("SIP/gone-1")}, {"Uniqueid", "2.1"},
                                                {"Cause", "16"}});
    for (qsizetype i = 0; i < kept + 3; ++i) {
        m_harness->event(QStringLiteral("Newchannel"), {{"Channel", QStringLiteral("SIP/trunk-%1").arg(i)},
                                                        {"ChannelStateDesc", "Down"},
                                                        {"Uniqueid", QStringLiteral("1.%1").arg(i)}});
    }
    play({"StatusComplete"});

    // The newest are kept: the status read reflects the oldest.
    const QHash<QString, ChannelInstance> channels = m_harness->status()->channelInstances();
    QCOMPARE(channels.size(), kept + 1);
    QVERIFY(!channels.contains(QStringLiteral("0~SIP/trunk-2")));
    QVERIFY(channels.contains(QStringLiteral("0~SIP/trunk-3")));
    QVERIFY(channels.contains(QStringLiteral("0~SIP/trunk-%1").arg(kept + 2)));
    QVERIFY(m_harness->mainLogEntries().contains(
        QStringLiteral("WARNING: 4 call events that came while the calls in progress were read were too many to "
                       "keep; the oldest were left out.")));
    // Its Newchannel was left out, its Hangup reached the tracker.
    QVERIFY(channels.value(QStringLiteral("0~SIP/gone-1")).receivedHangUpEvent());
}

} // namespace tst_previouscallsextension

KESTROVANE_TEST_GUILESS_MAIN(tst_previouscallsextension::TestPreviousCallsExtension)
#include "tst_previouscallsextension.moc"
