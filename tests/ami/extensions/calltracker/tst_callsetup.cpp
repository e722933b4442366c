#include "ami/extensions/calltracker/callstatusextension.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/ami/callsignalrecorder.h"
#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QTest>

#include <memory>

namespace tst_callsetup {

namespace {

const QDateTime morning(QDate(2024, 3, 5), QTime(10, 0, 0));

// The Local channel of extension 100 in from-internal, and the device leg it rings.
const QString localDial =
    "Dial|SubEvent=Begin|Channel=Local/100@from-internal-00000001;2|Destination=SIP/100-5|UniqueID=3.1"
    "|DestUniqueID=3.5";

} // namespace

class TestCallSetup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void flows_data();
    void flows();
    void dialTakesTheNewerHeaders();
    void localLegIsIgnoredFromThenOn();
    void localLegWithItsCdrAlreadyIn();
    void externalChannelsFollowTheSettingAtEachEvent();
    void queueCallerBridgedAcrossMidnight();
    void agentCalled_data();
    void agentCalled();
    void agentCalledForAnOutsideMember();
    void dialledNumbers();
    void nightAndOverflowMarkers_data();
    void nightAndOverflowMarkers();
    void initialAndCurrentContext();
    void outboundNumberOfAPhone_data();
    void outboundNumberOfAPhone();
    void outboundNumberOncePerCall_data();
    void outboundNumberOncePerCall();

private:
    std::unique_ptr<ExtensionHarness> m_harness;
    std::unique_ptr<StoreFixture> m_store;
    CallStatusExtension* m_tracker = nullptr;
    std::unique_ptr<CallSignalRecorder> m_signals;
};

void TestCallSetup::init()
{
    Clock::setFixed(morning);
    m_harness = std::make_unique<ExtensionHarness>();
    ManagerData data;
    data.setExternalPrefix(QStringLiteral("0"));
    m_harness->setManagerData(data);
    m_store = std::make_unique<StoreFixture>(m_harness->status());
    m_store->peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"), QStringLiteral("from-internal"));
    m_store->peer(QStringLiteral("SIP/101"), QStringLiteral("\"Bob\" <101>"), QStringLiteral("from-internal"));
    m_store->peer(QStringLiteral("SIP/0200"), QStringLiteral("0200"), QStringLiteral("from-internal"));
    m_store->agent(QStringLiteral("1001"), QStringLiteral("Marta"), {QStringLiteral("SIP/101")});
    m_tracker = m_harness->add<CallStatusExtension>();
    QVERIFY(m_tracker);
    m_signals = std::make_unique<CallSignalRecorder>(m_tracker);
}

void TestCallSetup::cleanup()
{
    m_signals.reset();
    m_store.reset();
    m_harness.reset();
    Clock::reset();
}

void TestCallSetup::flows_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("signalLines");
    QTest::addColumn<QStringList>("store");

    QTest::newRow("the device rings its own Local channel")
        << QStringList{"Dial|Channel=SIP/100-5|Destination=Local/100@from-internal-00000001;1|UniqueID=3.5"
                       "|DestUniqueID=3.1"}
        << QStringList{"hungUp SIP/100-5[100] 1"} << QStringList{"(partial 0~SIP/100-5) Down r-"};
    QTest::newRow("a Local channel ringing another device is a call")
        << QStringList{"Dial|Channel=Local/100@from-internal-00000001;2|Destination=SIP/101-6|UniqueID=3.1"
                       "|DestUniqueID=3.6"}
        << QStringList{"receivingIncomingCall Local/100@from-internal-00000001;2[Unknown] SIP/101-6[101]"}
        << QStringList{"Local/100@from-internal-00000001;2 Ringing r1", "SIP/101-6 Ring r1",
                       "relation 1 Ringing Local/100@from-internal-00000001;2 > SIP/101-6"};
    QTest::newRow("two Local channels")
        << QStringList{"Dial|Channel=Local/100@from-internal-00000001;2|Destination=Local/101@from-internal-2;1"
                       "|UniqueID=3.1|DestUniqueID=3.2"}
        << QStringList{}
        << QStringList{"Local/100@from-internal-00000001;2 Ringing r1", "Local/101@from-internal-2;1 Ring r1",
                       "relation 1 Ringing Local/100@from-internal-00000001;2 > Local/101@from-internal-2;1"};
    QTest::newRow("outside caller: decoded, without the prefix")
        << QStringList{"Dial|Channel=SIP/trunk-1|Destination=SIP/100-2|CallerIDNum=0612_Merovantis|UniqueID=1.1"
                       "|DestUniqueID=1.2"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]"}
        << QStringList{"SIP/100-2 Ring r1", "SIP/trunk-1 Ringing r1", "relation 1 Ringing SIP/trunk-1 > SIP/100-2"};
    QTest::newRow("outside caller without caller id")
        << QStringList{"Dial|Channel=SIP/trunk-1|Destination=SIP/100-2|CallerIDNum=<unknown>|UniqueID=1.1"
                       "|DestUniqueID=1.2"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[Unknown] SIP/100-2[100]"}
        << QStringList{"SIP/100-2 Ring r1", "SIP/trunk-1 Ringing r1", "relation 1 Ringing SIP/trunk-1 > SIP/100-2"};
    QTest::newRow("a second Dial of the caller joins its relation")
        << QStringList{"Dial|Channel=SIP/trunk-1|Destination=SIP/100-2|CallerIDNum=612|UniqueID=1.1|DestUniqueID=1.2",
                       "Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/100-2|Uniqueid1=1.1|Uniqueid2=1.2",
                       "Dial|Channel=SIP/trunk-1|Destination=SIP/101-3|CallerIDNum=612|UniqueID=1.1|DestUniqueID=1.3"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]",
                       "incomingCallAnswered SIP/trunk-1[612] SIP/100-2[100]",
                       "linkedCall SIP/trunk-1[612] SIP/100-2[100]",
                       "receivingIncomingCall SIP/trunk-1[612] SIP/101-3[101]"}
        << QStringList{"SIP/100-2 Up r1", "SIP/101-3 Ring r1", "SIP/trunk-1 Ringing r1",
                       "relation 1 Linked SIP/trunk-1 > SIP/100-2,SIP/101-3"};

    // Bridges.
    QTest::newRow("both sides with one number: the phone shows its own")
        << QStringList{"Link|Channel1=SIP/101-1|Channel2=SIP/100-2|Uniqueid1=2.1|Uniqueid2=2.2|CallerID1=555"
                       "|CallerID2=555"}
        << QStringList{"incomingCallAnswered SIP/101-1[555] SIP/100-2[100]",
                       "outgoingCallAnswered SIP/101-1[555] SIP/100-2[100]", "linkedCall SIP/101-1[555] SIP/100-2[100]"}
        << QStringList{"SIP/100-2 Up r1", "SIP/101-1 Up r1", "relation 1 Linked SIP/101-1 > SIP/100-2"};
    QTest::newRow("an agent shows the phone it works at")
        << QStringList{"Link|Channel1=SIP/trunk-1|Channel2=Agent/1001|Uniqueid1=2.1|Uniqueid2=2.2|CallerID1=0612"}
        << QStringList{"incomingCallAnswered SIP/trunk-1[612] Agent/1001[101]",
                       "linkedCall SIP/trunk-1[612] Agent/1001[101]"}
        << QStringList{"Agent/1001 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > Agent/1001"};
    QTest::newRow("a phone's own extension keeps a leading prefix digit")
        << QStringList{"Link|Channel1=SIP/0200-1|Channel2=SIP/100-2|Uniqueid1=2.1|Uniqueid2=2.2|CallerID1=0200"
                       "|CallerID2=100"}
        << QStringList{"incomingCallAnswered SIP/0200-1[0200] SIP/100-2[100]",
                       "outgoingCallAnswered SIP/0200-1[0200] SIP/100-2[100]",
                       "linkedCall SIP/0200-1[0200] SIP/100-2[100]"}
        << QStringList{"SIP/0200-1 Up r1", "SIP/100-2 Up r1", "relation 1 Linked SIP/0200-1 > SIP/100-2"};
    QTest::newRow("a Local channel bridged with its own device")
        << QStringList{"Bridge|Bridgestate=Link|Channel1=Local/100@from-internal-00000001;2|Channel2=SIP/100-5"
                       "|Uniqueid1=3.1|Uniqueid2=3.5"}
        << QStringList{} << QStringList{};
    QTest::newRow("an ignored channel is still bridged")
        << QStringList{localDial,
                       "Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/100-5|Uniqueid1=1.1|Uniqueid2=3.5"
                       "|CallerID1=612|CallerID2=100"}
        << QStringList{"hungUp SIP/100-5[100] 1", "incomingCallAnswered SIP/trunk-1[612] SIP/100-5[100]",
                       "linkedCall SIP/trunk-1[612] SIP/100-5[100]"}
        << QStringList{"SIP/100-5 Up r1", "SIP/trunk-1 Up r1", "relation 1 Linked SIP/trunk-1 > SIP/100-5"};
    QTest::newRow("a bridge of two rung phones' caller keeps the one that answered")
        << QStringList{"Dial|Channel=SIP/trunk-1|Destination=SIP/100-2|CallerIDNum=612|UniqueID=1.1|DestUniqueID=1.2",
                       "Dial|Channel=SIP/trunk-1|Destination=SIP/101-3|CallerIDNum=612|UniqueID=1.1|DestUniqueID=1.3",
                       "Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/101-3|Uniqueid1=1.1|Uniqueid2=1.3"
                       "|CallerID1=612|CallerID2=101"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]",
                       "receivingIncomingCall SIP/trunk-1[612] SIP/101-3[101]",
                       "incomingCallAnswered SIP/trunk-1[612] SIP/101-3[101]",
                       "linkedCall SIP/trunk-1[612] SIP/101-3[101]"}
        << QStringList{"SIP/100-2 Ring r-", "SIP/101-3 Up r1", "SIP/trunk-1 Up r1",
                       "relation 1 Linked SIP/trunk-1 > SIP/101-3"};
}

void TestCallSetup::flows()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, signalLines);
    QFETCH(QStringList, store);
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, script));
    QCOMPARE(m_signals->lines(), signalLines);
    QCOMPARE(CallSignalRecorder::storeLines(m_harness->status()), store);
}

void TestCallSetup::dialTakesTheNewerHeaders()
{
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Dial|Source=|SubEvent=Begin|Channel=SIP/100-1|Destination=SIP/101-2|SrcUniqueID=|UniqueID=2.1"
         "|DestUniqueID=2.2"}));
    const ChannelInstance caller = m_harness->status()->channelInstance(QStringLiteral("SIP/100-1"), 0);
    QCOMPARE(caller.uniqueId(), QStringLiteral("2.1"));
    QCOMPARE(caller.state(), ChannelInstance::StateRinging);
    QVERIFY(caller.hasRelation());
}

void TestCallSetup::localLegIsIgnoredFromThenOn()
{
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {localDial}));
    QCOMPARE(m_signals->lines(), QStringList{"hungUp SIP/100-5[100] 1"});
    QCOMPARE(m_tracker->ignoredChannels(), QSet<QString>{QStringLiteral("SIP/100-5")});
    QCOMPARE(m_harness->status()->channelInstance(QStringLiteral("SIP/100-5"), 0).hangUpCause(),
             Channel::HangupUnallocatedNumber);
    QVERIFY(m_harness->status()->channelRelations().isEmpty());

    // Its channel events change nothing; its account code is still kept.
    m_signals->clear();
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newchannel|Channel=SIP/100-5|ChannelStateDesc=Ring|Uniqueid=3.5",
         "Newstate|Channel=SIP/100-5|ChannelStateDesc=Up|Uniqueid=3.5",
         "NewCallerid|Channel=SIP/100-5|CallerIDNum=777|Uniqueid=3.5",
         "Newexten|Channel=SIP/100-5|Context=from-internal|Extension=612|Application=Dial|Uniqueid=3.5",
         "NewAccountCode|Channel=SIP/100-5|AccountCode=sales|Uniqueid=3.5"}));
    QVERIFY(m_signals->lines().isEmpty());
    const ChannelInstance leg = m_harness->status()->channelInstance(QStringLiteral("SIP/100-5"), 0);
    QCOMPARE(leg.state(), ChannelInstance::StateDown);
    QVERIFY(leg.initialContext().isEmpty());
    QCOMPARE(leg.callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(leg.accountCode(), QStringLiteral("sales"));
    QVERIFY(m_tracker->dialledNumbers().isEmpty());

    // Its hang-up ends the ignoring.
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {"Hangup|Channel=SIP/100-5|Uniqueid=3.5|Cause=16"}));
    QVERIFY(m_tracker->ignoredChannels().isEmpty());
}

void TestCallSetup::localLegWithItsCdrAlreadyIn()
{
    const ChannelInstance leg = m_store->channel(QStringLiteral("SIP/100-5"), QStringLiteral("3.5"));
    m_harness->status()->updateChannelInstanceReceivedCdrEvent(leg, true);
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {localDial}));
    QCOMPARE(m_signals->lines(), QStringList({"updateCdrHangUpCause 3.5 1", "hungUp SIP/100-5[100] 1"}));
}

void TestCallSetup::externalChannelsFollowTheSettingAtEachEvent()
{
    const QStringList dial = {"Dial|Channel=SIP/trunk-1|Destination=SIP/trunk-2|CallerIDNum=612|UniqueID=1.1"
                              "|DestUniqueID=1.2"};
    const QStringList link = {"Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/trunk-2|Uniqueid1=1.1"
                              "|Uniqueid2=1.2|CallerID1=612|CallerID2=0913"};
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, dial + link));
    QCOMPARE(m_signals->lines(), QStringList{"linkedCall SIP/trunk-1[612] SIP/trunk-2[913]"});
    QCOMPARE(m_harness->status()->channelRelations().size(), 1);

    m_signals->clear();
    m_harness->environment().writeConfig(QStringLiteral("[%General]\nRecordExternalChannels=true\n"));
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, dial + link));
    QCOMPARE(m_signals->lines(), QStringList({"receivingIncomingCall SIP/trunk-1[612] SIP/trunk-2[913]",
                                              "incomingCallAnswered SIP/trunk-1[612] SIP/trunk-2[913]",
                                              "linkedCall SIP/trunk-1[612] SIP/trunk-2[913]"}));

    m_signals->clear();
    m_harness->environment().writeConfig(QStringLiteral("[%General]\nRecordExternalChannels=false\n"));
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, dial));
    QVERIFY(m_signals->lines().isEmpty());
}

void TestCallSetup::queueCallerBridgedAcrossMidnight()
{
    ChannelInstance queued = m_store->channel(QStringLiteral("SIP/trunk-1"), QStringLiteral("6.1"));
    queued.setJoinDateTime(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 40)));
    m_harness->status()->updateChannelInstanceQueue(queued, QStringLiteral("6.1"));
    Clock::setFixed(QDateTime(QDate(2024, 3, 6), QTime(0, 0, 25)));

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/101-2|Uniqueid1=6.1"
                                      "|Uniqueid2=6.2|CallerID1=612|CallerID2=101"}));
    QCOMPARE(m_harness->status()->channelInstanceQueue(QStringLiteral("6.1")).secondsRinging(), 45);
    QVERIFY(m_harness->mainLogEntries().contains(
        QStringLiteral("Update secondsRinging channel 'SIP/trunk-1'. Uniqueid '6.1'. Seconds '45'")));

    // The queue entry is updated even for a bridge that is dropped after.
    Clock::setFixed(QDateTime(QDate(2024, 3, 6), QTime(0, 1, 0)));
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"Bridge|Bridgestate=Link|Channel1=Local/100@from-internal-1;2|Channel2=SIP/100-5"
                                      "|Uniqueid1=6.1|Uniqueid2=3.5"}));
    QCOMPARE(m_harness->status()->channelInstanceQueue(QStringLiteral("6.1")).secondsRinging(), 80);
}

void TestCallSetup::agentCalled_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<ChannelInstance::State>("state");
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<QString>("rung");
    QTest::newRow("the idle live instance") << "SIP/101-9" << ChannelInstance::StateDown << false << "SIP/101-9";
    QTest::newRow("a hung-up instance is passed over")
        << "SIP/101-8" << ChannelInstance::StateDown << true << "SIP/101";
    QTest::newRow("a busy instance is not idle") << "SIP/101-7" << ChannelInstance::StateUp << false << "SIP/101";
}

void TestCallSetup::agentCalled()
{
    QFETCH(QString, instance);
    QFETCH(ChannelInstance::State, state);
    QFETCH(bool, hungUp);
    QFETCH(QString, rung);
    AsteriskStatus* status = m_harness->status();
    m_store->channel(QStringLiteral("SIP/trunk-1"), QStringLiteral("7.1"));
    ChannelInstance member = m_store->channel(instance, QStringLiteral("7.8"), state);
    member.setReceivedHangUpEvent(hungUp);
    status->updateChannelInstance(member);

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"AgentCalled|ChannelCalling=SIP/trunk-1|AgentCalled=SIP/101|Context=queues"
                                      "|CallerIDNum=0612|Queue=sales"}));
    QCOMPARE(m_signals->lines(), QStringList{QStringLiteral("receivingIncomingCall SIP/trunk-1[612] %1[101]").arg(rung)});
    const ChannelInstance calling = status->channelInstance(QStringLiteral("SIP/trunk-1"), 0);
    QCOMPARE(calling.context(), QStringLiteral("queues"));
    QCOMPARE(status->channelRelation(calling.relationId()).destinationIds(),
             QSet<QString>{QStringLiteral("0~") + rung});
    QCOMPARE(m_harness->mainLogEntries().contains(QStringLiteral(
                 "Ignoring channel 0~SIP/101-8 at AgentCalled event because the channel has retrieved a hangup.")),
             hungUp);
}

void TestCallSetup::agentCalledForAnOutsideMember()
{
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"AgentCalled|ChannelCalling=SIP/trunk-1|AgentCalled=SIP/remote|Context=queues"
                                      "|CallerIDNum=0612"}));
    QVERIFY(m_signals->lines().isEmpty());
    AsteriskStatus* status = m_harness->status();
    QCOMPARE(status->channelRelation(status->channelInstance(QStringLiteral("SIP/trunk-1"), 0).relationId())
                 .destinationIds(),
             QSet<QString>{QStringLiteral("0~SIP/remote")});
}

void TestCallSetup::dialledNumbers()
{
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newexten|Channel=SIP/100-1|Context=from-internal|Extension=0612|Application=Dial|Uniqueid=2.1",
         "Newexten|Channel=SIP/100-1|Context=from-internal|Extension=s|Application=Dial|Uniqueid=2.9",
         "Newexten|Channel=SIP/101-2|Context=from-internal|Extension=0612|Application=Set|AppData=outnum=0999"
         "|Uniqueid=2.2"}));
    QCOMPARE(m_tracker->dialledNumbers(), (QHash<QString, QString>{{"2.1", "0612"}}));
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newexten|Channel=SIP/100-1|Context=from-internal|Extension=0612|Application=Set|AppData=OUTNUM=0913"
         "|Uniqueid=2.1"}));
    QCOMPARE(m_tracker->dialledNumbers(), (QHash<QString, QString>{{"2.1", "0913"}}));

    // The outside callee shows it; the hang-up forgets it.
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Dial|Channel=SIP/100-1|Destination=SIP/trunk-3|UniqueID=2.1|DestUniqueID=2.3",
         "Hangup|Channel=SIP/100-1|Uniqueid=2.1|Cause=16"}));
    QVERIFY(m_signals->lines().contains(QStringLiteral("receivingOutgoingCall SIP/100-1[100] SIP/trunk-3[913]")));
    QVERIFY(m_tracker->dialledNumbers().isEmpty());
}

void TestCallSetup::nightAndOverflowMarkers_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QStringList>("signalLines");
    QTest::addColumn<QStringList>("accountCodes");
    QTest::newRow("night") << "NoOp" << "ext-miscdests" << "NIGHT-sales"
                           << QStringList{"startRecord SIP/trunk-1[612] '' 1", "insertNightCall SIP/trunk-1[612] sales"}
                           << QStringList{"sales"};
    QTest::newRow("overflow") << "NoOp" << "ext-miscdests" << "OVER-support"
                              << QStringList{"insertOverFlowCall SIP/trunk-1[612] support"} << QStringList{"support"};
    QTest::newRow("both, night first")
        << "NoOp" << "ext-miscdests" << "NIGHT-a OVER-b"
        << QStringList{"startRecord SIP/trunk-1[612] '' 1", "insertNightCall SIP/trunk-1[612] a OVER-b",
                       "insertOverFlowCall SIP/trunk-1[612] b"}
        << QStringList{"a OVER-b", "b"};
    QTest::newRow("another context") << "NoOp" << "from-trunk" << "NIGHT-sales" << QStringList{} << QStringList{};
    QTest::newRow("another application") << "Set" << "ext-miscdests" << "NIGHT-sales" << QStringList{}
                                         << QStringList{};
    QTest::newRow("marker in other case") << "NoOp" << "ext-miscdests" << "night-sales" << QStringList{}
                                          << QStringList{};
}

void TestCallSetup::nightAndOverflowMarkers()
{
    QFETCH(QString, application);
    QFETCH(QString, context);
    QFETCH(QString, data);
    QFETCH(QStringList, signalLines);
    QFETCH(QStringList, accountCodes);
    ChannelInstance call = m_store->channel(QStringLiteral("SIP/trunk-1"), QStringLiteral("1.1"));
    call.setCallerIdNumber(QStringLiteral("612"));
    m_harness->status()->updateChannelInstance(call);

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {QStringLiteral("Newexten|Channel=SIP/trunk-1|Context=%1|Extension=s"
                                                     "|Application=%2|AppData=%3|Uniqueid=1.1")
                                          .arg(context, application, data)}));
    QCOMPARE(m_signals->lines(), signalLines);
    QStringList sent;
    for (const AmiAction& action : m_harness->actions(QStringLiteral("SetVar"))) {
        QCOMPARE(action.value(QStringLiteral("Channel")), QStringLiteral("SIP/trunk-1"));
        QCOMPARE(action.value(QStringLiteral("Variable")), QStringLiteral("CDR(AccountCode)"));
        sent << action.value(QStringLiteral("Value"));
    }
    QCOMPARE(sent, accountCodes);
    if (!signalLines.isEmpty() && signalLines.constFirst().startsWith(QLatin1String("startRecord"))) {
        QVERIFY(m_harness->mainLogEntries().contains(
            QStringLiteral("Emit Nigth call Channel: SIP/trunk-1. QueueName: %1.").arg(accountCodes.constFirst())));
    }
}

void TestCallSetup::initialAndCurrentContext()
{
    AsteriskStatus* status = m_harness->status();
    const QString step = "Newexten|Channel=SIP/trunk-1|Context=%1|Extension=%2|Application=NoOp|Uniqueid=1.1";
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {step.arg("from-trunk", "0612")}));
    ChannelInstance call = status->channelInstance(QStringLiteral("SIP/trunk-1"), 0);
    QCOMPARE(call.initialContext(), QStringLiteral("from-trunk"));
    QCOMPARE(call.initialExtension(), QStringLiteral("0612"));
    QCOMPARE(call.context(), QStringLiteral("from-trunk"));

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {step.arg("ivr", "1"), step.arg("queues", "500")}));
    call = status->channelInstance(QStringLiteral("SIP/trunk-1"), 0);
    QCOMPARE(call.initialContext(), QStringLiteral("from-trunk"));
    QCOMPARE(call.initialExtension(), QStringLiteral("0612"));
    QCOMPARE(call.context(), QStringLiteral("queues"));
    QCOMPARE(m_harness->mainLogEntries().filter(QStringLiteral("changes his context")),
             QStringList{QStringLiteral(
                 "Channel 'SIP/trunk-1' changes his context to 'from-trunk' and his dialednumber to '0612'.")});
}

void TestCallSetup::outboundNumberOfAPhone_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<ChannelInstance::State>("state");
    QTest::addColumn<bool>("inRelation");
    QTest::addColumn<QString>("ownNumber");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<QStringList>("signalLines");
    QTest::newRow("outside number loses the prefix")
        << "SIP/100-1" << ChannelInstance::StateRing << false << "100" << "0612345678" << "612345678"
        << QStringList{"receivingIncomingCall [612345678] SIP/100-1[612345678]"};
    QTest::newRow("a phone's extension keeps it")
        << "SIP/100-1" << ChannelInstance::StateUp << false << "100" << "0200" << "0200"
        << QStringList{"incomingCallAnswered [0200] SIP/100-1[0200]"};
    QTest::newRow("after a call placed by the server")
        << "SIP/100-1" << ChannelInstance::StateRing << false << "Asterisk PBX" << "0612" << "612"
        << QStringList{"receivingIncomingCall [612] SIP/100-1[612]"};
    QTest::newRow("no longer its own number")
        << "SIP/100-1" << ChannelInstance::StateRing << false << "612" << "0999" << "612" << QStringList{};
    QTest::newRow("s") << "SIP/100-1" << ChannelInstance::StateRing << false << "100" << "s" << "100" << QStringList{};
    QTest::newRow("h") << "SIP/100-1" << ChannelInstance::StateRing << false << "100" << "h" << "100" << QStringList{};
    QTest::newRow("s-") << "SIP/100-1" << ChannelInstance::StateRing << false << "100" << "s-ok" << "100"
                        << QStringList{};
    QTest::newRow("down") << "SIP/100-1" << ChannelInstance::StateDown << false << "100" << "0612" << "100"
                          << QStringList{};
    QTest::newRow("in a relation") << "SIP/100-1" << ChannelInstance::StateRing << true << "100" << "0612" << "100"
                                   << QStringList{};
    QTest::newRow("an outside channel") << "SIP/trunk-1" << ChannelInstance::StateRing << false << "trunk" << "0612"
                                        << "trunk" << QStringList{};
}

void TestCallSetup::outboundNumberOfAPhone()
{
    QFETCH(QString, channel);
    QFETCH(ChannelInstance::State, state);
    QFETCH(bool, inRelation);
    QFETCH(QString, ownNumber);
    QFETCH(QString, extension);
    QFETCH(QString, callerId);
    QFETCH(QStringList, signalLines);
    AsteriskStatus* status = m_harness->status();
    ChannelInstance phone = m_store->channel(channel, QStringLiteral("2.1"), state);
    phone.setCallerIdNumber(ownNumber);
    phone.setContext(QStringLiteral("from-internal"));
    status->updateChannelInstance(phone);
    if (inRelation)
        m_store->relate(phone, m_store->channel(QStringLiteral("SIP/trunk-9"), QStringLiteral("2.9")));

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {QStringLiteral("Newexten|Channel=%1|Context=from-internal|Extension=%2"
                                                     "|Application=Dial|Uniqueid=2.1")
                                          .arg(channel, extension)}));
    QCOMPARE(m_signals->lines(), signalLines);
    QCOMPARE(status->channelInstance(channel, 0).callerIdNumber(), callerId);
}

void TestCallSetup::outboundNumberOncePerCall_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("signalLines");

    // The phone 100 dials 101, as Asterisk 11 reports it.
    const QStringList offHook{"Newchannel|Channel=SIP/100-1|ChannelStateDesc=Down|CallerIDNum=100|Uniqueid=5.1",
                              "Newstate|Channel=SIP/100-1|ChannelStateDesc=Ring|CallerIDNum=100|Uniqueid=5.1"};
    const QString dialStep =
        "Newexten|Channel=SIP/100-1|Context=from-internal|Extension=101|Application=Dial|Uniqueid=5.1";
    const QStringList dial{"Newchannel|Channel=SIP/101-2|ChannelStateDesc=Down|CallerIDNum=101|Uniqueid=5.2",
                           "Dial|SubEvent=Begin|Channel=SIP/100-1|Destination=SIP/101-2|CallerIDNum=100"
                           "|UniqueID=5.1|DestUniqueID=5.2"};
    const QString dialEnd = "Dial|SubEvent=End|Channel=SIP/100-1|UniqueID=5.1|DialStatus=BUSY";
    const QString hangupStep =
        "Newexten|Channel=SIP/100-1|Context=from-internal|Extension=101|Application=Hangup|Uniqueid=5.1";
    const QStringList announcedOnce{"receivingIncomingCall [100] SIP/100-1[100]",
                                    "receivingIncomingCall [101] SIP/100-1[101]",
                                    "receivingIncomingCall SIP/100-1[100] SIP/101-2[101]",
                                    "receivingOutgoingCall SIP/100-1[100] SIP/101-2[101]",
                                    "hungUp SIP/101-2[101] 4"};

    QTest::newRow("busy callee: the Hangup step after the Dial")
        << offHook + QStringList{dialStep} + dial
               + QStringList{"Hangup|Channel=SIP/101-2|Uniqueid=5.2|Cause=17", dialEnd, hangupStep,
                             "Hangup|Channel=SIP/100-1|Uniqueid=5.1|Cause=17"}
        << announcedOnce + QStringList{"hungUp SIP/100-1[100] 4"};
    QTest::newRow("another step after the Dial ended")
        << offHook + QStringList{dialStep} + dial
               + QStringList{"Hangup|Channel=SIP/101-2|Uniqueid=5.2|Cause=17", dialEnd,
                             "Newexten|Channel=SIP/100-1|Context=from-internal|Extension=101|Application=Playback"
                             "|Uniqueid=5.1"}
        << announcedOnce;
    QTest::newRow("a Dial that ends before any step matched")
        << offHook
               + QStringList{"Newexten|Channel=SIP/100-1|Context=from-internal|Extension=s|Application=Dial"
                             "|Uniqueid=5.1",
                             dialEnd,
                             "Newexten|Channel=SIP/100-1|Context=from-internal|Extension=101|Application=Wait"
                             "|Uniqueid=5.1"}
        << QStringList{"receivingIncomingCall [100] SIP/100-1[100]"};
    QTest::newRow("the Hangup step itself")
        << offHook + QStringList{hangupStep} << QStringList{"receivingIncomingCall [100] SIP/100-1[100]"};
    QTest::newRow("no ringing for a channel whose Hangup step runs")
        << offHook
               + QStringList{hangupStep,
                             "Newstate|Channel=SIP/100-1|ChannelStateDesc=Ringing|CallerIDNum=100|Uniqueid=5.1",
                             "Newstate|Channel=SIP/100-1|ChannelStateDesc=Up|CallerIDNum=100|Uniqueid=5.1"}
        << QStringList{"receivingIncomingCall [100] SIP/100-1[100]", "incomingCallAnswered [100] SIP/100-1[100]"};
    // Every call of a phone is announced once, the memory ends with the call.
    QTest::newRow("the next call of the same phone")
        << offHook
               + QStringList{dialStep, hangupStep, "Hangup|Channel=SIP/100-1|Uniqueid=5.1|Cause=16",
                             "Newchannel|Channel=SIP/100-3|ChannelStateDesc=Ring|CallerIDNum=100|Uniqueid=5.3",
                             "Newexten|Channel=SIP/100-3|Context=from-internal|Extension=102|Application=Dial"
                             "|Uniqueid=5.3",
                             "Hangup|Channel=SIP/100-3|Uniqueid=5.3|Cause=16"}
        << QStringList{"receivingIncomingCall [100] SIP/100-1[100]", "receivingIncomingCall [101] SIP/100-1[101]",
                       "hungUp SIP/100-1[101] 3", "receivingIncomingCall [100] SIP/100-3[100]",
                       "receivingIncomingCall [102] SIP/100-3[102]", "hungUp SIP/100-3[102] 3"};
}

// After a failed Dial, Asterisk runs the Hangup step of the phone's call
// while the phone shows its own number again: the call is ending, and the
// calls monitor must not see it arrive.
void TestCallSetup::outboundNumberOncePerCall()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, signalLines);
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, script));
    QCOMPARE(m_signals->lines(), signalLines);
    if (script.constLast().startsWith(QLatin1String("Hangup|"))) {
        QVERIFY(m_tracker->pastOutboundNumber().isEmpty());
        QVERIFY(m_tracker->endingChannels().isEmpty());
    }
}

} // namespace tst_callsetup

KESTROVANE_TEST_GUILESS_MAIN(tst_callsetup::TestCallSetup)
#include "tst_callsetup.moc"
