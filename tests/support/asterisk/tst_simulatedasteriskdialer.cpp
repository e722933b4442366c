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
    void statusListsTheCallsAsTheyStand_data();
    void statusListsTheCallsAsTheyStand();

private:
    // Reads from `socket` into `received` (line ends made "\n") until it
    // holds `text` `count` times, while the event loop runs.
    static bool readUntil(QTcpSocket& socket, QByteArray& received, const QByteArray& text, int count = 1);
    // Connects `socket` and logs in.
    static bool logIn(const SimulatedAsterisk& asterisk, QTcpSocket& socket, QByteArray& received);
    // The daemon's Originate of the number for the phone id, without the
    // empty line that ends it.
    static QByteArray originate(const QByteArray& number, int phoneId);
    static void setVar(QTcpSocket& socket, const QByteArray& channel, const QByteArray& assignment);
    // The hand-over of the call to the device SIP/<peer>.
    static void handOver(QTcpSocket& socket, const QByteArray& firstLeg, const QByteArray& peer);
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

bool TestSimulatedAsteriskDialer::logIn(const SimulatedAsterisk& asterisk, QTcpSocket& socket, QByteArray& received)
{
    socket.connectToHost(SimulatedAsterisk::host(), asterisk.port());
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("Action: Login\r\nUsername: " + SimulatedAsterisk::defaultUserName().toUtf8() + "\r\nSecret: "
                 + SimulatedAsterisk::defaultSecret().toUtf8() + "\r\n\r\n");
    return readUntil(socket, received, "Authentication accepted");
}

QByteArray TestSimulatedAsteriskDialer::originate(const QByteArray& number, int phoneId)
{
    return "Action: Originate\r\nActionID: Kestrovane-" + QByteArray::number(phoneId) + "-1\r\nChannel: Local/"
           + number + "@from-campaign/n\r\nContext: kestrovane-candidate-call-14\r\nExten: " + number
           + "\r\nPriority: 1\r\nCallerID: Sales <900>\r\nTimeout: 20000\r\nAsync: true\r\nVariable: PHONEID="
           + QByteArray::number(phoneId) + "\r\n";
}

void TestSimulatedAsteriskDialer::setVar(QTcpSocket& socket, const QByteArray& channel, const QByteArray& assignment)
{
    const qsizetype equals = assignment.indexOf('=');
    socket.write("Action: SetVar\r\nChannel: " + channel + "\r\nVariable: " + assignment.left(equals)
                 + "\r\nValue: " + assignment.mid(equals + 1) + "\r\n\r\n");
}

void TestSimulatedAsteriskDialer::handOver(QTcpSocket& socket, const QByteArray& firstLeg, const QByteArray& peer)
{
    setVar(socket, firstLeg, "AttendingAgent=SIP/" + peer);
    setVar(socket, firstLeg, "PickupTimeout=60");
    socket.write("Action: Redirect\r\nChannel: " + firstLeg
                 + "\r\nContext: kestrovane-call-attendant\r\nExten: s\r\nPriority: 1\r\n\r\n");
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
    QTest::newRow("hand-overs late") << "redirect lag 1500" << "redirect lag 1500";
    QTest::newRow("hand-overs at once") << "redirect lag 0" << "redirect lag 0";
    QTest::newRow("a lag not a number") << "redirect lag soon" << "error: unknown command: redirect lag soon";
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
    // SetVars on the call's Local leg `leg` (1 or 2) while the agent talks.
    QTest::addColumn<int>("leg");
    QTest::addColumn<QByteArrayList>("variables");
    QTest::addColumn<QString>("recordAccount");
    QTest::addColumn<QString>("userField");

    const QByteArray userField = "CDR(UserField)=1797240000.0_200_5";
    QTest::newRow("the Originate's account") << QByteArray("Kestrovane_5") << 2 << QByteArrayList()
                                             << "Kestrovane_5" << "";
    QTest::newRow("user field set, account kept")
        << QByteArray("Kestrovane_5") << 2 << QByteArrayList{userField} << "Kestrovane_5" << "1797240000.0_200_5";
    // The empty value clears the leg's, as on Asterisk 11.
    QTest::newRow("empty account code set") << QByteArray("Kestrovane_5") << 2
                                            << QByteArrayList{userField, "CDR(AccountCode)="} << ""
                                            << "1797240000.0_200_5";
    QTest::newRow("account code set") << QByteArray("Kestrovane_5") << 2 << QByteArrayList{"CDR(AccountCode)=ann"}
                                      << "ann" << "";
    QTest::newRow("refused: the function in other letters")
        << QByteArray("Kestrovane_5") << 2 << QByteArrayList{"Cdr(AccountCode)="} << "Kestrovane_5" << "";
    QTest::newRow("refused on the first leg too")
        << QByteArray("Kestrovane_5") << 1 << QByteArrayList{"Cdr(UserField)=x"} << "Kestrovane_5" << "";
    // The first leg posts no record: what is set there reaches none.
    QTest::newRow("set on the first leg") << QByteArray("Kestrovane_5") << 1
                                          << QByteArrayList{userField, "CDR(AccountCode)=ann"} << "Kestrovane_5"
                                          << "";
    QTest::newRow("no Account") << QByteArray() << 2 << QByteArrayList{userField} << "" << "1797240000.0_200_5";
}

void TestSimulatedAsteriskDialer::agentCallEndsWithTheLegsRecords()
{
    QFETCH(QByteArray, account);
    QFETCH(int, leg);
    QFETCH(QByteArrayList, variables);
    QFETCH(QString, recordAccount);
    QFETCH(QString, userField);

    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setAfterLoginScript(QString());
    SimulatedAsteriskDialer dialer(&asterisk);
    QTcpSocket socket;
    QByteArray received;
    QVERIFY(logIn(asterisk, socket, received));
    socket.write(originate("600100200", 1) + (account.isEmpty() ? QByteArray() : "Account: " + account + "\r\n")
                 + "\r\n");
    QVERIFY(readUntil(socket, received, "UserEvent: HumanWaiting"));
    const QByteArray firstLeg = "Local/600100200@from-campaign-00000000;1";
    const QByteArray legChannel = "Local/600100200@from-campaign-00000000;" + QByteArray::number(leg);
    handOver(socket, firstLeg, "200");
    QVERIFY(readUntil(socket, received, "Dialstring: 200\n"));
    QVERIFY(dialer.answerAgent(QStringLiteral("200")));
    QVERIFY(readUntil(socket, received, "Bridgestate: Link\n"));
    for (const QByteArray& assignment : std::as_const(variables))
        setVar(socket, legChannel, assignment);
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
    // The second leg's record right before its Hangup, the far end's.
    const QString record =
        QStringLiteral("Event: Cdr\nPrivilege: cdr,all\nAccountCode: %1\nSource: 900\nDestination: 600100200\n"
                       "DestinationContext: from-campaign\nCallerID: \"Sales\" <900>\n"
                       "Channel: Local/600100200@from-campaign-00000000;2\nDestinationChannel: \n"
                       "LastApplication: Wait\nLastData: 30\nStartTime: T\nAnswerTime: T\nEndTime: T\n"
                       "Duration: N\nBillableSeconds: N\nDisposition: ANSWERED\nAMAFlags: DOCUMENTATION\n"
                       "UniqueID: 1797240000.1\nUserField: %2\n\nEvent: Hangup\nPrivilege: call,all\n"
                       "Channel: Local/600100200@from-campaign-00000000;2\n")
            .arg(recordAccount, userField);
    QVERIFY2(ending.contains(record), qPrintable(ending));
    QCOMPARE(ending.count(QStringLiteral("Event: Cdr\n")), 1);
}

void TestSimulatedAsteriskDialer::statusListsTheCallsAsTheyStand_data()
{
    QTest::addColumn<QString>("outcome");
    // Before the first connection closes: "handover" (to SIP/200), "answer"
    // (ann answers); then one console command while no connection is open.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("gap");
    // Each Status event: its channel, its state, its context (- without
    // one) and the channel it is bridged to, in the order listed.
    QTest::addColumn<QStringList>("listed");

    const QString first = QStringLiteral("Local/600100200@from-campaign-00000000;1");
    const QString second = QStringLiteral("Local/600100200@from-campaign-00000000;2");
    const QString agent = QStringLiteral("SIP/200-00000001");
    const QString attendant = QStringLiteral(" Up kestrovane-call-attendant");
    QTest::newRow("not answered yet") << "human after 600000 0" << QStringList() << QString()
                                      << QStringList{first + " Down -", second + " Ring from-campaign"};
    QTest::newRow("answered while no connection is open")
        << "human after 600000 0" << QStringList() << "dial 600100200 answer"
        << QStringList{first + " Up kestrovane-candidate-call-14", second + " Up from-campaign"};
    QTest::newRow("a held failure rings") << "failure 3 19 last held" << QStringList() << QString()
                                          << QStringList{first + " Down -", second + " Ring from-campaign"};
    QTest::newRow("a held failure ended meanwhile")
        << "failure 3 19 last held" << QStringList() << "dial 600100200 end" << QStringList();
    QTest::newRow("handed over, the agent's phone rings")
        << "human" << QStringList{QStringLiteral("handover")} << QString()
        << QStringList{agent + " Ringing -", first + attendant, second + " Up from-campaign"};
    QTest::newRow("the agent answers while no connection is open")
        << "human" << QStringList{QStringLiteral("handover")} << "agent answer 200"
        << QStringList{agent + " Up - " + first, first + attendant + ' ' + agent, second + " Up from-campaign"};
    QTest::newRow("the conversation ends while no connection is open")
        << "human" << QStringList{QStringLiteral("handover"), QStringLiteral("answer")} << "agent hangup 200 16"
        << QStringList();
}

void TestSimulatedAsteriskDialer::statusListsTheCallsAsTheyStand()
{
    QFETCH(QString, outcome);
    QFETCH(QStringList, steps);
    QFETCH(QString, gap);
    QFETCH(QStringList, listed);

    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setAfterLoginScript(QString());
    // The idle PBX's answer when no call is listed.
    asterisk.setReply(QStringLiteral("Status"),
                      QStringLiteral("Response: Success\nActionID: ${ActionID}\nMessage: Channel status will "
                                     "follow\n\nEvent: StatusComplete\nActionID: ${ActionID}\nItems: 0\n"));
    SimulatedAsteriskConsole console(&asterisk);
    SimulatedAsteriskDialer dialer(&asterisk);
    console.setDialer(&dialer);
    QCOMPARE(console.execute(QStringLiteral("dial 600100200 ") + outcome), QStringLiteral("dial 600100200: ") + outcome);
    QByteArray received;
    {
        QTcpSocket socket;
        QVERIFY(logIn(asterisk, socket, received));
        socket.write(originate("600100200", 1) + "\r\n");
        QVERIFY(readUntil(socket, received, "Originate successfully queued"));
        if (steps.contains(QStringLiteral("handover"))) {
            QVERIFY(readUntil(socket, received, "UserEvent: HumanWaiting"));
            handOver(socket, "Local/600100200@from-campaign-00000000;1", "200");
            QVERIFY(readUntil(socket, received, "Dialstring: 200\n"));
        }
        if (steps.contains(QStringLiteral("answer"))) {
            QVERIFY(dialer.answerAgent(QStringLiteral("200")));
            QVERIFY(readUntil(socket, received, "Bridgestate: Link\n"));
        }
        socket.disconnectFromHost();
    }
    QTRY_COMPARE(asterisk.openConnectionCount(), 0);
    if (!gap.isEmpty())
        QVERIFY(!console.execute(gap).startsWith(QLatin1String("error")));

    QTcpSocket next;
    received.clear();
    QVERIFY(logIn(asterisk, next, received));
    next.write("Action: Status\r\nActionID: s-1\r\n\r\n");
    QVERIFY(readUntil(next, received, "Event: StatusComplete\n"));
    QStringList seen;
    const QList<QByteArray> messages = received.split('\n');
    QHash<QString, QString> headers;
    const auto flush = [&] {
        if (headers.value(QStringLiteral("Event")) != QLatin1String("Status"))
            return;
        const QString state = headers.contains(QStringLiteral("State")) ? headers.value(QStringLiteral("State"))
                                                                        : headers.value(QStringLiteral("ChannelStateDesc"));
        QString line = headers.value(QStringLiteral("Channel")) + QLatin1Char(' ') + state + QLatin1Char(' ')
                       + headers.value(QStringLiteral("Context"), QStringLiteral("-"));
        if (headers.contains(QStringLiteral("BridgedChannel")))
            line += QLatin1Char(' ') + headers.value(QStringLiteral("BridgedChannel"));
        // Asterisk 11's long form carries the age, the short one none.
        if (headers.contains(QStringLiteral("Context")) != headers.contains(QStringLiteral("Seconds")))
            line += QStringLiteral(" (age?)");
        seen << line;
    };
    for (const QByteArray& line : messages) {
        if (line.isEmpty()) {
            flush();
            headers.clear();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        headers.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 1).trimmed()));
    }
    QCOMPARE(seen, listed);
    QVERIFY2(received.contains(QByteArray("Items: ") + QByteArray::number(listed.size()) + '\n'),
             received.constData());
    if (gap != QLatin1String("agent answer 200"))
        return;
    // The moment the agent answered, as Asterisk keeps it on his channel's
    // record.
    next.write("Action: GetVar\r\nActionID: g-1\r\nChannel: SIP/200-00000001\r\nVariable: CDR(answer)\r\n\r\n");
    QVERIFY(readUntil(next, received, "Variable: CDR(answer)\nValue: "));
    const QByteArray value = received.mid(received.indexOf("Variable: CDR(answer)\nValue: ") + 29, 19);
    const QDateTime answered = QDateTime::fromString(QString::fromLatin1(value), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(answered.isValid() && qAbs(answered.secsTo(QDateTime::currentDateTime())) < 60, value.constData());
}

} // namespace tst_simulatedasteriskdialer

KESTROVANE_TEST_GUILESS_MAIN(tst_simulatedasteriskdialer::TestSimulatedAsteriskDialer)
#include "tst_simulatedasteriskdialer.moc"
