// The web services under load, next to pgbench on the same cluster and
// database. The requests are the daemon's own user-extension query
// (getUserExtension): one bound SELECT on 1,000 session rows of 100 users in
// the session table as the daemon creates it, and one data reply, through the
// real server (web-service thread, worker pool, worker connections). Measured:
// - throughput and p50/p99 latency at 1, 8 and 32 clients, each on one
//   keep-alive loopback connection sending its next request on the reply;
//   next to pgbench running the service's own SELECT, prepared and bound, with
//   32 clients on the same database (targets: at 32 clients at least 0.5 of
//   pgbench's transactions per second, p99 under 20 ms);
// - 1,000 keep-alive connections each sending one request a second (target:
//   none refused, reset or unanswered, p99 under 50 ms);
// - the process's peak resident memory (server and clients together).
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_webservices [seconds] [soak seconds]
// `seconds` per client step and for pgbench (default 10), the soak (default 60).

#include "daemonbench.h"
#include "httpload.h"
#include "pgbench.h"

#include "base/appconstants.h"
#include "db/dbschema.h"
#include "web/webservicethread.h"

#include "support/db/testdatabase.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QByteArray benchRequest(int user)
{
    return SoapClient::postRequest(
        QStringLiteral("/w3k/getUserExtension"),
        SoapClient::envelope(QStringLiteral("<getUserExtension><userName>user%1</userName></getUserExtension>").arg(user)));
}

// 1,000 connections, each sending one request a second, event-driven in
// the calling thread.
struct Soak
{
    struct Connection
    {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray buffer;
        qint64 sentAt = -1;
        qint64 nextAt = 0;
    };

    std::vector<Connection> connections;
    std::vector<qint64> latencies;
    // Of the requests sent after the first five seconds, while the workers
    // open their connections and the 1,000 clients connect.
    std::vector<qint64> steadyLatencies;
    static constexpr qint64 warmUpMicros = 5000000;
    int refused = 0;
    int reset = 0;
    int unanswered = 0;
    int sent = 0;

    void run(quint16 port, int count, int seconds)
    {
        QElapsedTimer clock;
        clock.start();
        connections.resize(count);
        for (int i = 0; i < count; ++i) {
            Connection& connection = connections[i];
            connection.socket = std::make_unique<QTcpSocket>();
            connection.nextAt = qint64(i) * 1000 / count;
            QTcpSocket* socket = connection.socket.get();
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, i](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::ConnectionRefusedError)
                    ++refused;
                else
                    ++reset;
                connections[i].sentAt = -2;
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, i, &clock] {
                Connection& c = connections[i];
                c.buffer += c.socket->readAll();
                const qsizetype end = c.buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const qsizetype at = c.buffer.indexOf("Content-Length: ");
                const qsizetype length = c.buffer.mid(at + 16, c.buffer.indexOf("\r\n", at) - at - 16).toLongLong();
                if (c.buffer.size() < end + 4 + length)
                    return;
                c.buffer.remove(0, end + 4 + length);
                latencies.push_back((clock.nsecsElapsed() / 1000) - c.sentAt);
                if (c.sentAt >= warmUpMicros)
                    steadyLatencies.push_back(latencies.back());
                c.sentAt = -1;
            });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        QTimer tick;
        tick.setInterval(2);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 nowMs = clock.elapsed();
            for (int i = 0; i < count; ++i) {
                Connection& c = connections[i];
                if (nowMs >= seconds * 1000 || c.sentAt != -1 || nowMs < c.nextAt
                    || c.socket->state() != QAbstractSocket::ConnectedState)
                    continue;
                c.sentAt = clock.nsecsElapsed() / 1000;
                c.nextAt += 1000;
                c.socket->write(benchRequest(i % 100));
                ++sent;
            }
            // The last requests get 5 s for their replies.
            if (nowMs > seconds * 1000 + 5000)
                QCoreApplication::exit(0);
        });
        tick.start();
        QCoreApplication::exec();
        for (Connection& c : connections) {
            if (c.sentAt >= 0)
                ++unanswered;
        }
        // Microseconds to nanoseconds for percentile().
        for (qint64& latency : latencies)
            latency *= 1000;
        for (qint64& latency : steadyLatencies)
            latency *= 1000;
    }
};

QString peakMemory()
{
    const qint64 peakKiB = DaemonBench::statusKiB(QCoreApplication::applicationPid(), "VmHWM");
    return peakKiB < 0 ? QStringLiteral("?") : QStringLiteral("%1 kB").arg(peakKiB);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    const int soakSeconds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 60;
    const QString pgbench = benchPrerequisites();
    if (pgbench.isEmpty())
        return 1;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    TestEnvironment env;
    TestDatabase db;
    if (!db.create()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    // The session table as the daemon creates it, without further indexes.
    if (!db.exec(DbSchema::tableQueries(QStringLiteral("QPSQL")).value(QStringLiteral("merovantis_sessions")))
        || !db.exec(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action) "
                                   "SELECT 'user' || (n % 100), 'from-internal', (200 + n)::text, now(), 'login' "
                                   "FROM generate_series(1, 1000) AS n;\n"
                                   "ANALYZE merovantis_sessions"))) {
        std::fprintf(stderr, "cannot fill the table: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    configureWebServices(env, db);
    WebServiceThread thread;
    thread.start();
    if (!waitUntilListening(thread))
        return 1;

    std::printf("clients  requests/s  p50 ms  p99 ms  failures\n");
    StepResult at32;
    for (int clients : {1, 8, 32}) {
        const StepResult result = closedLoop(
            thread.port(), clients, seconds, [](int client, int n) { return benchRequest((client + n) % 100); },
            QByteArrayLiteral("<extension>"));
        std::printf("%7d  %10.0f  %6.2f  %6.2f  %8d\n", clients, result.perSecond, result.p50, result.p99,
                    result.failures);
        std::fflush(stdout);
        if (clients == 32)
            at32 = result;
    }

    // The peer: the service's own statement, bound as the service binds it,
    // by as many clients as the last step.
    QTemporaryFile script;
    if (!script.open()
        || script.write("SELECT extension FROM merovantis_sessions WHERE username = :userName "
                        "ORDER BY id DESC LIMIT 1;\n")
               < 0
        || !script.flush()) {
        std::fprintf(stderr, "cannot write the pgbench script\n");
        return 1;
    }
    const double tps = pgbenchTpsFigure(runPgbench(
        pgbench, db,
        {QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"), QStringLiteral("-f"),
         script.fileName(), QStringLiteral("-D"), QStringLiteral("userName=user7"), QStringLiteral("-c"),
         QStringLiteral("32"), QStringLiteral("-j"), QStringLiteral("2"), QStringLiteral("-T"), QString::number(seconds)},
        seconds * 1000 + 120000));
    std::printf("pgbench -n -M prepared -c 32 -j 2 -T %d, the service's SELECT: %.0f tps\n", seconds, tps);
    std::printf("32 clients: %.0f requests/s against %.0f tps: ratio %.3f (target >= 0.5), p99 %.2f ms "
                "(target < 20 ms)\n",
                at32.perSecond, tps, tps > 0 ? at32.perSecond / tps : 0.0, at32.p99);
    std::fflush(stdout);

    Soak soak;
    soak.run(thread.port(), 1000, soakSeconds);
    std::printf("1000 connections, 1 request/s each for %d s: %d sent, %zu answered, %d refused, %d reset, "
                "%d unanswered, p50 %.2f ms, p99 %.2f ms (target < 50 ms); after the first 5 s: p99 %.2f ms\n",
                soakSeconds, soak.sent, soak.latencies.size(), soak.refused, soak.reset, soak.unanswered,
                percentile(soak.latencies, 0.50), percentile(soak.latencies, 0.99),
                percentile(soak.steadyLatencies, 0.99));
    std::printf("peak resident memory of the process (server and clients): %s\n", qPrintable(peakMemory()));

    thread.stop();
    thread.wait();
    return 0;
}
