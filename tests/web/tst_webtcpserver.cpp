#include "base/clock.h"
#include "log/log.h"
#include "web/webfront.h"
#include "web/webtcpserver.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tst_webtcpserver {

// The listening socket's own failures and keys. The key a client's
// connections and requests are counted under: one host must not pass for
// many (the bounds that use it are tried over real sockets in tst_webserver
// and the end-to-end hostile test). Running out of descriptors: said once
// per episode of failures, however many connections are accepted between
// them, and said again for a new episode.
class TestWebTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void clientKey_data();
    void clientKey();
    void acceptFailuresAreSaidOncePerEpisode();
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

void TestWebTcpServer::acceptFailuresAreSaidOncePerEpisode()
{
    // This process's open-files limit is lowered to what it holds: clients
    // connect (they wait in the listening socket's backlog) and take the
    // last descriptors, so the server's accept fails. Then descriptors come
    // free one at a time: each time one connection is accepted and the next
    // accept fails again. One episode, one line. A minute later on the clock,
    // and with the clock set back, a failure starts a new episode. The clock
    // stays at noon, so that no date change makes the logger open a file.
    TestEnvironment env;
    Clock::setFixed(QDateTime(QDate::currentDate(), QTime(12, 0)));
    Log::append(QStringLiteral("start of the episodes"), Log::WebServiceLog);
    QFile log(env.logDirectory() + QStringLiteral("/webservicelog"));
    QTRY_VERIFY_WITH_TIMEOUT(log.exists() && (log.isOpen() || log.open(QIODevice::ReadOnly)), 30000);
    // Read on the descriptor opened now: at the limit none is left to open.
    const auto logged = [&log](const QString& part) {
        log.seek(0);
        return QString::fromUtf8(log.readAll()).count(part);
    };
    int marks = 0;
    // Every line logged before it is in the file once the mark is.
    const auto settled = [&] {
        const QString mark = QStringLiteral("mark %1").arg(++marks);
        Log::append(mark, Log::WebServiceLog);
        return QTest::qWaitFor([&] { return logged(mark) == 1; }, 30000);
    };
    const QString line = QStringLiteral("connections cannot be accepted");

    constexpr int clients = 13;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(devNull >= 0);
    std::vector<int> fillers;
    std::vector<int> spare;
    std::vector<int> connected;
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        Clock::reset();
        for (const std::vector<int>* list : {&fillers, &spare, &connected}) {
            for (int fd : *list)
                ::close(fd);
        }
        ::close(devNull);
    });

    WebTcpServer server(100, 100, {});
    // Nothing kept for a daemon around it: the bound of connections under
    // the lowered limit stays above these few.
    server.setReserve(0);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    server.takeOverAccepting();
    WebFront front(WebConnection::Limits(), nullptr);
    server.setFronts({&front});
    QVERIFY(settled());
    QCOMPARE(logged(line), 0);

    // No free descriptor below the limit: the gaps filled, then the
    // descriptors to give out one at a time.
    int highest = 0;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        highest = qMax(highest, name.toInt());
    for (int fd = ::fcntl(devNull, F_DUPFD_CLOEXEC, 0); fd >= 0 && fd <= highest;
         fd = ::fcntl(devNull, F_DUPFD_CLOEXEC, 0))
        fillers.push_back(fd);
    if (!fillers.empty() && fillers.back() > highest)
        highest = fillers.back();
    for (int n = 0; n < 2 * clients; ++n)
        spare.push_back(::fcntl(devNull, F_DUPFD_CLOEXEC, 0));
    QVERIFY(spare.back() >= 0);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(spare.back() + 1);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto freeOne = [&spare] {
        ::close(spare.back());
        spare.pop_back();
    };
    // Each client is a descriptor of its own, freed for it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int n = 0; n < clients; ++n) {
        freeOne();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY2(fd >= 0, "no descriptor for a client");
        connected.push_back(fd);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(logged(line), 1, 30000);
    QCOMPARE(logged(QStringLiteral("Web services: connections cannot be accepted: no descriptor left (open-files "
                                   "limit %1, 0 connections open); accepting again in a moment")
                        .arg(lowered.rlim_cur)),
             1);
    QCOMPARE(server.connectionCount(), 0);

    // One accepted at a time, each followed by a failure at once.
    for (int n = 1; n <= clients - 3; ++n) {
        freeOne();
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), n, 30000);
    }
    QVERIFY(settled());
    QCOMPARE(logged(line), 1);

    // A minute without a failure: the next one is a new episode.
    Clock::advance(61000);
    freeOne();
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), clients - 2, 30000);
    QVERIFY(settled());
    QCOMPARE(logged(line), 2);
    // The clock set back: the time gone is not known, a new episode.
    Clock::advance(-3600 * 1000);
    freeOne();
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), clients - 1, 30000);
    QVERIFY(settled());
    QCOMPARE(logged(line), 3);
}

} // namespace tst_webtcpserver

KESTROVANE_TEST_GUILESS_MAIN(tst_webtcpserver::TestWebTcpServer)
#include "tst_webtcpserver.moc"
