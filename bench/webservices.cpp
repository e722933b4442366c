// The web services under load through the built daemon (its web service,
// worker pool and worker connections), next to pgbench on the same cluster
// and database. The clients are threads with one keep-alive loopback
// connection each on a plain socket, sending the next request when the whole
// reply is in. Measured:
// - the daemon's own user-extension query (getUserExtension): one bound
//   SELECT on 1,000 session rows of 100 users in the session table as the
//   daemon creates it, and one data reply; throughput and p50/p99 latency at
//   1, 8 and 32 clients; next to pgbench running the service's own SELECT,
//   prepared and bound, with 32 clients on the same database (targets: at
//   32 clients at least 0.5 of pgbench's transactions per second, p99 under
//   20 ms);
// - three services the agents' clients call all day, at 16 clients, each
//   next to pgbench running the service's own statements with 16 clients
//   (targets: at least 0.5 of pgbench's transactions per second, p99 under
//   10 ms): getTypes (one SELECT, 275 types, a 17.6 KB reply), getCampaigns
//   (one SELECT, 300 campaigns, a 50 KB reply) and processPendingLead (a
//   SELECT and an UPDATE of one of 10,000 leads; the service holds its
//   lock for the whole request, so it is measured also against pgbench
//   with one client, the most that one request at a time allows);
// - 1,000 keep-alive connections each sending one request a second (target:
//   none refused, reset or unanswered, p99 under 50 ms);
// - the daemon's peak resident memory.
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_webservices [seconds] [soak seconds]
//       [rounds] [service ...]
// `seconds` per client step and for pgbench (default 10), the soak (default
// 60; 0 leaves it out), the rounds of each of the three services, each the
// service and then its peer (default 3; the median ratio counts). Services
// named after the rounds are the only ones measured, without the
// getUserExtension steps.

#include "daemonbench.h"
#include "httpload.h"
#include "pgbench.h"

#include "support/db/testdatabase.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
    // open their connections.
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
        // The load starts once every connection is up (or refused): the
        // target is about kept-alive connections, not the burst of connects.
        bool started = false;
        QTimer tick;
        tick.setInterval(2);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!started) {
                const auto settled = std::count_if(connections.begin(), connections.end(), [](const Connection& c) {
                    return c.sentAt == -2 || c.socket->state() == QAbstractSocket::ConnectedState;
                });
                if (settled < count && clock.elapsed() < 30000)
                    return;
                started = true;
                clock.restart();
            }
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

// A service measured at 16 clients next to pgbench running its statements.
struct ServiceLoad
{
    const char* name;
    std::function<QByteArray(int client, int n)> request;
    QByteArray expected;
    // pgbench's script: the service's statements, with pgbench's variables
    // where the service binds values.
    const char* script;
    QStringList variables;
    // The service serves one request at a time (its lock is held for the
    // whole request): measured also against one pgbench client, the most
    // that one-at-a-time allows.
    bool serial = false;
};

QByteArray serviceRequest(const QString& operation, const QString& arguments = QString())
{
    return SoapClient::postRequest(QStringLiteral("/w3k/") + operation,
                                   SoapClient::envelope(QStringLiteral("<%1>%2</%1>").arg(operation, arguments)));
}

std::vector<ServiceLoad> serviceLoads()
{
    const QByteArray getTypes = serviceRequest(QStringLiteral("getTypes"));
    const QByteArray getCampaigns = serviceRequest(QStringLiteral("getCampaigns"));
    return {
        {"getTypes", [getTypes](int, int) { return getTypes; }, QByteArrayLiteral("<type>Lead type 275</type>"),
         "SELECT t.type FROM merovantis_lead_type t;\n", {}},
        {"getCampaigns", [getCampaigns](int, int) { return getCampaigns; },
         QByteArrayLiteral("<campaignName>Outbound campaign 0300</campaignName>"),
         "SELECT campaignid, name, priority FROM merovantis_predictivedialer_campaigns ORDER BY priority DESC;\n",
         {}},
        {"processPendingLead",
         [](int client, int n) {
             return serviceRequest(QStringLiteral("processPendingLead"),
                                   QStringLiteral("<leadId>%1</leadId><state>PROCESSED</state>")
                                       .arg((client * 7919 + n * 104729) % 10000 + 1));
         },
         QByteArrayLiteral("Success"),
         "\\set id random(1, 10000)\n"
         "SELECT id FROM merovantis_lead_data WHERE id=:id;\n"
         "UPDATE merovantis_lead_data SET processed='t', extracted='now()', extracted_source = :state "
         "WHERE id = :id;\n",
         {QStringLiteral("state=PROCESSED")},
         true},
    };
}

// The service and its peer at 16 clients, alternated for `rounds` rounds;
// the median of the rounds' ratios (-1 when the peer cannot run).
double measureService(const ServiceLoad& load, quint16 port, const QString& pgbench, const TestDatabase& db,
                      int seconds, int rounds)
{
    QTemporaryFile script;
    if (!script.open() || script.write(load.script) < 0 || !script.flush()) {
        std::fprintf(stderr, "cannot write the pgbench script\n");
        return -1;
    }
    const auto pgbenchArguments = [&](int clients) {
        QStringList arguments{QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"),
                              QStringLiteral("-f"), script.fileName(), QStringLiteral("-c"), QString::number(clients),
                              QStringLiteral("-j"), QString::number(qMin(clients, 2)), QStringLiteral("-T"),
                              QString::number(seconds)};
        for (const QString& variable : load.variables)
            arguments << QStringLiteral("-D") << variable;
        return arguments;
    };
    const QByteArray expected = load.expected;
    std::vector<double> ratios;
    std::vector<double> serialRatios;
    std::vector<double> p99s;
    for (int round = 1; round <= rounds; ++round) {
        const StepResult result = rawClosedLoop(port, 16, seconds, load.request,
                                                [&expected](QByteArrayView body) { return body.contains(expected); });
        const double tps = pgbenchTpsFigure(runPgbench(pgbench, db, pgbenchArguments(16), seconds * 1000 + 120000));
        if (tps <= 0)
            return -1;
        ratios.push_back(result.perSecond / tps);
        p99s.push_back(result.p99);
        std::printf("%-18s round %d, 16 clients: %7.0f requests/s, p50 %6.2f ms, p99 %6.2f ms, %d failures; "
                    "pgbench -c 16 the same statements: %7.0f tps; ratio %.3f\n",
                    load.name, round, result.perSecond, result.p50, result.p99, result.failures, tps,
                    ratios.back());
        if (load.serial) {
            const double oneClient =
                pgbenchTpsFigure(runPgbench(pgbench, db, pgbenchArguments(1), seconds * 1000 + 120000));
            if (oneClient <= 0)
                return -1;
            serialRatios.push_back(result.perSecond / oneClient);
            std::printf("%-18s round %d, one request at a time: pgbench -c 1 the same statements: %7.0f tps; "
                        "ratio %.3f\n",
                        load.name, round, oneClient, serialRatios.back());
        }
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(p99s.begin(), p99s.end());
    const double ratio = ratios[ratios.size() / 2];
    std::printf("%-18s median of %d rounds: ratio %.3f (target >= 0.5), p99 %.2f ms (target < 10 ms)\n", load.name,
                rounds, ratio, p99s[p99s.size() / 2]);
    if (!serialRatios.empty()) {
        std::sort(serialRatios.begin(), serialRatios.end());
        std::printf("%-18s median of %d rounds against one pgbench client: ratio %.3f\n", load.name, rounds,
                    serialRatios[serialRatios.size() / 2]);
    }
    std::fflush(stdout);
    return ratio;
}

// getUserExtension at 1, 8 and 32 clients, and its peer; false when the
// peer cannot run.
bool measureUserExtension(quint16 port, const QString& pgbench, const TestDatabase& db, int seconds)
{
    std::printf("clients  requests/s  p50 ms  p99 ms  failures\n");
    StepResult at32;
    for (int clients : {1, 8, 32}) {
        const StepResult result = rawClosedLoop(
            port, clients, seconds, [](int client, int n) { return benchRequest((client + n) % 100); },
            [](QByteArrayView body) { return body.contains("<extension>"); });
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
        return false;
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
    return tps > 0;
}

QString peakMemory(qint64 pid)
{
    const qint64 peakKiB = DaemonBench::statusKiB(pid, "VmHWM");
    return peakKiB < 0 ? QStringLiteral("?") : QStringLiteral("%1 kB").arg(peakKiB);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    const int soakSeconds = argc > 2 ? qMax(0, QByteArray(argv[2]).toInt()) : 60;
    const int rounds = argc > 3 ? qMax(1, QByteArray(argv[3]).toInt()) : 3;
    QByteArrayList only;
    for (int i = 4; i < argc; ++i)
        only << QByteArray(argv[i]);
    const QString pgbench = benchPrerequisites();
    if (pgbench.isEmpty())
        return 1;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    // The daemon's tables and those it expects beside them with the
    // operators' indexes; 275 lead types, 300 campaigns, 10,000 leads and
    // 1,000 sessions of 100 users.
    TestDatabase db;
    if (!createServiceDatabase(
            db, QStringLiteral(
                    "INSERT INTO merovantis_lead_type (type) SELECT 'Lead type ' || n FROM generate_series(1, 275) AS n;\n"
                    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue, "
                    "nightcallnumber, overflownumber) SELECT c, c % 10, 'Outbound campaign ' || lpad(c::text, 4, '0'), "
                    "'predictive', 'queue' || c, '9001' || c, '9002' || c FROM generate_series(1, 300) AS c;\n"
                    "INSERT INTO merovantis_lead_data (type, source, name, processed) "
                    "SELECT 'web', 'source ' || n % 20, 'Name ' || n, false FROM generate_series(1, 10000) AS n;\n"
                    "INSERT INTO merovantis_sessions (username, context, extension, date, action) "
                    "SELECT 'user' || (n % 100), 'from-internal', (200 + n)::text, now(), 'login' "
                    "FROM generate_series(1, 1000) AS n;\n"))
        || !db.exec(QStringLiteral("ANALYZE"))) {
        std::fprintf(stderr, "cannot fill the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    DaemonBench::Daemon daemon(db);
    if (!daemon.start())
        return 1;
    const quint16 port = daemon.port();
    std::printf("daemon pid %lld, web service port %d\n", daemon.pid(), port);

    if (only.isEmpty() && !measureUserExtension(port, pgbench, db, seconds))
        return 1;
    for (const ServiceLoad& load : serviceLoads()) {
        if ((only.isEmpty() || only.contains(load.name)) && measureService(load, port, pgbench, db, seconds, rounds) < 0)
            return 1;
    }

    if (soakSeconds > 0) {
        Soak soak;
        soak.run(port, 1000, soakSeconds);
        std::printf("1000 connections, 1 request/s each for %d s: %d sent, %zu answered, %d refused, %d reset, "
                    "%d unanswered, p50 %.2f ms, p99 %.2f ms (target < 50 ms); after the first 5 s: p99 %.2f ms\n",
                    soakSeconds, soak.sent, soak.latencies.size(), soak.refused, soak.reset, soak.unanswered,
                    percentile(soak.latencies, 0.50), percentile(soak.latencies, 0.99),
                    percentile(soak.steadyLatencies, 0.99));
    }
    std::printf("peak resident memory of the daemon: %s\n", qPrintable(peakMemory(daemon.pid())));
    return 0;
}
