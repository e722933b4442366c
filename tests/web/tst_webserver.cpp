#include "base/appconstants.h"
#include "log/log.h"
#include "web/basewebservice.h"
#include "web/soapelement.h"
#include "web/webconnection.h"
#include "web/webdispatcher.h"
#include "web/webserviceregistry.h"
#include "web/webservicethread.h"

#include "support/db/tablelock.h"
#include "support/web/soapclient.h"
#include "support/web/testwebservices.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlQuery>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tst_webserver {

// The web services over real HTTP on loopback: the real web-service thread
// and server with the test services of TestWebServices, against the test
// database. The request timeout is 1 s, the body limit 4,096 bytes, the
// statement allowance 1 s, the workers 64, and at most 30 requests may wait
// (in total and for one service), 31 of one client run or wait.
class TestWebServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void routing_data();
    void routing();
    void requestChecks_data();
    void requestChecks();
    void arguments_data();
    void arguments();
    void nullArgumentBindsSqlNull();
    void oneReplyAlways_data();
    void oneReplyAlways();
    void lockedServiceServesInArrivalOrderWithoutStarvingOthers();
    void unlockedServiceRunsInParallel();
    void busyWhenTooManyWait();
    void waitingIsBoundedPerClientAndPerService();
    void oneAddressFloodingDoesNotDelayAnother();
    void floodingAddressesLeaveRoomForAnother();
    void quietAddressIsTakenBeforeTheFloodingOnes();
    void floorHoldsAtAServicesBound();
    void pipelinedRequestsRunAFewAtATime();
    void unreadRepliesHoldNoWorker();
    void pages_data();
    void pages();
    void everyLinkReachesItsService();
    void dbChangedUserEvent_data();
    void dbChangedUserEvent();
    void textsForAsteriskAreChecked_data();
    void textsForAsteriskAreChecked();

    void oversizeBodyIsRefused();
    void stalledHeadIsClosedAfterTheTimeout();
    void http10IsAnsweredAndClosed();
    void headGetsTheHeadOfTheGetReply_data();
    void headGetsTheHeadOfTheGetReply();
    void connectionCloseIsAnsweredAndClosed();
    void otherMethodsAreNotAllowed_data();
    void otherMethodsAreNotAllowed();
    void upgradeIsAnsweredAsAPlainRequest_data();
    void upgradeIsAnsweredAsAPlainRequest();
    void webSocketGetIsAnsweredWithItsPage();
    void pipelinedRepliesLeaveInRequestOrder();
    void replyServedInPlaceWaitsForTheOneBefore();
    void pipelinedConnectionsOnSeveralThreadsGetTheirOwnReplies();
    void thousandsPipelinedAreAnsweredInOrder();
    void wholeRequestsInTheBufferAreNotTimedOut();
    void thousandsBufferedForAClientThatNeverReads();
    void secondListingWaitsWhileTheFirstFillsTheBound();
    void listingWithoutASpoolIsBuiltInMemory();
    void halfClosedRequestIsAnswered_data();
    void halfClosedRequestIsAnswered();
    void everyRequestKeepsItsOwnHead_data();
    void everyRequestKeepsItsOwnHead();
    void clientGoneBeforeItsReply();
    void largeReplyLeavesWholeBeforeTheNext();
    void replyBegunByItsWorkerLeavesWhole();
    void clientGoneDuringALargeReply();
    void badInputLeavesNoDescriptorsThreadsOrSessions();
    void smugglingHeadsAreRefused_data();
    void smugglingHeadsAreRefused();

    void workerConnectionIsReused();
    void idleWorkerKeepsItsSession();
    void openTransactionIsRolledBack();
    void terminatedSessionIsReopened();
    void blockedStatementEndsAfterTheAllowance();
    void stopLeavesARequestHeldByALockToEndOnItsOwn();
    void stopLeavesNoSession();

private:
    HttpReply post(const QString& path, const QString& operationXml);
    // The operations the services asked of the telephony stand-in, one line
    // each: the operation and its arguments, separated by spaces.
    QStringList recordedCalls();
    QString errorText(const QByteArray& body) const;
    int openDescriptors() const;
    // The descriptor of this process on the server's side of `client`'s
    // connection; -1 when there is none.
    int serverSocketOf(const QTcpSocket& client) const;
    // The database sessions (backend ids) that answer `requests` requests of
    // one client, each sent on the reply to the last.
    QSet<QByteArray> sessionsOfRequests(int requests);
    int runningThreads() const;

    WebServiceFixture m_fixture;
    // A test ran the server with other waiting bounds: cleanup() restores them.
    bool m_boundsChanged = false;
};

namespace {

QByteArray operation(const QString& xml)
{
    return SoapClient::envelope(xml);
}

} // namespace

HttpReply TestWebServer::post(const QString& path, const QString& operationXml)
{
    SoapClient client(m_fixture.port());
    return client.post(path, operationXml);
}

QString TestWebServer::errorText(const QByteArray& body) const
{
    static const QRegularExpression error(QStringLiteral("<ERROR>(.*)</ERROR>"));
    return error.match(QString::fromUtf8(body)).captured(1);
}

QSet<QByteArray> TestWebServer::sessionsOfRequests(int requests)
{
    QSet<QByteArray> pids;
    for (int i = 0; i < requests; ++i) {
        const HttpReply reply = post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>"));
        static const QRegularExpression pid(QStringLiteral("<PID>(\\d+)</PID>"));
        pids.insert(pid.match(QString::fromUtf8(reply.body)).captured(1).toUtf8());
    }
    return pids;
}

int TestWebServer::openDescriptors() const
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int TestWebServer::serverSocketOf(const QTcpSocket& client) const
{
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QString& name : descriptors) {
        const int descriptor = name.toInt();
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localSize) == 0
            && ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0
            && local.sin_family == AF_INET && ntohs(local.sin_port) == m_fixture.port()
            && ntohs(peer.sin_port) == client.localPort())
            return descriptor;
    }
    return -1;
}

int TestWebServer::runningThreads() const
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

void TestWebServer::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    WebServiceThread::setWaitingBounds({30, 30, 31});
    // Connections spread over several event-loop threads on any machine.
    WebServiceThread::setEventThreads(4);
    QVERIFY(m_fixture.start(QStringLiteral("RequestTimeout=1\nMaxRequestBytes=4096\nMaxWorkers=64\n"),
                            QStringLiteral("QueryTimeout=1\n")));
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestWebServer::init()
{
    TestWebServices::probe().reset();
    m_fixture.telephony().clear();
}

void TestWebServer::cleanup()
{
    // A failed test may leave requests of the gated services running or
    // waiting in the server: open the gates and wait until the locked
    // service has served all of them (its queue is in arrival order) and
    // nothing is held, so the next test starts with idle workers.
    TestWebServices::Probe& probe = TestWebServices::probe();
    probe.blockingGate.release(1000);
    probe.parallelGate.release(1000);
    if (!m_fixture.thread())
        return; // stopped: its requests have ended
    if (m_boundsChanged) {
        m_boundsChanged = false;
        WebServiceThread::setWaitingBounds({30, 30, 31});
        QVERIFY(m_fixture.restartServer());
    }
    HttpReply drained;
    QTRY_VERIFY_WITH_TIMEOUT((drained = post(QStringLiteral("/services/testBlocking"),
                                             QStringLiteral("<block><n>drain</n></block>")))
                                     .body
                                 == BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("drain")),
                             30000);
    QTRY_VERIFY_WITH_TIMEOUT(probe.running.load() == 0 && probe.parallelRunning.load() == 0, 30000);
}

void TestWebServer::routing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // Logged for the request; empty: nothing.
    QTest::addColumn<QString>("logLine");
    const QString notFound = QStringLiteral("service not found");
    QTest::newRow("/") << "/" << notFound << QString();
    QTest::newRow("/services") << "/services" << notFound << QString();
    QTest::newRow("/services/") << "/services/" << notFound << QString();
    QTest::newRow("/services/getTimeWorking") << "/services/getTimeWorking" << "Wrong Service"
                                              << "/services/getTimeWorking: Wrong Service";
    QTest::newRow("/services/getTimeWorking/") << "/services/getTimeWorking/" << "Wrong Service"
                                               << "/services/getTimeWorking: Wrong Service";
    QTest::newRow("/services/getTimeWorking/x") << "/services/getTimeWorking/x" << notFound << QString();
    QTest::newRow("//x") << "//x" << notFound << QString();
    // Every URL of a w3k object reaches it and logs its path.
    const QString wrongService = QStringLiteral("Wrong Service");
    QTest::newRow("/w3k/getLeadInfo") << "/w3k/getLeadInfo" << wrongService << "/w3K/getLeadInfo: Wrong Service";
    QTest::newRow("/w3K/getLeadInfo") << "/w3K/getLeadInfo" << wrongService << "/w3K/getLeadInfo: Wrong Service";
    QTest::newRow("/services/getLeadInfo") << "/services/getLeadInfo" << wrongService
                                           << "/w3K/getLeadInfo: Wrong Service";
    QTest::newRow("/services/agentSalesReport") << "/services/agentSalesReport" << notFound << QString();
    // The second key reaches the object of the first, whose path it logs.
    QTest::newRow("/services/startRecordingExtension")
        << "/services/startRecordingExtension" << QStringLiteral("Wrong Service")
        << "/services/startRecording: Wrong Service.";
}

void TestWebServer::routing()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    const qsizetype from = m_fixture.webLog().size();
    const HttpReply reply = post(path, QStringLiteral("<x/>"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/soap+xml"));
    QCOMPARE(reply.body, BaseWebService::errorResponse(error));
    if (!logLine.isEmpty())
        QVERIFY(m_fixture.waitForWebLog(logLine, from) >= 0);
}

void TestWebServer::requestChecks_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("contentType");
    // The reply body: the HTML page, or the SOAP reply.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logLine");

    const QString path = QStringLiteral("/services/testArgument");
    const QByteArray soap = "application/soap+xml";
    const auto error = [](const char* text) { return BaseWebService::errorResponse(QLatin1String(text)); };
    const QByteArray answered = BaseWebService::simpleResponse(QStringLiteral("ARG"), QStringLiteral("x"));
    const QString read = QStringLiteral("<read><value>x</value></read>");

    QTest::newRow("GET") << QByteArray("GET /services/testArgument HTTP/1.1\r\nHost: h\r\n\r\n") << QByteArray("text/html")
                         << QByteArray("Documentation not available")
                         << "/services/testArgument: GET request not implemented";
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS /services/testArgument HTTP/1.1\r\nContent-Length: 2\r\n\r\nab")
                             << QByteArray("text/html") << QByteArray("Documentation not available")
                             << "/services/testArgument: OPTIONS request not implemented";
    QTest::newRow("empty body") << SoapClient::postRequest(path, QByteArray()) << soap
                                << error("The request is not complete")
                                << "/services/testArgument: The request is not complete";
    QTest::newRow("not XML") << SoapClient::postRequest(path, "hello <") << soap << error("Error reading XML request")
                             << "/services/testArgument: Error reading XML request";
    QTest::newRow("DOCTYPE")
        << SoapClient::postRequest(path, "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + operation(read)) << soap
        << error("Error reading XML request") << "/services/testArgument: Error reading XML request";
    QTest::newRow("nested 65 deep")
        << SoapClient::postRequest(path, operation("<read>" + QString("<v>").repeated(62) + "x"
                                                   + QString("</v>").repeated(62) + "</read>"))
        << soap << error("Error reading XML request") << "/services/testArgument: Error reading XML request";
    QString attributes;
    for (int n = 0; n < 257; ++n)
        attributes += QStringLiteral(" a%1=\"\"").arg(n);
    QTest::newRow("257 attributes")
        << SoapClient::postRequest(path, operation("<read" + attributes + "><value>x</value></read>")) << soap
        << error("Error reading XML request") << "/services/testArgument: Error reading XML request";
    QTest::newRow("nested 64 deep")
        << SoapClient::postRequest(path, operation("<read><value>x</value>" + QString("<v>").repeated(60)
                                                   + QString("</v>").repeated(60) + "</read>"))
        << soap << answered << QString();
    QTest::newRow("other prefix")
        << SoapClient::postRequest(path, "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                         "<soap:Body><read/></soap:Body></soap:Envelope>")
        << soap << error("Wrong Envelope") << "/services/testArgument: Wrong Envelope";
    QTest::newRow("Header before Body")
        << SoapClient::postRequest(path, "<SOAP-ENV:Envelope><SOAP-ENV:Header/><SOAP-ENV:Body><read/></SOAP-ENV:Body>"
                                         "</SOAP-ENV:Envelope>")
        << soap << error("Wrong Request") << "/services/testArgument: Wrong Request";
    QTest::newRow("comment first in Body") << SoapClient::postRequest(path, operation("<!-- c --><read/>")) << soap
                                           << error("Wrong Service") << "/services/testArgument: Wrong Service";
    QTest::newRow("pretty-printed")
        << SoapClient::postRequest(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope>\n  "
                                         "<SOAP-ENV:Body>\n    <read>\n      <value>x</value>\n    </read>\n  "
                                         "</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n")
        << soap << answered << QString();
    QTest::newRow("wrong SOAPAction")
        << SoapClient::postRequest(path, operation(read), "SOAPAction: \"urn:other#thing\"\r\n") << soap << answered
        << QString();
}

void TestWebServer::requestChecks()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, logLine);
    const qsizetype from = m_fixture.webLog().size();
    SoapClient client(m_fixture.port());
    const HttpReply reply = client.exchange(request);
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(reply.header("Content-Type"), contentType);
    QCOMPARE(reply.header("Content-Length"), QByteArray::number(body.size()));
    QVERIFY(reply.header("Set-Cookie").isEmpty());
    QCOMPARE(reply.body, body);
    if (!logLine.isEmpty())
        QVERIFY(m_fixture.waitForWebLog(logLine, from) >= 0);
    // One reply, and the connection stays for the next request.
    QCOMPARE(client.exchange(SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation("<q/>"))).body,
             BaseWebService::okResponse());
}

void TestWebServer::arguments_data()
{
    QTest::addColumn<QString>("operationXml");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray null = SoapReply::document({SoapElement(QStringLiteral("NULL"))});
    const auto arg = [](const char* text) {
        return BaseWebService::simpleResponse(QStringLiteral("ARG"), QString::fromUtf8(text));
    };
    QTest::newRow("absent") << "<read/>" << null;
    QTest::newRow("empty") << "<read><value/></read>" << null;
    QTest::newRow("element first") << "<read><value><b>x</b></value></read>" << null;
    QTest::newRow("CDATA") << "<read><value><![CDATA[a<b&c]]></value></read>" << arg("a<b&c");
    QTest::newRow("deeper one first") << "<read><w><value>deep</value></w><value>top</value></read>" << arg("deep");
    QTest::newRow("escaped in the reply") << "<read><value>&lt;&gt;&amp;\"'ñ</value></read>"
                                          << arg("<>&\"'ñ");
}

void TestWebServer::arguments()
{
    QFETCH(QString, operationXml);
    QFETCH(QByteArray, reply);
    QCOMPARE(post(QStringLiteral("/services/testArgument"), operationXml).body, reply);
}

void TestWebServer::nullArgumentBindsSqlNull()
{
    const HttpReply absent = post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>"));
    QVERIFY2(absent.body.contains("<ISNULL>true</ISNULL>"), absent.body.constData());
    const HttpReply given = post(QStringLiteral("/services/testDb"), QStringLiteral("<query><value>x</value></query>"));
    QVERIFY2(given.body.contains("<ISNULL>false</ISNULL>"), given.body.constData());
}

void TestWebServer::oneReplyAlways_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logLine");
    const QByteArray internal = BaseWebService::errorResponse(QStringLiteral("Internal error"));
    QTest::newRow("no reply") << "/services/testSilent" << internal << "/services/testSilent: no reply was sent";
    QTest::newRow("throws") << "/services/testThrowing" << internal << "/services/testThrowing: no reply was sent";
    QTest::newRow("twice") << "/services/testTwice" << BaseWebService::okResponse()
                           << "/services/testTwice: a second reply was dropped";
}

void TestWebServer::oneReplyAlways()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, logLine);
    const qsizetype from = m_fixture.webLog().size();
    SoapClient client(m_fixture.port());
    QCOMPARE(client.post(path, QStringLiteral("<x/>")).body, body);
    QVERIFY(m_fixture.waitForWebLog(logLine, from) >= 0);
    // Nothing more arrives for that request: the next reply is the next request's.
    QCOMPARE(client.post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).body,
             BaseWebService::okResponse());
    QVERIFY(client.pending().isEmpty());
}

void TestWebServer::lockedServiceServesInArrivalOrderWithoutStarvingOthers()
{
    TestWebServices::Probe& probe = TestWebServices::probe();
    // Twenty requests in arrival order on one connection, alternating the two
    // keys of the one object.
    SoapClient locked(m_fixture.port());
    QByteArray requests;
    for (int n = 0; n < 20; ++n) {
        const QString key = n % 2 ? QStringLiteral("testBlockingAlias") : QStringLiteral("testBlocking");
        requests += SoapClient::postRequest(QStringLiteral("/services/") + key,
                                            operation(QStringLiteral("<block><n>%1</n></block>").arg(n)));
    }
    QVERIFY(locked.send(requests));
    QTRY_COMPARE_WITH_TIMEOUT(probe.startedOrder().size(), 1, 30000);

    // Another service is answered while the locked one holds its worker.
    QCOMPARE(post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).body, BaseWebService::okResponse());

    for (int n = 0; n < 20; ++n) {
        probe.blockingGate.release();
        const HttpReply reply = locked.readReply();
        QCOMPARE(reply.body, BaseWebService::simpleResponse(QStringLiteral("N"), QString::number(n)));
    }
    QStringList expected;
    for (int n = 0; n < 20; ++n)
        expected << QString::number(n);
    QCOMPARE(probe.startedOrder(), expected);
    QCOMPARE(probe.maxRunning.load(), 1);
}

void TestWebServer::unlockedServiceRunsInParallel()
{
    TestWebServices::Probe& probe = TestWebServices::probe();
    std::vector<std::unique_ptr<SoapClient>> clients;
    for (int n = 0; n < 5; ++n) {
        clients.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        QVERIFY(clients.back()->send(SoapClient::postRequest(
            QStringLiteral("/services/testParallel"), operation(QStringLiteral("<block><n>%1</n></block>").arg(n)))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), 5, 30000);
    probe.parallelGate.release(5);
    for (auto& client : clients)
        QVERIFY(client->readReply().body.contains("<N>"));
}

void TestWebServer::busyWhenTooManyWait()
{
    TestWebServices::Probe& probe = TestWebServices::probe();
    SoapClient locked(m_fixture.port());
    const auto blocking = [](int n) {
        return SoapClient::postRequest(QStringLiteral("/services/testBlocking"),
                                       operation(QStringLiteral("<block><n>%1</n></block>").arg(n)));
    };
    // One runs, thirty wait, and the next request is refused. Each request
    // counts as waiting until a worker takes it, so the first is running
    // before the others arrive, and the one to be refused comes after them
    // on the same connection (requests of one connection are taken in order).
    QVERIFY(locked.send(blocking(0)));
    QTRY_COMPARE_WITH_TIMEOUT(probe.startedOrder().size(), 1, 30000);
    const qsizetype from = m_fixture.webLog().size();
    QByteArray requests;
    for (int n = 1; n < 31; ++n)
        requests += blocking(n);
    requests += SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")));
    QVERIFY(locked.send(requests));
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Web client 127.0.0.1: server busy; request refused"), from) >= 0);
    probe.blockingGate.release(31);
    for (int n = 0; n < 31; ++n)
        QCOMPARE(locked.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QString::number(n)));
    const HttpReply busy = locked.readReply();
    QCOMPARE(busy.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(busy.body, BaseWebService::errorResponse(QStringLiteral("Server busy")));
    QCOMPARE(post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).status, 200);
}

void TestWebServer::waitingIsBoundedPerClientAndPerService()
{
    // At most 5 requests of one client may run or wait, and 8 of one
    // service wait.
    WebServiceThread::setWaitingBounds({30, 8, 5});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    TestWebServices::Probe& probe = TestWebServices::probe();
    const auto blocking = [](int from, int count) {
        QByteArray requests;
        for (int n = from; n < from + count; ++n)
            requests += SoapClient::postRequest(QStringLiteral("/services/testBlocking"),
                                                operation(QStringLiteral("<block><n>%1</n></block>").arg(n)));
        return requests;
    };
    const auto client = [this](const char* address) {
        auto made = std::make_unique<SoapClient>(m_fixture.port());
        made->setLocalAddress(QHostAddress(QLatin1String(address)));
        return made;
    };
    const qsizetype from = m_fixture.webLog().size();

    // One runs and four of the first client wait: its sixth request is
    // refused, whether or not a worker took the first yet.
    std::unique_ptr<SoapClient> first = client("127.0.0.1");
    QVERIFY(first->send(blocking(0, 6)));
    QVERIFY(m_fixture.waitForWebLog(
                QStringLiteral("Web client 127.0.0.1: 5 requests of this client wait; request refused"), from)
            >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(probe.startedOrder().size(), 1, 30000);
    // Another client still reaches the service, up to its bound of 8
    // waiting.
    std::unique_ptr<SoapClient> second = client("127.0.0.2");
    QVERIFY(second->send(blocking(7, 5)));
    QVERIFY(m_fixture.waitForWebLog(
                QStringLiteral("Web client 127.0.0.2: 8 requests wait for /services/testBlocking; request refused"),
                from)
            >= 0);
    // The other services answer both clients meanwhile, and a third.
    for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
        QCOMPARE(client(address)->post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).body,
                 BaseWebService::okResponse());
    }

    probe.blockingGate.release(9);
    for (int n = 0; n < 5; ++n)
        QCOMPARE(first->readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QString::number(n)));
    QCOMPARE(first->readReply().status, 503);
    for (int n = 7; n < 11; ++n)
        QCOMPARE(second->readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QString::number(n)));
    const HttpReply refused = second->readReply();
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.body, BaseWebService::errorResponse(QStringLiteral("Server busy")));
}

void TestWebServer::oneAddressFloodingDoesNotDelayAnother()
{
    // The usual bounds: one address sends 32 connections of 6 requests that
    // hold their workers until the gate opens (a connection runs two at a
    // time). Another address's request is served at once all the same: one
    // address runs at most three quarters of the workers.
    WebServiceThread::setWaitingBounds({});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    TestWebServices::Probe& probe = TestWebServices::probe();
    std::vector<std::unique_ptr<SoapClient>> flood;
    for (int c = 0; c < 32; ++c) {
        QByteArray requests;
        for (int n = 0; n < 6; ++n)
            requests += SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                                operation(QStringLiteral("<block><n>%1-%2</n></block>").arg(c).arg(n)));
        flood.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        QVERIFY(flood.back()->send(requests));
    }
    QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), 48, 30000);
    SoapClient other(m_fixture.port());
    other.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    QElapsedTimer served;
    served.start();
    const HttpReply reply = other.post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>"));
    QVERIFY2(reply.body.contains("<PID>"), reply.body.constData());
    QVERIFY2(served.elapsed() < 10000, qPrintable(QString::number(served.elapsed())));
    QCOMPARE(probe.parallelRunning.load(), 48);

    probe.parallelGate.release(32 * 6);
    for (int c = 0; c < 32; ++c) {
        for (int n = 0; n < 6; ++n)
            QCOMPARE(flood[size_t(c)]->readReply().body,
                     BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("%1-%2").arg(c).arg(n)));
    }
}

void TestWebServer::quietAddressIsTakenBeforeTheFloodingOnes()
{
    // 16 addresses, each with 6 connections of one request held by the
    // gate, sent a round of one connection per address at a time: the 64
    // workers run 4 of each address, 2 of each wait. A request of an address
    // with nothing running is taken by the next worker free, not after a
    // request of each of the 16: the gate is opened one request at a time
    // and it starts first.
    WebServiceThread::setWaitingBounds({});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    TestWebServices::Probe& probe = TestWebServices::probe();
    constexpr int addresses = 16;
    constexpr int rounds = 6;
    std::vector<std::unique_ptr<SoapClient>> flood;
    for (int round = 0; round < rounds; ++round) {
        for (int a = 0; a < addresses; ++a) {
            flood.push_back(std::make_unique<SoapClient>(m_fixture.port()));
            flood.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.8.%1").arg(a + 1)));
            QVERIFY(flood.back()->send(SoapClient::postRequest(
                QStringLiteral("/services/testParallel"),
                operation(QStringLiteral("<block><n>%1-%2</n></block>").arg(a).arg(round)))));
        }
        const int sent = (round + 1) * addresses;
        QTRY_VERIFY_WITH_TIMEOUT(probe.parallelRunning.load() == qMin(sent, 64)
                                     && m_fixture.thread()->waitingRequests() == qMax(0, sent - 64),
                                 30000);
    }
    SoapClient quiet(m_fixture.port());
    quiet.setLocalAddress(QHostAddress(QStringLiteral("127.0.9.1")));
    QVERIFY(quiet.send(SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                               operation(QStringLiteral("<block><n>quiet</n></block>")))));
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.thread()->waitingRequests(), addresses * rounds - 64 + 1, 30000);
    int opened = 0;
    while (!probe.startedOrder().contains(QStringLiteral("quiet")) && opened < addresses * rounds) {
        const qsizetype started = probe.startedOrder().size();
        probe.parallelGate.release();
        ++opened;
        QTRY_VERIFY_WITH_TIMEOUT(probe.startedOrder().size() > started, 30000);
    }
    qInfo("the quiet address's request started after %d others ended", opened);
    QVERIFY2(opened == 1, qPrintable(probe.startedOrder().join(QLatin1Char(' '))));
    probe.parallelGate.release(addresses * rounds + 1);
    QCOMPARE(quiet.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("quiet")));
    for (int round = 0; round < rounds; ++round) {
        for (int a = 0; a < addresses; ++a)
            QCOMPARE(flood[size_t(round * addresses + a)]->readReply().body,
                     BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("%1-%2").arg(a).arg(round)));
    }
}

void TestWebServer::floodingAddressesLeaveRoomForAnother()
{
    // Four addresses flood the one-at-a-time service until refused. Each
    // of the first three holds 10 requests (the bound per client, on
    // requests running and waiting: it counts a request from its admission,
    // whenever a worker takes it): the first one running and nine waiting,
    // the others ten waiting; the fourth's share of the total is 9, and its
    // ninth fills the total bound of 38 waiting. A fifth
    // address still gets its few requests in, and the service takes the
    // addresses in turn: its request is among the next five served, not
    // behind the thirty-eight.
    WebServiceThread::setWaitingBounds({38, 100, 10});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    TestWebServices::Probe& probe = TestWebServices::probe();
    const auto blocking = [](const QString& prefix, int count) {
        QByteArray requests;
        for (int n = 0; n < count; ++n)
            requests += SoapClient::postRequest(QStringLiteral("/services/testBlocking"),
                                                operation(QStringLiteral("<block><n>%1%2</n></block>").arg(prefix).arg(n)));
        return requests;
    };
    const qsizetype from = m_fixture.webLog().size();
    std::vector<std::unique_ptr<SoapClient>> flood;
    for (int a = 1; a <= 4; ++a) {
        flood.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        flood.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.%1").arg(a)));
        // One past what each address is admitted.
        QVERIFY(flood.back()->send(blocking(QStringLiteral("f%1-").arg(a), a < 4 ? 11 : 10)));
        const QString refusal = a < 4 ? QStringLiteral("10 requests of this client wait") : QStringLiteral("server busy");
        const QString line = QStringLiteral("Web client 127.0.0.%1: %2; request refused").arg(a).arg(refusal);
        QVERIFY2(m_fixture.waitForWebLog(line, from) >= 0,
                 qPrintable(line + QStringLiteral(" not in:\n") + m_fixture.webLog().mid(from).join(QLatin1Char('\n'))));
        // The first runs before the others come: the total counts the
        // requests waiting.
        QTRY_COMPARE_WITH_TIMEOUT(probe.startedOrder(), QStringList{QStringLiteral("f1-0")}, 30000);
    }
    // Full: a flooding address is refused whatever it asks for.
    SoapClient again(m_fixture.port());
    again.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    QCOMPARE(again.post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>")).status, 503);

    SoapClient fifth(m_fixture.port());
    fifth.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.5")));
    QVERIFY(fifth.post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>")).body.contains("<PID>"));
    // Its request of the parallel service is taken after the one before it
    // on the connection, which then waits: from its start on, count.
    QVERIFY(fifth.send(blocking(QStringLiteral("fifth-"), 1)
                       + SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                                 operation(QStringLiteral("<block><n>fifth-p</n></block>")))));
    QTRY_VERIFY_WITH_TIMEOUT(probe.startedOrder().contains(QStringLiteral("fifth-p")), 30000);
    int served = 0;
    while (!probe.startedOrder().contains(QStringLiteral("fifth-0")) && served < 40) {
        const qsizetype started = probe.startedOrder().size();
        probe.blockingGate.release();
        ++served;
        QTRY_COMPARE_WITH_TIMEOUT(probe.startedOrder().size(), started + 1, 30000);
    }
    QVERIFY2(served <= 5, qPrintable(probe.startedOrder().join(QLatin1Char(' '))));
    probe.blockingGate.release();
    QCOMPARE(fifth.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("fifth-0")));
}

void TestWebServer::floorHoldsAtAServicesBound()
{
    // Two addresses flood the one-at-a-time service: the first fills its
    // bound of 8 waiting, the second gets its floor of 4 past it. A third
    // still gets its own 4 in, and its fifth is refused by the service's
    // bound.
    WebServiceThread::setWaitingBounds({30, 8, 20});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    TestWebServices::Probe& probe = TestWebServices::probe();
    const auto blocking = [](const QString& prefix, int count) {
        QByteArray requests;
        for (int n = 0; n < count; ++n)
            requests += SoapClient::postRequest(QStringLiteral("/services/testBlocking"),
                                                operation(QStringLiteral("<block><n>%1%2</n></block>").arg(prefix).arg(n)));
        return requests;
    };
    const qsizetype from = m_fixture.webLog().size();
    std::vector<std::unique_ptr<SoapClient>> flood;
    for (int a = 1; a <= 2; ++a) {
        flood.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        flood.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.%1").arg(a)));
        QVERIFY(flood.back()->send(blocking(QStringLiteral("f%1-").arg(a), 12)));
        const QString line =
            QStringLiteral("Web client 127.0.0.%1: 8 requests wait for /services/testBlocking; request refused").arg(a);
        QVERIFY2(m_fixture.waitForWebLog(line, from) >= 0,
                 qPrintable(line + QStringLiteral(" not in:\n") + m_fixture.webLog().mid(from).join(QLatin1Char('\n'))));
    }
    SoapClient third(m_fixture.port());
    third.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.3")));
    QVERIFY(third.send(blocking(QStringLiteral("third-"), 5)));
    const QString refused =
        QStringLiteral("Web client 127.0.0.3: 8 requests wait for /services/testBlocking; request refused");
    QVERIFY(m_fixture.waitForWebLog(refused, from) >= 0);
    QCOMPARE(m_fixture.webLog().mid(from).filter(refused).size(), 1);
    // Every admitted request is served, in its address's turn.
    probe.blockingGate.release(1000);
    for (int n = 0; n < 4; ++n)
        QCOMPARE(third.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("third-%1").arg(n)));
    const HttpReply busy = third.readReply();
    QCOMPARE(busy.status, 503);
    QCOMPARE(busy.body, BaseWebService::errorResponse(QStringLiteral("Server busy")));
    // The first address holds the bound (one may have run before the
    // others came); the second, past it, its floor.
    for (const int least : {8, 4}) {
        SoapClient& client = *flood.at(least == 8 ? 0 : 1);
        int served = 0;
        for (int n = 0; n < 12; ++n) {
            const HttpReply reply = client.readReply();
            QVERIFY2(reply.status == 200 || reply.status == 503, reply.statusLine.constData());
            served += reply.status == 200 ? 1 : 0;
        }
        QVERIFY2(served >= least && served <= least + 1, qPrintable(QString::number(served)));
    }
}

void TestWebServer::pipelinedRequestsRunAFewAtATime()
{
    // Ten pipelined requests of a service that runs in parallel: two of
    // them run at a time; another connection of the same address runs its
    // own beside them. The replies come in request order.
    TestWebServices::Probe& probe = TestWebServices::probe();
    QByteArray requests;
    for (int n = 0; n < 10; ++n)
        requests += SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                            operation(QStringLiteral("<block><n>%1</n></block>").arg(n)));
    SoapClient pipelining(m_fixture.port());
    QVERIFY(pipelining.send(requests));
    QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), WebDispatcher::maxRunningPerConnection, 30000);
    SoapClient other(m_fixture.port());
    QVERIFY(other.send(SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                               operation(QStringLiteral("<block><n>other</n></block>")))));
    QTRY_VERIFY_WITH_TIMEOUT(probe.startedOrder().contains(QStringLiteral("other")), 30000);
    // A request served meanwhile shows the server settled: no third one of
    // the pipelining connection started.
    QCOMPARE(post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>")).status, 200);
    QCOMPARE(probe.parallelRunning.load(), WebDispatcher::maxRunningPerConnection + 1);
    QCOMPARE(probe.startedOrder().size(), WebDispatcher::maxRunningPerConnection + 1);
    probe.parallelGate.release(11);
    for (int n = 0; n < 10; ++n)
        QCOMPARE(pipelining.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QString::number(n)));
    QCOMPARE(other.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("other")));
}

void TestWebServer::unreadRepliesHoldNoWorker()
{
    // Two connections from two addresses pipeline 36 listings of 3 MB each
    // (more than the 64 workers together) and read almost nothing. Each
    // reply passes the connection's bound of 1 MiB: none of the connection's
    // later requests starts until it has read, and no worker waits for it:
    // a third address is served at once, and the listings built are a few.
    WebServiceThread::setWaitingBounds({});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    TestWebServices::Probe& probe = TestWebServices::probe();
    constexpr int listings = 36;
    constexpr int listingBytes = 3 * 1024 * 1024;
    const auto listing = [](int n) {
        return SoapClient::postRequest(
            QStringLiteral("/services/testListing"),
            operation(QStringLiteral("<list><n>%1</n><size>%2</size></list>").arg(n).arg(listingBytes)));
    };
    std::vector<std::unique_ptr<SoapClient>> unread;
    for (int a = 1; a <= 2; ++a) {
        unread.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        unread.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.%1").arg(a)));
        unread.back()->setReceiveWindow(4096);
        QByteArray requests;
        for (int n = 0; n < listings; ++n)
            requests += listing(n);
        QVERIFY(unread.back()->send(requests));
    }
    QTRY_VERIFY_WITH_TIMEOUT(probe.listingsStarted().size() >= 2 && probe.listingsBuilding.load() == 0, 30000);
    SoapClient third(m_fixture.port());
    third.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.3")));
    const HttpReply answered = third.post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>"));
    QVERIFY2(answered.body.contains("<PID>"), answered.body.constData());
    // What the kernel took of each connection made room for a few more at
    // most; far from all of them.
    const QStringList started = probe.listingsStarted();
    qInfo("listings started while unread: %lld of %d", started.size(), 2 * listings);
    QVERIFY2(started.size() <= 16, qPrintable(started.join(QLatin1Char(' '))));
    // A listing the drained bytes made room for may be in its building; it
    // ends without being read (no worker waits for the client).
    QTRY_COMPARE_WITH_TIMEOUT(probe.listingsBuilding.load(), 0, 30000);
    // Read, each connection gets every reply, whole and in order.
    for (auto& client : unread) {
        client->readFreely();
        for (int n = 0; n < listings; ++n) {
            const HttpReply reply = client->readReply(60000);
            QCOMPARE(reply.status, 200);
            QVERIFY2(reply.body.size() > listingBytes, qPrintable(QString::number(reply.body.size())));
            QVERIFY(reply.body.contains(QStringLiteral("<N>%1</N>").arg(n).toUtf8()));
        }
    }
}

void TestWebServer::pages_data()
{
    // A directory page links the objects the registry's rows create in it, in
    // table order.
    QStringList services;
    QStringList w3k;
    for (const auto& row : WebServiceRegistry::rows()) {
        if (row.ownDirectory == WebServiceRegistry::W3k)
            w3k << QStringLiteral("/w3K/") + row.keys.first();
        else
            services << QStringLiteral("/services/") + row.keys.first();
    }
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("links");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("/") << "/" << 2 << "/services" << "/w3K";
    QTest::newRow("/services/") << "/services/" << int(services.size()) << services.first() << services.last();
    QTest::newRow("/services") << "/services" << int(services.size()) << services.first() << services.last();
    QTest::newRow("/w3k") << "/w3k" << int(w3k.size()) << w3k.first() << w3k.last();
}

void TestWebServer::pages()
{
    QFETCH(QString, path);
    QFETCH(int, links);
    QFETCH(QString, first);
    QFETCH(QString, last);
    SoapClient client(m_fixture.port());
    const HttpReply reply = client.exchange("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: pbx.example:8080\r\n\r\n");
    QCOMPARE(reply.header("Content-Type"), QByteArray("text/html"));
    const QString page = QString::fromUtf8(reply.body);
    QVERIFY(page.startsWith(QStringLiteral("<HTML>\n  <HEAD>\n    <TITLE>%1</TITLE>\n  </HEAD>\n  <BODY>\n").arg(path)));
    QVERIFY(page.endsWith(QStringLiteral("  </BODY>\n</HTML>\n")));
    const QString firstLink = QStringLiteral("    <DIV>\n      <P>\n        <A href=\"http://pbx.example:8080%1\">%1</A>\n"
                                             "      </P>\n    </DIV>\n")
                                  .arg(first);
    QVERIFY2(page.contains(firstLink), qPrintable(page));
    QCOMPARE(page.count(QStringLiteral("<A href=")), links);
    QVERIFY(page.indexOf(QStringLiteral(">%1</A>").arg(first)) < page.indexOf(QStringLiteral(">%1</A>").arg(last)));
    QVERIFY(!page.contains(QStringLiteral("test")));
}

void TestWebServer::everyLinkReachesItsService()
{
    static const QRegularExpression link(QStringLiteral("href=\"http://h([^\"]+)\""));
    for (const char* directory : {"/services", "/w3k"}) {
        SoapClient client(m_fixture.port());
        const HttpReply page = client.exchange(QByteArray("GET ") + directory + " HTTP/1.1\r\nHost: h\r\n\r\n");
        auto matches = link.globalMatch(QString::fromUtf8(page.body));
        int count = 0;
        while (matches.hasNext()) {
            const QString path = matches.next().captured(1);
            const qsizetype from = m_fixture.webLog().size();
            // A pending service says so; a built one answers the unknown
            // operation in its own words (its log line is its own too), but
            // never as a path that names no service.
            const QByteArray body = client.post(path, QStringLiteral("<x/>")).body;
            QVERIFY2(body != BaseWebService::errorResponse(QStringLiteral("service not found")), qPrintable(path));
            if (body == BaseWebService::errorResponse(QStringLiteral("service not available")))
                QVERIFY2(m_fixture.waitForWebLog(path + QStringLiteral(": service not available yet"), from) >= 0,
                         qPrintable(path));
            ++count;
        }
        // Every row of the registry has its link on its own directory's page.
        const auto own = qstrcmp(directory, "/w3k") == 0 ? WebServiceRegistry::W3k : WebServiceRegistry::Services;
        const auto rows = WebServiceRegistry::rows();
        QCOMPARE(count, std::count_if(rows.cbegin(), rows.cend(), [own](const WebServiceRegistry::Row& row) {
                     return (row.ownDirectory == WebServiceRegistry::W3k) == (own == WebServiceRegistry::W3k);
                 }));
    }
}

QStringList TestWebServer::recordedCalls()
{
    QStringList lines;
    for (const QStringList& call : m_fixture.telephony().callTexts())
        lines << call.join(QLatin1Char(' '));
    return lines;
}

void TestWebServer::dbChangedUserEvent_data()
{
    QTest::addColumn<QString>("operationXml");
    QTest::addColumn<QString>("call");
    QTest::newRow("change name only") << "<changed><change>login</change></changed>"
                                      << "sendUserEvent 0 MerovantisDbChanged ChangeName=login";
    QTest::newRow("empty change name") << "<changed/>" << "sendUserEvent 0 MerovantisDbChanged ChangeName=";
    QTest::newRow("all five")
        << "<changed><extension>e</extension><change>c</change><user>u</user><context>x</context>"
           "<receiver>200</receiver></changed>"
        << "sendUserEvent 0 MerovantisDbChanged ChangeName=c,ExtensionName=e,ReceiverContext=x,"
           "ReceiverExtension=200,ReceiverUserName=u";
}

void TestWebServer::dbChangedUserEvent()
{
    QFETCH(QString, operationXml);
    QFETCH(QString, call);
    QCOMPARE(post(QStringLiteral("/services/testDbChanged"), operationXml).body, BaseWebService::okResponse());
    QCOMPARE(recordedCalls(), QStringList{call});
}

void TestWebServer::textsForAsteriskAreChecked_data()
{
    QTest::addColumn<QString>("operationXml");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("passes") << "<dial><channel>SIP/100</channel><context>from-internal</context><number>600</number></dial>"
                            << QString() << QString();
    QTest::newRow("line feed in the number")
        << "<dial><channel>SIP/100</channel><context>from-internal</context><number>600&#10;Action: Hangup</number></dial>"
        << "Invalid argument" << "/services/testDial: invalid argument number";
    QTest::newRow("not a channel") << "<dial><channel>SIP 100</channel><context>a</context><number>1</number></dial>"
                                   << "Invalid argument" << "/services/testDial: invalid argument channel";
    QTest::newRow("context with a comma") << "<dial><channel>SIP/100</channel><context>a,b</context><number>1</number></dial>"
                                          << "Invalid context" << "/services/testDial: invalid context context";
}

void TestWebServer::textsForAsteriskAreChecked()
{
    QFETCH(QString, operationXml);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    const qsizetype from = m_fixture.webLog().size();
    const HttpReply reply = post(QStringLiteral("/services/testDial"), operationXml);
    if (error.isEmpty()) {
        QCOMPARE(reply.body, BaseWebService::okResponse());
        QCOMPARE(recordedCalls(),
                 QStringList{QStringLiteral("callQueue 600 SIP/100   from-internal true")});
        return;
    }
    QCOMPARE(reply.body, BaseWebService::errorResponse(error));
    QVERIFY(m_fixture.waitForWebLog(logLine, from) >= 0);
    QVERIFY(recordedCalls().isEmpty());
}

void TestWebServer::oversizeBodyIsRefused()
{
    const qsizetype from = m_fixture.webLog().size();
    SoapClient client(m_fixture.port());
    const QByteArray body = operation(QStringLiteral("<read><value>%1</value></read>").arg(QString(5000, u'x')));
    const HttpReply reply = client.exchange(SoapClient::postRequest(QStringLiteral("/services/testArgument"), body));
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 413 Payload Too Large"));
    QVERIFY(client.waitForClose());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Web client 127.0.0.1: request body over 4096 bytes; connection closed"),
                                    from) >= 0);
    // No service saw it.
    QVERIFY(!m_fixture.webLog().mid(from).join(QLatin1Char('\n')).contains(QStringLiteral("/services/testArgument")));
}

void TestWebServer::smugglingHeadsAreRefused_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("logged");

    const QByteArray start = "POST /services/testArgument HTTP/1.1\r\nHost: h\r\n";
    QTest::newRow("two Content-Length") << start + "Content-Length: 4000\r\nContent-Length: 0\r\n\r\n"
                                        << "more than one Content-Length";
    QTest::newRow("folded header line") << start + "X-A: a\r\n b\r\nContent-Length: 0\r\n\r\n"
                                        << "folded header line";
    QTest::newRow("bare LF") << QByteArray("POST /services/testArgument HTTP/1.1\nContent-Length: 0\n\n")
                             << "line ended by a bare LF";
}

void TestWebServer::smugglingHeadsAreRefused()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, logged);
    const qsizetype from = m_fixture.webLog().size();
    SoapClient client(m_fixture.port());
    // A request hidden in what one reader takes for the body.
    const QByteArray hidden = SoapClient::postRequest(QStringLiteral("/services/testArgument"),
                                                      operation(QStringLiteral("<read><value>x</value></read>")));
    const HttpReply reply = client.exchange(head + hidden);
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 400 Bad Request"));
    QVERIFY(client.waitForClose());
    QCOMPARE(client.pending(), QByteArray());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Web client 127.0.0.1: %1; connection closed").arg(logged), from)
            >= 0);
    QVERIFY(!m_fixture.webLog().mid(from).join(QLatin1Char('\n')).contains(QStringLiteral("/services/testArgument")));
}

void TestWebServer::stalledHeadIsClosedAfterTheTimeout()
{
    const qsizetype from = m_fixture.webLog().size();
    SoapClient client(m_fixture.port());
    QVERIFY(client.send("POST /services/testQuick HTTP/1.1\r\nContent-Length: 10\r\n"));
    const HttpReply reply = client.readReply();
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 408 Request Timeout"));
    QVERIFY(client.waitForClose());
    QVERIFY(m_fixture.waitForWebLog(
                QStringLiteral("Web client 127.0.0.1: request not complete within 1000 ms; connection closed"), from)
            >= 0);
}

void TestWebServer::http10IsAnsweredAndClosed()
{
    SoapClient client(m_fixture.port());
    const QByteArray body = operation(QStringLiteral("<q/>"));
    QVERIFY(client.send("POST /services/testQuick HTTP/1.0\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\n\r\n" + body));
    QVERIFY(client.waitForClose());
    const QByteArray all = client.pending();
    QVERIFY(all.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(all.endsWith(BaseWebService::okResponse()));
}

void TestWebServer::headGetsTheHeadOfTheGetReply_data()
{
    QTest::addColumn<QByteArray>("path");
    // The GET is sent with the HEAD; otherwise once the HEAD's head is in.
    QTest::addColumn<bool>("pipelined");
    // A service's page comes from a worker (and may leave from there), a
    // directory's page and "service not found" from the connection's thread.
    for (const char* path : {"/services/testArgument", "/services/", "/unknown"}) {
        QTest::addRow("%s alone", path) << QByteArray(path) << false;
        QTest::addRow("%s pipelined", path) << QByteArray(path) << true;
    }
}

void TestWebServer::headGetsTheHeadOfTheGetReply()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, pipelined);
    const QByteArray get = "GET " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    QByteArray getReply;
    {
        SoapClient client(m_fixture.port());
        QVERIFY(client.send(get));
        QVERIFY(client.waitForClose());
        getReply = client.pending();
    }
    const qsizetype headEnd = getReply.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray head = getReply.left(headEnd + 4);
    QVERIFY(getReply.size() > head.size());

    // Kept alive: the next reply follows the HEAD's head directly.
    SoapClient client(m_fixture.port());
    const QByteArray headRequest = "HEAD " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
    if (pipelined) {
        QVERIFY(client.send(headRequest + get));
    } else {
        QVERIFY(client.send(headRequest));
        QDeadlineTimer deadline(30000);
        while (client.socket().bytesAvailable() < head.size() && !deadline.hasExpired())
            client.socket().waitForReadyRead(100);
        QVERIFY(client.send(get));
    }
    QVERIFY(client.waitForClose());
    QCOMPARE(client.pending(), head + getReply);
}

void TestWebServer::connectionCloseIsAnsweredAndClosed()
{
    SoapClient client(m_fixture.port());
    const HttpReply reply = client.exchange(SoapClient::postRequest(
        QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")), "Connection: close\r\n"));
    QCOMPARE(reply.body, BaseWebService::okResponse());
    QVERIFY(client.waitForClose());
}

void TestWebServer::otherMethodsAreNotAllowed_data()
{
    QTest::addColumn<QByteArray>("method");
    // Methods are compared as written: "connect" is not CONNECT, but it is
    // none of the four either.
    for (const char* method : {"CONNECT", "PUT", "DELETE", "PATCH", "PROPFIND", "TRACE", "connect", "post", "Get"})
        QTest::newRow(method) << QByteArray(method);
    QTest::newRow("30 letters") << QByteArray(30, 'M');
    QTest::newRow("holding a NUL") << QByteArray("PO\0ST", 5);
}

void TestWebServer::otherMethodsAreNotAllowed()
{
    // A 2xx to CONNECT would tell any proxy between that a tunnel is open;
    // no other method than the four has a meaning here. The request before
    // it is answered first; after it the connection ends, and nothing
    // behind it is served.
    QFETCH(QByteArray, method);
    const qsizetype from = m_fixture.webLog().size();
    SoapClient client(m_fixture.port());
    const QByteArray quick = SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")));
    QVERIFY(client.send(quick + method + " /services/testArgument HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"
                        + quick));
    QCOMPARE(client.readReply().body, BaseWebService::okResponse());
    QVERIFY(client.waitForClose());
    QCOMPARE(client.pending(), QByteArray("HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD, POST, OPTIONS\r\n"
                                          "Content-Length: 0\r\nConnection: close\r\n\r\n"));
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Web client 127.0.0.1: method %1 not allowed; connection closed")
                                        .arg(Log::requestValue(QString::fromLatin1(method))),
                                    from)
            >= 0);
    QVERIFY(!m_fixture.webLog().mid(from).join(QLatin1Char('\n')).contains(QStringLiteral("/services/testArgument")));
}

void TestWebServer::upgradeIsAnsweredAsAPlainRequest_data()
{
    QTest::addColumn<QByteArray>("upgrade");
    QTest::newRow("websocket") << QByteArray("Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
    QTest::newRow("h2c") << QByteArray("Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQAAP__\r\n");
    QTest::newRow("Upgrade without Connection") << QByteArray("Upgrade: websocket\r\n");
}

void TestWebServer::upgradeIsAnsweredAsAPlainRequest()
{
    // No protocol is switched to: the request gets its usual reply, and the
    // one pipelined behind it is served on the same connection, which stays.
    QFETCH(QByteArray, upgrade);
    SoapClient client(m_fixture.port());
    QVERIFY(client.send(
        SoapClient::postRequest(QStringLiteral("/services/testArgument"),
                                operation(QStringLiteral("<read><value>first</value></read>")), upgrade)
        + SoapClient::postRequest(QStringLiteral("/services/testArgument"),
                                  operation(QStringLiteral("<read><value>second</value></read>")))));
    for (const char* value : {"first", "second"}) {
        const HttpReply reply = client.readReply();
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(reply.body, BaseWebService::simpleResponse(QStringLiteral("ARG"), QLatin1String(value)));
    }
    QCOMPARE(client.exchange(SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")))).body,
             BaseWebService::okResponse());
    QCOMPARE(client.pending(), QByteArray());
}

void TestWebServer::webSocketGetIsAnsweredWithItsPage()
{
    // The same for a GET of a directory, which has no body: its page, then
    // the request behind it.
    const QByteArray get = "GET /services HTTP/1.1\r\nHost: h\r\n";
    SoapClient plain(m_fixture.port());
    const HttpReply page = plain.exchange(get + "\r\n");
    QCOMPARE(page.status, 200);
    SoapClient client(m_fixture.port());
    QVERIFY(client.send(get + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                        + SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")))));
    const HttpReply upgraded = client.readReply();
    QCOMPARE(upgraded.statusLine, page.statusLine);
    QCOMPARE(upgraded.body, page.body);
    const HttpReply behind = client.readReply();
    QVERIFY2(behind.body == BaseWebService::okResponse(), behind.body.mid(250).constData());
    QCOMPARE(client.exchange(SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")))).body,
             BaseWebService::okResponse());
}

void TestWebServer::pipelinedRepliesLeaveInRequestOrder()
{
    TestWebServices::Probe& probe = TestWebServices::probe();
    SoapClient client(m_fixture.port());
    QVERIFY(client.send(
        SoapClient::postRequest(QStringLiteral("/services/testParallel"), operation(QStringLiteral("<block><n>slow</n></block>")))
        + SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")))));
    QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), 1, 30000);
    // The quick reply is ready long before the slow one; nothing may leave yet.
    QVERIFY(!client.socket().waitForReadyRead(300));
    probe.parallelGate.release();
    QCOMPARE(client.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("slow")));
    QCOMPARE(client.readReply().body, BaseWebService::okResponse());
}

void TestWebServer::replyServedInPlaceWaitsForTheOneBefore()
{
    TestWebServices::Probe& probe = TestWebServices::probe();
    SoapClient client(m_fixture.port());
    QVERIFY(client.send(
        SoapClient::postRequest(QStringLiteral("/services/testParallel"), operation(QStringLiteral("<block><n>slow</n></block>")))
        + SoapClient::postRequest(QStringLiteral("/services/createCampaign"), operation(QStringLiteral("<createCampaign/>")))
        + SoapClient::postRequest(QStringLiteral("/unknown"), operation(QStringLiteral("<x/>")))));
    QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), 1, 30000);
    // The two later replies are made at once, in the connection's own
    // thread; they leave after the slow one all the same.
    QVERIFY(!client.socket().waitForReadyRead(300));
    probe.parallelGate.release();
    QCOMPARE(client.readReply().body, BaseWebService::simpleResponse(QStringLiteral("N"), QStringLiteral("slow")));
    QCOMPARE(client.readReply().body, BaseWebService::okResponse());
    QCOMPARE(client.readReply().body, BaseWebService::defaultResponse());
}

void TestWebServer::pipelinedConnectionsOnSeveralThreadsGetTheirOwnReplies()
{
    // Connections on every event-loop thread, each with its requests sent
    // in one go: replies from the workers, from the connection's own thread
    // and answered at once, mixed. Each connection gets exactly its own
    // replies, in its own order (the workers' ones name the connection and
    // the request). No more requests wait for a worker than the bounds of
    // this server allow.
    constexpr int connections = 6;
    constexpr int rounds = 5;
    TestWebServices::probe().parallelGate.release(connections * rounds);
    std::vector<std::unique_ptr<SoapClient>> clients;
    std::vector<QList<QByteArray>> expected(connections);
    for (int c = 0; c < connections; ++c) {
        QByteArray requests;
        for (int r = 0; r < rounds; ++r) {
            const QString n = QStringLiteral("%1-%2").arg(c).arg(r);
            requests += SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                                operation(QStringLiteral("<block><n>%1</n></block>").arg(n)));
            expected[c] << BaseWebService::simpleResponse(QStringLiteral("N"), n);
            requests += SoapClient::postRequest(QStringLiteral("/services/createCampaign"),
                                                operation(QStringLiteral("<createCampaign/>")));
            expected[c] << BaseWebService::okResponse();
            requests += SoapClient::postRequest(QStringLiteral("/unknown"), operation(QStringLiteral("<x/>")));
            expected[c] << BaseWebService::defaultResponse();
        }
        clients.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        QVERIFY(clients.back()->send(requests));
    }
    for (int c = 0; c < connections; ++c) {
        for (const QByteArray& body : std::as_const(expected[c])) {
            const HttpReply reply = clients[c]->readReply();
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, body);
        }
    }
}

void TestWebServer::thousandsPipelinedAreAnsweredInOrder()
{
    // 10,000 requests in one write: served by the workers, in the
    // connection's own thread and answered at once, in turn. Each reply is
    // exact and in order. A connection of the same event-loop thread (the
    // fourth after it: connections are handed to the threads in turn) is
    // served meanwhile, before the pipelining client has read anything.
    constexpr int requests = 10000;
    QByteArray batch;
    QList<QByteArray> expected;
    for (int n = 0; n < requests; ++n) {
        switch (n % 3) {
        case 0:
            batch += SoapClient::postRequest(QStringLiteral("/services/testArgument"),
                                             operation(QStringLiteral("<read><value>%1</value></read>").arg(n)));
            expected << BaseWebService::simpleResponse(QStringLiteral("ARG"), QString::number(n));
            break;
        case 1:
            batch += SoapClient::postRequest(QStringLiteral("/services/createCampaign"),
                                             operation(QStringLiteral("<createCampaign/>")));
            expected << BaseWebService::okResponse();
            break;
        default:
            batch += SoapClient::postRequest(QStringLiteral("/unknown"), operation(QStringLiteral("<x/>")));
            expected << BaseWebService::defaultResponse();
            break;
        }
    }
    SoapClient pipelining(m_fixture.port());
    QVERIFY(pipelining.connectToServer());
    std::vector<std::unique_ptr<SoapClient>> between;
    for (int n = 0; n < 3; ++n) {
        between.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        QVERIFY(between.back()->connectToServer());
    }
    SoapClient sameThread(m_fixture.port());
    QVERIFY(sameThread.connectToServer());
    QVERIFY(pipelining.send(batch));
    for (int n = 0; n < 20; ++n)
        QCOMPARE(sameThread.post(QStringLiteral("/services/testArgument"),
                                 QStringLiteral("<read><value>beside</value></read>"))
                     .body,
                 BaseWebService::simpleResponse(QStringLiteral("ARG"), QStringLiteral("beside")));
    for (int n = 0; n < requests; ++n) {
        const HttpReply reply = pipelining.readReply();
        QVERIFY2(reply.statusLine == "HTTP/1.1 200 OK" && reply.body == expected.at(n),
                 qPrintable(QStringLiteral("reply %1: %2").arg(n).arg(QString::fromUtf8(reply.body.left(200)))));
    }
    QCOMPARE(pipelining.pending(), QByteArray());
}

void TestWebServer::wholeRequestsInTheBufferAreNotTimedOut()
{
    // 300 pipelined requests of a gated service: two run, the connection
    // stops reading at 64 in flight, and the others wait whole in its buffer
    // and in the kernel. The request timeout (1 s here) is for a client that
    // does not finish a request: none of these is closed for it. The time
    // has passed once a connection that stopped in a head got its 408.
    // A connection's 64 requests in flight wait past this server's own
    // small bounds: the default ones.
    WebServiceThread::setWaitingBounds({});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    TestWebServices::Probe& probe = TestWebServices::probe();
    constexpr int requests = 300;
    QByteArray batch;
    for (int n = 0; n < requests; ++n)
        batch += SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                         operation(QStringLiteral("<block><n>%1</n></block>").arg(n)));
    const qsizetype from = m_fixture.webLog().size();
    SoapClient pipelining(m_fixture.port());
    pipelining.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.5")));
    QVERIFY(pipelining.send(batch));
    QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), WebDispatcher::maxRunningPerConnection, 30000);
    SoapClient stalled(m_fixture.port());
    QVERIFY(stalled.send("POST /services/testQuick HTTP/1.1\r\nContent-Length: 10\r\n"));
    QCOMPARE(stalled.readReply().statusLine, QByteArray("HTTP/1.1 408 Request Timeout"));
    QCOMPARE(pipelining.socket().state(), QAbstractSocket::ConnectedState);
    probe.parallelGate.release(requests);
    for (int n = 0; n < requests; ++n) {
        const HttpReply reply = pipelining.readReply();
        QVERIFY2(reply.body == BaseWebService::simpleResponse(QStringLiteral("N"), QString::number(n)),
                 qPrintable(QStringLiteral("reply %1: %2").arg(n).arg(QString::fromUtf8(reply.statusLine))));
    }
    const QStringList closed = m_fixture.webLog().mid(from).filter(QStringLiteral("Web client 127.0.0.5"));
    QVERIFY2(closed.isEmpty(), qPrintable(closed.join(QLatin1Char('\n'))));
}

void TestWebServer::thousandsBufferedForAClientThatNeverReads()
{
    // 60,000 pipelined requests (15 MB, more than the kernels of both sides
    // hold) from a client that reads almost nothing: its replies fill the
    // kernel and then the connection's bound, and the server stops reading
    // it, so most of the requests stay with the client; other clients are
    // served all the while. Once it reads, it gets every reply, in order.
    // A connection's 64 requests in flight wait past this server's own
    // small bounds: the default ones.
    WebServiceThread::setWaitingBounds({});
    m_boundsChanged = true;
    QVERIFY(m_fixture.restartServer());
    constexpr int requests = 60000;
    QByteArray batch;
    for (int n = 0; n < requests; ++n)
        batch += SoapClient::postRequest(QStringLiteral("/services/testArgument"),
                                         operation(QStringLiteral("<read><value>%1</value></read>").arg(n)));
    SoapClient unread(m_fixture.port());
    unread.setReceiveWindow(4096);
    QVERIFY(unread.connectToServer());
    QVERIFY(unread.exchange(SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>"))))
                .isValid());
    // Small kernel buffers on both sides: what the server must serve before
    // its own bound holds it is then that bound's worth, not megabytes the
    // kernels would take, which a loaded machine serves slowly.
    const int serverSide = serverSocketOf(unread.socket());
    QVERIFY(serverSide >= 0);
    const int kernelBuffer = 16 * 1024;
    QCOMPARE(::setsockopt(serverSide, SOL_SOCKET, SO_SNDBUF, &kernelBuffer, sizeof kernelBuffer), 0);
    QCOMPARE(::setsockopt(serverSide, SOL_SOCKET, SO_RCVBUF, &kernelBuffer, sizeof kernelBuffer), 0);
    QCOMPARE(::setsockopt(int(unread.socket().socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &kernelBuffer,
                          sizeof kernelBuffer),
             0);
    unread.socket().write(batch);
    // Written until the kernel takes no more: the server stopped reading.
    KV_TRY_VERIFY(!unread.socket().waitForBytesWritten(500), 240000);
    for (int n = 0; n < 10; ++n)
        QVERIFY(post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>")).body.contains("<PID>"));
    QVERIFY(!unread.socket().waitForBytesWritten(0));
    const qint64 kept = unread.socket().bytesToWrite();
    qInfo("%lld of the %lld bytes of requests still with the client", kept, qint64(batch.size()));
    QVERIFY2(kept > batch.size() / 4, qPrintable(QString::number(kept)));
    unread.readFreely();
    for (int n = 0; n < requests; ++n) {
        const HttpReply reply = unread.readReply(60000);
        QVERIFY2(reply.body == BaseWebService::simpleResponse(QStringLiteral("ARG"), QString::number(n)),
                 qPrintable(QStringLiteral("reply %1: %2").arg(n).arg(QString::fromUtf8(reply.statusLine))));
    }
    QCOMPARE(unread.socket().bytesToWrite(), 0);
}

void TestWebServer::secondListingWaitsWhileTheFirstFillsTheBound()
{
    // Four pipelined listings of 3 MB, each past the connection's bound of
    // 1 MiB, from a client that reads nothing yet, with the server's socket
    // taking little: the two that start at once go to spool files as they
    // pass the bound, and no further one starts while they fill it. Read,
    // every listing comes whole and in order, from its spool, each byte as
    // the same reply built in memory.
    TestWebServices::Probe& probe = TestWebServices::probe();
    constexpr int listings = 4;
    constexpr int listingBytes = 3 * 1024 * 1024;
    const auto listing = [](int n) {
        return SoapClient::postRequest(
            QStringLiteral("/services/testListing"),
            operation(QStringLiteral("<list><n>%1</n><size>%2</size></list>").arg(n).arg(listingBytes)));
    };
    SoapClient client(m_fixture.port());
    client.setReceiveWindow(4096);
    QVERIFY(client.connectToServer());
    QVERIFY(client.exchange(SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>"))))
                .isValid());
    const int serverSide = serverSocketOf(client.socket());
    QVERIFY(serverSide >= 0);
    const int sendBuffer = 16 * 1024;
    QCOMPARE(::setsockopt(serverSide, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    QByteArray batch;
    for (int n = 0; n < listings; ++n)
        batch += listing(n);
    QVERIFY(client.send(batch));
    QTRY_VERIFY_WITH_TIMEOUT(probe.listingsStarted().size() == WebDispatcher::maxRunningPerConnection
                                 && probe.listingsBuilding.load() == 0,
                             60000);
    QCOMPARE(probe.listingsSpooled.load(), WebDispatcher::maxRunningPerConnection);
    // A request served meanwhile shows the server settled: none more started.
    QVERIFY(post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>")).body.contains("<PID>"));
    QCOMPARE(probe.listingsStarted().size(), WebDispatcher::maxRunningPerConnection);

    client.readFreely();
    for (int n = 0; n < listings; ++n) {
        const HttpReply reply = client.readReply(60000);
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
        const QByteArray expected = TestWebServices::listingReply(n, listingBytes);
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(expected.size()));
        QVERIFY2(reply.body == expected, qPrintable(QStringLiteral("listing %1").arg(n)));
    }
    QCOMPARE(probe.listingsSpooled.load(), listings);
}

void TestWebServer::listingWithoutASpoolIsBuiltInMemory()
{
    // No spool file can be made (the temporary folder is a file): a listing
    // past the bound is built in memory instead, whole and right, and that
    // is said once, not for every listing. Once spool files can be made
    // again, listings go to them, and a later failure is said again.
    TestWebServices::Probe& probe = TestWebServices::probe();
    constexpr int listingBytes = 3 * 1024 * 1024;
    const auto listing = [&](int n) {
        SoapClient client(m_fixture.port());
        return client.exchange(
            SoapClient::postRequest(QStringLiteral("/services/testListing"),
                                    operation(QStringLiteral("<list><n>%1</n><size>%2</size></list>").arg(n).arg(listingBytes))),
            60000);
    };
    const QString notAFolder = m_fixture.environment().root() + QStringLiteral("/not-a-folder");
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", savedTemp); });
    const QString line = QStringLiteral("Web services: a reply over its connection's bound cannot be kept in a file");
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    QVERIFY(from >= 0);
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    for (int n = 0; n < 2; ++n)
        QVERIFY2(listing(n).body == TestWebServices::listingReply(n, listingBytes), qPrintable(QString::number(n)));
    QCOMPARE(probe.listingsSpooled.load(), 0);
    QCOMPARE(m_fixture.webLogSince(from).filter(line).size(), 1);

    qputenv("TMPDIR", savedTemp);
    QVERIFY(listing(2).body == TestWebServices::listingReply(2, listingBytes));
    QCOMPARE(probe.listingsSpooled.load(), 1);
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    QVERIFY(listing(3).body == TestWebServices::listingReply(3, listingBytes));
    QCOMPARE(m_fixture.webLogSince(from).filter(line).size(), 2);
}

void TestWebServer::halfClosedRequestIsAnswered_data()
{
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QList<QByteArray>>("bodies");
    const auto large = [](int size) {
        return SoapClient::postRequest(QStringLiteral("/services/testLarge"),
                                       operation(QStringLiteral("<large><size>%1</size></large>").arg(size)));
    };
    const QByteArray quick = SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")));
    QTest::newRow("1 KB") << QList<QByteArray>{large(1000)} << QList<QByteArray>{TestWebServices::largeReply(1000)};
    QTest::newRow("1.5 MB") << QList<QByteArray>{large(1500000)}
                            << QList<QByteArray>{TestWebServices::largeReply(1500000)};
    QTest::newRow("answered in place") << QList<QByteArray>{SoapClient::postRequest(
                                              QStringLiteral("/services/createCampaign"),
                                              operation(QStringLiteral("<createCampaign/>")))}
                                       << QList<QByteArray>{BaseWebService::okResponse()};
    QTest::newRow("three pipelined")
        << QList<QByteArray>{large(1000), quick, large(1500000)}
        << QList<QByteArray>{TestWebServices::largeReply(1000), BaseWebService::okResponse(),
                             TestWebServices::largeReply(1500000)};
    QTest::newRow("the start of one more") << QList<QByteArray>{quick, "POST /services/testQuick HTTP/1.1\r\nCont"}
                                           << QList<QByteArray>{BaseWebService::okResponse()};
}

void TestWebServer::halfClosedRequestIsAnswered()
{
    // The client sends its requests and ends its sending (shutdown): each
    // whole request is answered, then the server closes.
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QList<QByteArray>, bodies);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(m_fixture.port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    const QByteArray sent = requests.join();
    QCOMPARE(::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL), ssize_t(sent.size()));
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    QByteArray received;
    const timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char chunk[65536];
    ssize_t got = 0;
    while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        received.append(chunk, qsizetype(got));
    QVERIFY2(got == 0, "the server did not close");
    QByteArray expected;
    for (const QByteArray& body : std::as_const(bodies))
        expected += WebConnection::replyHead({200, WebReply::soapType(), body}) + body;
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
}

void TestWebServer::everyRequestKeepsItsOwnHead_data()
{
    // Each write is sent once the replies due after the one before it are
    // read. The requests: `quick` OK requests, then the argument request,
    // then a GET that asks to close, whose head differs from the POSTs'.
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<int>>("repliesAfter");
    QTest::addColumn<int>("quick");

    const QByteArray quick = SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")));
    const QByteArray argument = SoapClient::postRequest(QStringLiteral("/services/testArgument"),
                                                        operation(QStringLiteral("<read><value>x</value></read>")));
    const QByteArray closingGet = "GET /services/testArgument HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const qsizetype inBody = argument.size() - 40;
    const qsizetype inHead = argument.indexOf("Content-Length");
    const qsizetype inLineEnd = argument.indexOf("\r\n\r\n") + 2;

    QTest::newRow("two whole, then one") << QList<QByteArray>{quick + argument, closingGet} << QList<int>{2, 1} << 1;
    QTest::newRow("split in the body") << QList<QByteArray>{quick + argument.left(inBody), argument.mid(inBody) + closingGet}
                                       << QList<int>{1, 2} << 1;
    QTest::newRow("split in the head") << QList<QByteArray>{quick + argument.left(inHead), argument.mid(inHead) + closingGet}
                                       << QList<int>{1, 2} << 1;
    QTest::newRow("split in the blank line")
        << QList<QByteArray>{quick + quick + argument.left(inLineEnd), argument.mid(inLineEnd) + closingGet}
        << QList<int>{2, 2} << 2;
}

void TestWebServer::everyRequestKeepsItsOwnHead()
{
    // The library takes one request per read and comes back for those left
    // in the buffer; each request keeps its own method and Connection header
    // however its bytes arrive.
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<int>, repliesAfter);
    QFETCH(int, quick);
    QList<QByteArray> expected(quick, BaseWebService::okResponse());
    expected << BaseWebService::simpleResponse(QStringLiteral("ARG"), QStringLiteral("x"))
             << QByteArray("Documentation not available");

    SoapClient client(m_fixture.port());
    QList<QByteArray> bodies;
    for (qsizetype w = 0; w < writes.size(); ++w) {
        QVERIFY(client.send(writes.at(w)));
        for (int n = 0; n < repliesAfter.at(w); ++n) {
            const HttpReply reply = client.readReply();
            QVERIFY2(reply.isValid(), client.pending().constData());
            bodies << reply.body;
        }
    }
    QCOMPARE(bodies, expected);
    QVERIFY(client.waitForClose());
    QVERIFY(client.pending().isEmpty());
}

void TestWebServer::clientGoneBeforeItsReply()
{
    // The reply of a client that went is dropped. A client connected
    // meanwhile, whose socket may have the gone one's descriptor number,
    // gets its own replies and nothing else.
    TestWebServices::Probe& probe = TestWebServices::probe();
    {
        SoapClient client(m_fixture.port());
        QVERIFY(client.send(SoapClient::postRequest(QStringLiteral("/services/testParallel"),
                                                    operation(QStringLiteral("<block><n>gone</n></block>")))));
        QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), 1, 30000);
        client.socket().abort();
    }
    SoapClient next(m_fixture.port());
    QCOMPARE(next.post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).body, BaseWebService::okResponse());
    probe.parallelGate.release();
    QTRY_COMPARE_WITH_TIMEOUT(probe.parallelRunning.load(), 0, 30000);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(next.post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).body,
                 BaseWebService::okResponse());
    QVERIFY(next.pending().isEmpty());
}

void TestWebServer::largeReplyLeavesWholeBeforeTheNext()
{
    // A body far over what the socket takes at once leaves over many
    // writes; the replies pipelined after it follow its last byte, a small
    // one and a large one again.
    const auto large = [](int size) {
        return SoapClient::postRequest(QStringLiteral("/services/testLarge"),
                                       operation(QStringLiteral("<large><size>%1</size></large>").arg(size)));
    };
    SoapClient client(m_fixture.port());
    QVERIFY(client.send(large(8 * 1024 * 1024)
                        + SoapClient::postRequest(QStringLiteral("/services/testQuick"), operation(QStringLiteral("<q/>")))
                        + large(5000)));
    for (const int size : {8 * 1024 * 1024, 0, 5000}) {
        const HttpReply reply = client.readReply();
        const QByteArray expected = size ? TestWebServices::largeReply(size) : BaseWebService::okResponse();
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(expected.size()));
        QVERIFY2(reply.body == expected, qPrintable(QStringLiteral("reply of size %1").arg(size)));
    }
}

void TestWebServer::replyBegunByItsWorkerLeavesWhole()
{
    // The reply to a lone request leaves from its worker as far as the
    // kernel takes it at once. With the server's socket buffer made small,
    // a large reply leaves its worker in part: the rest follows through the
    // connection, whole and in order, and the connection serves on.
    const auto large = [](int size) {
        return SoapClient::postRequest(QStringLiteral("/services/testLarge"),
                                       operation(QStringLiteral("<large><size>%1</size></large>").arg(size)));
    };
    SoapClient client(m_fixture.port());
    QVERIFY(client.exchange(large(5000)).body == TestWebServices::largeReply(5000));
    const int serverSide = serverSocketOf(client.socket());
    QVERIFY(serverSide >= 0);
    const int sendBuffer = 16 * 1024;
    QCOMPARE(::setsockopt(serverSide, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    for (const int size : {1000000, 5000, 1000000}) {
        const HttpReply reply = client.exchange(large(size));
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(TestWebServices::largeReply(size).size()));
        QVERIFY2(reply.body == TestWebServices::largeReply(size), qPrintable(QStringLiteral("reply of size %1").arg(size)));
    }
}

void TestWebServer::clientGoneDuringALargeReply()
{
    // The client reads the start of a large reply and goes: what the server
    // held for the connection goes with it, and it serves on.
    QVERIFY(post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).isValid());
    const int descriptors = openDescriptors();
    {
        QTcpSocket socket;
        socket.setReadBufferSize(64 * 1024);
        socket.connectToHost(QHostAddress::LocalHost, m_fixture.port());
        QVERIFY(socket.waitForConnected(30000));
        socket.write(SoapClient::postRequest(QStringLiteral("/services/testLarge"),
                                             operation(QStringLiteral("<large><size>%1</size></large>").arg(32 * 1024 * 1024))));
        // Building 32 MiB takes a worker a few seconds on a machine busy
        // with other tests.
        QVERIFY(socket.waitForReadyRead(120000));
        QVERIFY(socket.read(1024).startsWith("HTTP/1.1 200 OK"));
        socket.abort();
    }
    QCOMPARE(post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).body, BaseWebService::okResponse());
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptors, 30000);
    const HttpReply after = post(QStringLiteral("/services/testLarge"), QStringLiteral("<large><size>70000</size></large>"));
    QVERIFY(after.body == TestWebServices::largeReply(70000));
}

void TestWebServer::badInputLeavesNoDescriptorsThreadsOrSessions()
{
    // Settle: one request of each kind first, so that the worker connections
    // that stay open are counted at the start.
    QVERIFY(post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>")).isValid());
    // First: the count keeps a session of the test open from then on.
    const int sessions = m_fixture.webSessions();
    const int descriptors = openDescriptors();
    const int threads = runningThreads();

    for (int i = 0; i < 1000; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_fixture.port());
        QVERIFY(socket.waitForConnected(30000));
        socket.write("POST /services/testQuick HTTP/1.1\r\nContent-Length: 100\r\n\r\n<SOAP-ENV:Env");
        socket.waitForBytesWritten(30000);
        socket.abort();
    }
    // The server accepts in arrival order: once a later client is answered,
    // every one of those connections has been accepted, and from then on the
    // count only falls.
    QCOMPARE(post(QStringLiteral("/services/testQuick"), QStringLiteral("<q/>")).body, BaseWebService::okResponse());
    // Everything the server held for those connections goes with them.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptors, 30000);
    // No thread per connection: the idle worker that served the settling
    // request serves the last one too.
    QVERIFY2(runningThreads() <= threads, qPrintable(QString::number(runningThreads() - threads)));
    QVERIFY(m_fixture.webSessions() <= sessions);
}

void TestWebServer::workerConnectionIsReused()
{
    // A lone client is served by one of the idle workers; every one that
    // answers keeps its session. With no other load the same few sessions
    // answer again and again, and a session opened meanwhile is one of them:
    // at most one per worker ever used.
    const int before = m_fixture.webSessions();
    const QSet<QByteArray> pids = sessionsOfRequests(20);
    QVERIFY(!pids.contains(QByteArray()));
    QVERIFY2(pids.size() < 20, "every request opened a session of its own");
    QVERIFY(m_fixture.webSessions() <= before + pids.size());
}

void TestWebServer::idleWorkerKeepsItsSession()
{
    // A worker that waits for the next request still answers it with the
    // session it opened: idling costs no new session.
    m_boundsChanged = true; // cleanup() restarts the server as it was
    QVERIFY(m_fixture.restartServer());
    const QSet<QByteArray> pids = sessionsOfRequests(20);
    QVERIFY(!pids.contains(QByteArray()));
    // A request may come in before the worker that answered the previous
    // one waits again, and start another: a few, not one per request.
    QVERIFY2(pids.size() <= 3, qPrintable(QStringLiteral("%1 sessions for 20 requests").arg(pids.size())));
}

void TestWebServer::openTransactionIsRolledBack()
{
    const qsizetype from = m_fixture.webLog().size();
    const HttpReply reply = post(QStringLiteral("/services/testDb"), QStringLiteral("<query><open>1</open></query>"));
    QVERIFY(reply.body.contains("<PID>"));
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("/services/testDb: a transaction was left open and has been rolled back"),
                                    from) >= 0);
    // No session stays idle in a transaction.
    const QString name = QStringLiteral("web-test-idle");
    {
        QSqlDatabase db = m_fixture.database().open(name);
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                          "AND state LIKE 'idle in transaction%'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(name);
}

void TestWebServer::terminatedSessionIsReopened()
{
    const QString name = QStringLiteral("web-test-terminate");
    {
        QSqlDatabase db = m_fixture.database().open(name);
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                          "WHERE datname = current_database() AND pid <> pg_backend_pid()")));
    }
    QSqlDatabase::removeDatabase(name);
    // Gone: each has sent its last word and closed its socket.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.webSessions(), 0, 30000);
    for (int i = 0; i < 10; ++i) {
        const HttpReply reply = post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>"));
        QVERIFY2(reply.body.contains("<PID>"), reply.body.constData());
    }
}

void TestWebServer::blockedStatementEndsAfterTheAllowance()
{
    TableLock lock(m_fixture.database(), QStringLiteral("web_test_locked"));
    QVERIFY(lock.lock());
    const qsizetype from = m_fixture.webLog().size();
    const HttpReply reply = post(QStringLiteral("/services/testDb"), QStringLiteral("<query><table>1</table></query>"));
    QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("query failed")));
    // The logger writes the line in a thread of its own, maybe after the reply has left.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_fixture.webLog().mid(from).join(QLatin1Char('\n')).contains(QStringLiteral("statement timeout")), 30000);
    lock.release();
    QVERIFY(post(QStringLiteral("/services/testDb"), QStringLiteral("<query><table>1</table></query>"))
                .body.contains("<PID>"));
}

void TestWebServer::stopLeavesARequestHeldByALockToEndOnItsOwn()
{
    // Statements may wait a minute here, far past the stop's 5 s: the
    // request on the locked table is still running when the server goes.
    AppConstants::settings()->setValue(QStringLiteral("DatabaseServer/QueryTimeout"), 60);
    const bool restarted = m_fixture.restartServer();
    AppConstants::settings()->setValue(QStringLiteral("DatabaseServer/QueryTimeout"), 1);
    QVERIFY(restarted);
    const qsizetype from = m_fixture.webLog().size();
    {
        TableLock lock(m_fixture.database(), QStringLiteral("web_test_locked"));
        QVERIFY(lock.lock());
        SoapClient client(m_fixture.port());
        QVERIFY(client.send(SoapClient::postRequest(QStringLiteral("/services/testDb"),
                                                    operation(QStringLiteral("<query><table>1</table></query>")))));
        QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), 30000);
        QElapsedTimer stopping;
        stopping.start();
        QVERIFY(m_fixture.stop());
        QVERIFY2(stopping.elapsed() < 30000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(m_fixture.waitForWebLog(QStringLiteral("1 web requests still running after 5000 ms are left to end on "
                                                       "their own; their replies are dropped"),
                                        from)
                >= 0);
        QVERIFY(client.waitForClose());
        QVERIFY(client.pending().isEmpty());
        // The statement ends now, and its request returns into the stopped
        // server's workers.
        QVERIFY(lock.release());
    }
    // Its worker closes its session as it ends.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.webSessions(), 0, 30000);
    // The log is written by its own thread, a moment after the line is made.
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Exiting web service thread"), from) >= 0);
    QCOMPARE(m_fixture.webLog().mid(from).last(), QStringLiteral("Exiting web service thread"));
    // A new server serves as before.
    QVERIFY(m_fixture.restartServer());
    QVERIFY(post(QStringLiteral("/services/testDb"), QStringLiteral("<query><table>1</table></query>"))
                .body.contains("<PID>"));
}

void TestWebServer::stopLeavesNoSession()
{
    QVERIFY(post(QStringLiteral("/services/testDb"), QStringLiteral("<query/>")).body.contains("<PID>"));
    QVERIFY(m_fixture.webSessions() > 0);
    const qsizetype from = m_fixture.webLog().size();
    QVERIFY(m_fixture.stop());
    // Every worker has closed its connection; each server process ends a
    // moment after its client went.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.webSessions(), 0, 30000);
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Exiting web service thread"), from) >= 0);
    QCOMPARE(m_fixture.webLog().mid(from).last(), QStringLiteral("Exiting web service thread"));
}

} // namespace tst_webserver

KESTROVANE_TEST_GUILESS_MAIN(tst_webserver::TestWebServer)
#include "tst_webserver.moc"
