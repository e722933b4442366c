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

// How a reply leaves a connection: the head written with the body must be the
// HTTP library's own, byte for byte, and no reply may wait for the client's
// acknowledgement of an earlier segment.
class TestWebConnection : public QObject
{
    Q_OBJECT

private slots:
    void replyHeadIsTheLibrarys_data();
    void replyHeadIsTheLibrarys();
    void unknownStatusIsLeftToTheLibrary();
    void acceptedSocketsSendWithoutDelay();
};

namespace {

// Answers every request with the reply it was given, written by the library.
class LibraryServer : public QAbstractHttpServer
{
public:
    WebReply reply;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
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
    QVERIFY(!head.isEmpty());
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() >= head.size() + body.size(), 30000);
    QCOMPARE(head + body, received);
}

void TestWebConnection::unknownStatusIsLeftToTheLibrary()
{
    QVERIFY(WebConnection::replyHead({418, WebReply::soapType(), QByteArray("<x/>")}).isEmpty());
}

void TestWebConnection::acceptedSocketsSendWithoutDelay()
{
    WebTcpServer server(10, 10, {});
    QVERIFY(server.listen(QHostAddress::LocalHost));
    WebFront front(WebConnection::Limits(), nullptr);
    server.setFronts({&front});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(30000));
    QTRY_COMPARE_WITH_TIMEOUT(front.connectionCount(), 1, 30000);
    const QList<WebClientSocket*> sockets = front.findChildren<WebClientSocket*>();
    QCOMPARE(sockets.size(), 1);
    QTcpSocket* accepted = sockets.first();
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    QCOMPARE(::getsockopt(int(accepted->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    QVERIFY(noDelay != 0);
}

} // namespace tst_webconnection

KESTROVANE_TEST_GUILESS_MAIN(tst_webconnection::TestWebConnection)
#include "tst_webconnection.moc"
