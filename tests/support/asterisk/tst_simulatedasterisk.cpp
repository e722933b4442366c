#include "support/ami/amicapture.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskconsole.h"
#include "support/asterisk/simulatedpbx.h"
#include "support/checkoutpaths.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace tst_simulatedasterisk {

namespace {

// A bare AMI client: reads the banner line and whole messages (up to the empty line).
class Client
{
public:
    bool connectTo(const SimulatedAsterisk& asterisk)
    {
        socket.connectToHost(SimulatedAsterisk::host(), asterisk.port());
        return socket.waitForConnected(5000);
    }
    QByteArray readLine()
    {
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(5000))
                return QByteArray();
        }
        return socket.readLine();
    }
    QByteArray readMessage()
    {
        QByteArray message;
        for (;;) {
            const QByteArray line = readLine();
            if (line.isEmpty())
                return message; // nothing more came
            message += line;
            if (line == "\r\n")
                return message;
        }
    }
    void write(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    QByteArray login(const QString& user = SimulatedAsterisk::defaultUserName(),
                     const QString& secret = SimulatedAsterisk::defaultSecret())
    {
        write("Action: Login\r\nUsername: " + user.toUtf8() + "\r\nSecret: " + secret.toUtf8() + "\r\n\r\n");
        return readMessage();
    }
    QTcpSocket socket;
};

} // namespace

class TestSimulatedAsterisk : public QObject
{
    Q_OBJECT

private slots:
    void toWire_data();
    void toWire();
    void bannerAndLogin_data();
    void bannerAndLogin();
    void recordsActionsAsSent();
    void scriptedReplies();
    void replyToReceivedActionAndUnsolicited();
    void heldAnswersGoOutInOrderOnRelease();
    void closeAndRefuse();
    void captureFile();
    void consoleAnswers_data();
    void consoleAnswers();
    void consolePlaysToLoggedInConnectionsOnly();
    void consoleDropsEveryConnection();
    void callScriptsAreUnsolicitedEvents_data();
    void callScriptsAreUnsolicitedEvents();
    void pbxAnswersTheStatusRequests();
    void pbxKeepsQueueMembership_data();
    void pbxKeepsQueueMembership();
    void pbxSendsAUserEventToEveryClient();
};

void TestSimulatedAsterisk::toWire_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("actionId");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("response gets the ActionID second")
        << "Response: Success\nMessage: Authentication accepted\n" << "a-1"
        << QByteArray("Response: Success\r\nActionID: a-1\r\nMessage: Authentication accepted\r\n\r\n");
    QTest::newRow("no ActionID, no line")
        << "Response: Success\nMessage: ok\n" << QString() << QByteArray("Response: Success\r\nMessage: ok\r\n\r\n");
    QTest::newRow("placeholder in an event")
        << "Event: PeerEntry\nActionID: ${ActionID}\nObjectName: 100\n" << "7"
        << QByteArray("Event: PeerEntry\r\nActionID: 7\r\nObjectName: 100\r\n\r\n");
    QTest::newRow("placeholder line dropped without ActionID")
        << "Event: QueueStatusComplete\nActionID: ${ActionID}\n" << QString()
        << QByteArray("Event: QueueStatusComplete\r\n\r\n");
    QTest::newRow("events get no ActionID of their own")
        << "Event: Newchannel\nPrivilege: call,all\n" << "7" << QByteArray("Event: Newchannel\r\nPrivilege: call,all\r\n\r\n");
    QTest::newRow("two messages, extra empty lines, CR LF in the script")
        << "\r\nResponse: Error\r\nMessage: Permission denied\r\n\r\n\r\nEvent: X\r\n" << "9"
        << QByteArray("Response: Error\r\nActionID: 9\r\nMessage: Permission denied\r\n\r\nEvent: X\r\n\r\n");
    QTest::newRow("command output keeps empty lines and bare line feeds")
        << SimulatedAsteriskScript::commandResponse({"Name/username  Host", "", "200/200  (Unspecified)"}) << "c-2"
        << QByteArray("Response: Follows\r\nPrivilege: Command\r\nActionID: c-2\r\n"
                      "Name/username  Host\n\n200/200  (Unspecified)\n--END COMMAND--\r\n\r\n");
}

void TestSimulatedAsterisk::toWire()
{
    QFETCH(QString, script);
    QFETCH(QString, actionId);
    QFETCH(QByteArray, wire);
    QCOMPARE(SimulatedAsteriskScript::toWire(script, actionId), wire);
}

void TestSimulatedAsterisk::bannerAndLogin_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray accepted("Response: Success\r\nMessage: Authentication accepted\r\n\r\n");
    const QByteArray failed("Response: Error\r\nMessage: Authentication failed\r\n\r\n");
    QTest::newRow("default banner, accepted") << QByteArray() << SimulatedAsterisk::defaultSecret() << false << accepted;
    QTest::newRow("1.0, accepted") << QByteArray("Asterisk Call Manager/1.0") << SimulatedAsterisk::defaultSecret()
                                   << false << accepted;
    QTest::newRow("1.1, wrong secret") << QByteArray("Asterisk Call Manager/1.1") << "wrong" << false << failed;
    QTest::newRow("not AMI, refused") << QByteArray("SSH-2.0-OpenSSH_9.2") << SimulatedAsterisk::defaultSecret()
                                      << true << failed;
}

void TestSimulatedAsterisk::bannerAndLogin()
{
    QFETCH(QByteArray, banner);
    QFETCH(QString, secret);
    QFETCH(bool, refused);
    QFETCH(QByteArray, answer);

    SimulatedAsterisk asterisk;
    if (!banner.isNull())
        asterisk.setBanner(banner);
    asterisk.setLoginRefused(refused);
    QVERIFY(asterisk.listen());
    QSignalSpy loggedIn(&asterisk, &SimulatedAsterisk::loggedIn);

    Client client;
    QVERIFY(client.connectTo(asterisk));
    QCOMPARE(client.readLine(), (banner.isNull() ? SimulatedAsterisk::defaultBanner() : banner) + "\r\n");
    QCOMPARE(client.login(SimulatedAsterisk::defaultUserName(), secret), answer);

    const bool accepted = answer.startsWith("Response: Success");
    if (accepted) {
        QCOMPARE(client.readMessage(), QByteArray("Event: FullyBooted\r\nPrivilege: system,all\r\nStatus: Fully Booted\r\n\r\n"));
        QTRY_COMPARE(loggedIn.size(), 1);
    } else {
        // Asterisk hangs up after a failed login.
        QVERIFY(client.socket.state() == QAbstractSocket::UnconnectedState
                || client.socket.waitForDisconnected(5000));
        QCOMPARE(loggedIn.size(), 0);
    }
    QTRY_COMPARE(asterisk.receivedActions().size(), 1);
    QCOMPARE(asterisk.receivedActions().first().value("secret"), secret);
}

void TestSimulatedAsterisk::recordsActionsAsSent()
{
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    QSignalSpy received(&asterisk, &SimulatedAsterisk::actionReceived);
    Client client;
    QVERIFY(client.connectTo(asterisk));
    client.readLine();

    // One action in pieces, then two in one write with bare line feeds and
    // empty lines between them.
    client.write("Action: Originate\r\nChan");
    client.write("nel: SIP/100\r\nVariable: A=1\r\nVariable: B=2\r\nActionID:  x-1\r\n");
    client.write("\r\n");
    client.write("\n\nAction: Command\nCommand: sip show peers\n\nAction: Odd\r\nno colon here\r\n\r\n");

    QVERIFY(asterisk.waitForActions(3));
    QCOMPARE(received.size(), 3);
    const SimulatedAsteriskAction originate = asterisk.receivedActions().at(0);
    QCOMPARE(originate.raw(),
             QByteArray("Action: Originate\r\nChannel: SIP/100\r\nVariable: A=1\r\nVariable: B=2\r\nActionID:  x-1\r\n\r\n"));
    QCOMPARE(originate.keys(), QStringList({"Action", "Channel", "Variable", "Variable", "ActionID"}));
    QCOMPARE(originate.headers().at(3).second, QStringLiteral("B=2"));
    QCOMPARE(originate.value("variable"), QStringLiteral("A=1"));
    QCOMPARE(originate.actionId(), QStringLiteral("x-1"));
    QCOMPARE(originate.connection(), 0);

    const SimulatedAsteriskAction command = asterisk.receivedActions().at(1);
    QCOMPARE(command.raw(), QByteArray("Action: Command\nCommand: sip show peers\n\n"));
    QCOMPARE(command.value("Command"), QStringLiteral("sip show peers"));
    QCOMPARE(asterisk.actions("command").size(), 1);

    const SimulatedAsteriskAction odd = asterisk.receivedActions().at(2);
    QCOMPARE(odd.headers().at(1), SimulatedAsteriskAction::Header("no colon here", QString()));
    QVERIFY(odd.value("no colon here").isNull());
    QVERIFY(odd.contains("no colon here"));
}

void TestSimulatedAsterisk::scriptedReplies()
{
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setAfterLoginScript(QString());
    asterisk.setReply("CoreSettings", "Response: Success\nAsteriskVersion: 11.25.3\n");
    asterisk.queueReply("CoreSettings", "Response: Error\nMessage: Permission denied\n");
    asterisk.queueReply("Command", SimulatedAsteriskScript::commandResponse({"peer 100"}),
                        {{"command", "sip show peer 100"}});
    asterisk.setAnswerUnscripted(true);

    Client client;
    QVERIFY(client.connectTo(asterisk));
    client.readLine();
    client.login();

    // The reply queued for one action wins once, then the standing one answers.
    client.write("Action: CoreSettings\r\nActionID: 1\r\n\r\n");
    QCOMPARE(client.readMessage(), QByteArray("Response: Error\r\nActionID: 1\r\nMessage: Permission denied\r\n\r\n"));
    client.write("action: coresettings\r\nActionID: 2\r\n\r\n");
    QCOMPARE(client.readMessage(), QByteArray("Response: Success\r\nActionID: 2\r\nAsteriskVersion: 11.25.3\r\n\r\n"));
    client.write("Action: CoreSettings\r\n\r\n");
    QCOMPARE(client.readMessage(), QByteArray("Response: Success\r\nAsteriskVersion: 11.25.3\r\n\r\n"));

    // Header conditions: another peer is not this reply's, so the unscripted answer comes.
    client.write("Action: Command\r\nCommand: sip show peer 101\r\nActionID: 3\r\n\r\n");
    QCOMPARE(client.readMessage(),
             QByteArray("Response: Error\r\nActionID: 3\r\nMessage: Invalid/unknown command: Command. "
                        "Use Action: ListCommands to show available commands.\r\n\r\n"));
    client.write("Action: Command\r\nCommand: sip show peer 100\r\nActionID: 4\r\n\r\n");
    QCOMPARE(client.readMessage(),
             QByteArray("Response: Follows\r\nPrivilege: Command\r\nActionID: 4\r\npeer 100\n--END COMMAND--\r\n\r\n"));

    client.write("Action: Ping\r\nActionID: 5\r\n\r\n");
    QVERIFY(client.readMessage().startsWith("Response: Success\r\nActionID: 5\r\nPing: Pong\r\n"));
}

void TestSimulatedAsterisk::replyToReceivedActionAndUnsolicited()
{
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setAfterLoginScript(QString());
    Client first;
    Client second;
    QVERIFY(first.connectTo(asterisk));
    QVERIFY(second.connectTo(asterisk));
    first.readLine();
    second.readLine();
    QTRY_COMPARE(asterisk.openConnectionCount(), 2);

    QSignalSpy received(&asterisk, &SimulatedAsterisk::actionReceived);
    second.write("Action: QueueStatus\r\nActionID: Merovantis-77\r\n\r\n");
    QVERIFY(received.wait());
    const SimulatedAsteriskAction action = received.first().first().value<SimulatedAsteriskAction>();
    QCOMPARE(action.connection(), 1);
    asterisk.reply(action, "Response: Success\nMessage: Queue status will follow\n\n"
                           "Event: QueueStatusComplete\nActionID: ${ActionID}\n");
    QCOMPARE(second.readMessage(),
             QByteArray("Response: Success\r\nActionID: Merovantis-77\r\nMessage: Queue status will follow\r\n\r\n"));
    QCOMPARE(second.readMessage(), QByteArray("Event: QueueStatusComplete\r\nActionID: Merovantis-77\r\n\r\n"));

    asterisk.send("Event: PeerStatus\nPrivilege: system,all\nPeer: SIP/100\nActionID: ${ActionID}\n");
    const QByteArray event("Event: PeerStatus\r\nPrivilege: system,all\r\nPeer: SIP/100\r\n\r\n");
    QCOMPARE(first.readMessage(), event);
    QCOMPARE(second.readMessage(), event);

    asterisk.sendRaw("Event: Sp", 0);
    asterisk.sendRaw("lit\r\n\r\n", 0);
    QCOMPARE(first.readMessage(), QByteArray("Event: Split\r\n\r\n"));
}

void TestSimulatedAsterisk::heldAnswersGoOutInOrderOnRelease()
{
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setHoldAnswers(true);
    Client client;
    QVERIFY(client.connectTo(asterisk));
    client.readLine();
    client.write("Action: Login\r\nUsername: kestrovane\r\nSecret: kv-secret\r\n\r\n"
                 "Action: Ping\r\nActionID: p\r\n\r\n");
    QVERIFY(asterisk.waitForActions(2));

    // Sent at once while the answers wait: the client sees it first.
    asterisk.send("Event: Marker\n");
    QCOMPARE(client.readMessage(), QByteArray("Event: Marker\r\n\r\n"));
    asterisk.setHoldAnswers(false);
    QCOMPARE(client.readMessage(), QByteArray("Response: Success\r\nMessage: Authentication accepted\r\n\r\n"));
    QVERIFY(client.readMessage().startsWith("Event: FullyBooted\r\n"));
    QVERIFY(client.readMessage().startsWith("Response: Success\r\nActionID: p\r\nPing: Pong\r\n"));
}

void TestSimulatedAsterisk::closeAndRefuse()
{
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    QSignalSpy gone(&asterisk, &SimulatedAsterisk::clientDisconnected);
    Client client;
    QVERIFY(client.connectTo(asterisk));
    client.readLine();
    asterisk.closeConnection();
    QVERIFY(client.socket.waitForDisconnected(5000));
    QTRY_COMPARE(gone.size(), 1);
    QCOMPARE(asterisk.openConnectionCount(), 0);

    asterisk.stopListening();
    Client refused;
    refused.socket.connectToHost(SimulatedAsterisk::host(), asterisk.port());
    QVERIFY(!refused.socket.waitForConnected(5000));
    QCOMPARE(refused.socket.error(), QAbstractSocket::ConnectionRefusedError);

    QVERIFY(asterisk.listen());
    Client again;
    QVERIFY(again.connectTo(asterisk));
    QCOMPARE(again.readLine(), SimulatedAsterisk::defaultBanner() + "\r\n");
    QTRY_COMPARE(asterisk.connectionCount(), 2);
}

void TestSimulatedAsterisk::captureFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# banner: Asterisk Call Manager/1.1\n\n# t=+0.001s\nResponse: Success\nActionID: a-login\n"
               "Message: Authentication accepted\n\n# t=+0.002s\nEvent: FullyBooted\nPrivilege: system,all\n"
               "Status: Fully Booted\n\n# t=+0.303s\nResponse: Success\nActionID: a-core\nAMIversion: 1.1\n\n");
    file.close();

    QByteArray banner;
    const QString script = SimulatedAsteriskScript::readCaptureFile(path, &banner);
    QCOMPARE(banner, QByteArray("Asterisk Call Manager/1.1"));
    QCOMPARE(SimulatedAsteriskScript::toWire(script),
             QByteArray("Event: FullyBooted\r\nPrivilege: system,all\r\nStatus: Fully Booted\r\n\r\n"
                        "Response: Success\r\nActionID: a-core\r\nAMIversion: 1.1\r\n\r\n"));
    QVERIFY(SimulatedAsteriskScript::readCaptureFile(dir.filePath("missing")).isNull());
}

void TestSimulatedAsterisk::consoleAnswers_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("quits");

    QTest::newRow("empty line") << "  " << QString() << false;
    QTest::newRow("drop, nobody connected") << "drop" << "dropped 0 connection(s)" << false;
    QTest::newRow("quit, blanks around") << " quit \r" << "bye" << true;
    QTest::newRow("unreadable file") << "play /nonexistent/calls.txt" << "error: cannot read /nonexistent/calls.txt"
                                     << false;
    QTest::newRow("play without a file") << "play" << "error: unknown command: play" << false;
    QTest::newRow("unknown") << "hangup all" << "error: unknown command: hangup all" << false;
}

void TestSimulatedAsterisk::consoleAnswers()
{
    QFETCH(QString, line);
    QFETCH(QString, answer);
    QFETCH(bool, quits);
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    SimulatedAsteriskConsole console(&asterisk);
    QSignalSpy quit(&console, &SimulatedAsteriskConsole::quitRequested);
    QCOMPARE(console.execute(line), answer);
    QCOMPARE(quit.size(), quits ? 1 : 0);
}

void TestSimulatedAsterisk::consolePlaysToLoggedInConnectionsOnly()
{
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    SimulatedAsteriskConsole console(&asterisk);
    Client idle;
    Client logged;
    QVERIFY(idle.connectTo(asterisk));
    idle.readLine();
    QVERIFY(logged.connectTo(asterisk));
    logged.readLine();
    logged.login();
    logged.readMessage(); // FullyBooted
    QTRY_COMPARE(console.loggedInConnections(), QSet<int>{1});

    const QString file = QStringLiteral(KESTROVANE_SOURCE_DIR "/tests/data/calls/queue-abandoned.txt");
    QCOMPARE(console.execute("play " + file), "played " + file + " to 1 connection(s)");
    const QByteArray expected = SimulatedAsteriskScript::toWire(SimulatedAsteriskScript::readCaptureFile(file));
    QByteArray got;
    while (got.size() < expected.size()) {
        const QByteArray message = logged.readMessage();
        if (message.isEmpty())
            break;
        got += message;
    }
    QCOMPARE(got, expected);

    // The client that never logged in got nothing of it: the next thing it
    // reads is what is sent to every connection afterwards.
    asterisk.send("Event: Marker\n");
    QCOMPARE(idle.readMessage(), QByteArray("Event: Marker\r\n\r\n"));

    // A connection that has gone is played to no more.
    logged.socket.disconnectFromHost();
    QTRY_VERIFY(console.loggedInConnections().isEmpty());
    QCOMPARE(console.execute("play " + file), "played " + file + " to 0 connection(s)");
}

void TestSimulatedAsterisk::consoleDropsEveryConnection()
{
    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    SimulatedAsteriskConsole console(&asterisk);
    Client first;
    Client second;
    QVERIFY(first.connectTo(asterisk));
    QVERIFY(second.connectTo(asterisk));
    first.readLine();
    second.readLine();
    second.login();
    QTRY_COMPARE(asterisk.openConnectionCount(), 2);

    QCOMPARE(console.execute("drop"), QStringLiteral("dropped 2 connection(s)"));
    QVERIFY(first.socket.state() == QAbstractSocket::UnconnectedState || first.socket.waitForDisconnected(5000));
    QVERIFY(second.socket.state() == QAbstractSocket::UnconnectedState || second.socket.waitForDisconnected(5000));
    QTRY_COMPARE(asterisk.openConnectionCount(), 0);

    // Still listening: a client coming back is greeted and can log in.
    Client again;
    QVERIFY(again.connectTo(asterisk));
    QCOMPARE(again.readLine(), SimulatedAsterisk::defaultBanner() + "\r\n");
    QVERIFY(again.login().startsWith("Response: Success"));
    QTRY_COMPARE(console.loggedInConnections(), QSet<int>{2});
}

void TestSimulatedAsterisk::callScriptsAreUnsolicitedEvents_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("channels");
    QTest::newRow("incoming call answered") << "incoming-answered.txt"
                                            << QStringList{"SIP/100-00000000", "SIP/101-00000001"};
    QTest::newRow("outgoing call") << "outgoing.txt"
                                   << QStringList{"SIP/100-00000011", "Local/0612345678@trunk-sim-00000000;1",
                                                  "Local/0612345678@trunk-sim-00000000;2"};
    QTest::newRow("queue call abandoned") << "queue-abandoned.txt"
                                          << QStringList{"SIP/100-00000008", "SIP/101-00000009", "SIP/101-0000000a"};
    QTest::newRow("night call") << "night-call.txt" << QStringList{"SIP/100-00000020"};
    QTest::newRow("queue call abandoned while waiting") << "queue-abandoned-waiting.txt"
                                                        << QStringList{"SIP/100-00000008"};
    QTest::newRow("overflow call") << "overflow-call.txt" << QStringList{"SIP/101-00000021"};
}

// The call scripts are what Asterisk sends on its own during a call: events
// only, none answering an action, every channel that comes up also hung up.
void TestSimulatedAsterisk::callScriptsAreUnsolicitedEvents()
{
    QFETCH(QString, file);
    QFETCH(QStringList, channels);
    AmiCapture capture;
    QString error;
    QVERIFY2(capture.load(QStringLiteral(KESTROVANE_SOURCE_DIR "/tests/data/calls/") + file, &error),
             qPrintable(error));
    QVERIFY(!capture.messages().isEmpty());
    QStringList created;
    QStringList hungUp;
    for (const AmiCapture::Message& message : capture.messages()) {
        QVERIFY2(message.lines.first().startsWith("Event: "), qPrintable(message.lines.first()));
        QVERIFY2(message.lines.filter(QRegularExpression("^ActionID:", QRegularExpression::CaseInsensitiveOption))
                     .isEmpty(),
                 qPrintable(message.lines.join('|')));
        const QString channel = message.lines.filter(QRegularExpression("^Channel: ")).value(0).mid(9);
        if (message.lines.first() == "Event: Newchannel")
            created << channel;
        else if (message.lines.first() == "Event: Hangup")
            hungUp << channel;
    }
    created.sort();
    hungUp.sort();
    channels.sort();
    QCOMPARE(created, channels);
    QCOMPARE(hungUp, channels);
    QCOMPARE(SimulatedAsteriskScript::toWire(SimulatedAsteriskScript::readCaptureFile(
                 QStringLiteral(KESTROVANE_SOURCE_DIR "/tests/data/calls/") + file)),
             capture.wireBytes());
}

void TestSimulatedAsterisk::pbxAnswersTheStatusRequests()
{
    SimulatedAsterisk asterisk;
    SimulatedPbx::install(asterisk);
    QVERIFY(asterisk.listen());
    Client client;
    QVERIFY(client.connectTo(asterisk));
    client.readLine();
    client.login();
    client.readMessage(); // FullyBooted

    client.write("Action: CoreSettings\r\nActionID: v\r\n\r\n");
    QVERIFY(client.readMessage().contains("\r\nAsteriskVersion: 11.25.3\r\n"));
    client.write("Action: SIPshowPeer\r\nPeer: 101\r\nActionID: p\r\n\r\n");
    const QByteArray peer = client.readMessage();
    QVERIFY2(peer.contains("\r\nCallerid: \"Bob 101\" <101>\r\n"), peer.constData());
    QVERIFY2(peer.contains("\r\nContext: from-internal\r\n"), peer.constData());
    client.write("Action: QueueStatus\r\nActionID: q\r\n\r\n");
    QCOMPARE(client.readMessage(),
             QByteArray("Response: Success\r\nActionID: q\r\nMessage: Queue status will follow\r\n\r\n"));
    QVERIFY(client.readMessage().startsWith("Event: QueueParams\r\nQueue: sales\r\n"));
    QVERIFY(client.readMessage().contains("\r\nLocation: SIP/101\r\n"));
    QCOMPARE(client.readMessage(), QByteArray("Event: QueueStatusComplete\r\nActionID: q\r\n\r\n"));
}

void TestSimulatedAsterisk::pbxSendsAUserEventToEveryClient()
{
    SimulatedAsterisk asterisk;
    SimulatedPbx::install(asterisk);
    QVERIFY(asterisk.listen());
    Client sender;
    Client other;
    for (Client* client : {&sender, &other}) {
        QVERIFY(client->connectTo(asterisk));
        client->readLine();
        client->login();
        client->readMessage(); // FullyBooted
    }
    // As the recorded Asterisk 11 session has it.
    sender.write("Action: UserEvent\r\nUserEvent: FromAMI\r\nHeader1: x: y\r\nActionID: a-userevent\r\n\r\n");
    QCOMPARE(sender.readMessage(), QByteArray("Response: Success\r\nActionID: a-userevent\r\nMessage: Event Sent\r\n\r\n"));
    // The event goes out from this thread's event loop.
    QTRY_VERIFY(other.socket.bytesAvailable() > 0);
    const QByteArray event = "Event: UserEvent\r\nPrivilege: user,all\r\nUserEvent: FromAMI\r\nAction: UserEvent\r\n"
                             "Header1: x: y\r\nActionID: a-userevent\r\n\r\n";
    QCOMPARE(sender.readMessage(), event);
    QCOMPARE(other.readMessage(), event);
}

void TestSimulatedAsterisk::pbxKeepsQueueMembership_data()
{
    QTest::addColumn<QList<QByteArray>>("actions");
    QTest::addColumn<QList<QByteArray>>("messages"); // every message that comes back, in order

    const QByteArray add = "Action: QueueAdd\r\nActionID: a\r\nQueue: sales\r\nInterface: SIP/100\r\nPenalty: 3\r\n\r\n";
    const QByteArray added = "Response: Success\r\nActionID: a\r\nMessage: Added interface to queue\r\n\r\n";
    const QByteArray addedEvent = "Event: QueueMemberAdded\r\nPrivilege: agent,all\r\nQueue: sales\r\nLocation: SIP/100\r\n"
                                  "MemberName: SIP/100\r\nStateInterface: SIP/100\r\nMembership: dynamic\r\nPenalty: 3\r\n"
                                  "CallsTaken: 0\r\nLastCall: 0\r\nStatus: 1\r\nPaused: 0\r\n\r\n";
    auto refused = [](const char* id, const char* message) {
        return QByteArray("Response: Error\r\nActionID: ") + id + "\r\nMessage: " + message + "\r\n\r\n";
    };
    auto paused = [](const char* location, const char* flag) {
        return QByteArray("Event: QueueMemberPaused\r\nPrivilege: agent,all\r\nQueue: sales\r\nLocation: ") + location
               + "\r\nMemberName: " + location + "\r\nPaused: " + flag + "\r\n\r\n";
    };

    QTest::newRow("add, pause everywhere, resume in one queue, remove")
        << QList<QByteArray>{add, "Action: QueuePause\r\nActionID: p\r\nInterface: SIP/100\r\nPaused: true\r\n\r\n",
                             "Action: QueuePause\r\nActionID: r\r\nInterface: SIP/100\r\nPaused: false\r\nQueue: "
                             "sales\r\n\r\n",
                             "Action: QueueRemove\r\nActionID: d\r\nQueue: sales\r\nInterface: SIP/100\r\n\r\n"}
        << QList<QByteArray>{added, addedEvent,
                             "Response: Success\r\nActionID: p\r\nMessage: Interface paused successfully\r\n\r\n",
                             paused("SIP/100", "1"),
                             "Response: Success\r\nActionID: r\r\nMessage: Interface unpaused successfully\r\n\r\n",
                             paused("SIP/100", "0"),
                             "Response: Success\r\nActionID: d\r\nMessage: Removed interface from queue\r\n\r\n",
                             "Event: QueueMemberRemoved\r\nPrivilege: agent,all\r\nQueue: sales\r\nLocation: SIP/100\r\n"
                             "MemberName: SIP/100\r\n\r\n"};
    QTest::newRow("refusals")
        << QList<QByteArray>{add, add,
                             "Action: QueueAdd\r\nActionID: n\r\nQueue: nowhere\r\nInterface: SIP/100\r\n\r\n",
                             "Action: QueueAdd\r\nActionID: m\r\nQueue: sales\r\n\r\n",
                             "Action: QueueRemove\r\nActionID: s\r\nQueue: sales\r\nInterface: SIP/101\r\n\r\n",
                             "Action: QueueRemove\r\nActionID: t\r\nQueue: sales\r\nInterface: SIP/102\r\n\r\n",
                             "Action: QueuePause\r\nActionID: u\r\nInterface: SIP/102\r\nPaused: 1\r\n\r\n"}
        << QList<QByteArray>{added, addedEvent, refused("a", "Unable to add interface: Already there"),
                             refused("n", "Unable to add interface to queue: No such queue"),
                             refused("m", "'Queue' or 'Interface' not set."),
                             refused("s", "Unable to remove interface from queue: interface is not dynamic"),
                             refused("t", "Unable to remove interface: Not there"), refused("u", "Interface not found")};
    QTest::newRow("the configured member pauses too")
        << QList<QByteArray>{"Action: QueuePause\r\nActionID: p\r\nInterface: SIP/101\r\nPaused: yes\r\n\r\n"}
        << QList<QByteArray>{"Response: Success\r\nActionID: p\r\nMessage: Interface paused successfully\r\n\r\n",
                             paused("SIP/101", "1")};
}

void TestSimulatedAsterisk::pbxKeepsQueueMembership()
{
    QFETCH(QList<QByteArray>, actions);
    QFETCH(QList<QByteArray>, messages);
    SimulatedAsterisk asterisk;
    SimulatedPbx::install(asterisk);
    QVERIFY(asterisk.listen());
    Client client;
    QVERIFY(client.connectTo(asterisk));
    client.readLine();
    client.login();
    client.readMessage(); // FullyBooted
    QTRY_COMPARE(asterisk.actions(QStringLiteral("Login")).size(), 1);
    const qsizetype before = asterisk.receivedActions().size();
    for (const QByteArray& action : actions)
        client.write(action);
    // The answers go out from this thread's event loop.
    QTRY_COMPARE(asterisk.receivedActions().size(), before + actions.size());
    for (const QByteArray& message : messages)
        QCOMPARE(client.readMessage(), message);
}

} // namespace tst_simulatedasterisk

KESTROVANE_TEST_GUILESS_MAIN(tst_simulatedasterisk::TestSimulatedAsterisk)
#include "tst_simulatedasterisk.moc"
