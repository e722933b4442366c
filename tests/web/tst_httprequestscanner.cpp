#include "web/httprequestscanner.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_httprequestscanner {

// The scanner beside the HTTP library: requests framed by head and
// Content-Length however the bytes are split, the method as written, the
// keep-alive decision, and the refusals.
class TestHttpRequestScanner : public QObject
{
    Q_OBJECT

private slots:
    void scans_data();
    void scans();
};

using Status = HttpRequestScanner::Status;
} // namespace tst_httprequestscanner
Q_DECLARE_METATYPE(HttpRequestScanner::Status)
namespace tst_httprequestscanner {

void TestHttpRequestScanner::scans_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Feed sizes: 0 feeds everything at once.
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QStringList>("heads");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("inRequest");

    const QByteArray post = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    const QByteArray get10 = "GET / HTTP/1.0\r\n\r\n";
    QTest::newRow("one POST") << post << 0 << QStringList{"POST keep"} << Status::Ok << false;
    QTest::newRow("one POST byte by byte") << post << 1 << QStringList{"POST keep"} << Status::Ok << false;
    QTest::newRow("two pipelined") << post + "\r\n" + post << 0 << QStringList{"POST keep", "POST keep"} << Status::Ok
                                   << false;
    QTest::newRow("two pipelined in odd pieces")
        << post + get10 << 7 << QStringList{"POST keep", "GET close"} << Status::Ok << false;
    QTest::newRow("head incomplete") << QByteArray("POST /a HTTP/1.1\r\nHost: x\r\n") << 0 << QStringList{}
                                     << Status::Ok << true;
    QTest::newRow("body incomplete") << post.left(post.size() - 1) << 0 << QStringList{} << Status::Ok << true;
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << 0
                                         << QStringList{"GET keep"} << Status::Ok << false;
    QTest::newRow("Connection: close") << QByteArray("PUT / HTTP/1.1\r\nConnection: close\r\n\r\n") << 0
                                       << QStringList{"PUT close"} << Status::Ok << false;
    QTest::newRow("method as written") << QByteArray("post / HTTP/1.1\r\n\r\n") << 0 << QStringList{"post keep"}
                                       << Status::Ok << false;
    QTest::newRow("body over the limit")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n") << 0 << QStringList{} << Status::BodyTooLarge
        << true;
    QTest::newRow("body at the limit")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n") + QByteArray(1000, 'x') << 0
        << QStringList{"POST keep"} << Status::Ok << false;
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
    QTest::newRow("LF inside a body is the body's") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\na\nb")
                                                    << 0 << QStringList{"POST keep"} << Status::Ok << false;
}

void TestHttpRequestScanner::scans()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, chunk);
    QFETCH(QStringList, heads);
    QFETCH(Status, status);
    QFETCH(bool, inRequest);

    HttpRequestScanner scanner(1000);
    QList<HttpRequestScanner::Head> completed;
    Status last = Status::Ok;
    const int step = chunk > 0 ? chunk : int(bytes.size());
    for (qsizetype at = 0; at < bytes.size() && last == Status::Ok; at += step)
        last = scanner.feed(bytes.mid(at, step), completed);
    QStringList seen;
    for (const auto& head : completed)
        seen << QString::fromLatin1(head.method) + (head.keepAlive ? QLatin1String(" keep") : QLatin1String(" close"));
    QCOMPARE(seen, heads);
    QCOMPARE(last, status);
    QCOMPARE(scanner.inRequest(), inRequest);
}

} // namespace tst_httprequestscanner

KESTROVANE_TEST_GUILESS_MAIN(tst_httprequestscanner::TestHttpRequestScanner)
#include "tst_httprequestscanner.moc"
