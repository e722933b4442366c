#include "ami/client/amiconnection.h"
#include "ami/protocol/amireader.h"
#include "log/log.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_amiconnection {

namespace {

const QString loginBytes = QStringLiteral("Action: login\r\nUsername: %1\r\nSecret: %2\r\n\r\n");

// The connection's line wait where a test lets it run out on purpose.
constexpr int shortWaitMSecs = 200;

} // namespace

class TestAmiConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void banner_data();
    void banner();
    void loginAnswer_data();
    void loginAnswer();
    void loginValuesNeverLoggedNorInjected_data();
    void loginValuesNeverLoggedNorInjected();
    void silentServer_data();
    void silentServer();
    void refusedConnection();
    void remoteClose();
    void errorCodes_data();
    void errorCodes();
    void readsBytes();
    void closedReadGateHoldsTheBytesBack();
    void remoteCloseHandsOnWhatTheGateHeldBack();
    void oversizedInputDropsTheConnection_data();
    void oversizedInputDropsTheConnection();
    void oversizedLoginInputFailsTheLogin_data();
    void oversizedLoginInputFailsTheLogin();
    void writes();
    void writesNoSmuggledLines_data();
    void writesNoSmuggledLines();
    void disconnect();

private:
    // Closes the connection and waits until the simulated Asterisk saw it go:
    // whatever the connection sent before has been received by then.
    void closeAndSettle(AmiConnection& connection);

    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
};

void TestAmiConnection::init()
{
    qRegisterMetaType<Error::ErrorType>("Error::ErrorType");
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_env->writeConfig(m_asterisk->configSection());
}

void TestAmiConnection::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

void TestAmiConnection::closeAndSettle(AmiConnection& connection)
{
    QSignalSpy gone(m_asterisk, &SimulatedAsterisk::clientDisconnected);
    connection.disconnectFromHost();
    QVERIFY(gone.wait());
}

void TestAmiConnection::banner_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("version");

    QTest::newRow("1.3") << QByteArray("Asterisk Call Manager/1.3") << true << "1.3";
    QTest::newRow("1.1") << QByteArray("Asterisk Call Manager/1.1") << true << "1.1";
    QTest::newRow("1.0") << QByteArray("Asterisk Call Manager/1.0") << true << "1.0";
    QTest::newRow("proxy") << QByteArray("Asterisk Call Manager Proxy/1.0") << true << QString();
    QTest::newRow("lower case") << QByteArray("asterisk call manager/1.1") << false << QString();
    QTest::newRow("not AMI") << QByteArray("SSH-2.0-OpenSSH_9.2") << false << QString();
}

void TestAmiConnection::banner()
{
    QFETCH(QByteArray, banner);
    QFETCH(bool, accepted);
    QFETCH(QString, version);
    m_asterisk->setBanner(banner);

    AmiConnection connection(0, nullptr);
    QSignalSpy errors(&connection, &AmiConnection::connectionError);
    QCOMPARE(connection.connectToHost(), accepted);
    QCOMPARE(connection.isConnected(), accepted);
    QCOMPARE(connection.managerVersion(), version);
    QCOMPARE(connection.managerVersion().isNull(), version.isNull());
    if (accepted) {
        QVERIFY(errors.isEmpty());
        QTRY_COMPARE(m_asterisk->receivedActions().size(), 1);
        QCOMPARE(m_asterisk->receivedActions().first().raw(),
                 loginBytes.arg(SimulatedAsterisk::defaultUserName(), SimulatedAsterisk::defaultSecret()).toUtf8());
    } else {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().value<Error::ErrorType>(), Error::ServerNotAmi);
        // Nothing is sent to a server that is not AMI.
        closeAndSettle(connection);
        QVERIFY(m_asterisk->receivedActions().isEmpty());
    }
}

void TestAmiConnection::loginAnswer_data()
{
    QTest::addColumn<QString>("answer"); // null: the simulated Asterisk's own
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("Asterisk's success") << QString() << false << true;
    QTest::newRow("success in lower case") << "Response: success\nMessage: Authentication accepted\n" << false << true;
    QTest::newRow("longer answer consumed whole")
        << "Response: Success\nMessage: Authentication accepted\nExtra: one\nMore: two\n" << false << true;
    QTest::newRow("Asterisk's refusal") << QString() << true << false;
    QTest::newRow("error answer") << "Response: Error\nMessage: Authentication failed\n" << false << false;
}

void TestAmiConnection::loginAnswer()
{
    QFETCH(QString, answer);
    QFETCH(bool, refused);
    QFETCH(bool, accepted);
    m_asterisk->setLoginAnswer(answer);
    m_asterisk->setLoginRefused(refused);

    AmiConnection connection(0, nullptr);
    QSignalSpy errors(&connection, &AmiConnection::connectionError);
    QByteArray read;
    connect(&connection, &AmiConnection::bytesRead, this, [&read](const QByteArray& bytes) { read += bytes; });
    QCOMPARE(connection.connectToHost(), accepted);
    QCOMPARE(connection.isConnected(), accepted);
    if (accepted) {
        QVERIFY(errors.isEmpty());
        // The first bytes the reader gets are those of the event behind the login answer.
        QTRY_VERIFY(read.contains("\r\n\r\n"));
        QVERIFY2(read.startsWith("Event: FullyBooted\r\n"), read.constData());
    } else {
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first().first().value<Error::ErrorType>(), Error::AuthenticationFailed);
        Log::closeLog();
        const QByteArray log = m_env->readLogFile(QStringLiteral("mainlog"));
        const qsizetype refusedAt = log.indexOf("] Authentication in the Asterisk Manager Interface failed\n");
        QVERIFY(refusedAt >= 0);
        QVERIFY(log.indexOf("] Authentication with the Asterisk Manager failed.\n") > refusedAt);
    }
}

void TestAmiConnection::loginValuesNeverLoggedNorInjected_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("header");

    QTest::newRow("CR LF and a header in the secret")
        << "user-b7q" << "s3cr-9zk\r\nAction: Originate" << "Secret";
    QTest::newRow("an empty line and an action in the secret")
        << "user-b7q" << "s3cr-9zk\n\nAction: Originate\nChannel: SIP/999" << "Secret";
    QTest::newRow("bare CR in the user name") << "user-b7q\rAction: Hangup" << "s3cr-9zk" << "Username";
}

void TestAmiConnection::loginValuesNeverLoggedNorInjected()
{
    QFETCH(QString, userName);
    QFETCH(QString, secret);
    QFETCH(QString, header);

    // The configuration file holds the line breaks as escapes in quotes.
    const auto quoted = [](QString value) {
        value.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        return QStringLiteral("\"%1\"").arg(value);
    };
    m_env->writeConfig(QStringLiteral("[AsteriskServer]\nAsteriskServerName=%1\nAsteriskPort=%2\n"
                                      "AsteriskUserName=%3\nAsteriskPassword=%4\n")
                           .arg(SimulatedAsterisk::host())
                           .arg(m_asterisk->port())
                           .arg(quoted(userName), quoted(secret)));

    // Refused whole: nothing of the login reaches Asterisk, and the login fails.
    QSignalSpy loggedIn(m_asterisk, &SimulatedAsterisk::loggedIn);
    AmiConnection connection(0, nullptr);
    QVERIFY(!connection.connectToHost());
    QCOMPARE(connection.managerData().userName(), userName);
    QCOMPARE(connection.managerData().password(), secret);
    QVERIFY(!connection.isConnected());
    closeAndSettle(connection);
    QVERIFY(m_asterisk->receivedActions().isEmpty());
    QVERIFY(loggedIn.isEmpty());

    // A refused login logs nothing of the login either.
    m_env->writeConfig(m_asterisk->configSection());
    m_asterisk->setLoginRefused(true);
    AmiConnection refused(0, nullptr);
    QVERIFY(!refused.connectToHost());

    Log::closeLog();
    const QByteArray log = m_env->readLogFile(QStringLiteral("mainlog"));
    const qsizetype refusedAt =
        log.indexOf(QStringLiteral("] ERROR: AMI action 'login' not sent: its header '%1' holds a line break or a NUL "
                                   "character.\n")
                        .arg(header)
                        .toUtf8());
    QVERIFY2(refusedAt >= 0, log.constData());
    QVERIFY(log.indexOf("] Authentication with the Asterisk Manager failed.\n") > refusedAt);
    QVERIFY(!log.contains("Logged into Asterisk Manager Interface."));
    QVERIFY(!log.contains("user-b7q"));
    QVERIFY(!log.contains("s3cr-9zk"));
    QVERIFY(!log.contains(m_asterisk->defaultSecret().toUtf8()));
}

void TestAmiConnection::silentServer_data()
{
    QTest::addColumn<bool>("banner");
    QTest::newRow("no banner") << false;
    QTest::newRow("no login answer") << true;
}

void TestAmiConnection::silentServer()
{
    QFETCH(bool, banner);
    if (!banner)
        m_asterisk->setBanner(QByteArray());
    m_asterisk->setHoldAnswers(true);

    AmiConnection connection(0, nullptr);
    connection.setWaitIntervals(5000, shortWaitMSecs, 5000);
    QSignalSpy errors(&connection, &AmiConnection::connectionError);
    QVERIFY(!connection.connectToHost());
    // The socket reports the wait that ran out as an error of its own.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<Error::ErrorType>(), Error::SocketTimeout);
    QVERIFY(!connection.isConnected());
    closeAndSettle(connection);
    QCOMPARE(m_asterisk->receivedActions().size(), banner ? 1 : 0);

    Log::closeLog();
    QVERIFY(m_env->readLogFile(QStringLiteral("mainlog")).contains("] Authentication with the Asterisk Manager failed.\n"));
}

void TestAmiConnection::refusedConnection()
{
    m_asterisk->stopListening();
    AmiConnection connection(0, nullptr);
    QSignalSpy errors(&connection, &AmiConnection::connectionError);
    QSignalSpy quit(&connection, &AmiConnection::quitRequested);
    QVERIFY(!connection.connectToHost());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<Error::ErrorType>(), Error::AsteriskConnectionRefused);
    QCOMPARE(quit.size(), 1);
    QVERIFY(!connection.isConnected());

    Log::closeLog();
    const QByteArray log = m_env->readLogFile(QStringLiteral("mainlog"));
    QVERIFY(log.contains(QStringLiteral("] Couldn't connect to the Asterisk Manager server 'Main' at '127.0.0.1': ")
                             .toUtf8()));
}

void TestAmiConnection::remoteClose()
{
    AmiConnection connection(0, nullptr);
    QVERIFY(connection.connectToHost());
    QVERIFY(connection.isConnected());
    QSignalSpy errors(&connection, &AmiConnection::connectionError);
    QSignalSpy quit(&connection, &AmiConnection::quitRequested);
    connect(&connection, &AmiConnection::connectionError, &connection,
            [&quit] { QVERIFY(quit.isEmpty()); }); // the code comes before the request to quit

    m_asterisk->closeConnection();
    QTRY_COMPARE(quit.size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<Error::ErrorType>(), Error::AsteriskHostClosed);
    QVERIFY(!connection.isConnected());
    // Failed for good: a later connect does not mend it.
    connection.setConnected(true);
    QVERIFY(!connection.isConnected());
}

void TestAmiConnection::errorCodes_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("socketError");
    QTest::addColumn<int>("code");
    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << 2;
    QTest::newRow("closed") << QAbstractSocket::RemoteHostClosedError << 4;
    QTest::newRow("host not found") << QAbstractSocket::HostNotFoundError << 6;
    QTest::newRow("access") << QAbstractSocket::SocketAccessError << 7;
    QTest::newRow("timeout") << QAbstractSocket::SocketTimeoutError << 8;
    QTest::newRow("network") << QAbstractSocket::NetworkError << 9;
    QTest::newRow("other") << QAbstractSocket::SslHandshakeFailedError << 15;
    QTest::newRow("unknown") << QAbstractSocket::UnknownSocketError << 15;
}

void TestAmiConnection::errorCodes()
{
    QFETCH(QAbstractSocket::SocketError, socketError);
    QFETCH(int, code);
    AmiConnection connection(0, nullptr);
    QSignalSpy errors(&connection, &AmiConnection::connectionError);
    QSignalSpy quit(&connection, &AmiConnection::quitRequested);
    connection.handleConnectionError(socketError);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(int(errors.first().first().value<Error::ErrorType>()), code);
    QCOMPARE(quit.size(), 1);

    Log::closeLog();
    QVERIFY(m_env->readLogFile(QStringLiteral("mainlog"))
                .contains(QStringLiteral("] Asterisk connection error %1\n").arg(int(socketError)).toUtf8()));
}

void TestAmiConnection::readsBytes()
{
    m_asterisk->setAfterLoginScript(QString());
    AmiConnection connection(0, nullptr);
    QVERIFY(connection.connectToHost());
    QByteArray read;
    connect(&connection, &AmiConnection::bytesRead, this, [&read](const QByteArray& bytes) { read += bytes; });

    // Handed on as they come, cut anywhere: framing them is the reader's part.
    const QByteArray first("Event: Hangup\r\nChannel: SIP/1\r00-1\r\n\r\nEvent: Par");
    const QByteArray second("tial\nUniqueid: 1.5\r\n\r\n");
    m_asterisk->sendRaw(first);
    QTRY_COMPARE(read, first);
    m_asterisk->sendRaw(second);
    QTRY_COMPARE(read, first + second);
}

void TestAmiConnection::closedReadGateHoldsTheBytesBack()
{
    // A reader that is behind closes the gate: nothing is read, whatever
    // arrives, until it opens again; then everything comes, in order.
    m_asterisk->setAfterLoginScript(QString());
    AmiConnection connection(0, nullptr);
    QVERIFY(connection.connectToHost());
    bool open = false;
    int asked = 0;
    connection.setReadGate([&] {
        ++asked;
        return open;
    });
    QByteArray read;
    connect(&connection, &AmiConnection::bytesRead, this, [&read](const QByteArray& bytes) { read += bytes; });

    // More than the socket's own buffer: the rest waits in the kernel.
    QByteArray sent;
    for (int event = 0; sent.size() < 4 * 1024 * 1024; ++event)
        sent += "Event: UserEvent\r\nUserEvent: Flood\r\nNumber: " + QByteArray::number(event) + "\r\n\r\n";
    m_asterisk->sendRaw(sent);
    // Asked again and again while closed, reading nothing.
    QTRY_VERIFY_WITH_TIMEOUT(asked >= 20, 30000);
    QVERIFY(read.isEmpty());

    open = true;
    QTRY_COMPARE_WITH_TIMEOUT(read.size(), sent.size(), 60000);
    QCOMPARE(read, sent);
}

void TestAmiConnection::remoteCloseHandsOnWhatTheGateHeldBack()
{
    // Asterisk writes a call's Hangup and closes the session while the
    // reader is behind: the Hangup is handed on when the session ends, after
    // the error, not dropped with the socket.
    m_asterisk->setAfterLoginScript(QString());
    AmiConnection connection(0, nullptr);
    QVERIFY(connection.connectToHost());
    int asked = 0;
    connection.setReadGate([&asked] {
        ++asked;
        return false;
    });
    QByteArray read;
    connect(&connection, &AmiConnection::bytesRead, this, [&read](const QByteArray& bytes) { read += bytes; });
    QSignalSpy quit(&connection, &AmiConnection::quitRequested);

    const QByteArray hangup = "Event: Hangup\r\nChannel: SIP/101-00000001\r\nUniqueid: 1797238007.1\r\nCause: "
                              "16\r\n\r\n";
    m_asterisk->sendRaw(hangup);
    QTRY_VERIFY(asked >= 1);
    m_asterisk->closeConnection();
    QTRY_COMPARE(quit.size(), 1);
    QVERIFY(!connection.isConnected());
    QVERIFY(read.isEmpty());

    connection.drainInput(50, 500);
    QCOMPARE(read, hangup);
    // Once: a second end hands on nothing more.
    connection.drainInput(50, 500);
    QCOMPARE(read, hangup);
}

namespace {

AmiFrameParser::Limits smallLimits()
{
    AmiFrameParser::Limits limits;
    limits.maxLineBytes = 1000;
    limits.maxMessageBytes = 10000;
    limits.maxMessageLines = 100;
    return limits;
}

} // namespace

void TestAmiConnection::oversizedInputDropsTheConnection_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("logged");

    QTest::newRow("endless line") << QByteArray("Event: A\r\n\r\nEvent: B\r\nValue: ") + QByteArray(5000, 'x')
                                  << "a line of more than 1000 bytes";
    QTest::newRow("endless command answer")
        << QByteArray("Response: Follows\r\nPrivilege: Command\r\n") + QByteArray(50, 'y') + "\r\n"
               + (QByteArray(198, 'd') + "\r\n").repeated(200)
        << "a message of more than 10000 bytes";
    QTest::newRow("event of many headers") << QByteArray("Event: C\r\n") + QByteArray("K: v\r\n").repeated(500)
                                           << "a message of more than 100 lines";
}

// Wired as the client wires them: the reader's refusal ends the connection
// as a socket error does, with the peer and the size in the main log.
void TestAmiConnection::oversizedInputDropsTheConnection()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, logged);
    m_asterisk->setAfterLoginScript(QString());
    AmiConnection connection(0, nullptr);
    AmiReader reader;
    reader.setLimits(smallLimits());
    connection.setInputLimits(smallLimits());
    connect(&connection, &AmiConnection::bytesRead, &reader, &AmiReader::readData);
    connect(&reader, &AmiReader::inputRejected, &connection, &AmiConnection::rejectInput);
    QSignalSpy events(&reader, &AmiReader::eventRead);
    QVERIFY(connection.connectToHost());
    QSignalSpy errors(&connection, &AmiConnection::connectionError);
    QSignalSpy quit(&connection, &AmiConnection::quitRequested);
    QSignalSpy gone(m_asterisk, &SimulatedAsterisk::clientDisconnected);

    m_asterisk->sendRaw(input);
    QTRY_COMPARE(quit.size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<Error::ErrorType>(), Error::ServerNotAmi);
    QVERIFY(!connection.isConnected());
    QVERIFY(gone.size() == 1 || gone.wait());
    // Messages complete before the fault were read.
    QCOMPARE(events.size(), input.startsWith("Event: A") ? 1 : 0);

    Log::closeLog();
    const QString log = QString::fromUtf8(m_env->readLogFile(QStringLiteral("mainlog")));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(m_asterisk->port());
    QVERIFY2(log.contains(QStringLiteral("] ERROR: The Asterisk Manager at %1 sent %2").arg(peer, logged)),
             qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("] ERROR: ")), 1);
    QVERIFY(!log.contains(QStringLiteral("Asterisk connection error")));
}

void TestAmiConnection::oversizedLoginInputFailsTheLogin_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("logged");

    QTest::newRow("endless banner") << QByteArray("Asterisk Call Manager/1.1 ") + QByteArray(2000, 'z') << QString()
                                    << "a line of more than 1000 bytes";
    QString answer = QStringLiteral("Response: Success\n");
    for (int i = 0; i < 150; ++i)
        answer += QStringLiteral("Extra%1: more\n").arg(i);
    QTest::newRow("endless login answer") << QByteArray() << answer << "a message of more than 100 lines";
}

void TestAmiConnection::oversizedLoginInputFailsTheLogin()
{
    QFETCH(QByteArray, banner);
    QFETCH(QString, answer);
    QFETCH(QString, logged);
    if (!banner.isEmpty())
        m_asterisk->setBanner(banner);
    m_asterisk->setLoginAnswer(answer);
    AmiConnection connection(0, nullptr);
    connection.setInputLimits(smallLimits());
    QVERIFY(!connection.connectToHost());
    QVERIFY(!connection.isConnected());

    Log::closeLog();
    const QString log = QString::fromUtf8(m_env->readLogFile(QStringLiteral("mainlog")));
    QVERIFY2(log.contains(QStringLiteral("] ERROR: The Asterisk Manager at 127.0.0.1:%1 sent %2")
                              .arg(m_asterisk->port())
                              .arg(logged)),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("] Authentication with the Asterisk Manager failed.\n")));
}

void TestAmiConnection::writes()
{
    AmiConnection connection(0, nullptr);
    QVERIFY(connection.connectToHost());
    QVERIFY(m_asterisk->waitForActions(1));

    connection.write(QStringList({"Action: Ping", "ActionID: 7"}));
    QVERIFY(m_asterisk->waitForActions(2));
    QCOMPARE(m_asterisk->receivedActions().at(1).raw(), QByteArray("Action: Ping\r\nActionID: 7\r\n\r\n"));
    QVERIFY(connection.isConnected());
}

void TestAmiConnection::writesNoSmuggledLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("logged");

    const QString lineBreak = QStringLiteral("] ERROR: AMI message not sent: its line 'Channel' holds a line break or "
                                             "a NUL character.\n");
    QTest::newRow("line feed in a line") << QStringList({"Action: Redirect", "Channel: SIP/1\nAction: Hangup"})
                                         << lineBreak;
    QTest::newRow("CR LF in a line") << QStringList({"Action: Redirect", "Channel: SIP/1\r\n\r\nAction: Hangup"})
                                     << lineBreak;
    QTest::newRow("carriage return in a line")
        << QStringList({"Action: Redirect", "Channel: SIP/1\rAction: Hangup"}) << lineBreak;
    QTest::newRow("NUL in a line") << QStringList({"Action: Redirect", QStringLiteral("Channel: SIP/1") + QChar(0)})
                                   << lineBreak;
    QTest::newRow("empty line between two actions")
        << QStringList({"Action: Redirect", "Channel: SIP/1", "", "Action: Hangup", "Channel: SIP/2"})
        << QStringLiteral("] ERROR: AMI message not sent: it holds an empty line, which would end it early.\n");
}

void TestAmiConnection::writesNoSmuggledLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, logged);
    AmiConnection connection(0, nullptr);
    QVERIFY(connection.connectToHost());
    QVERIFY(m_asterisk->waitForActions(1));

    connection.write(lines);
    connection.write(QStringList({"Action: Ping", "ActionID: 8"}));
    QVERIFY(m_asterisk->waitForActions(2));
    closeAndSettle(connection);
    QCOMPARE(m_asterisk->receivedActions().size(), 2);
    QCOMPARE(m_asterisk->receivedActions().at(1).raw(), QByteArray("Action: Ping\r\nActionID: 8\r\n\r\n"));

    Log::closeLog();
    const QByteArray log = m_env->readLogFile(QStringLiteral("mainlog"));
    QVERIFY2(log.contains(logged.toUtf8()), log.constData());
}

void TestAmiConnection::disconnect()
{
    AmiConnection idle(0, nullptr);
    idle.disconnectFromHost();
    QVERIFY(!idle.isConnected());

    AmiConnection connection(0, nullptr);
    QVERIFY(connection.connectToHost());
    QSignalSpy gone(m_asterisk, &SimulatedAsterisk::clientDisconnected);
    connection.disconnectFromHost();
    QVERIFY(!connection.isConnected());
    QVERIFY(gone.wait());

    Log::closeLog();
    QCOMPARE(m_env->readLogFile(QStringLiteral("mainlog")).count("] Disconnected from Asterisk server.\n"), 2);
}

} // namespace tst_amiconnection

KESTROVANE_TEST_GUILESS_MAIN(tst_amiconnection::TestAmiConnection)
#include "tst_amiconnection.moc"
