#include "web/httprequestscanner.h"
#include "web/webconnection.h"
#include "web/webfront.h"
#include "web/webtcpserver.h"
#include "support/testmain.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tst_webconnection {

// How a connection reads requests and writes replies, beside Qt's HTTP
// server as the reference for the bytes clients have always seen: the head
// written with a reply's body is that server's byte for byte, a request's
// path and header fields read as it reads them, and no reply waits for the
// client's acknowledgement of an earlier segment.
class TestWebConnection : public QObject
{
    Q_OBJECT

private slots:
    void replyHeadIsTheLibrarys_data();
    void replyHeadIsTheLibrarys();
    void requestIsReadAsTheLibraryReadsIt_data();
    void requestIsReadAsTheLibraryReadsIt();
    void acceptedSocketsSendWithoutDelay();
};

namespace {

// Answers every request with the reply it was given, written by the library,
// and keeps what the library read of the last request.
class LibraryServer : public QAbstractHttpServer
{
public:
    WebReply reply;
    QString path;
    HttpRequestScanner::Headers headers;
    QByteArray body;
    int requests = 0;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        path = request.url().path(QUrl::FullyEncoded);
        headers = request.headers();
        body = request.body();
        ++requests;
        makeResponder(request, socket)
            .write(reply.body, {{QByteArrayLiteral("Content-Type"), reply.contentType}},
                   QHttpServerResponder::StatusCode(reply.status));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}
};

} // namespace

void TestWebConnection::replyHeadIsTheLibrarys_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("soap") << 200 << WebReply::soapType() << QByteArray("<soap/>");
    QTest::newRow("page") << 200 << WebReply::htmlType() << QByteArray(5000, 'p');
    QTest::newRow("empty") << 200 << WebReply::soapType() << QByteArray();
    QTest::newRow("busy") << 503 << WebReply::soapType() << QByteArray("<busy/>");
}

void TestWebConnection::replyHeadIsTheLibrarys()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    const WebReply reply{status, contentType, body};

    LibraryServer server;
    server.reply = reply;
    auto* listener = new QTcpServer(&server);
    QVERIFY(listener->listen(QHostAddress::LocalHost));
    server.bind(listener);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener->serverPort());
    QVERIFY(client.waitForConnected(30000));
    client.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray head = WebConnection::replyHead(reply);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() >= head.size() + body.size(), 30000);
    QCOMPARE(head + body, received);
}

void TestWebConnection::requestIsReadAsTheLibraryReadsIt_data()
{
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("plain POST") << QByteArray("POST /services/getTypes HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n<a/>x");
    QTest::newRow("encoded unreserved") << QByteArray("GET /services/a%7Eb?x=1 HTTP/1.1\r\nHost: h:80\r\n\r\n");
    QTest::newRow("bad escape") << QByteArray("GET /a%20b/%zz/\xc3\xa4 HTTP/1.1\r\nHost: h\r\n\r\n");
    QTest::newRow("encoded slash") << QByteArray("GET /w3k/a%2Fb/%41 HTTP/1.1\r\nHost: h\r\n\r\n");
    QTest::newRow("absolute form") << QByteArray("GET http://other/w3k/x/../y HTTP/1.1\r\nHost: h\r\n\r\n");
    QTest::newRow("no leading slash") << QByteArray("GET services/x HTTP/1.1\r\nHost: h\r\n\r\n");
    QTest::newRow("double slash") << QByteArray("GET //services//x HTTP/1.1\r\n\r\n");
    QTest::newRow("fragment") << QByteArray("GET /x#frag HTTP/1.1\r\nHost: h\r\n\r\n");
    QTest::newRow("asterisk") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
    QTest::newRow("fields as written")
        << QByteArray("GET /x HTTP/1.1\r\nHost:  h:80 \r\nX-Tab:\tv\t\r\nX-Empty:\r\ncontent-LENGTH: 0\r\n"
                      "X-A: 1\r\nX-A: 2\r\n\r\n");
}

void TestWebConnection::requestIsReadAsTheLibraryReadsIt()
{
    QFETCH(QByteArray, request);

    LibraryServer server;
    server.reply = {200, WebReply::soapType(), QByteArray("<x/>")};
    auto* listener = new QTcpServer(&server);
    QVERIFY(listener->listen(QHostAddress::LocalHost));
    server.bind(listener);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener->serverPort());
    QVERIFY(client.waitForConnected(30000));
    client.write(request);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests, 1, 30000);

    HttpRequestScanner scanner(1024 * 1024);
    HttpRequestScanner::Request read;
    QCOMPARE(scanner.next(request, read), HttpRequestScanner::Status::Complete);
    QCOMPARE(read.size, request.size());
    QCOMPARE(WebConnection::requestPath(read.head.target), server.path);
    QCOMPARE(read.head.headers, server.headers);
    QCOMPARE(request.mid(read.bodyAt, qsizetype(read.head.contentLength)), server.body);
}

void TestWebConnection::acceptedSocketsSendWithoutDelay()
{
    WebTcpServer server(10, 10, {});
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.takeOverAccepting();
    WebFront front(WebConnection::Limits(), nullptr);
    server.setFronts({&front});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(30000));
    QTRY_COMPARE_WITH_TIMEOUT(front.connectionCount(), 1, 30000);
    const QList<WebConnection*> connections = front.findChildren<WebConnection*>();
    QCOMPARE(connections.size(), 1);
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    QCOMPARE(::getsockopt(connections.first()->descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    QVERIFY(noDelay != 0);
    // The client's close ends the connection and gives its place back.
    client.abort();
    QTRY_COMPARE_WITH_TIMEOUT(front.connectionCount(), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 30000);
}

} // namespace tst_webconnection

KESTROVANE_TEST_GUILESS_MAIN(tst_webconnection::TestWebConnection)
#include "tst_webconnection.moc"
