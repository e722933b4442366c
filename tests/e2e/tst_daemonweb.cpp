#include "base/appconstants.h"
#include "web/basewebservice.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QDeadlineTimer>
#include <QTest>

#include <csignal>

namespace tst_daemonweb {

// The built daemon serves the web services once both of its connections are
// up: an HTTP request on the configured port gets its exact reply, and
// SIGTERM still ends the daemon with status 0 and no database session left.
// The test functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startsTheWebServiceThreadOnceConnected();
    void answersAPostOnTheConfiguredPort();
    void answersTheRootPage();
    void pipelinedRequestsKeepTheirOwnHeads();
    void terminateEndsCleanly();

private:
    QStringList webLog() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

QStringList TestDaemonWeb::webLog() const
{
    return WebServiceFixture::webLogOf(m_run->env());
}

void TestDaemonWeb::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
}

void TestDaemonWeb::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonWeb::startsTheWebServiceThreadOnceConnected()
{
    QVERIFY(m_run->daemon().waitForBothConnections(E2e::tableCreationLines()));
    QTRY_COMPARE_WITH_TIMEOUT(webLog(),
                              (QStringList{QStringLiteral("== Starting web service thread. Listening at port %1 ===")
                                               .arg(m_run->webPort()),
                                           QStringLiteral("Webservice server started")}),
                              stepTimeout);
}

void TestDaemonWeb::answersAPostOnTheConfiguredPort()
{
    SoapClient client(m_run->webPort());
    QVERIFY(client.connectToServer());
    const QByteArray body = SoapClient::envelope(QStringLiteral("<getTimeWorking><number>200</number></getTimeWorking>"));
    QVERIFY(client.send("POST /services/getTimeWorking HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                        "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
    QVERIFY(client.waitForClose(stepTimeout));
    const QByteArray reply =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
        "  <SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
        "    <ERROR>GetTimeWorking ERROR: Invalid date in startDate</ERROR>\n"
        "  </SOAP-ENV:Body>\n"
        "</SOAP-ENV:Envelope>\n";
    QCOMPARE(client.pending(), "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: "
                                   + QByteArray::number(reply.size()) + "\r\n\r\n" + reply);
    QTRY_VERIFY_WITH_TIMEOUT(webLog().contains(QStringLiteral("/services/getTimeWorking ERROR: Invalid date in startDate: ''")),
                             stepTimeout);
}

void TestDaemonWeb::answersTheRootPage()
{
    SoapClient client(m_run->webPort());
    const HttpReply reply = client.exchange("GET / HTTP/1.1\r\nHost: pbx:8080\r\n\r\n");
    QCOMPARE(reply.header("Content-Type"), QByteArray("text/html"));
    QCOMPARE(reply.body, QByteArray("<HTML>\n"
                                    "  <HEAD>\n"
                                    "    <TITLE>/</TITLE>\n"
                                    "  </HEAD>\n"
                                    "  <BODY>\n"
                                    "    <DIV>\n"
                                    "      <P>\n"
                                    "        <A href=\"http://pbx:8080/services\">/services</A>\n"
                                    "      </P>\n"
                                    "    </DIV>\n"
                                    "    <DIV>\n"
                                    "      <P>\n"
                                    "        <A href=\"http://pbx:8080/w3K\">/w3K</A>\n"
                                    "      </P>\n"
                                    "    </DIV>\n"
                                    "  </BODY>\n"
                                    "</HTML>\n"));
}

void TestDaemonWeb::pipelinedRequestsKeepTheirOwnHeads()
{
    // Two POSTs in one write, then a GET that asks to close: each is
    // answered as its own head says, and the connection ends after the GET.
    SoapClient client(m_run->webPort());
    const QByteArray post = SoapClient::postRequest(
        QStringLiteral("/services/getTimeWorking"), SoapClient::envelope(QStringLiteral("<getTimeWorking/>")));
    QVERIFY(client.send(post + post));
    const QByteArray refused =
        BaseWebService::errorResponse(QStringLiteral("GetTimeWorking ERROR: Invalid date in startDate"));
    QCOMPARE(client.readReply(stepTimeout).body, refused);
    QCOMPARE(client.readReply(stepTimeout).body, refused);
    QVERIFY(client.send("GET /services/getTimeWorking HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    const HttpReply page = client.readReply(stepTimeout);
    QCOMPARE(page.header("Content-Type"), QByteArray("text/html"));
    QVERIFY(client.waitForClose(stepTimeout));
    QVERIFY(client.pending().isEmpty());
}

void TestDaemonWeb::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(webLog().last(), QStringLiteral("Exiting web service thread"), stepTimeout);
}

} // namespace tst_daemonweb

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonweb::TestDaemonWeb)
#include "tst_daemonweb.moc"
