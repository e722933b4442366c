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
// Then the same 16 clients beside 4,000 and 9,000 idle kept-alive
// connections (each answered once, then silent, from addresses of their own
// under the bound per client): an idle connection must cost nothing per
// request, so the requests per second with 9,000 of them stay at 0.9 of
// those without any. The peer is a second daemon, alike but for its own
// database, that has no idle connection; the two are measured in turn,
// four times each, so that the load of the machine weighs on both alike
// (both run with a connection limit above 9,000 for this).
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

#include <cstdio>

namespace {

const char* const requestPath = "/services/createCampaign";

QByteArray floorRequest()
{
    return SoapClient::postRequest(QString::fromLatin1(requestPath),
                                   SoapClient::envelope(QStringLiteral("<createCampaign/>")));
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

constexpr int busyClients = 16;
constexpr int idleCounts[] = {4000, 9000};
// Under the daemon's default bound per client address (1,024).
constexpr int idlePerAddress = 900;
constexpr int idleRounds = 4;
const QString idleConfig = QStringLiteral("\n[WebService]\nMaxConnections=10000\nIdleTimeout=3600\n");

void printIdleStep(const char* side, int idle, const StepResult& result)
{
    std::printf("%-8s %6d  %10.0f  %6.3f  %6.3f  %8d\n", side, idle, result.perSecond, result.p50, result.p99,
                result.failures);
    std::fflush(stdout);
}

// The means of `steps`' figures.
StepResult meanOf(const std::vector<StepResult>& steps)
{
    StepResult mean;
    for (const StepResult& step : steps) {
        mean.perSecond += step.perSecond / double(steps.size());
        mean.p50 += step.p50 / double(steps.size());
        mean.p99 += step.p99 / double(steps.size());
        mean.failures += step.failures;
    }
    return mean;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 5;
    if (!DaemonBench::clusterGiven())
        return 1;

    // Each idle connection is a descriptor here and two in the daemon (its
    // socket and the duplicate its workers may answer on), which inherits
    // this limit.
    const rlim_t fileLimit = raiseOpenFileLimit(32768);
    if (fileLimit < rlim_t(2 * idleCounts[1] + 1024)) {
        std::fprintf(stderr, "open-file limit %llu: too low for %d idle connections (raise it with ulimit -n)\n",
                     static_cast<unsigned long long>(fileLimit), idleCounts[1]);
        return 1;
    }

    TestDatabase db;
    if (!createServiceDatabase(db))
        return 1;
    DaemonBench::Daemon daemon(db);
    if (!daemon.start(idleConfig))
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
    const auto sameRequest = [&request](int, int) { return request; };
    const auto sameSize = [size = reply.body.size()](QByteArrayView body) { return body.size() == size; };
    for (int clients : {1, 2, 4, 8, 16, 32, 64}) {
        // Alternated, the daemon first at every step.
        const StepResult ours = rawClosedLoop(daemon.port(), clients, seconds, sameRequest, sameSize);
        printStep("daemon", clients, ours);
        const StepResult peer = rawClosedLoop(nginxPort, clients, seconds, sameRequest, sameSize);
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

    // The peer without idle connections: a daemon of its own, on a database
    // of its own (a database serves one daemon).
    TestDatabase peerDb;
    if (!createServiceDatabase(peerDb))
        return 1;
    DaemonBench::Daemon peer(peerDb);
    if (!peer.start(idleConfig))
        return 1;
    std::printf("%d busy clients beside idle connections (\"loaded\", daemon port %d) and beside none (\"peer\", a "
                "second daemon, port %d), in turn\n",
                busyClients, daemon.port(), peer.port());
    std::printf("side       idle  requests/s  p50 ms  p99 ms  failures\n");
    IdleConnections idle;
    StepResult loaded;
    StepResult quiet;
    for (int count : idleCounts) {
        if (!idle.openUpTo(daemon.port(), count, request, idlePerAddress))
            return 1;
        std::vector<StepResult> loadedSteps;
        std::vector<StepResult> quietSteps;
        for (int round = 0; round < idleRounds; ++round) {
            loadedSteps.push_back(rawClosedLoop(daemon.port(), busyClients, seconds, sameRequest, sameSize));
            printIdleStep("loaded", count, loadedSteps.back());
            quietSteps.push_back(rawClosedLoop(peer.port(), busyClients, seconds, sameRequest, sameSize));
            printIdleStep("peer", 0, quietSteps.back());
        }
        loaded = meanOf(loadedSteps);
        quiet = meanOf(quietSteps);
        std::printf("  mean of %d: %.0f requests/s beside %d idle, %.0f beside none: ratio %.3f\n", idleRounds,
                    loaded.perSecond, count, quiet.perSecond, quiet.perSecond > 0 ? loaded.perSecond / quiet.perSecond : 0.0);
    }
    std::printf("%d connections beside %d idle: %.0f requests/s (p50 %.3f ms, p99 %.3f ms); beside none %.0f (p50 %.3f "
                "ms, p99 %.3f ms): ratio %.3f (target >= 0.9)\n",
                busyClients, idle.count(), loaded.perSecond, loaded.p50, loaded.p99, quiet.perSecond, quiet.p50,
                quiet.p99, quiet.perSecond > 0 ? loaded.perSecond / quiet.perSecond : 0.0);
    return 0;
}
