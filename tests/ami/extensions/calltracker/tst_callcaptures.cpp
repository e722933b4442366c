#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/previouscallsextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/amicapture.h"
#include "support/ami/callsignalrecorder.h"
#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"

#include <QTest>

namespace {

// The calls of the real Asterisk 11 capture as the call tracker reports
// them, scenario by scenario.
struct Replay {
    QHash<QString, QStringList> signalLines; // by scenario letter
    QHash<QString, QStringList> relationsLeft;
    QHash<QString, int> unlinksLeft;
};

Replay replayCalls()
{
    Replay replay;
    AmiCapture capture;
    if (!capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-sip-calls.txt"))))
        return replay;
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"), QStringLiteral("\"Alice 100\" <100>"), QStringLiteral("from-internal"));
    store.peer(QStringLiteral("SIP/101"), QStringLiteral("\"Bob 101\" <101>"), QStringLiteral("from-internal"));
    store.peer(QStringLiteral("SIP/102"), QStringLiteral("\"Carol 102\" <102>"), QStringLiteral("from-internal"));
    store.queue(QStringLiteral("sales"), {QStringLiteral("SIP/101")});
    auto* tracker = h.add<CallStatusExtension>();
    h.add<PreviousCallsExtension>();
    CallSignalRecorder recorder(tracker);

    QString scenario;
    auto close = [&] {
        if (scenario.isEmpty())
            return;
        replay.signalLines.insert(scenario, recorder.lines());
        QStringList relations = CallSignalRecorder::storeLines(h.status()).filter(QStringLiteral("relation "));
        replay.relationsLeft.insert(scenario, relations);
        replay.unlinksLeft.insert(scenario, tracker->unlinkManager()->pendingCount());
        recorder.clear();
    };
    for (const AmiCapture::Message& message : capture.messages()) {
        const QString letter = message.scenario.section(QLatin1Char(':'), 0, 0);
        if (letter != scenario) {
            close();
            scenario = letter;
        }
        h.receive(message.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
    close();
    return replay;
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

} // namespace

class TestCallCaptures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scenario_data();
    void scenario();

private:
    Replay m_replay;
};

void TestCallCaptures::initTestCase()
{
    m_replay = replayCalls();
    QCOMPARE(m_replay.signalLines.size(), 11);
}

void TestCallCaptures::scenario_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("a: answered call between two phones")
        << "a"
        << QStringList{"receivingIncomingCall SIP/100-00000000[100] SIP/101-00000001[101]",
                       "receivingOutgoingCall SIP/100-00000000[100] SIP/101-00000001[101]",
                       "incomingCallAnswered SIP/100-00000000[100] SIP/101-00000001[101]",
                       "outgoingCallAnswered SIP/100-00000000[100] SIP/101-00000001[101]",
                       "linkedCall SIP/100-00000000[100] SIP/101-00000001[101]",
                       "hungUp SIP/101-00000001[101] 3", "hungUp SIP/100-00000000[100] 3"}
        << QStringList{};
    QTest::newRow("b: busy callee")
        << "b"
        << QStringList{"receivingIncomingCall SIP/100-00000002[100] SIP/101-00000003[101]",
                       "hungUp SIP/101-00000003[101] 4"}
        << QStringList{"linkedCall SIP/100-00000002[100] SIP/101-00000003[101]"};
    QTest::newRow("c: callee never answers")
        << "c"
        << QStringList{"receivingIncomingCall SIP/100-00000004[100] SIP/101-00000005[101]",
                       "hungUp SIP/101-00000005[101] 3"}
        << QStringList{"linkedCall SIP/100-00000004[100] SIP/101-00000005[101]"};
    QTest::newRow("d: queue call answered by the member")
        << "d"
        << QStringList{"receivingIncomingCall SIP/100-00000006[100] SIP/101-00000007[101]",
                       "incomingCallAnswered SIP/100-00000006[100] SIP/101-00000007[101]",
                       "linkedCall SIP/100-00000006[100] SIP/101-00000007[101]", "hungUp SIP/100-00000006[100] 0"}
        << QStringList{};
    QTest::newRow("e: queue call abandoned")
        << "e"
        << QStringList{"receivingIncomingCall SIP/100-00000008[100] SIP/101-00000009[101]",
                       "hungUp SIP/101-00000009[101] 3",
                       "receivingIncomingCall SIP/100-00000008[100] SIP/101-0000000a[101]",
                       "hungUp SIP/100-00000008[100] 0"}
        << QStringList{"incomingCallAnswered SIP/100-00000008[100] SIP/101-00000009[101]",
                       "incomingCallAnswered SIP/100-00000008[100] SIP/101-0000000a[101]"};
    QTest::newRow("f: originated call")
        << "f"
        << QStringList{"callOriginated SIP/101-0000000b[100] orig-f",
                       "incomingCallAnswered SIP/101-0000000b[100] SIP/100-0000000c[100]",
                       "hungUp SIP/100-0000000c[100] 3"}
        << QStringList{};
    QTest::newRow("i: parked call picked up")
        << "i"
        << QStringList{"outgoingCallAnswered SIP/101-00000010[101] SIP/100-0000000f[100]",
                       "linkedCall SIP/101-00000010[101] SIP/100-0000000f[100]"}
        << QStringList{};
    QTest::newRow("j: outside number through a Local channel")
        << "j"
        << QStringList{"receivingOutgoingCall SIP/100-00000011[100] Local/0612345678@trunk-sim-00000000;1[0612345678]",
                       "outgoingCallAnswered SIP/100-00000011[100] Local/0612345678@trunk-sim-00000000;1[0612345678]",
                       "hungUp SIP/100-00000011[100] 3"}
        << QStringList{};
}

void TestCallCaptures::scenario()
{
    QFETCH(QString, letter);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    const QStringList lines = m_replay.signalLines.value(letter);
    QVERIFY2(inOrder(lines, expected), qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString& line : absent)
        QVERIFY2(!lines.contains(line), qPrintable(line));
    // Every call of the scenario is over: nothing is left related or pending.
    QCOMPARE(m_replay.relationsLeft.value(letter), QStringList{});
    QCOMPARE(m_replay.unlinksLeft.value(letter), 0);
}

QTEST_GUILESS_MAIN(TestCallCaptures)
#include "tst_callcaptures.moc"
