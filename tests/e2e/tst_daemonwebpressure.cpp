#include "support/db/sidetables.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/contactreplies.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"
#include "web/webtcpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tst_daemonwebpressure {

// The built daemon's web services under clients that press on what the
// server holds for them: connections whose large replies are never read,
// many addresses of large pipelined replies, two addresses flooding one
// service, and the process's descriptors running out under thousands of
// connections. Each time the other clients are served in their usual time
// and the daemon stays up; the figures (waits, memory, descriptors) are
// printed with the way each was taken. The test functions run in order on
// one daemon.
using E2e::startTimeout;
using E2e::stepTimeout;
using ContactReplies::allContactsRequest;
using ContactReplies::getTypesRequest;
using ContactReplies::oneContactRequest;

namespace {

// Long enough that no connection of these rows is closed as idle while
// they look: what is shown is the server's own doing.
constexpr int idleTimeoutSecs = 90;
constexpr int requestTimeoutSecs = 300;
constexpr int workers = 64;

// The connections the daemon admits under `openFiles` descriptors: the rest
// are kept for its workers, its connection threads (one per core) and its
// own threads and files.
int connectionRoom(qint64 openFiles)
{
    return WebTcpServer::connectionRoom(openFiles,
                                        WebTcpServer::reservedDescriptors(workers, QThread::idealThreadCount()));
}
// 25 contacts of about 60 kB each: one is a 60-kB reply, all a 1.5-MB one.
constexpr int contacts = 25;
constexpr int auxBytes = 2600;

qint64 statusKiB(qint64 pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

// Plain descriptors connected from `local`, each with the start of a
// request that never ends; closed with the object.
struct RawConnections
{
    ~RawConnections() { closeFirst(descriptors.size()); }
    bool open(const char* local, quint16 port, const QByteArray& start)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        descriptors.push_back(fd);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, local, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
               && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0
               && ::send(fd, start.constData(), size_t(start.size()), MSG_NOSIGNAL) == start.size();
    }
    void closeFirst(size_t count)
    {
        count = std::min(count, descriptors.size());
        for (size_t n = 0; n < count; ++n)
            ::close(descriptors[n]);
        descriptors.erase(descriptors.begin(), descriptors.begin() + qsizetype(count));
    }
    std::vector<int> descriptors;
};

} // namespace

class TestDaemonWebPressure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void webServiceListens();
    void descriptorsRunOut();
    void connectIsNotAllowed();
    void unreadRepliesLeaveOthersServed();
    void floodedServiceServesAThirdAddress();
    // Last: the requests it leaves behind count for a while after.
    void manyAddressesOfLargeRepliesLeaveOthersServed();

private:
    qint64 pid() const { return m_run->daemon().process().processId(); }
    // getTypes from `address` on a new connection: the milliseconds it took,
    // -1 when it failed (printed).
    qint64 timedTypes(const char* address, int timeout = stepTimeout);
    bool waitForWebLog(const QString& part, qsizetype from);
    // The daemon's state, descriptors and the ends of its logs, for a
    // failure's message.
    QString describe();

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    quint16 m_webPort = 0;
};

void TestDaemonWebPressure::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    // Thousands of connections here; the daemon inherits the limit.
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_max = std::max<rlim_t>(limit.rlim_max, 16384);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 16384);
    setrlimit(RLIMIT_NOFILE, &limit);
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (limit.rlim_cur < 8192)
        QSKIP("the open-files limit cannot be raised to 8,192");
    m_run = std::make_unique<DaemonRun>(m_db);
    m_webPort = E2e::freeLoopbackPort();
    QVERIFY(m_webPort != 0);
    QVERIFY(m_run->start(QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n"
                                        "IdleTimeout=%2\nRequestTimeout=%3\nMaxWorkers=%4\n")
                             .arg(m_webPort)
                             .arg(idleTimeoutSecs)
                             .arg(requestTimeoutSecs)
                             .arg(workers)));
}

void TestDaemonWebPressure::cleanupTestCase()
{
    m_run.reset();
}

qint64 TestDaemonWebPressure::timedTypes(const char* address, int timeout)
{
    return ContactReplies::timedTypes(m_webPort, QLatin1String(address), timeout);
}

bool TestDaemonWebPressure::waitForWebLog(const QString& part, qsizetype from)
{
    const bool logged = QTest::qWaitFor(
        [&] {
            const QStringList lines = m_run->webLog().mid(from);
            return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.contains(part); });
        },
        startTimeout);
    if (!logged)
        qWarning("no line with \"%s\" in the web-service log:\n  %s", qPrintable(part),
                 qPrintable(m_run->webLog().mid(from).join(QStringLiteral("\n  "))));
    return logged;
}

QString TestDaemonWebPressure::describe()
{
    const QStringList web = m_run->webLog();
    const QStringList main = m_run->daemon().log();
    return QStringLiteral("daemon %1, %2 descriptors open\nweb-service log:\n  %3\nmain log:\n  %4")
        .arg(m_run->daemon().process().state() == QProcess::Running ? QStringLiteral("running")
                                                                     : QStringLiteral("not running"))
        .arg(openDescriptors(pid()))
        .arg(web.mid(std::max<qsizetype>(0, web.size() - 15)).join(QStringLiteral("\n  ")),
             main.mid(std::max<qsizetype>(0, main.size() - 15)).join(QStringLiteral("\n  ")));
}

void TestDaemonWebPressure::webServiceListens()
{
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectingState")}, startTimeout));
    QVERIFY(m_run->daemon().waitForBothConnections(E2e::tableCreationLines()));
    QVERIFY2(createSideTables(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral("INSERT INTO merovantis_lead_type (type) VALUES ('A'), ('B')")),
             qPrintable(m_db.lastError()));
    QVERIFY2(ContactReplies::insertContacts(m_db, contacts, auxBytes), qPrintable(m_db.lastError()));
    QVERIFY(m_run->waitForWebService());
    QVERIFY(timedTypes("127.0.0.1") >= 0);
}

void TestDaemonWebPressure::descriptorsRunOut()
{
    // 2,400 connections from three addresses, each with a request begun;
    // then the daemon's open-files limit is lowered below what they hold.
    // Accepting fails, a worker cannot start: each is said in a line, and
    // the daemon lives on. The open connections are still served; once
    // most of them close, new ones are accepted and served again.
    constexpr int connections = 2400;
    RawConnections held;
    const QByteArray begun = "POST /services/getTypes HTTP/1.1\r\nHost: h\r\n";
    for (int n = 0; n < connections; ++n) {
        const QByteArray local = "127.0.4." + QByteArray::number(1 + n % 3);
        QVERIFY2(held.open(local.constData(), m_webPort, begun), qPrintable(QString::number(n)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors(pid()) > connections, startTimeout);
    const qsizetype before = openDescriptors(pid());
    const qsizetype from = m_run->webLog().size();
    rlimit lowered{2048, 0};
    rlimit original{};
    QVERIFY(::prlimit(pid_t(pid()), RLIMIT_NOFILE, nullptr, &original) == 0);
    lowered.rlim_max = original.rlim_max;
    QVERIFY(::prlimit(pid_t(pid()), RLIMIT_NOFILE, &lowered, nullptr) == 0);
    // Given back however this ends, for the rows after it.
    struct Restore
    {
        pid_t daemon;
        rlimit limit;
        ~Restore() { ::prlimit(daemon, RLIMIT_NOFILE, &limit, nullptr); }
    } restore{pid_t(pid()), original};
    qInfo("%d connections held, %lld descriptors open in the daemon (RSS %lld KiB); its limit lowered from %llu to %llu",
          connections, qint64(before), statusKiB(pid(), "VmRSS"), qulonglong(original.rlim_cur),
          qulonglong(lowered.rlim_cur));

    // New clients wait in the backlog: refused by the kernel's accept.
    std::vector<std::unique_ptr<SoapClient>> waiting;
    for (int n = 0; n < 4; ++n) {
        waiting.push_back(std::make_unique<SoapClient>(m_webPort));
        waiting.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.5.%1").arg(n + 1)));
        QVERIFY(waiting.back()->send(getTypesRequest()));
    }
    QVERIFY2(waitForWebLog(QStringLiteral("Web services: connections cannot be accepted: no descriptor left"), from),
             qPrintable(QStringLiteral("%1 descriptors open; Qt messages:\n").arg(openDescriptors(pid()))
                        + QString::fromUtf8(m_run->env().readLogFile(QStringLiteral("qtmessageslog")).right(3000))
                        + QStringLiteral("\nmain log:\n")
                        + m_run->daemon().log().mid(m_run->daemon().log().size() - 20).join(QLatin1Char('\n'))));
    // Requests on the open connections need workers: those that cannot
    // start say so, the ones there serve them.
    const QByteArray rest = "Content-Type: text/xml\r\nContent-Length: "
                            + QByteArray::number(SoapClient::envelope(QStringLiteral("<getTypes/>")).size()) + "\r\n\r\n"
                            + SoapClient::envelope(QStringLiteral("<getTypes/>"));
    constexpr int finishing = 200;
    for (int n = 0; n < finishing; ++n)
        QCOMPARE(::send(held.descriptors[size_t(n)], rest.constData(), size_t(rest.size()), MSG_NOSIGNAL), rest.size());
    int answered = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            answered = 0;
            for (int n = 0; n < finishing; ++n) {
                char byte;
                answered += ::recv(held.descriptors[size_t(n)], &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0 ? 1 : 0;
            }
            return answered == finishing;
        },
        startTimeout));
    // Workers beyond those running could not start: said, not aborted.
    QVERIFY(waitForWebLog(QStringLiteral("Web services: no worker can start ("), from));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
    const QStringList said = m_run->webLog().mid(from).filter(QStringLiteral("connections cannot be accepted"));
    qInfo("out of descriptors: %lld line(s) said so; %d requests on open connections answered meanwhile; "
          "%lld descriptors open",
          said.size(), answered, qint64(openDescriptors(pid())));
    QCOMPARE(said.size(), 1);

    // Most connections close. The clients that waited are taken as soon as
    // descriptors are free: served, or refused by the connection bound of
    // the lowered limit while the daemon has not yet seen enough of the
    // closes (said in a line). Once it has, a new client is served.
    QElapsedTimer back;
    back.start();
    held.closeFirst(2200);
    int servedWaiting = 0;
    for (auto& client : waiting) {
        // Read before the reply: a socket the daemon closed has no address.
        const QString address = client->socket().localAddress().toString();
        const HttpReply reply = client->readReply(startTimeout);
        if (reply.status == 200) {
            QVERIFY(reply.body.contains("getTypes"));
            ++servedWaiting;
            continue;
        }
        const QString refused = QStringLiteral("Web client %1: over %2 connections; connection closed")
                                    .arg(address)
                                    .arg(connectionRoom(qint64(lowered.rlim_cur)));
        QVERIFY2(client->waitForClose(stepTimeout) && waitForWebLog(refused, from),
                 qPrintable(describe() + QStringLiteral("\nstatus %1").arg(reply.status)));
    }
    qint64 servedAgain = -1;
    QVERIFY2(QTest::qWaitFor([&] { return (servedAgain = timedTypes("127.0.0.2", 5000)) >= 0; }, startTimeout),
             qPrintable(describe()));
    qInfo("served again %lld ms after the connections closed (%d of the 4 clients that waited served, the others "
          "refused by the lowered bound); %lld descriptors open",
          back.elapsed(), servedWaiting, qint64(openDescriptors(pid())));
    // Under the lowered limit the connections admitted are those it has
    // room for beside the descriptors kept for its workers and threads:
    // past them a connection is refused at once, said in a line, and the
    // descriptors stay within the limit.
    const int room = connectionRoom(qint64(lowered.rlim_cur));
    const qsizetype boundFrom = m_run->webLog().size();
    RawConnections more;
    for (int n = 0; n < room; ++n) {
        const QByteArray local = "127.0.7." + QByteArray::number(1 + n % 3);
        QVERIFY2(more.open(local.constData(), m_webPort, begun), qPrintable(QString::number(n)));
    }
    QVERIFY(waitForWebLog(QStringLiteral(": over %1 connections; connection closed").arg(room), boundFrom));
    QVERIFY(m_run->webLog().mid(boundFrom).filter(QStringLiteral("connections cannot be accepted")).isEmpty());
    qInfo("at the lowered limit: %lld descriptors open, connections refused past %d", qint64(openDescriptors(pid())),
          room);
    QVERIFY(openDescriptors(pid()) < qsizetype(lowered.rlim_cur));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
    more.closeFirst(more.descriptors.size());
    held.closeFirst(connections);
}

void TestDaemonWebPressure::connectIsNotAllowed()
{
    SoapClient client(m_webPort);
    const HttpReply reply = client.exchange("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 405 Method Not Allowed"));
    QCOMPARE(reply.header("Allow"), QByteArray("GET, HEAD, POST, OPTIONS"));
    QVERIFY(client.waitForClose(stepTimeout));
}

void TestDaemonWebPressure::unreadRepliesLeaveOthersServed()
{
    // Two connections from two addresses, each one 1.5-MB reply and 63 of
    // 60 kB pipelined, never read: no worker waits for them, and another
    // address's getTypes answers within a second, again and again.
    const QByteArray requests = allContactsRequest() + oneContactRequest().repeated(63);
    qint64 alone = 0;
    for (int n = 0; n < 5; ++n)
        alone = std::max(alone, timedTypes("127.0.0.13", 5000));
    std::vector<std::unique_ptr<SoapClient>> unread;
    for (const char* address : {"127.0.0.11", "127.0.0.12"}) {
        unread.push_back(std::make_unique<SoapClient>(m_webPort));
        unread.back()->setLocalAddress(QHostAddress(QLatin1String(address)));
        unread.back()->setReceiveWindow(4096);
        QVERIFY(unread.back()->send(requests));
        // Its first reply began: its requests are in the daemon.
        QVERIFY(unread.back()->socket().bytesAvailable() > 0 || unread.back()->socket().waitForReadyRead(stepTimeout));
    }
    qint64 slowest = 0;
    for (int n = 0; n < 5; ++n) {
        const qint64 took = timedTypes("127.0.0.13", 5000);
        QVERIFY(took >= 0);
        slowest = std::max(slowest, took);
    }
    qInfo("getTypes beside two connections of unread replies: slowest of 5 in %lld ms (%lld ms alone); daemon RSS "
          "%lld KiB, %lld descriptors",
          slowest, alone, statusKiB(pid(), "VmRSS"), qint64(openDescriptors(pid())));
    QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));
    // Still there, replies unread: not closed as idle meanwhile.
    for (auto& client : unread)
        QCOMPARE(client->socket().state(), QAbstractSocket::ConnectedState);
}

void TestDaemonWebPressure::manyAddressesOfLargeRepliesLeaveOthersServed()
{
    // 200 addresses, each a connection of 4 pipelined 1.5-MB replies that
    // it never reads; a well-behaved client is served while they are all
    // still there. Each connection runs two at a time and stops at its
    // bound, so the work they cause is bounded; they are closed once
    // measured.
    //
    // How long that client waits is the time the workers take to build
    // the replies they hold on this machine's cores, a few hundred ms on
    // eight idle ones, over a second on two busy ones: bench_webpressure
    // measures it against its target of 2 s. What this row holds is that
    // the flood does not keep it waiting until its connections are closed
    // as idle, which a worker held by an unread reply did.
    constexpr int addresses = 200;
    constexpr int servedWithinMSecs = idleTimeoutSecs * 1000 / 3;
    qint64 alone = 0;
    for (int n = 0; n < 3; ++n)
        alone = std::max(alone, timedTypes("127.0.0.14", 10000));
    const qint64 startKiB = statusKiB(pid(), "VmRSS");
    const qsizetype startDescriptors = openDescriptors(pid());
    std::vector<std::unique_ptr<SoapClient>> heavy;
    for (int a = 0; a < addresses; ++a) {
        heavy.push_back(std::make_unique<SoapClient>(m_webPort));
        heavy.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.6.%1").arg(a + 1)));
        heavy.back()->setReceiveWindow(4096);
        QVERIFY(heavy.back()->send(allContactsRequest().repeated(4)));
    }
    qint64 slowest = 0;
    for (int n = 0; n < 3; ++n) {
        const qint64 took = timedTypes("127.0.0.14", servedWithinMSecs);
        QVERIFY(took >= 0);
        slowest = std::max(slowest, took);
    }
    qInfo("getTypes beside %d addresses of 4 unread 1.5-MB replies: slowest of 3 in %lld ms (%lld ms alone); daemon "
          "RSS %lld KiB (%lld before), peak %lld KiB, %lld descriptors (%lld before)",
          addresses, slowest, alone, statusKiB(pid(), "VmRSS"), startKiB, statusKiB(pid(), "VmHWM"),
          qint64(openDescriptors(pid())), qint64(startDescriptors));
    for (auto& client : heavy)
        QCOMPARE(client->socket().state(), QAbstractSocket::ConnectedState);
    heavy.clear();
    QVERIFY(timedTypes("127.0.0.14") >= 0);
}

void TestDaemonWebPressure::floodedServiceServesAThirdAddress()
{
    // Two addresses flood getContacts, held by its locked table, past the
    // service's bound of 250 waiting; a third address's request to it is
    // admitted all the same and answered once the table is free.
    TableLock lock(m_db, QStringLiteral("mv_contacts"));
    QVERIFY(lock.lock());
    const qsizetype from = m_run->webLog().size();
    std::vector<std::unique_ptr<SoapClient>> flood;
    for (const char* address : {"127.0.0.21", "127.0.0.22"}) {
        for (int c = 0; c < 5; ++c) {
            flood.push_back(std::make_unique<SoapClient>(m_webPort));
            flood.back()->setLocalAddress(QHostAddress(QLatin1String(address)));
            QVERIFY(flood.back()->send(oneContactRequest().repeated(52)));
        }
    }
    QVERIFY(waitForWebLog(QStringLiteral("250 requests wait for /services/getContacts; request refused"), from));
    SoapClient third(m_webPort);
    third.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.23")));
    QVERIFY(third.send(oneContactRequest()));
    QTRY_VERIFY_WITH_TIMEOUT(lock.waiters() >= 1, stepTimeout);
    QVERIFY(lock.release());
    const HttpReply reply = third.readReply(startTimeout);
    QCOMPARE(reply.status, 200);
    QVERIFY2(reply.body.contains("<getContacts>") || reply.body.contains("getContacts"), reply.body.left(300).constData());
    QVERIFY(m_run->webLog().mid(from).filter(QStringLiteral("Web client 127.0.0.23:")).isEmpty());
    flood.clear();
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

} // namespace tst_daemonwebpressure

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonwebpressure::TestDaemonWebPressure)
#include "tst_daemonwebpressure.moc"
