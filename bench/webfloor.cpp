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
    return 0;
}
