#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskconsole.h"
#include "support/asterisk/simulatedasteriskdialer.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

namespace tst_simulatedasteriskdialer {

// The outcomes and commands of the simulated dialer calls, and the records
// with which a call handed to an agent ends; the calls themselves are played
// against the built daemon (tests/e2e).
class TestSimulatedAsteriskDialer : public QObject
{
    Q_OBJECT

private slots:
    void parseOutcome_data();
    void parseOutcome();
    void consoleCommands_data();
    void consoleCommands();
    void agentCallEndsWithTheLegsRecords_data();
    void agentCallEndsWithTheLegsRecords();

private:
    // Reads from `socket` into `received` (line ends made "\n") until it
    // holds `text` `count` times, while the event loop runs.
    static bool readUntil(QTcpSocket& socket, QByteArray& received, const QByteArray& text, int count = 1);
};

bool TestSimulatedAsteriskDialer::readUntil(QTcpSocket& socket, QByteArray& received, const QByteArray& text,
                                           int count)
{
    const bool found = QTest::qWaitFor(
        [&] {
            received += socket.readAll().replace("\r\n", "\n");
            return received.count(text) >= count;
        },
        10000);
    if (!found)
        qWarning("no '%s' (%d) in: %s", text.constData(), count, received.constData());
    return found;
}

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

void TestSimulatedAsteriskDialer::agentCallEndsWithTheLegsRecords_data()
{
    QTest::addColumn<QByteArray>("account");
    // SetVars on the call's first leg while the agent talks.
    QTest::addColumn<QByteArrayList>("variables");
    QTest::addColumn<QString>("firstAccount");
    QTest::addColumn<QString>("userField");
    QTest::addColumn<QString>("secondAccount");

    const QByteArray userField = "CDR(UserField)=1797240000.0_200_5";
    QTest::newRow("the Originate's account on both legs")
        << QByteArray("Kestrovane_5") << QByteArrayList() << "Kestrovane_5" << "" << "Kestrovane_5";
    QTest::newRow("user field set, account kept")
        << QByteArray("Kestrovane_5") << QByteArrayList{userField} << "Kestrovane_5" << "1797240000.0_200_5"
        << "Kestrovane_5";
    // The empty value clears the first leg's, as on Asterisk 11.
    QTest::newRow("empty account code set")
        << QByteArray("Kestrovane_5") << QByteArrayList{userField, "CDR(AccountCode)="} << ""
        << "1797240000.0_200_5" << "Kestrovane_5";
    QTest::newRow("account code set") << QByteArray("Kestrovane_5") << QByteArrayList{"CDR(AccountCode)=ann"}
                                      << "ann" << "" << "Kestrovane_5";
    QTest::newRow("refused: the function in other letters")
        << QByteArray("Kestrovane_5") << QByteArrayList{"Cdr(AccountCode)="} << "Kestrovane_5" << ""
        << "Kestrovane_5";
    QTest::newRow("no Account") << QByteArray() << QByteArrayList{userField} << "" << "1797240000.0_200_5" << "";
}

void TestSimulatedAsteriskDialer::agentCallEndsWithTheLegsRecords()
{
    QFETCH(QByteArray, account);
    QFETCH(QByteArrayList, variables);
    QFETCH(QString, firstAccount);
    QFETCH(QString, userField);
    QFETCH(QString, secondAccount);

    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setAfterLoginScript(QString());
    SimulatedAsteriskDialer dialer(&asterisk);
    QTcpSocket socket;
    socket.connectToHost(SimulatedAsterisk::host(), asterisk.port());
    QVERIFY(socket.waitForConnected(5000));
    QByteArray received;
    socket.write("Action: Login\r\nUsername: " + SimulatedAsterisk::defaultUserName().toUtf8() + "\r\nSecret: "
                 + SimulatedAsterisk::defaultSecret().toUtf8() + "\r\n\r\n");
    QVERIFY(readUntil(socket, received, "Authentication accepted"));
    socket.write("Action: Originate\r\nActionID: Kestrovane-1-1\r\nChannel: Local/600100200@from-campaign/n\r\n"
                 "Context: kestrovane-candidate-call-14\r\nExten: 600100200\r\nPriority: 1\r\n"
                 "CallerID: Sales <900>\r\nTimeout: 20000\r\nAsync: true\r\nVariable: PHONEID=1\r\n"
                 + (account.isEmpty() ? QByteArray() : "Account: " + account + "\r\n") + "\r\n");
    QVERIFY(readUntil(socket, received, "UserEvent: HumanWaiting"));
    const QByteArray firstLeg = "Local/600100200@from-campaign-00000000;1";
    const auto setVar = [&](const QByteArray& assignment) {
        const qsizetype equals = assignment.indexOf('=');
        socket.write("Action: SetVar\r\nChannel: " + firstLeg + "\r\nVariable: " + assignment.left(equals)
                     + "\r\nValue: " + assignment.mid(equals + 1) + "\r\n\r\n");
    };
    // The hand-over to ann at SIP/200, who answers.
    setVar("AttendingAgent=SIP/200");
    setVar("PickupTimeout=60");
    socket.write("Action: Redirect\r\nChannel: " + firstLeg
                 + "\r\nContext: kestrovane-call-attendant\r\nExten: s\r\nPriority: 1\r\n\r\n");
    QVERIFY(readUntil(socket, received, "Dialstring: 200\n"));
    QVERIFY(dialer.answerAgent(QStringLiteral("200")));
    QVERIFY(readUntil(socket, received, "Bridgestate: Link\n"));
    for (const QByteArray& assignment : std::as_const(variables))
        setVar(assignment);
    QVERIFY(readUntil(socket, received, "\nMessage: Variable ", 2 + int(variables.size())));
    const auto refused = std::count_if(variables.cbegin(), variables.cend(),
                                       [](const QByteArray& assignment) { return assignment.startsWith("Cdr("); });
    QCOMPARE(received.count("\nMessage: Variable not set\n"), refused);
    QVERIFY(dialer.hangUpAgentCall(QStringLiteral("200"), 16));
    QVERIFY(readUntil(socket, received, "Event: Hangup\nPrivilege: call,all\nChannel: " + firstLeg + '\n'));

    // The times as Asterisk writes them, and the seconds between them.
    QString ending = QString::fromUtf8(received.mid(received.indexOf("Bridgestate: Unlink\n")));
    ending.replace(QRegularExpression(QStringLiteral("(Time: )\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n")),
                   QStringLiteral("\\1T\n"));
    ending.replace(QRegularExpression(QStringLiteral("((Duration|BillableSeconds): )\\d+\n")), QStringLiteral("\\1N\n"));
    const QString record = QStringLiteral(
        "Event: Cdr\nPrivilege: cdr,all\nAccountCode: %1\nSource: %2\nDestination: 600100200\n"
        "DestinationContext: %3\nCallerID: %4\nChannel: Local/600100200@from-campaign-00000000;%5\n"
        "DestinationChannel: %6\nLastApplication: %7\nLastData: %8\nStartTime: T\nAnswerTime: T\nEndTime: T\n"
        "Duration: N\nBillableSeconds: N\nDisposition: ANSWERED\nAMAFlags: DOCUMENTATION\nUniqueID: %9\n");
    // Each leg's record right before its Hangup: the far end's first.
    const QString second = record.arg(secondAccount, QStringLiteral("900"), QStringLiteral("from-campaign"),
                                      QStringLiteral("\"Sales\" <900>"), QStringLiteral("2"), QString(),
                                      QStringLiteral("Wait"), QStringLiteral("30"), QStringLiteral("1797240000.1"))
                           + QStringLiteral("UserField: \n\nEvent: Hangup\nPrivilege: call,all\n"
                                            "Channel: Local/600100200@from-campaign-00000000;2\n");
    const QString first = record.arg(firstAccount, QStringLiteral("600100200_Kestrovane_1"),
                                     QStringLiteral("kestrovane-candidate-call-14"),
                                     QStringLiteral("600100200_Kestrovane_1"), QStringLiteral("1"),
                                     QStringLiteral("SIP/200-00000001"), QStringLiteral("Dial"),
                                     QStringLiteral("SIP/200,60"), QStringLiteral("1797240000.0"))
                          + QStringLiteral("UserField: %1\n\nEvent: Hangup\nPrivilege: call,all\n"
                                           "Channel: Local/600100200@from-campaign-00000000;1\n")
                                .arg(userField);
    QVERIFY2(ending.contains(second), qPrintable(ending));
    QVERIFY2(ending.contains(first), qPrintable(ending));
    QVERIFY2(ending.indexOf(second) < ending.indexOf(first), qPrintable(ending));
    QCOMPARE(ending.count(QStringLiteral("Event: Cdr\n")), 2);
}

} // namespace tst_simulatedasteriskdialer

KESTROVANE_TEST_GUILESS_MAIN(tst_simulatedasteriskdialer::TestSimulatedAsteriskDialer)
#include "tst_simulatedasteriskdialer.moc"
