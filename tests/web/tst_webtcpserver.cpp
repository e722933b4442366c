#include "web/webtcpserver.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_webtcpserver {

// The key a client's connections and requests are counted under: one host
// must not pass for many. The bounds that use it are tried over real
// sockets in tst_webserver and the end-to-end hostile test.
class TestWebTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void clientKey_data();
    void clientKey();
};

void TestWebTcpServer::clientKey_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::newRow("IPv4") << "192.0.2.7" << "192.0.2.7";
    QTest::newRow("IPv4 on a dual-stack socket") << "::ffff:192.0.2.7" << "192.0.2.7";
    QTest::newRow("IPv6 host") << "2001:db8:1:2:a:b:c:d" << "2001:db8:1:2::/64";
    QTest::newRow("another host of the same /64") << "2001:db8:1:2:ffff:ffff:ffff:ffff" << "2001:db8:1:2::/64";
    QTest::newRow("the next /64") << "2001:db8:1:3::1" << "2001:db8:1:3::/64";
    QTest::newRow("IPv6 loopback") << "::1" << "::/64";
}

void TestWebTcpServer::clientKey()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QCOMPARE(WebTcpServer::clientKey(QHostAddress(address)), key);
}

} // namespace tst_webtcpserver

KESTROVANE_TEST_APPLESS_MAIN(tst_webtcpserver::TestWebTcpServer)
#include "tst_webtcpserver.moc"
