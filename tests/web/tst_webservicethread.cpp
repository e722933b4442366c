#include "base/appconstants.h"
#include "web/webdbconnection.h"
#include "web/webservicethread.h"

#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QDeadlineTimer>
#include <memory>
#include <vector>
#include <QTcpServer>
#include <QTest>

namespace tst_webservicethread {

// The start of the web-service thread from its configuration: the port and
// address it listens at, its log lines, a taken port, settings that do not
// parse, the allow-list, and the database settings of its connections
// without a [DatabaseServer] group (that test runs first: the shared
// settings object is read once).
class TestWebServiceThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void databaseDefaultsWithoutDatabaseServer();
    void listensAtTheConfiguredPort_data();
    void listensAtTheConfiguredPort();
    void takenPortEndsTheThread();
    void unusableSettingsEndTheThread_data();
    void unusableSettingsEndTheThread();
    void clientOutsideTheAllowListIsClosed();
    void connectionLimitsCountOverAllThreads_data();
    void connectionLimitsCountOverAllThreads();
    void anyClientWarning();
    void stopBeforeTheLoopRuns();

private:
    void configure(const QString& webService);
    QStringList logSince(qsizetype from) const;
    QStringList webLog() const;
    // Runs the thread with these settings; the lines it logged.
    QStringList runThatEndsByItself(const QString& webService);
    bool waitForLine(const QString& line, qsizetype from) const;
    static quint16 freePort();

    TestEnvironment m_env;
};

void TestWebServiceThread::initTestCase()
{
    configure(QStringLiteral("WebServicePort=0\nWebServiceAddress=127.0.0.1\n"));
    AppConstants::settings();
}

void TestWebServiceThread::configure(const QString& webService)
{
    m_env.writeConfig(QStringLiteral("[Paths]\nWebServiceLogFile=%1webservicelog\n\n[WebService]\n%2")
                          .arg(m_env.logDirectory(), webService));
}

QStringList TestWebServiceThread::webLog() const
{
    return WebServiceFixture::webLogOf(m_env);
}

QStringList TestWebServiceThread::runThatEndsByItself(const QString& webService)
{
    configure(webService);
    const qsizetype from = WebServiceFixture::markWebLog(m_env);
    if (from < 0)
        return {QStringLiteral("the log shows no mark")};
    WebServiceThread thread;
    thread.start();
    // No event loop runs: the thread ends without being stopped.
    if (!thread.wait(30000) || !waitForLine(QStringLiteral("Exiting web service thread"), from))
        return {QStringLiteral("the thread did not end")};
    return logSince(from);
}

QStringList TestWebServiceThread::logSince(qsizetype from) const
{
    return webLog().mid(from);
}

bool TestWebServiceThread::waitForLine(const QString& line, qsizetype from) const
{
    QDeadlineTimer deadline(30000);
    while (!logSince(from).contains(line)) {
        if (deadline.hasExpired()) {
            qWarning() << logSince(from);
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

quint16 TestWebServiceThread::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void TestWebServiceThread::databaseDefaultsWithoutDatabaseServer()
{
    const qsizetype from = WebServiceFixture::markWebLog(m_env);
    QVERIFY(from >= 0);
    WebServiceThread thread;
    thread.start();
    QVERIFY(waitForLine(QStringLiteral("Webservice server started"), from));
    const DbConnectionData data = WebDbConnection::connectionData();
    QCOMPARE(data.databaseName, QStringLiteral("merovantis"));
    QCOMPARE(data.hostName, QStringLiteral("127.0.0.1"));
    QCOMPARE(data.port, 5432);
    QCOMPARE(data.userName, QString());
    QCOMPARE(data.password, QString());
    QCOMPARE(WebDbConnection::statementTimeout(), 25000);
    thread.stop();
    QVERIFY(thread.wait(30000));
}

void TestWebServiceThread::listensAtTheConfiguredPort_data()
{
    QTest::addColumn<bool>("anyPort");
    QTest::newRow("a free port chosen") << false;
    // Port 0: the start line names the port bound, not 0.
    QTest::newRow("port 0, any free one") << true;
}

void TestWebServiceThread::listensAtTheConfiguredPort()
{
    QFETCH(bool, anyPort);
    const quint16 configured = anyPort ? 0 : freePort();
    configure(QStringLiteral("WebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(configured));
    const qsizetype from = WebServiceFixture::markWebLog(m_env);
    QVERIFY(from >= 0);
    WebServiceThread thread;
    thread.start();
    QVERIFY(waitForLine(QStringLiteral("Webservice server started"), from));
    const quint16 port = thread.port();
    QVERIFY(port != 0);
    if (!anyPort)
        QCOMPARE(port, configured);
    SoapClient client(port);
    QCOMPARE(client.post(QStringLiteral("/unknown"), QStringLiteral("<x/>")).status, 200);
    thread.stop();
    QVERIFY(thread.wait(30000));
    QVERIFY(waitForLine(QStringLiteral("Exiting web service thread"), from));
    QCOMPARE(logSince(from), (QStringList{QStringLiteral("== Starting web service thread. Listening at port %1 ===").arg(port),
                                          QStringLiteral("Webservice server started"),
                                          QStringLiteral("Exiting web service thread")}));
}

void TestWebServiceThread::takenPortEndsTheThread()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QCOMPARE(runThatEndsByItself(QStringLiteral("WebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(holder.serverPort())),
             (QStringList{QStringLiteral("== Starting web service thread. Listening at port %1 ===").arg(holder.serverPort()),
                          QStringLiteral("The web service server can't listen at the given port %1").arg(holder.serverPort()),
                          QStringLiteral("Exiting web service thread")}));
}

void TestWebServiceThread::unusableSettingsEndTheThread_data()
{
    QTest::addColumn<QString>("webService");
    QTest::addColumn<QStringList>("lines");
    const QString exiting = QStringLiteral("Exiting web service thread");
    // The setting that does not parse is named before any line of a port,
    // and none says the thread listens: it does not.
    QTest::newRow("address, port given") << QStringLiteral("WebServicePort=%1\nWebServiceAddress=nowhere\n").arg(freePort())
                                         << QStringList{QStringLiteral("The web service address nowhere is not an address"),
                                                        exiting};
    QTest::newRow("address, any port") << QStringLiteral("WebServicePort=0\nWebServiceAddress=10.0.0.300\n")
                                       << QStringList{QStringLiteral("The web service address 10.0.0.300 is not an "
                                                                     "address"),
                                                      exiting};
    QTest::newRow("address, and a port out of range")
        << QStringLiteral("WebServicePort=70000\nWebServiceAddress=nowhere\n")
        << QStringList{QStringLiteral("WARNING: the web service port 70000 is not a port number; port 8080 is used instead"),
                       QStringLiteral("The web service address nowhere is not an address"), exiting};
    QTest::newRow("allowed client") << QStringLiteral("WebServicePort=%1\nWebServiceAddress=127.0.0.1\n"
                                                      "AllowedClients=10.0.0.0/8, bogus\n")
                                           .arg(freePort())
                                    << QStringList{QStringLiteral("The allowed web client bogus is not an address or "
                                                                  "subnet"),
                                                   exiting};
}

void TestWebServiceThread::unusableSettingsEndTheThread()
{
    QFETCH(QString, webService);
    QFETCH(QStringList, lines);
    QCOMPARE(runThatEndsByItself(webService), lines);
}

void TestWebServiceThread::clientOutsideTheAllowListIsClosed()
{
    configure(QStringLiteral("WebServicePort=0\nWebServiceAddress=127.0.0.1\nAllowedClients=10.1.2.3, 192.168.0.0/16\n"));
    const qsizetype from = WebServiceFixture::markWebLog(m_env);
    QVERIFY(from >= 0);
    WebServiceThread thread;
    thread.start();
    QVERIFY(waitForLine(QStringLiteral("Webservice server started"), from));
    for (int i = 0; i < 2; ++i) {
        SoapClient client(thread.port());
        QVERIFY(client.connectToServer());
        client.send(SoapClient::postRequest(QStringLiteral("/unknown"), "<x/>"));
        QVERIFY(client.waitForClose());
        QVERIFY(client.pending().isEmpty());
    }
    thread.stop();
    QVERIFY(thread.wait(30000));
    // Once a minute per address. The logger writes in its own thread and in
    // order: once a mark appended now shows, every line before it does.
    QVERIFY(WebServiceFixture::markWebLog(m_env) >= 0);
    QCOMPARE(logSince(from).count(QStringLiteral("Web client 127.0.0.1: not an allowed client; connection closed")), 1);
}

void TestWebServiceThread::connectionLimitsCountOverAllThreads_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("in total") << "MaxConnections=5" << "Web client 127.0.0.1: over 5 connections; connection closed";
    QTest::newRow("per client") << "MaxConnectionsPerClient=5"
                                << "Web client 127.0.0.1: over 5 connections from this client; connection closed";
}

void TestWebServiceThread::connectionLimitsCountOverAllThreads()
{
    QFETCH(QString, setting);
    QFETCH(QString, refusal);
    configure(QStringLiteral("WebServicePort=0\nWebServiceAddress=127.0.0.1\n%1\n").arg(setting));
    // The connections are handed to the threads in turn: five of them lie
    // on four threads, and each thread ends some of them below.
    WebServiceThread::setEventThreads(4);
    const qsizetype from = WebServiceFixture::markWebLog(m_env);
    QVERIFY(from >= 0);
    WebServiceThread thread;
    thread.start();
    QVERIFY(waitForLine(QStringLiteral("Webservice server started"), from));
    const QByteArray request = SoapClient::postRequest(QStringLiteral("/unknown"), "<x/>");
    const auto answered = [&request](SoapClient& client) {
        return client.connectToServer() && client.exchange(request).status == 200;
    };
    const auto refused = [&request](SoapClient& client) {
        return client.connectToServer() && client.send(request) && client.waitForClose() && client.pending().isEmpty();
    };
    std::vector<std::unique_ptr<SoapClient>> open;
    for (int n = 0; n < 5; ++n) {
        open.push_back(std::make_unique<SoapClient>(thread.port()));
        QVERIFY(answered(*open.back()));
    }
    SoapClient over(thread.port());
    QVERIFY(refused(over));
    QVERIFY(waitForLine(refusal, from));

    // Three connections end, on three threads: exactly three places free,
    // whichever threads the new connections land on.
    open.erase(open.begin(), open.begin() + 3);
    std::vector<std::unique_ptr<SoapClient>> again;
    QVERIFY(QTest::qWaitFor(
        [&] {
            auto client = std::make_unique<SoapClient>(thread.port());
            if (!answered(*client))
                return false;
            again.push_back(std::move(client));
            return again.size() == 3;
        },
        30000));
    SoapClient stillOver(thread.port());
    QVERIFY(refused(stillOver));

    thread.stop();
    QVERIFY(thread.wait(30000));
    WebServiceThread::setEventThreads(0);
}

void TestWebServiceThread::anyClientWarning()
{
    configure(QStringLiteral("WebServicePort=0\nWebServiceAddress=0.0.0.0\n"));
    const qsizetype from = WebServiceFixture::markWebLog(m_env);
    QVERIFY(from >= 0);
    WebServiceThread thread;
    thread.start();
    QVERIFY(waitForLine(QStringLiteral("WARNING: the web services listen at 0.0.0.0 and any client can call them "
                                       "(WebService/AllowedClients is not set)"),
                        from));
    thread.stop();
    QVERIFY(thread.wait(30000));
}

void TestWebServiceThread::stopBeforeTheLoopRuns()
{
    configure(QStringLiteral("WebServicePort=0\nWebServiceAddress=127.0.0.1\n"));
    for (int i = 0; i < 20; ++i) {
        WebServiceThread thread;
        thread.start();
        thread.stop();
        QVERIFY(thread.wait(30000));
    }
}

} // namespace tst_webservicethread

KESTROVANE_TEST_GUILESS_MAIN(tst_webservicethread::TestWebServiceThread)
#include "tst_webservicethread.moc"
