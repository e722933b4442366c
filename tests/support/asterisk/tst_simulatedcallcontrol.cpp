#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedcallcontrol.h"
#include "support/testmain.h"

#include <QTcpSocket>
#include <QTest>

namespace tst_simulatedcallcontrol {

// The call-control answers on the wire, for a live channel and for one that
// is not, as Asterisk 11 gives them (the recorded session's scenario g for
// Monitor and StopMonitor).
class TestSimulatedCallControl : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void cdrKeepsTheFieldsSet_data();
    void cdrKeepsTheFieldsSet();

private:
    // Logs in to `asterisk` and sends `actions`, waiting for their answers.
    bool send(SimulatedAsterisk& asterisk, QTcpSocket& socket, const QByteArray& actions, int answers);
    // Everything received until `count` empty lines ended messages, read
    // while the event loop runs (the answers are made in this thread).
    QByteArray readMessages(QTcpSocket& socket, int count);
};

QByteArray TestSimulatedCallControl::readMessages(QTcpSocket& socket, int count)
{
    QByteArray received;
    const auto complete = [&] {
        received += socket.readAll();
        return received.count("\r\n\r\n") >= count;
    };
    if (!QTest::qWaitFor(complete, 10000))
        qWarning("only part of the answer came: %s", received.constData());
    return received;
}

void TestSimulatedCallControl::answers_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("Monitor of a live channel")
        << QByteArray("Action: Monitor\r\nActionID: m1\r\nChannel: SIP/100-0000000d\r\nFile: testrec\r\n"
                      "Format: wav\r\nMix: 1\r\n\r\n")
        << 3
        << QByteArray("Response: Success\r\nActionID: m1\r\nMessage: Started monitoring channel\r\n\r\n"
                      "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/100-0000000d\r\n"
                      "Variable: __MONITORED\r\nValue: true\r\nUniqueid: 1797238081.13\r\n\r\n"
                      "Event: MonitorStart\r\nPrivilege: call,all\r\nChannel: SIP/100-0000000d\r\n"
                      "Uniqueid: 1797238081.13\r\n\r\n");
    QTest::newRow("StopMonitor of a live channel")
        << QByteArray("Action: StopMonitor\r\nActionID: s1\r\nChannel: SIP/100-0000000d\r\n\r\n") << 2
        << QByteArray("Response: Success\r\nActionID: s1\r\nMessage: Stopped monitoring channel\r\n\r\n"
                      "Event: MonitorStop\r\nPrivilege: call,all\r\nChannel: SIP/100-0000000d\r\n"
                      "Uniqueid: 1797238081.13\r\n\r\n");
    QTest::newRow("the call-detail user field")
        << QByteArray("Action: SetVar\r\nActionID: v1\r\nChannel: SIP/100-0000000d\r\nVariable: CDR(UserField)\r\n"
                      "Value: 1797238081.13_101_0\r\n\r\n")
        << 1 << QByteArray("Response: Success\r\nActionID: v1\r\nMessage: Variable Set\r\n\r\n");
    QTest::newRow("the account code in capitals")
        << QByteArray("Action: SetVar\r\nActionID: v2\r\nChannel: SIP/100-0000000d\r\nVariable: CDR(AccountCode)\r\n"
                      "Value: ann\r\n\r\n")
        << 1 << QByteArray("Response: Success\r\nActionID: v2\r\nMessage: Variable Set\r\n\r\n");
    // Asterisk 11 finds functions by their exact name: "Function Cdr not registered".
    QTest::newRow("the account code through an unknown function")
        << QByteArray("Action: SetVar\r\nActionID: v3\r\nChannel: SIP/100-0000000d\r\nVariable: Cdr(AccountCode)\r\n"
                      "Value: ann\r\n\r\n")
        << 1 << QByteArray("Response: Error\r\nActionID: v3\r\nMessage: Variable not set\r\n\r\n");
    for (const char* type : {"Monitor", "StopMonitor", "SetVar", "Hangup"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 of a channel that is not live").arg(type)))
            << QByteArray("Action: ") + type + "\r\nActionID: x1\r\nChannel: SIP/100-000000ff\r\n\r\n" << 1
            << QByteArray("Response: Error\r\nActionID: x1\r\nMessage: No such channel\r\n\r\n");
    }
    QTest::newRow("Monitor of a channel a played script started")
        << QByteArray("Action: Monitor\r\nActionID: p1\r\nChannel: SIP/102-0000000f\r\nFile: rec\r\n\r\n") << 3
        << QByteArray("Response: Success\r\nActionID: p1\r\nMessage: Started monitoring channel\r\n\r\n"
                      "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/102-0000000f\r\n"
                      "Variable: __MONITORED\r\nValue: true\r\nUniqueid: 1797238081.15\r\n\r\n"
                      "Event: MonitorStart\r\nPrivilege: call,all\r\nChannel: SIP/102-0000000f\r\n"
                      "Uniqueid: 1797238081.15\r\n\r\n");
    QTest::newRow("Monitor of a channel a played script hung up")
        << QByteArray("Action: Monitor\r\nActionID: p2\r\nChannel: SIP/103-00000010\r\nFile: rec\r\n\r\n") << 1
        << QByteArray("Response: Error\r\nActionID: p2\r\nMessage: No such channel\r\n\r\n");
    QTest::newRow("a device's originate")
        << QByteArray("Action: Originate\r\nActionID: WebService-u1\r\nChannel: SIP/100\r\nContext: sales\r\n"
                      "Exten: 555\r\nPriority: 1\r\nAsync: true\r\n\r\n")
        << 2
        << QByteArray("Response: Success\r\nActionID: WebService-u1\r\nMessage: Originate successfully queued\r\n\r\n"
                      "Event: OriginateResponse\r\nPrivilege: call,all\r\nActionID: WebService-u1\r\n"
                      "Response: Success\r\nChannel: SIP/100\r\nContext: sales\r\nExten: 555\r\nReason: 4\r\n"
                      "Uniqueid: 1797239000.1\r\nCallerIDNum: <unknown>\r\nCallerIDName: <unknown>\r\n\r\n");
    QTest::newRow("Hangup of a live channel")
        << QByteArray("Action: Hangup\r\nActionID: h1\r\nChannel: SIP/100-0000000d\r\n\r\n") << 2
        << QByteArray("Response: Success\r\nActionID: h1\r\nMessage: Channel Hungup\r\n\r\n"
                      "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/100-0000000d\r\n"
                      "Uniqueid: 1797238081.13\r\nCallerIDNum: <unknown>\r\nCallerIDName: <unknown>\r\n"
                      "ConnectedLineNum: <unknown>\r\nConnectedLineName: <unknown>\r\nAccountCode: \r\n"
                      "Cause: 16\r\nCause-txt: Normal Clearing\r\n\r\n");
    QTest::newRow("the acoustic notice's originate")
        << QByteArray("Action: Originate\r\nActionID: o1\r\nChannel: Local/100@kestrovane-programed-notice\r\n"
                      "Application: ChanSpy\r\nAsync: true\r\n\r\n")
        << 1 << QByteArray("Response: Success\r\nActionID: o1\r\nMessage: Originate successfully queued\r\n\r\n");
}

void TestSimulatedCallControl::answers()
{
    QFETCH(QByteArray, action);
    QFETCH(int, messages);
    QFETCH(QByteArray, expected);

    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setAfterLoginScript(QString());
    SimulatedCallControl control(asterisk);
    control.addChannel(QStringLiteral("SIP/100-0000000d"), QStringLiteral("1797238081.13"));
    control.addChannel(QStringLiteral("SIP/101-0000000e"), QStringLiteral("1797238081.14"));
    control.removeChannel(QStringLiteral("SIP/101-0000000e"));
    // The channels of a played script: live from their Newchannel to their Hangup.
    control.followScript(QStringLiteral(
        "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/102-0000000f\nUniqueid: 1797238081.15\n\n"
        "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/103-00000010\nUniqueid: 1797238081.16\n\n"
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/103-00000010\nUniqueid: 1797238081.16\nCause: 16\n"));

    QTcpSocket socket;
    socket.connectToHost(SimulatedAsterisk::host(), asterisk.port());
    QVERIFY(socket.waitForConnected(5000));
    QVERIFY(QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000));
    socket.readLine(); // the banner
    socket.write("Action: Login\r\nUsername: " + SimulatedAsterisk::defaultUserName().toUtf8() + "\r\nSecret: "
                 + SimulatedAsterisk::defaultSecret().toUtf8() + "\r\n\r\n");
    QVERIFY(readMessages(socket, 1).contains("Authentication accepted"));

    socket.write(action);
    QCOMPARE(readMessages(socket, messages), expected);
    // Recorded as received.
    QCOMPARE(asterisk.receivedActions().constLast().type(), QString::fromUtf8(action.mid(8, action.indexOf('\r') - 8)));
}

bool TestSimulatedCallControl::send(SimulatedAsterisk& asterisk, QTcpSocket& socket, const QByteArray& actions,
                                    int answers)
{
    socket.connectToHost(SimulatedAsterisk::host(), asterisk.port());
    if (!socket.waitForConnected(5000) || !QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000))
        return false;
    socket.readLine(); // the banner
    socket.write("Action: Login\r\nUsername: " + SimulatedAsterisk::defaultUserName().toUtf8() + "\r\nSecret: "
                 + SimulatedAsterisk::defaultSecret().toUtf8() + "\r\n\r\n");
    if (!readMessages(socket, 1).contains("Authentication accepted"))
        return false;
    socket.write(actions);
    return readMessages(socket, answers).count("\r\n\r\n") >= answers;
}

void TestSimulatedCallControl::cdrKeepsTheFieldsSet_data()
{
    QTest::addColumn<QByteArray>("actions");
    QTest::addColumn<int>("answers");
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("accountCode");
    QTest::addColumn<QString>("userField");

    const QByteArray setAccount("Action: SetVar\r\nActionID: a\r\nChannel: SIP/100-0000000d\r\n"
                                "Variable: CDR(AccountCode)\r\nValue: %1\r\n\r\n");
    const QByteArray setField("Action: SetVar\r\nActionID: f\r\nChannel: SIP/100-0000000d\r\n"
                              "Variable: CDR(UserField)\r\nValue: 1797238081.13_100_4\r\n\r\n");
    QTest::newRow("nothing set: the script's values") << QByteArray() << 0 << QString() << "Kestrovane_4" << "";
    QTest::newRow("user field set") << setField << 1 << QString() << "Kestrovane_4" << "1797238081.13_100_4";
    // The empty value clears the code the dialplan set, as on Asterisk 11.
    QTest::newRow("empty account code set")
        << setField + QByteArray(setAccount).replace("%1", "") << 2 << QString() << "" << "1797238081.13_100_4";
    QTest::newRow("account code set") << QByteArray(setAccount).replace("%1", "ann") << 1 << QString() << "ann" << "";
    QTest::newRow("the dialplan sets it again afterwards")
        << QByteArray(setAccount).replace("%1", "") << 1
        << QStringLiteral("Event: NewAccountCode\nPrivilege: call,all\nChannel: SIP/100-0000000d\n"
                          "Uniqueid: 1797238081.13\nAccountCode: Kestrovane_5\nOldAccountCode: \n\n")
        << "Kestrovane_5" << "";
    // Refused (the function's name in other letters): nothing changes.
    QTest::newRow("refused")
        << QByteArray("Action: SetVar\r\nActionID: r\r\nChannel: SIP/100-0000000d\r\nVariable: Cdr(AccountCode)\r\n"
                      "Value: \r\n\r\n")
        << 1 << QString() << "Kestrovane_4" << "";
}

void TestSimulatedCallControl::cdrKeepsTheFieldsSet()
{
    QFETCH(QByteArray, actions);
    QFETCH(int, answers);
    QFETCH(QString, between);
    QFETCH(QString, accountCode);
    QFETCH(QString, userField);

    SimulatedAsterisk asterisk;
    QVERIFY(asterisk.listen());
    asterisk.setAfterLoginScript(QString());
    SimulatedCallControl control(asterisk);
    control.followScript(QStringLiteral("Event: Newchannel\nPrivilege: call,all\nChannel: SIP/100-0000000d\n"
                                        "AccountCode: Kestrovane_4\nUniqueid: 1797238081.13\n"));
    QTcpSocket socket;
    if (answers > 0)
        QVERIFY(send(asterisk, socket, actions, answers));

    const QString cdr = QStringLiteral("Event: Cdr\nPrivilege: cdr,all\nAccountCode: Kestrovane_4\nSource: 100\n"
                                       "Channel: SIP/100-0000000d\nUniqueID: 1797238081.13\nUserField: \n");
    const QString other = QStringLiteral("Event: Cdr\nPrivilege: cdr,all\nAccountCode: Kestrovane_9\n"
                                         "Channel: SIP/101-0000000e\nUserField: x\n");
    const QString played = control.followScript(between + cdr + QLatin1Char('\n') + other);
    QVERIFY2(played.contains(QStringLiteral("\nAccountCode: %1\nSource: 100\n").arg(accountCode)), qPrintable(played));
    QVERIFY2(played.contains(QStringLiteral("UniqueID: 1797238081.13\nUserField: %1\n").arg(userField)),
             qPrintable(played));
    // Another channel's record is sent as it was.
    QVERIFY2(played.endsWith(other), qPrintable(played));
}

} // namespace tst_simulatedcallcontrol

KESTROVANE_TEST_MAIN(tst_simulatedcallcontrol::TestSimulatedCallControl)
#include "tst_simulatedcallcontrol.moc"
