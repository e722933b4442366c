#include "ami/extensions/calltracker/callstatusextension.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/ami/callsignalrecorder.h"
#include "support/ami/extensionharness.h"
#include "support/ami/recordstopspy.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QTest>

#include <memory>

namespace tst_callstatusextension {

namespace {

const QDateTime morning(QDate(2024, 3, 5), QTime(10, 0, 0));

// An incoming call from an outside line to the phone 100, answered.
const QStringList incomingCall = {
    "Newchannel|Channel=SIP/trunk-1|ChannelStateDesc=Down|CallerIDNum=0612345678|Uniqueid=1.1",
    "Newchannel|Channel=SIP/100-2|ChannelStateDesc=Down|CallerIDNum=100|Uniqueid=1.2",
    "Dial|SubEvent=Begin|Channel=SIP/trunk-1|Destination=SIP/100-2|CallerIDNum=0612345678|UniqueID=1.1"
    "|DestUniqueID=1.2",
    "Newstate|Channel=SIP/100-2|ChannelStateDesc=Ringing|CallerIDNum=100|Uniqueid=1.2",
    "Newstate|Channel=SIP/100-2|ChannelStateDesc=Up|CallerIDNum=100|Uniqueid=1.2",
    "Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/100-2|Uniqueid1=1.1|Uniqueid2=1.2"
    "|CallerID1=0612345678|CallerID2=100",
};
const QStringList incomingCallSignals = {
    "receivingIncomingCall SIP/trunk-1[612345678] SIP/100-2[100]",
    "incomingCallAnswered SIP/trunk-1[612345678] SIP/100-2[100]",
    "linkedCall SIP/trunk-1[612345678] SIP/100-2[100]",
};
const QString unlinkOfIncomingCall =
    "Unlink|Channel1=SIP/trunk-1|Channel2=SIP/100-2|Uniqueid1=1.1|Uniqueid2=1.2";

} // namespace

class TestCallStatusExtension : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void callFlows_data();
    void callFlows();
    void unlinkAloneKeepsStoredMarks();
    void relationHangupWorksOnTheStoredInstances();
    void spiedChannelsUnlinkIsIgnored();
    void incomingDirection_data();
    void incomingDirection();
    void outgoingDirection_data();
    void outgoingDirection();
    void ringingSecondsOfAnsweredCalls_data();
    void ringingSecondsOfAnsweredCalls();
    void secondsInQueueOfRingingCalls();
    void disabledEventsChangeNothing();
    void setVarOfChannelSendsSetVar();

private:
    std::unique_ptr<ExtensionHarness> m_harness;
    std::unique_ptr<StoreFixture> m_store;
    CallStatusExtension* m_tracker = nullptr;
    std::unique_ptr<CallSignalRecorder> m_signals;
};

void TestCallStatusExtension::init()
{
    Clock::setFixed(morning);
    m_harness = std::make_unique<ExtensionHarness>();
    ManagerData data;
    data.setExternalPrefix(QStringLiteral("0"));
    m_harness->setManagerData(data);
    m_store = std::make_unique<StoreFixture>(m_harness->status());
    m_store->peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"), QStringLiteral("from-internal"));
    m_store->peer(QStringLiteral("SIP/101"), QStringLiteral("\"Bob\" <101>"), QStringLiteral("from-internal"));
    m_tracker = m_harness->add<CallStatusExtension>();
    QVERIFY(m_tracker);
    m_tracker->unlinkManager()->setDelay(1);
    m_signals = std::make_unique<CallSignalRecorder>(m_tracker);
}

void TestCallStatusExtension::cleanup()
{
    m_signals.reset();
    m_store.reset();
    m_harness.reset();
    Clock::reset();
}

void TestCallStatusExtension::callFlows_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("signalLines");
    QTest::addColumn<QStringList>("store");

    QTest::newRow("incoming, answered, hung up")
        << incomingCall + QStringList{"Hangup|Channel=SIP/100-2|Uniqueid=1.2|Cause=16",
                                      "Hangup|Channel=SIP/trunk-1|Uniqueid=1.1|Cause=16"}
        << incomingCallSignals + QStringList{"hungUp SIP/100-2[100] 3", "hungUp SIP/trunk-1[612345678] 3"}
        << QStringList{"SIP/100-2 Up r-", "SIP/trunk-1 Up r-"};

    // The phone goes off-hook (announced to itself), dials out: the number
    // it dials becomes its caller id and the outside callee's.
    QTest::newRow("outgoing")
        << QStringList{
               "Newchannel|Channel=SIP/100-1|ChannelStateDesc=Down|CallerIDNum=100|Uniqueid=2.1",
               "Newstate|Channel=SIP/100-1|ChannelStateDesc=Ring|CallerIDNum=100|Uniqueid=2.1",
               "Newexten|Channel=SIP/100-1|Context=from-internal|Extension=0612345678|Application=Dial"
               "|AppData=SIP/trunk/0612345678|Uniqueid=2.1",
               "Newchannel|Channel=SIP/trunk-2|ChannelStateDesc=Down|CallerIDNum=0612345678|Uniqueid=2.2",
               "Dial|SubEvent=Begin|Channel=SIP/100-1|Destination=SIP/trunk-2|CallerIDNum=100|UniqueID=2.1"
               "|DestUniqueID=2.2",
               "Bridge|Bridgestate=Link|Channel1=SIP/100-1|Channel2=SIP/trunk-2|Uniqueid1=2.1|Uniqueid2=2.2"
               "|CallerID1=100|CallerID2=0612345678"}
        << QStringList{"receivingIncomingCall [100] SIP/100-1[100]",
                       "receivingIncomingCall [612345678] SIP/100-1[612345678]",
                       "receivingOutgoingCall SIP/100-1[100] SIP/trunk-2[612345678]",
                       "outgoingCallAnswered SIP/100-1[100] SIP/trunk-2[612345678]",
                       "linkedCall SIP/100-1[100] SIP/trunk-2[612345678]"}
        << QStringList{"SIP/100-1 Up r1", "SIP/trunk-2 Up r1", "relation 1 Linked SIP/100-1 > SIP/trunk-2"};

    // The dialer's dialplan marks its calls "<number>_Kestrovane_<phone id>".
    QTest::newRow("dialer")
        << QStringList{
               "Newchannel|Channel=SIP/trunk-1|ChannelStateDesc=Down|CallerIDNum=612_Kestrovane_87|Uniqueid=3.1",
               "Dial|SubEvent=Begin|Channel=SIP/trunk-1|Destination=SIP/100-2|CallerIDNum=612_Kestrovane_87"
               "|UniqueID=3.1|DestUniqueID=3.2",
               "Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/100-2|Uniqueid1=3.1|Uniqueid2=3.2"
               "|CallerID1=612_Kestrovane_87|CallerID2=100"}
        << QStringList{"receivingDialerCall SIP/trunk-1[612] SIP/100-2[100] 87",
                       "dialerCallAnswered SIP/trunk-1[612] SIP/100-2[100] 87",
                       "linkedCall SIP/trunk-1[612_Kestrovane_87] SIP/100-2[100]"}
        << QStringList{"SIP/100-2 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > SIP/100-2"};

    // Older servers: "Dial" with "Source", "Link" without a bridge state.
    QTest::newRow("old forms between two phones")
        << QStringList{"Dial|Source=SIP/100-1|Destination=SIP/101-2|CallerID=100|SrcUniqueID=4.1|DestUniqueID=4.2",
                       "Link|Channel1=SIP/100-1|Channel2=SIP/101-2|Uniqueid1=4.1|Uniqueid2=4.2|CallerID1=100"
                       "|CallerID2=101"}
        << QStringList{"receivingIncomingCall SIP/100-1[100] SIP/101-2[101]",
                       "receivingOutgoingCall SIP/100-1[100] SIP/101-2[101]",
                       "incomingCallAnswered SIP/100-1[100] SIP/101-2[101]",
                       "outgoingCallAnswered SIP/100-1[100] SIP/101-2[101]",
                       "linkedCall SIP/100-1[100] SIP/101-2[101]"}
        << QStringList{"SIP/100-1 Up r1", "SIP/101-2 Up r1", "relation 1 Linked SIP/100-1 > SIP/101-2"};

    QTest::newRow("dial end and bridge unlink state are no set-up")
        << QStringList{"Dial|SubEvent=End|Channel=SIP/100-1|UniqueID=5.1|DialStatus=ANSWER",
                       "Dial|SubEvent=begin|Channel=SIP/100-1|Destination=SIP/101-2|UniqueID=5.1|DestUniqueID=5.2",
                       "Bridge|Bridgestate=Unlink|Channel1=SIP/100-1|Channel2=SIP/101-2|Uniqueid1=5.1"
                       "|Uniqueid2=5.2"}
        << QStringList{} << QStringList{};

    QTest::newRow("unlink, then linked again")
        << incomingCall + QStringList{unlinkOfIncomingCall, incomingCall.constLast(), "~"}
        << incomingCallSignals
        << QStringList{"SIP/100-2 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > SIP/100-2"};

    // Asterisk 11 reports the unlink as a "Bridge" event.
    const QString bridgeUnlinkOfIncomingCall =
        "Bridge|Bridgestate=Unlink|Channel1=SIP/trunk-1|Channel2=SIP/100-2|Uniqueid1=1.1|Uniqueid2=1.2"
        "|CallerID1=0612345678|CallerID2=100";
    QTest::newRow("bridge unlink, then linked again")
        << incomingCall + QStringList{bridgeUnlinkOfIncomingCall, incomingCall.constLast(), "~"}
        << incomingCallSignals
        << QStringList{"SIP/100-2 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > SIP/100-2"};
    QTest::newRow("bridge unlink alone ends the relation after the delay")
        << incomingCall + QStringList{bridgeUnlinkOfIncomingCall, "~"}
        << incomingCallSignals + QStringList{"hungUp SIP/trunk-1[612345678] 3", "hungUp SIP/100-2[100] 3"}
        << QStringList{"SIP/100-2 Down r-", "SIP/trunk-1 Down r-"};
    QTest::newRow("unlink alone ends the relation after the delay")
        << incomingCall + QStringList{unlinkOfIncomingCall, "~"}
        << incomingCallSignals + QStringList{"hungUp SIP/trunk-1[612345678] 3", "hungUp SIP/100-2[100] 3"}
        << QStringList{"SIP/100-2 Down r-", "SIP/trunk-1 Down r-"};

    QTest::newRow("hang-up within the delay ends the relation at once, once")
        << incomingCall + QStringList{unlinkOfIncomingCall, "Hangup|Channel=SIP/100-2|Uniqueid=1.2|Cause=16", "~"}
        << incomingCallSignals
               + QStringList{"hungUp SIP/trunk-1[612345678] 3", "hungUp SIP/100-2[100] 3", "hungUp SIP/100-2[100] 3"}
        << QStringList{"SIP/100-2 Down r-", "SIP/trunk-1 Down r-"};

    QTest::newRow("unlink of two different relations ends them at once")
        << incomingCall
               + QStringList{"Dial|SubEvent=Begin|Channel=SIP/101-3|Destination=SIP/trunk-4|UniqueID=1.3"
                             "|DestUniqueID=1.4",
                             "Unlink|Channel1=SIP/trunk-1|Channel2=SIP/101-3|Uniqueid1=1.1|Uniqueid2=1.3"}
        << incomingCallSignals
               + QStringList{"receivingOutgoingCall SIP/101-3[101] SIP/trunk-4[Unknown]",
                             "hungUp SIP/trunk-1[612345678] 3", "hungUp SIP/101-3[101] 3"}
        << QStringList{"SIP/100-2 Up r-", "SIP/101-3 Down r-", "SIP/trunk-1 Down r-", "SIP/trunk-4 Ring r-"};
}

void TestCallStatusExtension::callFlows()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, signalLines);
    QFETCH(QStringList, store);

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, script));
    QCOMPARE(m_signals->lines(), signalLines);
    QCOMPARE(CallSignalRecorder::storeLines(m_harness->status()), store);
    QCOMPARE(m_tracker->unlinkManager()->pendingCount(), 0);
}

void TestCallStatusExtension::unlinkAloneKeepsStoredMarks()
{
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, incomingCall + QStringList{unlinkOfIncomingCall}));
    AsteriskStatus* status = m_harness->status();
    const ChannelInstance trunk = status->channelInstance(QStringLiteral("SIP/trunk-1"), 0);
    const ChannelInstance phone = status->channelInstance(QStringLiteral("SIP/100-2"), 0);
    // While the unlink waits, the call-detail side and a Hangup mark the two
    // channels differently.
    status->updateChannelInstanceReceivedCdrEvent(trunk, true);
    status->updateChannelInstanceReceivedHangUpEvent(phone, true);
    m_signals->clear();

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {"~"}));
    QCOMPARE(m_signals->lines(), QStringList({"hungUp SIP/trunk-1[612345678] 3", "hungUp SIP/100-2[100] 3"}));
    const ChannelInstance trunkAfter = status->channelInstance(QStringLiteral("SIP/trunk-1"), 0);
    const ChannelInstance phoneAfter = status->channelInstance(QStringLiteral("SIP/100-2"), 0);
    QVERIFY(trunkAfter.receivedCdrEvent());
    QVERIFY(!trunkAfter.receivedHangUpEvent());
    QVERIFY(!phoneAfter.receivedCdrEvent());
    QVERIFY(phoneAfter.receivedHangUpEvent());
    QCOMPARE(phoneAfter.hangUpCause(), Channel::HangupNormalClearing);
    QVERIFY(status->channelRelations().isEmpty());
}

void TestCallStatusExtension::relationHangupWorksOnTheStoredInstances()
{
    auto* recorder = m_harness->add<RecordStopSpy>();
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, incomingCall + QStringList{unlinkOfIncomingCall}));
    // The phone's recording started after the Unlink: the unlink's copy of
    // the phone does not know it.
    AsteriskStatus* status = m_harness->status();
    ChannelInstance phone = status->channelInstance(QStringLiteral("SIP/100-2"), 0);
    phone.setRecording(true);
    phone.setRecordName(QStringLiteral("merovantis-1-2-0"));
    phone.increaseRecordingSequence();
    status->updateChannelInstance(phone);
    m_signals->clear();

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {"~"}));
    QCOMPARE(recorder->stopped, QStringList{QStringLiteral("SIP/100-2")});
    const ChannelInstance after = status->channelInstance(QStringLiteral("SIP/100-2"), 0);
    QVERIFY(!after.isRecording());
    QCOMPARE(after.recordName(), QStringLiteral("merovantis-1-2-0"));
    QCOMPARE(after.recordingSequence(), 1);
    QCOMPARE(after.state(), ChannelInstance::StateDown);
    QVERIFY(!after.hasRelation());
}

void TestCallStatusExtension::spiedChannelsUnlinkIsIgnored()
{
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        incomingCall
            + QStringList{"OriginateResponse|Response=Success|Channel=SIP/101|Uniqueid=9.1|ActionID=Spy-0~SIP/100-2",
                          unlinkOfIncomingCall, "~"}));
    QCOMPARE(m_signals->lines().constLast(), QStringLiteral("callOriginated SIP/101[101] Spy-0~SIP/100-2"));
    QVERIFY(m_tracker->spiedChannels().isEmpty());
    QCOMPARE(m_harness->status()->channelRelations().size(), 1);

    // An entry whose Unlink never comes leaves with the spied channel.
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"OriginateSuccess|Channel=SIP/101|Uniqueid=9.2|ActionID=Spy-0~SIP/100-2",
         "Hangup|Channel=SIP/100-2|Uniqueid=1.2|Cause=16"}));
    QVERIFY(m_tracker->spiedChannels().isEmpty());
}

void TestCallStatusExtension::incomingDirection_data()
{
    QTest::addColumn<QString>("callerNumber");
    QTest::addColumn<ChannelInstance::State>("calleeState");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("signalLines");
    QTest::newRow("invalid, callee up")
        << "612" << ChannelInstance::StateUp << int(ChannelRelation::Invalid)
        << QStringList{"incomingCallAnswered [612] SIP/100-2[100]"};
    QTest::newRow("invalid, callee ringing")
        << "612" << ChannelInstance::StateRinging << int(ChannelRelation::Invalid)
        << QStringList{"receivingIncomingCall [612] SIP/100-2[100]"};
    QTest::newRow("invalid, callee ring")
        << "612" << ChannelInstance::StateRing << int(ChannelRelation::Invalid)
        << QStringList{"receivingIncomingCall [612] SIP/100-2[100]"};
    QTest::newRow("broken") << "612" << ChannelInstance::StateUp << int(ChannelRelation::Broken) << QStringList{};
    QTest::newRow("dialer ringing")
        << "612_Kestrovane_87" << ChannelInstance::StateUp << int(ChannelRelation::Ringing)
        << QStringList{"receivingDialerCall [612] SIP/100-2[100] 87"};
    QTest::newRow("dialer marker without phone id")
        << "a_b_Kestrovane_7" << ChannelInstance::StateUp << int(ChannelRelation::Linked)
        << QStringList{"dialerCallAnswered [a] SIP/100-2[100] 0"};
    QTest::newRow("marker in other case is no dialer call")
        << "612_kestrovane_87" << ChannelInstance::StateUp << int(ChannelRelation::Linked)
        << QStringList{"incomingCallAnswered [612_kestrovane_87] SIP/100-2[100]"};
}

void TestCallStatusExtension::incomingDirection()
{
    QFETCH(QString, callerNumber);
    QFETCH(ChannelInstance::State, calleeState);
    QFETCH(int, status);
    QFETCH(QStringList, signalLines);
    ChannelInstance caller;
    caller.setCallerIdNumber(callerNumber);
    const ChannelInstance callee = m_store->channel(QStringLiteral("SIP/100-2"), QStringLiteral("1.2"), calleeState);
    m_tracker->emitIncomingCallSignal(caller, callee, ChannelRelation::Status(status));
    QCOMPARE(m_signals->lines(), signalLines);
}

void TestCallStatusExtension::outgoingDirection_data()
{
    QTest::addColumn<ChannelInstance::State>("callerState");
    QTest::addColumn<ChannelInstance::State>("calleeState");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("originateActionId");
    QTest::addColumn<QStringList>("signalLines");
    QTest::newRow("the caller's state decides, ringing")
        << ChannelInstance::StateRinging << ChannelInstance::StateUp << int(ChannelRelation::Invalid) << QString()
        << QStringList{"receivingOutgoingCall SIP/100-1[100] SIP/trunk-2[]"};
    QTest::newRow("the caller's state decides, answered")
        << ChannelInstance::StateUp << ChannelInstance::StateRing << int(ChannelRelation::Invalid) << QString()
        << QStringList{"outgoingCallAnswered SIP/100-1[100] SIP/trunk-2[]"};
    QTest::newRow("broken") << ChannelInstance::StateUp << ChannelInstance::StateUp << int(ChannelRelation::Broken)
                            << QString() << QStringList{};
    QTest::newRow("power dialer ringing")
        << ChannelInstance::StateRing << ChannelInstance::StateDown << int(ChannelRelation::Ringing)
        << "PowerDialer-57" << QStringList{"callOriginated SIP/100-1[100] PowerDialer-57",
                                           "receivingDialerCall SIP/100-1[100] SIP/trunk-2[] 57"};
    QTest::newRow("power dialer answered")
        << ChannelInstance::StateUp << ChannelInstance::StateUp << int(ChannelRelation::Linked) << "PowerDialer-x"
        << QStringList{"callOriginated SIP/100-1[100] PowerDialer-x",
                       "dialerCallAnswered SIP/100-1[100] SIP/trunk-2[] 0"};
}

void TestCallStatusExtension::outgoingDirection()
{
    QFETCH(ChannelInstance::State, callerState);
    QFETCH(ChannelInstance::State, calleeState);
    QFETCH(int, status);
    QFETCH(QString, originateActionId);
    QFETCH(QStringList, signalLines);
    const ChannelInstance caller = m_store->channel(QStringLiteral("SIP/100-1"), QStringLiteral("2.1"), callerState);
    const ChannelInstance callee = m_store->channel(QStringLiteral("SIP/trunk-2"), QStringLiteral("2.2"), calleeState);
    if (!originateActionId.isEmpty()) {
        m_harness->event(QStringLiteral("OriginateSuccess"),
                         {{"Channel", "SIP/100"}, {"Uniqueid", "2.1"}, {"ActionID", originateActionId}});
    }
    m_tracker->emitOutgoingCallSignal(caller, callee, ChannelRelation::Status(status));
    QCOMPARE(m_signals->lines(), signalLines);
}

void TestCallStatusExtension::ringingSecondsOfAnsweredCalls_data()
{
    QTest::addColumn<QDateTime>("ringing");
    QTest::addColumn<QDateTime>("answered");
    QTest::addColumn<int>("seconds");
    QTest::newRow("answered at once counts one") << morning << morning << 1;
    QTest::newRow("seven seconds") << morning << morning.addSecs(7) << 7;
    QTest::newRow("across midnight")
        << QDateTime(QDate(2024, 3, 5), QTime(23, 59, 50)) << QDateTime(QDate(2024, 3, 6), QTime(0, 0, 5)) << 15;
}

void TestCallStatusExtension::ringingSecondsOfAnsweredCalls()
{
    QFETCH(QDateTime, ringing);
    QFETCH(QDateTime, answered);
    QFETCH(int, seconds);
    const QStringList dial = {"Dial|SubEvent=Begin|Channel=SIP/100-1|Destination=SIP/101-2|UniqueID=2.1"
                              "|DestUniqueID=2.2"};
    const QStringList link = {"Bridge|Bridgestate=Link|Channel1=SIP/100-1|Channel2=SIP/101-2|Uniqueid1=2.1"
                              "|Uniqueid2=2.2"};
    Clock::setFixed(ringing);
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, dial));
    QCOMPARE(m_harness->status()->channelInstance(QStringLiteral("SIP/100-1"), 0).ringDateTime(), ringing);
    Clock::setFixed(answered);
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, link));
    QCOMPARE(m_harness->status()->channelInstance(QStringLiteral("SIP/100-1"), 0).secondsRinging(), seconds);
}

void TestCallStatusExtension::secondsInQueueOfRingingCalls()
{
    // A caller who joined the queue before midnight; the member rings after it.
    const QDateTime joined(QDate(2024, 3, 5), QTime(23, 58, 0));
    ChannelInstance queued = m_store->channel(QStringLiteral("SIP/trunk-1"), QStringLiteral("6.1"));
    queued.setJoinDateTime(joined);
    m_harness->status()->updateChannelInstanceQueue(queued, QStringLiteral("6.1"));
    Clock::setFixed(QDateTime(QDate(2024, 3, 6), QTime(0, 1, 30)));

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"Dial|SubEvent=Begin|Channel=SIP/trunk-1|Destination=SIP/100-2|UniqueID=6.1"
                                      "|DestUniqueID=6.2"}));
    QCOMPARE(m_harness->status()->channelInstanceQueue(QStringLiteral("6.1")).secondsInQueue(), 210);
    QVERIFY(m_harness->mainLogEntries().contains(
        QStringLiteral("Update secondsInQueue channel 'SIP/trunk-1'. Uniqueid '6.1'. Seconds '210'")));

    // A ringing call of a caller who waited in no queue changes no entry.
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"Dial|SubEvent=Begin|Channel=SIP/trunk-3|Destination=SIP/101-4|UniqueID=6.3"
                                      "|DestUniqueID=6.4"}));
    QCOMPARE(m_harness->status()->channelInstancesQueue().size(), 1);
}

void TestCallStatusExtension::disabledEventsChangeNothing()
{
    m_tracker->disableEvents();
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, incomingCall));
    QVERIFY(m_signals->lines().isEmpty());
    QVERIFY(CallSignalRecorder::storeLines(m_harness->status()).isEmpty());
}

void TestCallStatusExtension::setVarOfChannelSendsSetVar()
{
    m_tracker->setVarOfChannel(QStringLiteral("SIP/nobody-1"), QStringLiteral("CDR(AccountCode)"),
                               QStringLiteral("sales"));
    const AmiAction sent = m_harness->lastAction(QStringLiteral("SetVar"));
    QCOMPARE(sent.value(QStringLiteral("Channel")), QStringLiteral("SIP/nobody-1"));
    QCOMPARE(sent.value(QStringLiteral("Variable")), QStringLiteral("CDR(AccountCode)"));
    QCOMPARE(sent.value(QStringLiteral("Value")), QStringLiteral("sales"));
    // Its answer is not examined, an error no more than a success.
    QVERIFY(m_harness->refuseLast(QStringLiteral("SetVar"), QStringLiteral("No such channel")));
    QVERIFY(m_harness->warnings().isEmpty());
    QVERIFY(m_harness->errors().isEmpty());
}

} // namespace tst_callstatusextension

KESTROVANE_TEST_GUILESS_MAIN(tst_callstatusextension::TestCallStatusExtension)
#include "tst_callstatusextension.moc"
