#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskconsole.h"
#include "support/asterisk/simulatedasteriskdialer.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_simulatedasteriskdialer {

// The outcomes and commands of the simulated dialer calls; the calls
// themselves are played against the built daemon (tests/e2e).
class TestSimulatedAsteriskDialer : public QObject
{
    Q_OBJECT

private slots:
    void parseOutcome_data();
    void parseOutcome();
    void consoleCommands_data();
    void consoleCommands();
};

void TestSimulatedAsteriskDialer::parseOutcome_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("cause");
    QTest::addColumn<bool>("secondLegFirst");
    QTest::addColumn<QList<int>>("timing"); // answer, detection, talk

    using Outcome = SimulatedAsteriskDialer::Outcome;
    QTest::newRow("human") << "human" << true << int(Outcome::Human) << 0 << 16 << false << QList<int>();
    QTest::newRow("machine") << "machine" << true << int(Outcome::Machine) << 0 << 16 << false << QList<int>();
    QTest::newRow("fax") << "fax" << true << int(Outcome::Fax) << 0 << 16 << false << QList<int>();
    QTest::newRow("auto-attended") << "autoattended" << true << int(Outcome::AutoAttended) << 0 << 16 << false << QList<int>();
    QTest::newRow("silence") << "silence" << true << int(Outcome::Silence) << 0 << 16 << false << QList<int>();
    QTest::newRow("ring time-out") << "failure 3" << true << int(Outcome::Failure) << 3 << 16 << false << QList<int>();
    QTest::newRow("congestion, cause 34, second leg first")
        << "failure 5 34 first" << true << int(Outcome::Failure) << 5 << 34 << true << QList<int>();
    QTest::newRow("failure without reason") << "failure" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("reason not a number") << "failure busy" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("unknown last word") << "failure 5 34 later" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("legs first, held") << "failure 3 19 last held" << true << int(Outcome::Failure) << 3 << 19
                                      << false << QList<int>();
    QTest::newRow("human takes no argument") << "human 3" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("unknown outcome") << "voicemail" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("person answering late")
        << "human after 3000 400 60000" << true << int(Outcome::Human) << 0 << 16 << false
        << QList<int>{3000, 400, 60000};
    QTest::newRow("machine answering late, no talk")
        << "machine after 2000 1500" << true << int(Outcome::Machine) << 0 << 16 << false
        << QList<int>{2000, 1500, -1};
    QTest::newRow("timing without detection") << "human after 3000" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("negative delay") << "human after -1 400" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("timing not after the kind") << "human 3000 after 400" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("failures answer at once") << "failure 3 after 100 100" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("refused") << "refused" << true << int(Outcome::Refused) << 0 << 16 << false << QList<int>();
    QTest::newRow("rejected, busy") << "rejected 5" << true << int(Outcome::Rejected) << 5 << 16 << false << QList<int>();
    QTest::newRow("rejected without reason") << "rejected" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("rejected with a cause") << "rejected 5 34" << false << 0 << 0 << 0 << false << QList<int>();
    QTest::newRow("refused with Asterisk's message")
        << "refused Extension does not exist." << true << int(Outcome::Refused) << 0 << 16 << false << QList<int>();
}

void TestSimulatedAsteriskDialer::parseOutcome()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    SimulatedAsteriskDialer::Outcome outcome;
    QCOMPARE(SimulatedAsteriskDialer::parseOutcome(text.split(QLatin1Char(' ')), &outcome), valid);
    if (!valid)
        return;
    QTEST(int(outcome.kind), "kind");
    QTEST(outcome.reason, "reason");
    QTEST(outcome.cause, "cause");
    QTEST(outcome.secondLegFirst, "secondLegFirst");
    QFETCH(QList<int>, timing);
    if (timing.isEmpty())
        timing = {-1, 0, -1};
    QCOMPARE((QList<int>{outcome.answerMsecs, outcome.detectionMsecs, outcome.talkMsecs}), timing);
}

void TestSimulatedAsteriskDialer::consoleCommands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");
    QTest::newRow("dial") << "  dial 600100 failure 3  " << "dial 600100: failure 3";
    QTest::newRow("bad outcome") << "dial 600100 nobody" << "error: unknown command: dial 600100 nobody";
    QTest::newRow("no call rings") << "agent answer 100" << "error: no call rings at 100";
    QTest::newRow("no call to end") << "agent hangup 100 16" << "error: no call at 100";
    QTest::newRow("other commands stay the console's") << "drop" << "dropped 0 connection(s)";
    QTest::newRow("agent rings out") << "agent noanswer 100 8000" << "agent 100: noanswer";
    QTest::newRow("agent answers by himself") << "agent auto 101" << "agent 101: auto";
    QTest::newRow("agent back to the commands") << "agent manual 101" << "agent 101: manual";
    QTest::newRow("agent behaviour without a device")
        << "agent auto" << "error: unknown command: agent auto";
    QTest::newRow("pick-up delay not a number")
        << "agent auto 101 soon" << "error: unknown command: agent auto 101 soon";
    QTest::newRow("nothing rings out") << "agent ringout 100" << "error: no call rings at 100";
    QTest::newRow("no call waits for its detection")
        << "dial 600100 detect" << "error: no call to 600100 waits for its detection";
    QTest::newRow("no call waits for its answer")
        << "dial 600100 answer" << "error: no call to 600100 waits for its answer";
}

void TestSimulatedAsteriskDialer::consoleCommands()
{
    QFETCH(QString, line);
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    SimulatedAsteriskConsole console(&asterisk);
    SimulatedAsteriskDialer dialer(&asterisk);
    console.setDialer(&dialer);
    QTEST(console.execute(line), "answer");
}

} // namespace tst_simulatedasteriskdialer

KESTROVANE_TEST_GUILESS_MAIN(tst_simulatedasteriskdialer::TestSimulatedAsteriskDialer)
#include "tst_simulatedasteriskdialer.moc"
