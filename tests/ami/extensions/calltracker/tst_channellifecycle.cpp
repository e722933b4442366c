#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/calltracker/channelendhandlers.h"
#include "ami/extensions/calltracker/channelstatehandlers.h"
#include "ami/extensions/recordextension.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/ami/callsignalrecorder.h"
#include "support/ami/extensionharness.h"
#include "support/ami/recordstopspy.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tst_channellifecycle {

namespace {

const QDateTime morning(QDate(2024, 3, 5), QTime(10, 0, 0));

// An outside line rings the phones 100 and 101 at once.
const QStringList ringingTwoPhones = {
    "Dial|SubEvent=Begin|Channel=SIP/trunk-1|Destination=SIP/100-2|CallerIDNum=612|UniqueID=1.1|DestUniqueID=1.2",
    "Dial|SubEvent=Begin|Channel=SIP/trunk-1|Destination=SIP/101-3|CallerIDNum=612|UniqueID=1.1|DestUniqueID=1.3",
};

} // namespace

class TestChannelLifeCycle : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hangupCause_data();
    void hangupCause();
    void failureReason_data();
    void failureReason();

    void flows_data();
    void flows();
    void silentRenameIsLogged();
    void masquerade();
    void parkedSideOfAPickUp();
    void newStateUnderADevicesName();
    void callerIdAndAccountCode();
    void queueCallers_data();
    void queueCallers();
    void hangupOfARecordingChannel_data();
    void hangupOfARecordingChannel();
    void recordingExtensionHearsTheStop();
    void originateSuccess();

private:
    std::unique_ptr<ExtensionHarness> m_harness;
    std::unique_ptr<StoreFixture> m_store;
    CallStatusExtension* m_tracker = nullptr;
    std::unique_ptr<CallSignalRecorder> m_signals;
};

void TestChannelLifeCycle::init()
{
    Clock::setFixed(morning);
    m_harness = std::make_unique<ExtensionHarness>();
    m_store = std::make_unique<StoreFixture>(m_harness->status());
    m_store->peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"), QStringLiteral("from-internal"));
    m_store->peer(QStringLiteral("SIP/101"), QStringLiteral("\"Bob\" <101>"), QStringLiteral("from-internal"));
    m_tracker = m_harness->add<CallStatusExtension>();
    QVERIFY(m_tracker);
    m_signals = std::make_unique<CallSignalRecorder>(m_tracker);
}

void TestChannelLifeCycle::cleanup()
{
    m_signals.reset();
    m_store.reset();
    m_harness.reset();
    Clock::reset();
}

void TestChannelLifeCycle::hangupCause_data()
{
    QTest::addColumn<QString>("q850");
    QTest::addColumn<Channel::HangupCause>("cause");
    const QList<std::pair<const char*, Channel::HangupCause>> table = {
        {"1", Channel::HangupUnallocatedNumber}, {"3", Channel::HangupUnallocatedNumber},
        {"6", Channel::HangupUnallocatedNumber}, {"22", Channel::HangupWrongNumber},
        {"28", Channel::HangupWrongNumber},      {"16", Channel::HangupNormalClearing},
        {"17", Channel::HangupUserBusy},         {"19", Channel::HangupNoAnswer},
        {"18", Channel::HangupNoUserResponse},   {"21", Channel::HangupCallRejected},
        {"34", Channel::HangupCongestion},       {"42", Channel::HangupCongestion},
        {"38", Channel::HangupNetworkOutOfOrder}, {"41", Channel::HangupTemporaryFailure},
        {"27", Channel::HangupDestinationOutOfOrder}, {"0", Channel::HangupUnknown},
        {"2", Channel::HangupUnknown},           {"43", Channel::HangupUnknown},
        {"-1", Channel::HangupUnknown},          {"sixteen", Channel::HangupUnknown},
        {"", Channel::HangupUnknown},
    };
    for (const auto& [q850, cause] : table)
        QTest::newRow(qPrintable(QStringLiteral("cause '%1'").arg(QLatin1String(q850)))) << q850 << cause;
}

void TestChannelLifeCycle::hangupCause()
{
    QFETCH(QString, q850);
    QFETCH(Channel::HangupCause, cause);
    QCOMPARE(ChannelEndHandlers::hangupCause(q850), cause);
}

void TestChannelLifeCycle::failureReason_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<Channel::FailureReason>("failure");
    QTest::newRow("0") << "0" << Channel::NoExtensionOrNumber;
    QTest::newRow("1") << "1" << Channel::UserHungup;
    QTest::newRow("3") << "3" << Channel::RingTimeout;
    QTest::newRow("5") << "5" << Channel::UserBusy;
    QTest::newRow("8") << "8" << Channel::ChannelCongestion;
    for (const char* other : {"2", "4", "6", "7", "9", "-1", "", "busy"})
        QTest::newRow(qPrintable(QStringLiteral("'%1'").arg(QLatin1String(other)))) << other << Channel::UnknownFailure;
}

void TestChannelLifeCycle::failureReason()
{
    QFETCH(QString, reason);
    QFETCH(Channel::FailureReason, failure);
    QCOMPARE(ChannelStateHandlers::failureReason(reason), failure);
}

void TestChannelLifeCycle::flows_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("signalLines");
    QTest::addColumn<QStringList>("store");

    QTest::newRow("Newstate under a new name moves the instance")
        << QStringList{"Newchannel|Channel=SIP/100-1|ChannelStateDesc=Down|CallerIDNum=100|Uniqueid=7.1",
                       "Newstate|Channel=SIP/100-4|ChannelStateDesc=Up|CallerIDNum=100|Uniqueid=7.1"}
        << QStringList{"channelRenamed SIP/100-1[100] SIP/100-4[100]", "incomingCallAnswered [100] SIP/100-4[100]"}
        << QStringList{"SIP/100-4 Up r-"};
    QTest::newRow("Newstate of an unknown channel enters it as Newchannel would")
        << QStringList{"Newstate|Channel=SIP/101-5|ChannelStateDesc=Ringing|CallerIDNum=101|Uniqueid=8.1"}
        << QStringList{"receivingIncomingCall [101] SIP/101-5[101]"} << QStringList{"SIP/101-5 Ringing r-"};
    QTest::newRow("events without channel store and announce nothing")
        << QStringList{"Newstate|ChannelStateDesc=Up|Uniqueid=9.1", "Newchannel|ChannelStateDesc=Up|Uniqueid=9.2"}
        << QStringList{} << QStringList{};
    QTest::newRow("Newstate without unique id is no rename")
        << QStringList{"Newchannel|Channel=SIP/100-1|ChannelStateDesc=Down|CallerIDNum=100",
                       "Newstate|Channel=SIP/101-2|ChannelStateDesc=Down|CallerIDNum=101"}
        << QStringList{} << QStringList{"SIP/100-1 Down r-", "SIP/101-2 Down r-"};
    QTest::newRow("Newchannel without any state text is announced")
        << QStringList{"Newchannel|Channel=SIP/101-6|CallerIDNum=101|Uniqueid=8.2"}
        << QStringList{"incomingCallAnswered [101] SIP/101-6[101]"} << QStringList{"SIP/101-6 Unknown r-"};
    QTest::newRow("Agent channels are not announced")
        << QStringList{"Newchannel|Channel=Agent/1001|ChannelStateDesc=Up|Uniqueid=8.3"} << QStringList{}
        << QStringList{"Agent/1001 Up r-"};

    QTest::newRow("a rung phone hangs up, the other goes on ringing")
        << ringingTwoPhones + QStringList{"Hangup|Channel=SIP/101-3|Uniqueid=1.3|Cause=19"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]",
                       "receivingIncomingCall SIP/trunk-1[612] SIP/101-3[101]", "hungUp SIP/101-3[101] 5"}
        << QStringList{"SIP/100-2 Ring r1", "SIP/101-3 Ring r-", "SIP/trunk-1 Ringing r1",
                       "relation 1 Ringing SIP/trunk-1 > SIP/100-2"};
    QTest::newRow("the last rung phone ends the relation")
        << ringingTwoPhones
               + QStringList{"Hangup|Channel=SIP/101-3|Uniqueid=1.3|Cause=19",
                             "Hangup|Channel=SIP/100-2|Uniqueid=1.2|Cause=17"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]",
                       "receivingIncomingCall SIP/trunk-1[612] SIP/101-3[101]", "hungUp SIP/101-3[101] 5",
                       "hungUp SIP/100-2[100] 4"}
        << QStringList{"SIP/100-2 Ring r-", "SIP/101-3 Ring r-", "SIP/trunk-1 Ringing r-"};
    QTest::newRow("the caller ends the relation of every rung phone")
        << ringingTwoPhones + QStringList{"Hangup|Channel=SIP/trunk-1|Uniqueid=1.1|Cause=16"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]",
                       "receivingIncomingCall SIP/trunk-1[612] SIP/101-3[101]", "hungUp SIP/trunk-1[612] 3"}
        << QStringList{"SIP/100-2 Ring r-", "SIP/101-3 Ring r-", "SIP/trunk-1 Ringing r-"};

    // Renames: the source keeps the call under its new name.
    QTest::newRow("renamed outside caller: cause 11, call announced again")
        << ringingTwoPhones.mid(0, 1)
               + QStringList{"Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/100-2|Uniqueid1=1.1"
                             "|Uniqueid2=1.2|CallerID1=612|CallerID2=100",
                             "Rename|Channel=SIP/trunk-1|Newname=SIP/trunk-9|Uniqueid=1.1"}
        << QStringList{"receivingIncomingCall SIP/trunk-1[612] SIP/100-2[100]",
                       "incomingCallAnswered SIP/trunk-1[612] SIP/100-2[100]",
                       "linkedCall SIP/trunk-1[612] SIP/100-2[100]", "hungUp SIP/trunk-1[612] 11",
                       "incomingCallAnswered SIP/trunk-9[612] SIP/100-2[100]"}
        << QStringList{"(partial 0~SIP/trunk-1) Down r-", "SIP/100-2 Up r1", "SIP/trunk-9 Up r1",
                       "relation 1 Linked SIP/trunk-9 > SIP/100-2"};
    QTest::newRow("renamed phone between two phones: cause 3, both announcements")
        << QStringList{"Dial|Channel=SIP/100-1|Destination=SIP/101-2|UniqueID=2.1|DestUniqueID=2.2",
                       "Rename|Oldname=SIP/101-2|Newname=SIP/101-7|Uniqueid=2.2"}
        << QStringList{"receivingIncomingCall SIP/100-1[100] SIP/101-2[101]",
                       "receivingOutgoingCall SIP/100-1[100] SIP/101-2[101]", "hungUp SIP/101-2[101] 3",
                       "receivingIncomingCall SIP/100-1[100] SIP/101-7[101]",
                       "receivingOutgoingCall SIP/100-1[100] SIP/101-7[101]"}
        << QStringList{"(partial 0~SIP/101-2) Down r-", "SIP/100-1 Ringing r1", "SIP/101-7 Ring r1",
                       "relation 1 Ringing SIP/100-1 > SIP/101-7"};
    QTest::newRow("WOOMERA channels of one group keep the call")
        << QStringList{"Newchannel|Channel=WOOMERA/g1/600-1|ChannelStateDesc=Down|Uniqueid=3.1",
                       "Rename|Oldname=WOOMERA/g1/600-1|Newname=WOOMERA/g1/700-2|Uniqueid=3.1"}
        << QStringList{"channelRenamed WOOMERA/g1/600-1[] WOOMERA/g1/700-2[]"}
        << QStringList{"WOOMERA/g1/700-2 Down r-"};
    QTest::newRow("WOOMERA channels of two groups do not")
        << QStringList{"Newchannel|Channel=WOOMERA/g1/600-1|ChannelStateDesc=Down|Uniqueid=3.1",
                       "Rename|Oldname=WOOMERA/g1/600-1|Newname=WOOMERA/g2/700-2|Uniqueid=3.1"}
        << QStringList{"hungUp WOOMERA/g1/600-1[] 11"}
        << QStringList{"(partial 0~WOOMERA/g1/600-1) Down r-", "WOOMERA/g2/700-2 Down r-"};
    QTest::newRow("rename without new name is ignored")
        << QStringList{"Newchannel|Channel=SIP/100-1|ChannelStateDesc=Down|Uniqueid=3.2",
                       "Rename|Oldname=SIP/100-1|Uniqueid=3.2"}
        << QStringList{} << QStringList{"SIP/100-1 Down r-"};
}

void TestChannelLifeCycle::flows()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, signalLines);
    QFETCH(QStringList, store);
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, script));
    QCOMPARE(m_signals->lines(), signalLines);
    QCOMPARE(CallSignalRecorder::storeLines(m_harness->status()), store);
}

void TestChannelLifeCycle::silentRenameIsLogged()
{
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newchannel|Channel=SIP/100-1|ChannelStateDesc=Down|Uniqueid=7.1",
         "Newstate|Channel=SIP/100-4|ChannelStateDesc=Up|Uniqueid=7.1"}));
    QCOMPARE(m_harness->mainLogEntries().filter(QStringLiteral("in New State")),
             QStringList{QStringLiteral("Remove channel '0~SIP/100-1' to rename '0~SIP/100-4' in New State.")});
}

void TestChannelLifeCycle::masquerade()
{
    // The outside line talks to the phone 101; the phone 100 picks the call
    // up: 101 is masqueraded, 100 takes its name and the call, and the old
    // 101 ends as a zombie.
    AsteriskStatus* status = m_harness->status();
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newexten|Channel=SIP/101-2|Context=from-internal|Extension=101|Application=Answer|Uniqueid=4.2",
         "Bridge|Bridgestate=Link|Channel1=SIP/trunk-1|Channel2=SIP/101-2|Uniqueid1=4.1|Uniqueid2=4.2"
         "|CallerID1=612|CallerID2=101",
         "Newchannel|Channel=SIP/100-3|ChannelStateDesc=Up|CallerIDNum=100|Uniqueid=4.3"}));
    ChannelInstance picked = status->channelInstance(QStringLiteral("SIP/101-2"), 0);
    picked.setXepIdForTransferred(QStringLiteral("call-77"));
    picked.setJoinQueue(QStringLiteral("sales"));
    status->updateChannelInstance(picked);
    m_signals->clear();

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"Rename|Oldname=SIP/101-2|Newname=SIP/101-2<MASQ>|Uniqueid=4.2"}));
    QCOMPARE(m_signals->lines(), QStringList{"hungUp SIP/101-2[101] 3"});

    m_signals->clear();
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"Rename|Oldname=SIP/100-3|Newname=SIP/101-2|Uniqueid=4.3"}));
    QCOMPARE(m_signals->lines(), QStringList{"hungUp SIP/100-3[100] 3"});
    const ChannelInstance taker = status->channelInstance(QStringLiteral("SIP/101-2"), 0);
    QCOMPARE(taker.uniqueId(), QStringLiteral("4.3"));
    QCOMPARE(taker.callerIdNumber(), QStringLiteral("101"));
    QCOMPARE(taker.context(), QStringLiteral("from-internal"));
    QCOMPARE(taker.initialExtension(), QStringLiteral("101"));
    QCOMPARE(taker.xepIdForTransferred(), QStringLiteral("call-77"));
    QVERIFY(taker.transferredChannel());
    QVERIFY(m_harness->mainLogEntries().contains(QStringLiteral(
        "We recover the original xepId in rename Event. XepId: '' - Original XepId: 'call-77'.")));

    m_signals->clear();
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"Rename|Oldname=SIP/101-2<MASQ>|Newname=SIP/100-3<ZOMBIE>|Uniqueid=4.2"}));
    QCOMPARE(m_signals->lines(), QStringList{"hungUp SIP/101-2<MASQ>[101] 3"});
    const ChannelInstance zombie = status->channelInstance(QStringLiteral("SIP/100-3<ZOMBIE>"), 0);
    QCOMPARE(zombie.uniqueId(), QStringLiteral("4.2"));
    QVERIFY(zombie.joinQueue().isEmpty());
    // The relation follows the masqueraded channel to its last name.
    QCOMPARE(status->channelRelation(zombie.relationId()).destinationIds(),
             QSet<QString>{QStringLiteral("0~SIP/100-3<ZOMBIE>")});
}

void TestChannelLifeCycle::parkedSideOfAPickUp()
{
    // Park() as Asterisk 11 reports it: the phone's channel is masqueraded
    // into "Parked/SIP/100-5", which takes the phone's channel name; the
    // phone 101 then picks the call up.
    AsteriskStatus* status = m_harness->status();
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newchannel|Channel=SIP/100-5|ChannelStateDesc=Down|CallerIDNum=100|Uniqueid=8.5",
         "Newstate|Channel=SIP/100-5|ChannelStateDesc=Up|CallerIDNum=100|Uniqueid=8.5",
         "Newchannel|Channel=Parked/SIP/100-5|ChannelStateDesc=Down|CallerIDNum=|Uniqueid=8.6",
         "Rename|Channel=SIP/100-5|Newname=SIP/100-5<MASQ>|Uniqueid=8.5",
         "Rename|Channel=Parked/SIP/100-5|Newname=SIP/100-5|Uniqueid=8.6",
         "Rename|Channel=SIP/100-5<MASQ>|Newname=Parked/SIP/100-5<ZOMBIE>|Uniqueid=8.5",
         "Hangup|Channel=Parked/SIP/100-5<ZOMBIE>|Uniqueid=8.5|Cause=0"}));
    const ChannelInstance parked = status->channelInstance(QStringLiteral("SIP/100-5"), 0);
    QCOMPARE(parked.uniqueId(), QStringLiteral("8.6"));
    QVERIFY(parked.isInternal());
    QCOMPARE(parked.status(), Channel::StatusRegistered);
    QCOMPARE(parked.callerIdNumber(), QStringLiteral("100"));
    // The leftover keeps the type of its own name, "Parked/...", which is
    // no channel type: its text is "/" and the name.
    QVERIFY(m_harness->mainLogEntries().contains(QStringLiteral("'0~/SIP/100-5<ZOMBIE>' hung up (cause: 0).")));

    m_signals->clear();
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newchannel|Channel=SIP/101-7|ChannelStateDesc=Down|CallerIDNum=101|Uniqueid=8.7",
         "Bridge|Bridgestate=Link|Channel1=SIP/101-7|Channel2=SIP/100-5|Uniqueid1=8.7|Uniqueid2=8.6"
         "|CallerID1=101|CallerID2=100"}));
    QCOMPARE(m_signals->lines(), QStringList({"incomingCallAnswered SIP/101-7[101] SIP/100-5[100]",
                                              "outgoingCallAnswered SIP/101-7[101] SIP/100-5[100]",
                                              "linkedCall SIP/101-7[101] SIP/100-5[100]"}));
    QVERIFY(m_harness->mainLogEntries().contains(QStringLiteral(
        "Incoming call from '101' on context 'from-internal' answered by 'SIP/100' with unique id '8.7'.")));
}

void TestChannelLifeCycle::newStateUnderADevicesName()
{
    // A rename seen only through a state change takes the device's data too.
    AsteriskStatus* status = m_harness->status();
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newchannel|Channel=Parked/SIP/101-4|ChannelStateDesc=Down|Uniqueid=9.4",
         "Newstate|Channel=SIP/101-4|ChannelStateDesc=Up|CallerIDNum=101|Uniqueid=9.4"}));
    const ChannelInstance renamed = status->channelInstance(QStringLiteral("SIP/101-4"), 0);
    QCOMPARE(renamed.uniqueId(), QStringLiteral("9.4"));
    QVERIFY(renamed.isInternal());
    QCOMPARE(renamed.status(), Channel::StatusRegistered);
    QCOMPARE(m_signals->lines().filter(QStringLiteral("channelRenamed")),
             QStringList{"channelRenamed /SIP/101-4[] SIP/101-4[]"});
}

void TestChannelLifeCycle::callerIdAndAccountCode()
{
    AsteriskStatus* status = m_harness->status();
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"Newchannel|Channel=SIP/trunk-1|ChannelStateDesc=Down|CallerIDNum=612|Uniqueid=5.1",
         "NewCallerid|Channel=SIP/trunk-1|CallerIDNum=613|Uniqueid=5.1",
         "Newcallerid|Channel=SIP/trunk-2|CallerIDNum=614|Uniqueid=5.2",
         "NewAccountCode|Channel=SIP/trunk-1|AccountCode=sales|Uniqueid=5.1"}));
    const ChannelInstance first = status->channelInstance(QStringLiteral("SIP/trunk-1"), 0);
    QCOMPARE(first.callerIdNumber(), QStringLiteral("613"));
    QCOMPARE(first.accountCode(), QStringLiteral("sales"));
    QCOMPARE(status->channelInstance(QStringLiteral("SIP/trunk-2"), 0).callerIdNumber(), QStringLiteral("614"));

    // An unknown caller id leaves the stored one; an empty account code is stored too.
    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {"NewCallerid|Channel=SIP/trunk-1|CallerIDNum=<unknown>|Uniqueid=5.1",
                                      "NewAccountCode|Channel=SIP/trunk-1|AccountCode=|Uniqueid=5.1"}));
    const ChannelInstance after = status->channelInstance(QStringLiteral("SIP/trunk-1"), 0);
    QCOMPARE(after.callerIdNumber(), QStringLiteral("613"));
    QVERIFY(after.accountCode().isEmpty());
}

void TestChannelLifeCycle::queueCallers_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("lastQueue");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<int>("abandoned");
    QTest::addColumn<int>("completed");
    QTest::newRow("caller never answered") << "SIP/trunk-1" << "0~sales" << false << 1 << 0;
    QTest::newRow("caller answered") << "SIP/trunk-1" << "0~sales" << true << 0 << 1;
    QTest::newRow("a member's own channel") << "SIP/101-2" << "0~sales" << true << 0 << 0;
    QTest::newRow("a queue the store does not know") << "SIP/trunk-1" << "0~night" << false << 0 << 0;
    QTest::newRow("no queue") << "SIP/trunk-1" << "" << false << 0 << 0;
}

void TestChannelLifeCycle::queueCallers()
{
    QFETCH(QString, channel);
    QFETCH(QString, lastQueue);
    QFETCH(bool, linked);
    QFETCH(int, abandoned);
    QFETCH(int, completed);
    AsteriskStatus* status = m_harness->status();
    m_store->queue(QStringLiteral("sales"), {QStringLiteral("SIP/101")});
    ChannelInstance call = m_store->channel(channel, QStringLiteral("6.1"));
    if (!lastQueue.isEmpty())
        call.setLastQueueId(lastQueue);
    if (linked)
        call.setWasLinked();
    status->updateChannelInstance(call);
    QSignalSpy updated(status, &AsteriskStatus::queueUpdated);

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker,
                                     {QStringLiteral("Hangup|Channel=%1|Uniqueid=6.1|Cause=16").arg(channel)}));
    const Queue sales = status->queueFromId(QStringLiteral("0~sales"));
    QCOMPARE(sales.abandoned(), abandoned);
    QCOMPARE(sales.completed(), completed);
    QCOMPARE(updated.count(), abandoned + completed);
    if (!updated.isEmpty())
        QCOMPARE(updated.constFirst().constFirst().value<Queue>().abandoned(), abandoned);
}

void TestChannelLifeCycle::hangupOfARecordingChannel_data()
{
    QTest::addColumn<bool>("withRecorder");
    QTest::addColumn<bool>("cdrFirst");
    QTest::newRow("recording extension present") << true << false;
    QTest::newRow("no recording extension, Cdr came first") << false << true;
}

void TestChannelLifeCycle::hangupOfARecordingChannel()
{
    QFETCH(bool, withRecorder);
    QFETCH(bool, cdrFirst);
    RecordStopSpy* recorder = withRecorder ? m_harness->add<RecordStopSpy>() : nullptr;
    AsteriskStatus* status = m_harness->status();
    ChannelInstance phone = m_store->channel(QStringLiteral("SIP/100-2"), QStringLiteral("1.2"));
    phone.setRecording(true);
    status->updateChannelInstance(phone);
    if (cdrFirst)
        status->updateChannelInstanceReceivedCdrEvent(phone, true);
    QList<ChannelInstance> reported;
    connect(m_tracker, &CallStatusExtension::hungUp, this,
            [&reported](const ChannelInstance& channel) { reported << channel; });

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {"Hangup|Channel=SIP/100-2|Uniqueid=1.2|Cause=17"}));
    QCOMPARE(reported.size(), 1);
    QVERIFY(!reported.constFirst().isRecording());
    QCOMPARE(reported.constFirst().hangUpCause(), Channel::HangupUserBusy);
    if (recorder)
        QCOMPARE(recorder->stopped, QStringList{QStringLiteral("SIP/100-2")});
    // The Cdr came first: the call-record side gets the cause, and both
    // halves are in, so the store lets the channel go.
    QCOMPARE(m_signals->lines().contains(QStringLiteral("updateCdrHangUpCause 1.2 4")), cdrFirst);
    QCOMPARE(status->containsChannelInstanceFromId(QStringLiteral("0~SIP/100-2")), !cdrFirst);
    QVERIFY(m_harness->mainLogEntries().contains(QStringLiteral("'0~SIP/100-2' hung up (cause: 17).")));
}

void TestChannelLifeCycle::recordingExtensionHearsTheStop()
{
    auto* recorder = m_harness->add<RecordExtension>();
    QSignalSpy stopped(recorder, &RecordExtension::recordStopped);
    ChannelInstance phone = m_store->channel(QStringLiteral("SIP/100-2"), QStringLiteral("1.2"));
    phone.setRecording(true);
    m_harness->status()->updateChannelInstance(phone);

    QVERIFY(CallSignalRecorder::play(*m_harness, m_tracker, {"Hangup|Channel=SIP/100-2|Uniqueid=1.2|Cause=16"}));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.constFirst().constFirst().value<ChannelInstance>().recordingSequence(), 1);
}

void TestChannelLifeCycle::originateSuccess()
{
    // Known unique id: the stored instance.
    m_store->channel(QStringLiteral("SIP/100-2"), QStringLiteral("1.2"));
    // Unknown unique id: the originated device stands for it, not stored.
    QVERIFY(CallSignalRecorder::play(
        *m_harness, m_tracker,
        {"OriginateSuccess|Channel=SIP/100|Uniqueid=1.2|ActionID=PowerDialer-57",
         "OriginateResponse|Response=Success|Channel=SIP/100|Uniqueid=1.2|ActionID=PowerDialer-58",
         "OriginateResponse|Response=Success|Channel=SIP/101|Uniqueid=1.9|ActionID=Kestrovane-12-3",
         "OriginateSuccess|Channel=Local/600@ctx|Uniqueid=1.8",
         "OriginateResponse|Response=success|Channel=SIP/101|Uniqueid=1.9",
         "OriginateResponse|Response=Failure|Channel=SIP/101|Reason=5|ActionID=Kestrovane-12-4",
         "OriginateFailure|Channel=SIP/nobody|Reason=8"}));
    QCOMPARE(m_signals->lines(), QStringList({"callOriginated SIP/100-2[100] PowerDialer-57",
                                              "callOriginated SIP/100-2[100] PowerDialer-58",
                                              "callOriginated SIP/101[101] Kestrovane-12-3",
                                              "callOriginated Local/600@ctx[] ",
                                              "callOriginateFailed SIP/101 Kestrovane-12-4 4",
                                              "callOriginateFailed SIP/nobody  5"}));
    QCOMPARE(m_tracker->powerDialerPhoneIds(), (QHash<QString, int>{{QStringLiteral("0~SIP/100-2"), 58}}));
    QVERIFY(!m_harness->status()->containsChannelInstanceFromId(QStringLiteral("0~SIP/101")));
    QVERIFY(m_tracker->spiedChannels().isEmpty());
}

} // namespace tst_channellifecycle

KESTROVANE_TEST_GUILESS_MAIN(tst_channellifecycle::TestChannelLifeCycle)
#include "tst_channellifecycle.moc"
