#include "web/httprequestscanner.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_httprequestscanner {

// Requests framed by head and Content-Length however the bytes arrive, each
// found at the front of the unread bytes (a caller takes a request's bytes
// off once it is whole), the method as written, the keep-alive decision, and
// the refusals.
class TestHttpRequestScanner : public QObject
{
    Q_OBJECT

private slots:
    void scans_data();
    void scans();
    void readsTheHead();
};

using Status = HttpRequestScanner::Status;
} // namespace tst_httprequestscanner
Q_DECLARE_METATYPE(HttpRequestScanner::Status)
namespace tst_httprequestscanner {

void TestHttpRequestScanner::scans_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Arrival sizes: 0 gives everything at once.
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QStringList>("heads");
    // What the scanner says at the end: Incomplete when it refused nothing.
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("inRequest");

    const QByteArray bodies = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\nX-Y: z\r\n\r\n";
    const QByteArray post = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    const QByteArray get10 = "GET / HTTP/1.0\r\n\r\n";
    QTest::newRow("one POST") << post << 0 << QStringList{"POST keep"} << Status::Incomplete << false;
    QTest::newRow("one POST byte by byte") << post << 1 << QStringList{"POST keep"} << Status::Incomplete << false;
    QTest::newRow("two pipelined") << post + "\r\n" + post << 0 << QStringList{"POST keep", "POST keep"} << Status::Incomplete
                                   << false;
    QTest::newRow("two pipelined in odd pieces")
        << post + get10 << 7 << QStringList{"POST keep", "GET close"} << Status::Incomplete << false;
    QTest::newRow("head incomplete") << QByteArray("POST /a HTTP/1.1\r\nHost: x\r\n") << 0 << QStringList{}
                                     << Status::Incomplete << true;
    QTest::newRow("body incomplete") << post.left(post.size() - 1) << 0 << QStringList{} << Status::Incomplete << true;
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << 0
                                         << QStringList{"GET keep"} << Status::Incomplete << false;
    QTest::newRow("Connection: close") << QByteArray("PUT / HTTP/1.1\r\nConnection: close\r\n\r\n") << 0
                                       << QStringList{"PUT close"} << Status::Incomplete << false;
    QTest::newRow("method as written") << QByteArray("post / HTTP/1.1\r\n\r\n") << 0 << QStringList{"post keep"}
                                       << Status::Incomplete << false;
    QTest::newRow("body over the limit")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n") << 0 << QStringList{} << Status::BodyTooLarge
        << true;
    QTest::newRow("body at the limit")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n") + QByteArray(1000, 'x') << 0
        << QStringList{"POST keep"} << Status::Incomplete << false;
    QTest::newRow("head over the limit") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(70000, 'x') << 4096
                                         << QStringList{} << Status::HeadTooLarge << true;
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 0
                             << QStringList{} << Status::LengthRequired << true;
    QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n") << 0 << QStringList{}
                                << Status::Malformed << true;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << 0 << QStringList{} << Status::Malformed << true;
    // What another reader of the head could frame otherwise.
    QTest::newRow("two Content-Length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 16\r\nContent-Length: 0\r\n\r\n") << 0 << QStringList{}
        << Status::DuplicateLength << true;
    QTest::newRow("two equal Content-Length")
        << QByteArray("POST / HTTP/1.1\r\ncontent-length: 3\r\nContent-Length: 3\r\n\r\nabc") << 0
        << QStringList{} << Status::DuplicateLength << true;
    QTest::newRow("Content-Length list") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc") << 0
                                         << QStringList{} << Status::Malformed << true;
    QTest::newRow("Content-Length with a sign") << QByteArray("POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc")
                                                << 0 << QStringList{} << Status::Malformed << true;
    QTest::newRow("folded header line")
        << QByteArray("POST / HTTP/1.1\r\nX-A: a\r\n b\r\nContent-Length: 0\r\n\r\n") << 0 << QStringList{}
        << Status::FoldedHeader << true;
    QTest::newRow("folded with a tab") << QByteArray("GET / HTTP/1.1\r\nX-A: a\r\n\tb\r\n\r\n") << 3
                                       << QStringList{} << Status::FoldedHeader << true;
    QTest::newRow("space before the colon")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nabcde") << 0 << QStringList{}
        << Status::FoldedHeader << true;
    QTest::newRow("bare LF in the head") << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << 0 << QStringList{}
                                         << Status::BareLineFeed << true;
    QTest::newRow("bare LF split from its line") << QByteArray("GET / HTTP/1.1\r\nHost: x\n\r\n") << 1
                                                 << QStringList{} << Status::BareLineFeed << true;
    QTest::newRow("bare LF in the second head")
        << post + QByteArray("GET / HTTP/1.1\r\nHost: x\n\n") << 0 << QStringList{"POST keep"}
        << Status::BareLineFeed << true;
    QTest::newRow("header line without a colon") << QByteArray("GET / HTTP/1.1\r\nHost x\r\n\r\n") << 0
                                                 << QStringList{} << Status::Malformed << true;
    QTest::newRow("a request behind the first one is not read with it")
        << bodies + QByteArray("GET / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n") << 0
        << QStringList{"POST keep", "GET keep"} << Status::Malformed << true;
    QTest::newRow("LF inside a body is the body's") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\na\nb")
                                                    << 0 << QStringList{"POST keep"} << Status::Incomplete << false;
}

void TestHttpRequestScanner::scans()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, chunk);
    QFETCH(QStringList, heads);
    QFETCH(Status, status);
    QFETCH(bool, inRequest);

    // The bytes arrive `chunk` at a time; each whole request is taken off the
    // front, as a connection does, and its body checked in place.
    HttpRequestScanner scanner(1000);
    QByteArray unread;
    QStringList seen;
    Status last = Status::Incomplete;
    const int step = chunk > 0 ? chunk : int(bytes.size());
    for (qsizetype at = 0; at < bytes.size() && (last == Status::Incomplete || last == Status::Complete); at += step) {
        unread += bytes.mid(at, step);
        HttpRequestScanner::Request request;
        while ((last = scanner.next(unread, request)) == Status::Complete) {
            seen << QString::fromLatin1(request.head.method)
                        + (request.head.keepAlive ? QLatin1String(" keep") : QLatin1String(" close"));
            QVERIFY(request.bodyAt + request.head.contentLength == request.size);
            QVERIFY(request.size <= unread.size());
            unread.remove(0, request.size);
        }
    }
    QCOMPARE(seen, heads);
    QCOMPARE(last == Status::Complete ? Status::Incomplete : last, status);
    QCOMPARE(scanner.inRequest(), inRequest);
}

void TestHttpRequestScanner::readsTheHead()
{
    HttpRequestScanner scanner(1000);
    const QByteArray bytes = "\r\nPOST /services/x?y=1 HTTP/1.1\r\nHost:  h \r\nX-Empty:\r\nContent-Length: 4\r\n\r\n"
                             "bodyGET / HTTP/1.1\r\n\r\n";
    HttpRequestScanner::Request request;
    QCOMPARE(scanner.next(bytes, request), HttpRequestScanner::Status::Complete);
    QCOMPARE(request.head.method, QByteArray("POST"));
    QCOMPARE(request.head.target, QByteArray("/services/x?y=1"));
    const HttpRequestScanner::Headers fields{{"Host", "h"}, {"X-Empty", ""}, {"Content-Length", "4"}};
    QCOMPARE(request.head.headers, fields);
    QCOMPARE(bytes.mid(request.bodyAt, 4), QByteArray("body"));
    QCOMPARE(request.size, bytes.indexOf("GET"));
}
} // namespace tst_httprequestscanner

KESTROVANE_TEST_GUILESS_MAIN(tst_httprequestscanner::TestHttpRequestScanner)
#include "tst_httprequestscanner.moc"
