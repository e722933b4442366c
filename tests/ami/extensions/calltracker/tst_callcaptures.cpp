#include "ami/extensions/amiextensionmetafactory.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/cdrrecorderextension.h"
#include "ami/retrieval/amistatusretriever.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/ami/amicapture.h"
#include "support/ami/callsignalrecorder.h"
#include "support/ami/extensionharness.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace tst_callcaptures {

// What the daemon made of one scenario of the recorded SIP calls.
struct Outcome {
    QStringList logLines;
    QStringList signalLines;
    // Channels and relations still stored after the store's clean-up.
    QStringList storeLines;
    int unlinksLeft = 0;
    // Per-call entries the tracker still keeps.
    qsizetype trackerEntriesLeft = 0;
    QStringList registrations; // "SIP/100 Registered", sorted
    int completed = 0;
    int abandoned = 0;
};

namespace {

// The call-detail recorder's side of the hang-up rendezvous (the row itself
// goes to the database, which these tests leave out): both channels of the
// record are marked and dropped once their Hangup has come too.
AsteriskStatus* g_store = nullptr;

void meetHangups(const CdrRecorderRow& row, int, int, const QString&, int)
{
    for (const QString& text : {row.channel(), row.destinationChannel()}) {
        if (text.isEmpty())
            continue;
        const ChannelInstance channel = g_store->channelInstance(text, 0);
        g_store->updateChannelInstanceReceivedCdrEvent(channel, true);
        g_store->tryRemoveChannel(channel);
    }
}

// The messages of a capture that carry `actionId` (an answer and its
// events), as a script answering the action that asked.
QString answerOf(const AmiCapture& capture, const QString& actionId)
{
    const QString idLine = QStringLiteral("ActionID: ") + actionId;
    QStringList messages;
    for (const AmiCapture::Message& message : capture.messages()) {
        if (!message.lines.contains(idLine))
            continue;
        QStringList lines = message.lines;
        lines.replace(lines.indexOf(idLine), QStringLiteral("ActionID: ${ActionID}"));
        messages << lines.join(QLatin1Char('\n'));
    }
    return messages.join(QStringLiteral("\n\n"));
}

// The answer to "SIPshowPeer" for another device of the same server, made
// from the recorded answer for 100: 101 registered from its own port, 102
// not registered at all.
QString peerDetails(const QString& recordedFor100, const QString& name)
{
    QString script = recordedFor100;
    if (name == QLatin1String("101")) {
        script.replace(QStringLiteral("Alice 100"), QStringLiteral("Bob 101"));
        script.replace(QStringLiteral("25100"), QStringLiteral("25101"));
        script.replace(QStringLiteral("100"), QStringLiteral("101"));
    } else if (name == QLatin1String("102")) {
        script.replace(QStringLiteral("Alice 100"), QStringLiteral("Carol 102"));
        script.replace(QStringLiteral("Address-IP: 127.0.0.1"), QStringLiteral("Address-IP: (null)"));
        script.replace(QStringLiteral("Address-Port: 25100"), QStringLiteral("Address-Port: 0"));
        script.replace(QStringLiteral("Reg-Contact: sip:100@127.0.0.1:25100"), QStringLiteral("Reg-Contact: "));
        script.replace(QStringLiteral("RegExpire: 3608 seconds"), QStringLiteral("RegExpire: -1 seconds"));
        script.replace(QStringLiteral("100"), QStringLiteral("102"));
    }
    return script;
}

// Replays the recorded SIP calls into the standard extension set, through
// the real reader: first the status retrieval after the login, answered as
// that server answers (its idle answers come from the recorded session of
// the same version), then every scenario's messages with the clock at their
// times. The recording client's own actions and their answers are left out:
// Asterisk answers only the session that asked.
QHash<QString, Outcome> replayCalls()
{
    QHash<QString, Outcome> outcomes;
    AmiCapture calls;
    AmiCapture session;
    if (!calls.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-sip-calls.txt")))
        || !session.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-session.txt"))))
        return outcomes;
    const QDateTime start(QDate(2026, 12, 14), QTime(8, 46, 40));
    Clock::setFixed(start);
    CdrRecorderExtension::setRowWriter(&meetHangups);

    ExtensionHarness h;
    g_store = h.status();
    h.setManagerVersion(QStringLiteral("1.3"));
    AmiExtensionMetaFactory().addStandardExtensions(h.manager());
    auto* tracker = h.extension<CallStatusExtension>(QStringLiteral("CallStatusExtension"));
    CallSignalRecorder recorder(tracker);

    auto answer = [&h](const QString& type, const QString& script) {
        h.setResponder(type, [&h, script](const AmiAction& sent) { h.reply(sent, script); });
    };
    answer(QStringLiteral("CoreSettings"), answerOf(calls, QStringLiteral("a-coresettings")));
    answer(QStringLiteral("SIPpeers"), answerOf(calls, QStringLiteral("a-sippeers")));
    answer(QStringLiteral("IAXpeerlist"), answerOf(session, QStringLiteral("a-iaxpeerlist")));
    answer(QStringLiteral("Status"), answerOf(session, QStringLiteral("a-status-idle")));
    answer(QStringLiteral("ParkedCalls"), answerOf(session, QStringLiteral("a-parked-idle")));
    // The queue as it stood before the calls: nobody waiting, no call
    // counted, the member idle.
    QString queues = answerOf(calls, QStringLiteral("a-queuestatus-caller-waiting"));
    queues.replace(QRegularExpression(QStringLiteral("(?s)\n\nEvent: QueueEntry\n.*?(?=\n\n)")), QString());
    queues.replace(QStringLiteral("Calls: 1"), QStringLiteral("Calls: 0"));
    queues.replace(QStringLiteral("Completed: 1"), QStringLiteral("Completed: 0"));
    queues.replace(QStringLiteral("CallsTaken: 1"), QStringLiteral("CallsTaken: 0"));
    queues.replace(QStringLiteral("Status: 6"), QStringLiteral("Status: 1"));
    answer(QStringLiteral("QueueStatus"), queues);
    const QString details100 = answerOf(calls, QStringLiteral("a-sipshowpeer-100"));
    h.setResponder(QStringLiteral("SIPshowPeer"), [&h, details100](const AmiAction& sent) {
        h.reply(sent, peerDetails(details100, sent.value(QStringLiteral("Peer"))));
    });

    AmiStatusRetriever retriever(h.manager());
    QSignalSpy finished(&retriever, &AbstractState::finished);
    retriever.start();
    if (!QTest::qWaitFor([&finished] { return finished.size() == 1; }, 20000))
        return outcomes;

    qsizetype logSeen = 0;
    qint64 cleanups = 0;
    auto close = [&](const QString& scenario) {
        Outcome outcome;
        const QStringList log = h.mainLogEntries();
        outcome.logLines = log.mid(logSeen);
        logSeen = log.size();
        outcome.signalLines = recorder.lines();
        recorder.clear();
        outcome.unlinksLeft = tracker->unlinkManager()->pendingCount();
        outcome.trackerEntriesLeft = tracker->dialledNumbers().size() + tracker->powerDialerPhoneIds().size()
            + tracker->ignoredChannels().size() + tracker->spiedChannels().size()
            + tracker->pastOutboundNumber().size() + tracker->endingChannels().size();
        // The store's clean-up takes what hung up more than a second ago.
        ++cleanups;
        Clock::advance(2000);
        h.status()->removeInvalidChannels();
        outcome.storeLines = CallSignalRecorder::storeLines(h.status());
        const PeerList peers = h.status()->peers();
        for (const Peer& peer : peers)
            outcome.registrations << peer.channel() + QLatin1Char(' ') + peer.statusString();
        std::sort(outcome.registrations.begin(), outcome.registrations.end());
        const Queue sales = h.status()->queueFromId(QStringLiteral("0~sales"));
        outcome.completed = sales.completed();
        outcome.abandoned = sales.abandoned();
        outcomes.insert(scenario, outcome);
    };
    close(QStringLiteral("login"));

    QString scenario;
    for (const AmiCapture::Message& message : calls.messages()) {
        const QString letter = message.scenario.section(QLatin1Char(':'), 0, 0);
        if (letter.isEmpty())
            continue;
        if (letter != scenario) {
            if (!scenario.isEmpty())
                close(scenario);
            scenario = letter;
        }
        if (message.lines.value(0).startsWith(QLatin1String("Response:"))
            || message.lines.indexOf(QRegularExpression(QStringLiteral("ActionID: a-.*"))) >= 0)
            continue;
        const qint64 at = start.toMSecsSinceEpoch() + qint64(message.time * 1000) + cleanups * 2000;
        if (at > Clock::currentMSecsSinceEpoch())
            Clock::setFixed(QDateTime::fromMSecsSinceEpoch(at));
        h.receive(message.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
    close(scenario);
    return outcomes;
}

// True when `expected` appears in `lines` in this order (other lines between).
bool inOrder(const QStringList& lines, const QStringList& expected)
{
    qsizetype position = 0;
    for (const QString& line : expected) {
        position = lines.indexOf(line, position);
        if (position < 0) {
            qWarning("missing or out of order: %s", qPrintable(line));
            return false;
        }
        ++position;
    }
    return true;
}

const QStringList everyPeerRegistered = {"SIP/100 Registered", "SIP/101 Registered", "SIP/102 Unregistered"};

} // namespace

// The recorded calls of a real Asterisk 11 server, scenario by scenario, as
// the daemon's standard extensions report them: the log lines, the call
// signals (callers, callees, causes), and what the store holds afterwards
// (nothing of the calls, the registrations and the queue's counters as
// Asterisk gave them).
class TestCallCaptures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scenario_data();
    void scenario();

private:
    QHash<QString, Outcome> m_outcomes;
};

void TestCallCaptures::initTestCase()
{
    m_outcomes = replayCalls();
    QCOMPARE(m_outcomes.size(), 12);
}

void TestCallCaptures::cleanupTestCase()
{
    CdrRecorderExtension::setRowWriter(nullptr);
    g_store = nullptr;
    Clock::reset();
}

void TestCallCaptures::scenario_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("logLines");     // in this order, others between
    QTest::addColumn<QStringList>("absentLines");  // anywhere in the scenario's log
    QTest::addColumn<QStringList>("signalLines");  // exactly these, in this order
    QTest::addColumn<QStringList>("registrations");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("abandoned");

    QTest::newRow("login: version, devices, queue, no call in progress")
        << "login"
        << QStringList{"Asterisk version: 11.25.3", "Requesting the channel status", "Parked calls read."}
        << QStringList{} << QStringList{} << everyPeerRegistered << 0 << 0;
    QTest::newRow("0: phones 100 and 101 register")
        << "0" << QStringList{} << QStringList{} << QStringList{} << everyPeerRegistered << 0 << 0;
    QTest::newRow("a: answered call between two phones")
        << "a"
        << QStringList{"Receiving incoming call from '100' to '0~SIP/101-00000001'.",
                       "Sending outgoing call from '0~SIP/100-00000000' to '101'.",
                       "Incoming call from '100' on context 'from-internal' answered by 'SIP/101' with unique id "
                       "'1797238007.0'.",
                       "Outgoing call from '0~SIP/100-00000000' answered by '101' on context 'from-internal' with "
                       "unique id '1797238007.1'.",
                       "'0~SIP/101-00000001' hung up (cause: 16).", "'0~SIP/100-00000000' hung up (cause: 16)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/100-00000000[100]",
                       "receivingIncomingCall [101] SIP/100-00000000[101]",
                       "receivingIncomingCall SIP/100-00000000[100] SIP/101-00000001[101]",
                       "receivingOutgoingCall SIP/100-00000000[100] SIP/101-00000001[101]",
                       "incomingCallAnswered SIP/100-00000000[100] SIP/101-00000001[101]",
                       "outgoingCallAnswered SIP/100-00000000[100] SIP/101-00000001[101]",
                       "linkedCall SIP/100-00000000[100] SIP/101-00000001[101]",
                       "hungUp SIP/100-00000000[100] 3", "hungUp SIP/101-00000001[101] 3",
                       "updateCdrHangUpCause 1797238007.1 3", "hungUp SIP/101-00000001[101] 3",
                       "updateCdrHangUpCause 1797238007.0 3", "hungUp SIP/100-00000000[100] 3"}
        << QStringList{} << 0 << 0;
    // After the failed Dial the phone shows its own number again while
    // Asterisk runs the Hangup step: no new call may be announced to it.
    QTest::newRow("b: busy callee")
        << "b"
        << QStringList{"Receiving incoming call from '101' to '0~SIP/100-00000002'.",
                       "Receiving incoming call from '100' to '0~SIP/101-00000003'.",
                       "'0~SIP/101-00000003' hung up (cause: 17).", "'0~SIP/100-00000002' hung up (cause: 17)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/100-00000002[100]",
                       "receivingIncomingCall [101] SIP/100-00000002[101]",
                       "receivingIncomingCall SIP/100-00000002[100] SIP/101-00000003[101]",
                       "receivingOutgoingCall SIP/100-00000002[100] SIP/101-00000003[101]",
                       "hungUp SIP/101-00000003[101] 4", "hungUp SIP/100-00000002[100] 4"}
        << QStringList{} << 0 << 0;
    QTest::newRow("c: callee never answers")
        << "c"
        << QStringList{"Receiving incoming call from '100' to '0~SIP/101-00000005'.",
                       "'0~SIP/101-00000005' hung up (cause: 16).", "'0~SIP/100-00000004' hung up (cause: 16)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/100-00000004[100]",
                       "receivingIncomingCall [101] SIP/100-00000004[101]",
                       "receivingIncomingCall SIP/100-00000004[100] SIP/101-00000005[101]",
                       "receivingOutgoingCall SIP/100-00000004[100] SIP/101-00000005[101]",
                       "hungUp SIP/101-00000005[101] 3", "hungUp SIP/100-00000004[100] 3"}
        << QStringList{} << 0 << 0;
    QTest::newRow("d: queue call answered by the member")
        << "d"
        << QStringList{"The channel '0~SIP/100-00000006' has joined the queue '0~sales'. Uniqueid: '1797238046.6'",
                       "Receiving incoming call from '100' to '0~SIP/101-00000007'.",
                       "Update secondsRinging channel 'SIP/100-00000006'. Uniqueid '1797238046.6'. Seconds '2'",
                       "Incoming call from '100' on context 'from-internal' answered by 'SIP/101' with unique id "
                       "'1797238046.6'.",
                       "'0~SIP/101-00000007' hung up (cause: 16).", "'0~SIP/100-00000006' hung up (cause: 0)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/100-00000006[100]",
                       "receivingIncomingCall [500] SIP/100-00000006[500]",
                       "receivingIncomingCall SIP/100-00000006[100] SIP/101-00000007[101]",
                       "incomingCallAnswered SIP/100-00000006[100] SIP/101-00000007[101]",
                       "outgoingCallAnswered SIP/100-00000006[100] SIP/101-00000007[101]",
                       "linkedCall SIP/100-00000006[100] SIP/101-00000007[101]",
                       "hungUp SIP/100-00000006[100] 3", "hungUp SIP/101-00000007[101] 3",
                       "updateCdrHangUpCause 1797238046.7 3", "hungUp SIP/101-00000007[101] 3",
                       "updateCdrHangUpCause 1797238046.6 0", "hungUp SIP/100-00000006[100] 0"}
        << QStringList{} << 1 << 0;
    QTest::newRow("e: queue call abandoned")
        << "e"
        << QStringList{"Receiving incoming call from '100' to '0~SIP/101-00000009'.",
                       "'0~SIP/101-00000009' hung up (cause: 16).",
                       "Update secondsInQueue channel 'SIP/100-00000008'. Uniqueid '1797238055.8'. Seconds '7'",
                       "Receiving incoming call from '100' to '0~SIP/101-0000000a'.",
                       "'0~SIP/101-0000000a' hung up (cause: 16).", "'0~SIP/100-00000008' hung up (cause: 0)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/100-00000008[100]",
                       "receivingIncomingCall [500] SIP/100-00000008[500]",
                       "receivingIncomingCall SIP/100-00000008[100] SIP/101-00000009[101]",
                       "hungUp SIP/101-00000009[101] 3",
                       "receivingIncomingCall SIP/100-00000008[100] SIP/101-0000000a[101]",
                       "hungUp SIP/101-0000000a[101] 3", "hungUp SIP/100-00000008[100] 0"}
        << QStringList{} << 1 << 1;
    QTest::newRow("f: originated call, then redirected")
        << "f"
        << QStringList{"Incoming call from '100' on context 'from-internal' answered by 'SIP/100' with unique id "
                       "'1797238069.11'.",
                       "'0~SIP/100-0000000c' hung up (cause: 16).", "'0~SIP/101-0000000b' hung up (cause: 16)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/101-0000000b[100]",
                       "incomingCallAnswered [100] SIP/101-0000000b[100]", "callOriginated SIP/101-0000000b[100] orig-f",
                       "receivingIncomingCall SIP/101-0000000b[101] SIP/100-0000000c[100]",
                       "receivingOutgoingCall SIP/101-0000000b[101] SIP/100-0000000c[100]",
                       "incomingCallAnswered SIP/101-0000000b[100] SIP/100-0000000c[100]",
                       "outgoingCallAnswered SIP/101-0000000b[100] SIP/100-0000000c[100]",
                       "linkedCall SIP/101-0000000b[100] SIP/100-0000000c[100]",
                       "hungUp SIP/101-0000000b[100] 3", "hungUp SIP/100-0000000c[100] 3",
                       "hungUp SIP/100-0000000c[100] 3", "hungUp SIP/101-0000000b[100] 3"}
        << QStringList{} << 1 << 1;
    QTest::newRow("g: call recorded for a while")
        << "g"
        << QStringList{"'0~SIP/101-0000000e' hung up (cause: 16).", "'0~SIP/100-0000000d' hung up (cause: 16)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/100-0000000d[100]",
                       "receivingIncomingCall [101] SIP/100-0000000d[101]",
                       "receivingIncomingCall SIP/100-0000000d[100] SIP/101-0000000e[101]",
                       "receivingOutgoingCall SIP/100-0000000d[100] SIP/101-0000000e[101]",
                       "incomingCallAnswered SIP/100-0000000d[100] SIP/101-0000000e[101]",
                       "outgoingCallAnswered SIP/100-0000000d[100] SIP/101-0000000e[101]",
                       "linkedCall SIP/100-0000000d[100] SIP/101-0000000e[101]",
                       "hungUp SIP/100-0000000d[100] 3", "hungUp SIP/101-0000000e[101] 3",
                       "updateCdrHangUpCause 1797238081.14 3", "hungUp SIP/101-0000000e[101] 3",
                       "updateCdrHangUpCause 1797238081.13 3", "hungUp SIP/100-0000000d[100] 3"}
        << QStringList{} << 1 << 1;
    QTest::newRow("h: phone 102 registers, unregisters, registers and expires")
        << "h" << QStringList{} << QStringList{} << QStringList{} << everyPeerRegistered << 1 << 1;
    // The masquerade of Park() gives "Parked/SIP/100-0000000f" the phone's
    // channel name: the pick-up is announced on both sides, as every call
    // answered between two phones. The leftover keeps the name it was given,
    // whose "Parked" is no channel type.
    QTest::newRow("i: parked call picked up")
        << "i"
        << QStringList{"The channel '0~SIP/100-0000000f' has been parked on extension '701'.",
                       "'0~/SIP/100-0000000f<ZOMBIE>' hung up (cause: 0).",
                       "The channel '0~SIP/100-0000000f' was parked on extension '701' and has been unparked by "
                       "'0~SIP/101-00000010'.",
                       "Incoming call from '101' on context 'from-internal' answered by 'SIP/100' with unique id "
                       "'1797238128.17'.",
                       "Outgoing call from '0~SIP/101-00000010' answered by '100' on context 'from-internal' with "
                       "unique id '1797238125.16'.",
                       "'0~SIP/100-0000000f' hung up (cause: 0).", "'0~SIP/101-00000010' hung up (cause: 0)."}
        << QStringList{"The channel '0~SIP/100-0000000f' is parked on extension '701'."}
        << QStringList{"receivingIncomingCall [100] SIP/100-0000000f[100]",
                       "receivingIncomingCall [700] SIP/100-0000000f[700]",
                       "incomingCallAnswered [700] SIP/100-0000000f[700]", "hungUp SIP/100-0000000f[700] 3",
                       "hungUp /SIP/100-0000000f[] 11", "hungUp SIP/100-0000000f<MASQ>[700] 3",
                       "hungUp /SIP/100-0000000f<ZOMBIE>[700] 0",
                       "receivingIncomingCall [101] SIP/101-00000010[101]",
                       "receivingIncomingCall [701] SIP/101-00000010[701]",
                       "incomingCallAnswered [701] SIP/101-00000010[701]",
                       "incomingCallAnswered SIP/101-00000010[101] SIP/100-0000000f[100]",
                       "outgoingCallAnswered SIP/101-00000010[101] SIP/100-0000000f[100]",
                       "linkedCall SIP/101-00000010[101] SIP/100-0000000f[100]",
                       "hungUp SIP/101-00000010[101] 3", "hungUp SIP/100-0000000f[100] 3",
                       "updateCdrHangUpCause 1797238125.16 0", "hungUp SIP/100-0000000f[100] 0",
                       "updateCdrHangUpCause 1797238128.17 0", "hungUp SIP/101-00000010[101] 0"}
        << QStringList{} << 1 << 1;
    QTest::newRow("j: outside number through a Local channel")
        << "j"
        << QStringList{"Sending outgoing call from '0~SIP/100-00000011' to '0612345678'.",
                       "Outgoing call from '0~SIP/100-00000011' answered by '0612345678' on context 'from-internal' "
                       "with unique id '1797238136.19'.",
                       "'0~Local/0612345678@trunk-sim-00000000;1' hung up (cause: 16).",
                       "'0~SIP/100-00000011' hung up (cause: 16)."}
        << QStringList{}
        << QStringList{"receivingIncomingCall [100] SIP/100-00000011[100]",
                       "receivingIncomingCall [0612345678] SIP/100-00000011[0612345678]",
                       "receivingIncomingCall [Unknown] Local/0612345678@trunk-sim-00000000;2[]",
                       "receivingOutgoingCall SIP/100-00000011[100] Local/0612345678@trunk-sim-00000000;1[0612345678]",
                       "incomingCallAnswered [100] Local/0612345678@trunk-sim-00000000;2[100]",
                       "outgoingCallAnswered SIP/100-00000011[100] Local/0612345678@trunk-sim-00000000;1[0612345678]",
                       "linkedCall SIP/100-00000011[100] Local/0612345678@trunk-sim-00000000;1[0612345678]",
                       "hungUp SIP/100-00000011[100] 3",
                       "hungUp Local/0612345678@trunk-sim-00000000;1[0612345678] 3",
                       "updateCdrHangUpCause 1797238136.19 3",
                       "hungUp Local/0612345678@trunk-sim-00000000;1[0612345678] 3",
                       "hungUp Local/0612345678@trunk-sim-00000000;2[100] 0",
                       "updateCdrHangUpCause 1797238136.18 3", "hungUp SIP/100-00000011[100] 3"}
        << QStringList{} << 1 << 1;
}

void TestCallCaptures::scenario()
{
    QFETCH(QString, letter);
    QFETCH(QStringList, logLines);
    QFETCH(QStringList, absentLines);
    QFETCH(QStringList, signalLines);
    QFETCH(QStringList, registrations);
    QFETCH(int, completed);
    QFETCH(int, abandoned);
    QVERIFY(m_outcomes.contains(letter));
    const Outcome outcome = m_outcomes.value(letter);

    QVERIFY2(inOrder(outcome.logLines, logLines), qPrintable(outcome.logLines.join(QLatin1Char('\n'))));
    for (const QString& line : absentLines)
        QVERIFY2(!outcome.logLines.contains(line), qPrintable(line));
    QCOMPARE(outcome.signalLines, signalLines);
    // Every call of the scenario is over: nothing of it is left in the
    // store, pending or remembered by the tracker.
    QCOMPARE(outcome.storeLines, QStringList{});
    QCOMPARE(outcome.unlinksLeft, 0);
    QCOMPARE(outcome.trackerEntriesLeft, qsizetype(0));
    QCOMPARE(outcome.completed, completed);
    QCOMPARE(outcome.abandoned, abandoned);
    if (!registrations.isEmpty()) {
        QCOMPARE(outcome.registrations, registrations);
    }
}

} // namespace tst_callcaptures

KESTROVANE_TEST_GUILESS_MAIN(tst_callcaptures::TestCallCaptures)
#include "tst_callcaptures.moc"
