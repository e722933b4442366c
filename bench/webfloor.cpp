// The web framework's floor: the built daemon answering createCampaign (a
// service that reads no table) over keep-alive loopback connections, next to
// one nginx worker answering the same reply body to the same request bytes,
// with the same clients in the same run. Each client is a thread with one
// blocking socket that sends its next request when the whole reply is in
// (Content-Length framed); the clients are as cheap as a socket loop can be,
// so that they do not set the ceiling of either side.
//
// Targets (at 16 connections): at least 0.5 of nginx's requests per second,
// p99 under 5 ms; requests per second rising with connections up to the
// cores.
//
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_webfloor [seconds]
// `seconds` per step and side (default 5). nginx is looked for on the PATH
// and in /usr/sbin (Debian's nginx-light is enough).

#include "daemonbench.h"
#include "httpload.h"

#include "support/db/testdatabase.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

const char* const requestPath = "/services/createCampaign";

QByteArray floorRequest()
{
    return SoapClient::postRequest(QString::fromLatin1(requestPath),
                                   SoapClient::envelope(QStringLiteral("<createCampaign/>")));
}

// One keep-alive client on a raw socket; false once the connection fails.
class RawClient
{
public:
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connectTo(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // Sends `request` and reads its whole reply; the reply's body size, -1
    // on failure or on a status other than 200.
    qint64 exchange(const QByteArray& request)
    {
        qsizetype sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(m_fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return -1;
            sent += n;
        }
        for (;;) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = m_buffer.left(headEnd).toLower();
                if (!head.startsWith("http/1.1 200"))
                    return -1;
                const qsizetype at = head.indexOf("\r\ncontent-length:");
                if (at < 0)
                    return -1;
                const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
                const qint64 length =
                    head.mid(at + 17, (lineEnd < 0 ? head.size() : lineEnd) - at - 17).trimmed().toLongLong();
                if (m_buffer.size() >= headEnd + 4 + length) {
                    m_lastBody = m_buffer.mid(headEnd + 4, length);
                    m_buffer.remove(0, headEnd + 4 + length);
                    return length;
                }
            }
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return -1;
            m_buffer.append(chunk, n);
        }
    }

    const QByteArray& lastBody() const { return m_lastBody; }

private:
    int m_fd = -1;
    QByteArray m_buffer;
    QByteArray m_lastBody;
};

StepResult rawClosedLoop(quint16 port, int clients, int seconds, const QByteArray& request, qint64 bodySize)
{
    std::vector<std::vector<qint64>> latencies(static_cast<size_t>(clients));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            RawClient client;
            if (!client.connectTo(port)) {
                ++failures;
                return;
            }
            std::vector<qint64>& mine = latencies[size_t(c)];
            mine.reserve(1 << 20);
            for (;;) {
                const auto before = std::chrono::steady_clock::now();
                if (before >= end)
                    break;
                if (client.exchange(request) != bodySize) {
                    ++failures;
                    return;
                }
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before)
                        .count());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return stepResult(latencies, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                      failures);
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One nginx worker in the foreground, answering `body` with `contentType`
// to every request on 127.0.0.1:`port`.
class Nginx
{
public:
    ~Nginx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
    }

    bool start(const QString& folder, quint16 port, const QByteArray& body, const QByteArray& contentType)
    {
        QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
        if (program.isEmpty()) {
            std::fprintf(stderr, "nginx not found (Debian: apt-get install nginx-light)\n");
            return false;
        }
        QDir().mkpath(folder + QStringLiteral("/logs"));
        // nginx's own quoting: a double-quoted string with \" and \\, and no
        // variables in a SOAP body.
        QByteArray quoted = body;
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        if (quoted.contains('$')) {
            std::fprintf(stderr, "the reply holds a '$', which nginx would read as a variable\n");
            return false;
        }
        QFile config(folder + QStringLiteral("/nginx.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("worker_processes 1;\n"
                     "daemon off;\n"
                     "master_process off;\n"
                     "pid " + QFile::encodeName(folder) + "/nginx.pid;\n"
                     "error_log " + QFile::encodeName(folder) + "/logs/error.log warn;\n"
                     "events { worker_connections 4096; }\n"
                     "http {\n"
                     "  access_log off;\n"
                     "  keepalive_requests 100000000;\n"
                     "  keepalive_timeout 120s;\n"
                     "  client_body_temp_path " + QFile::encodeName(folder) + "/body;\n"
                     "  server {\n"
                     "    listen 127.0.0.1:" + QByteArray::number(port) + " backlog=4096;\n"
                     "    location / {\n"
                     "      default_type \"" + contentType + "\";\n"
                     "      return 200 \"" + quoted + "\";\n"
                     "    }\n"
                     "  }\n"
                     "}\n");
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {QStringLiteral("-p"), folder, QStringLiteral("-c"), config.fileName()});
        if (!m_process.waitForStarted(10000))
            return false;
        // Listening once a connection is taken.
        for (int attempt = 0; attempt < 500; ++attempt) {
            RawClient probe;
            if (probe.connectTo(port))
                return true;
            QThread::msleep(10);
        }
        std::fprintf(stderr, "nginx does not listen\n");
        return false;
    }

private:
    QProcess m_process;
};

void printStep(const char* side, int clients, const StepResult& result)
{
    std::printf("%-8s %7d  %10.0f  %6.3f  %6.3f  %8d\n", side, clients, result.perSecond, result.p50, result.p99,
                result.failures);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 5;
    if (!DaemonBench::clusterGiven())
        return 1;

    TestDatabase db;
    if (!createServiceDatabase(db))
        return 1;
    DaemonBench::Daemon daemon(db);
    if (!daemon.start())
        return 1;

    // The daemon's reply, taken as nginx will answer it.
    const QByteArray request = floorRequest();
    SoapClient probe(daemon.port());
    if (!probe.connectToServer()) {
        std::fprintf(stderr, "cannot connect to the daemon\n");
        return 1;
    }
    const HttpReply reply = probe.exchange(request);
    if (reply.status != 200 || !reply.body.contains("OK")) {
        std::fprintf(stderr, "createCampaign did not answer OK: %s\n", reply.statusLine.constData());
        return 1;
    }
    const QByteArray contentType = reply.header("Content-Type");
    Nginx nginx;
    const quint16 nginxPort = freePort();
    if (!nginx.start(daemon.env().root() + QStringLiteral("/nginx"), nginxPort, reply.body, contentType))
        return 1;
    RawClient check;
    if (!check.connectTo(nginxPort) || check.exchange(request) != reply.body.size() || check.lastBody() != reply.body) {
        std::fprintf(stderr, "nginx does not answer the daemon's body\n");
        return 1;
    }

    const int cores = QThread::idealThreadCount();
    std::printf("createCampaign: request %lld bytes, reply body %lld bytes (%s); %d s per step, %d cores; "
                "daemon pid %lld port %d, nginx port %d\n",
                qint64(request.size()), qint64(reply.body.size()), contentType.constData(), seconds, cores,
                daemon.pid(), daemon.port(), nginxPort);
    std::printf("side     clients  requests/s  p50 ms  p99 ms  failures\n");
    StepResult daemonAt16;
    StepResult nginxAt16;
    double previous = 0;
    bool rising = true;
    for (int clients : {1, 2, 4, 8, 16, 32, 64}) {
        // Alternated, the daemon first at every step.
        const StepResult ours = rawClosedLoop(daemon.port(), clients, seconds, request, reply.body.size());
        printStep("daemon", clients, ours);
        const StepResult peer = rawClosedLoop(nginxPort, clients, seconds, request, reply.body.size());
        printStep("nginx", clients, peer);
        std::printf("         ratio %.3f\n", peer.perSecond > 0 ? ours.perSecond / peer.perSecond : 0.0);
        if (clients <= cores && clients > 1 && ours.perSecond < previous)
            rising = false;
        previous = ours.perSecond;
        if (clients == 16) {
            daemonAt16 = ours;
            nginxAt16 = peer;
        }
    }
    std::printf("16 connections: daemon %.0f requests/s, nginx (one worker) %.0f: ratio %.3f (target >= 0.5); "
                "daemon p99 %.3f ms (target < 5 ms); throughput rising up to %d connections: %s\n",
                daemonAt16.perSecond, nginxAt16.perSecond,
                nginxAt16.perSecond > 0 ? daemonAt16.perSecond / nginxAt16.perSecond : 0.0, daemonAt16.p99, cores,
                rising ? "yes" : "no");
    return 0;
}
