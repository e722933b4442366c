#ifndef BENCH_DAEMONBENCH_H
#define BENCH_DAEMONBENCH_H

// What the benchmarks that run the built daemon share: the daemon started
// beside the simulated Asterisk on a test database with its web service on
// loopback, one request whose whole reply is timed, psql's own time for a
// statement, the cost of opening one database connection, and a process's
// resident memory from /proc.

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace DaemonBench {

// True when the test cluster is given as for the tests; otherwise false,
// after saying how to give it on standard error.
inline bool clusterGiven()
{
    if (TestDatabase::isAvailable())
        return true;
    std::fprintf(stderr, "Set KESTROVANE_TEST_PGHOST and KESTROVANE_TEST_PGPORT (see the top of this file)\n");
    return false;
}

// The fixture's size factor from "--scale <factor>" (1 without it); 0 after
// the usage line when the factor is not above 0.
inline double scaleArgument(const QStringList& arguments, const char* program)
{
    double scale = 1;
    const qsizetype scaleAt = arguments.indexOf(QStringLiteral("--scale"));
    if (scaleAt > 0)
        scale = arguments.value(scaleAt + 1).toDouble();
    if (scale > 0)
        return scale;
    std::fprintf(stderr, "usage: %s [--scale <factor above 0>]\n", program);
    return 0;
}

// A field of /proc/PID/status, in KiB; -1 when it cannot be read.
inline qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident size (VmHWM) to the current one.
inline bool resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// psql's own time for `statement`, in ms (the best of `runs`), its output
// sent to /dev/null; -1 on failure.
inline double psqlMillis(const TestDatabase& db, const QString& statement, int runs)
{
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty())
        return -1;
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.start(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), db.host(),
                             QStringLiteral("-p"), QString::number(db.port()), QStringLiteral("-U"), db.userName(),
                             QStringLiteral("-d"), db.name(), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                             QStringLiteral("-c"), QStringLiteral("\\timing on"), QStringLiteral("-c"), statement});
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
            return -1;
        const QRegularExpressionMatch time = QRegularExpression(QStringLiteral("Time: ([0-9.]+) ms"))
                                                 .match(QString::fromUtf8(process.readAllStandardOutput()));
        if (!time.hasMatch())
            return -1;
        const double millis = time.captured(1).toDouble();
        if (best < 0 || millis < best)
            best = millis;
    }
    return best;
}

// The mean time to open and close one QPSQL connection to `db`, in ms: what
// a request pays when its worker has no connection yet.
inline double connectionMillis(const TestDatabase& db, int runs)
{
    QElapsedTimer timer;
    timer.start();
    for (int run = 0; run < runs; ++run) {
        const QString name = QStringLiteral("bench-connection-%1").arg(run);
        {
            QSqlDatabase connection = db.open(name);
            if (!connection.isOpen())
                return -1;
            connection.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    return timer.nsecsElapsed() / 1e6 / runs;
}

// The built daemon beside the simulated Asterisk, its web service on a free
// loopback port, against `db`; stopped with SIGTERM (as an operator stops it)
// at the latest when this ends.
class Daemon
{
public:
    explicit Daemon(const TestDatabase& db)
        : m_run(db)
    {
    }
    ~Daemon() { stop(); }

    // Starts both programs; true once the daemon has both connections and
    // its web service listens, false, said on standard error, otherwise.
    // `extraConfig` goes into the daemon's configuration before its web
    // service's section (a section of that name merges with it).
    bool start(const QString& extraConfig = QString())
    {
        if (!m_run.startAsterisk()) {
            std::fprintf(stderr, "the simulated Asterisk does not start\n");
            return false;
        }
        if (m_run.startDaemon(extraConfig, DaemonRun::WithWebService) && m_run.daemon().waitForBothConnections({})
            && m_run.waitForWebService())
            return true;
        std::fprintf(stderr, "the daemon did not connect\n");
        return false;
    }

    // Sends SIGTERM and waits for the daemon to end.
    void stop()
    {
        if (m_run.daemon().process().state() == QProcess::NotRunning)
            return;
        m_run.daemon().signal(SIGTERM);
        m_run.daemon().process().waitForFinished(60000);
    }

    quint16 port() const { return m_run.webPort(); }
    qint64 pid() { return m_run.daemon().process().processId(); }
    // The daemon's root, also a folder for the run's scratch files.
    const TestEnvironment& env() { return m_run.env(); }
    DaemonProcess& process() { return m_run.daemon(); }
    SimAsteriskProcess& asterisk() { return m_run.asterisk(); }

private:
    DaemonRun m_run;
};

struct Reply
{
    double millis = -1;
    qint64 bytes = 0;
    QByteArray body;
    // Which client read it: "curl" or "test client".
    QString client;
};

// One request, timed until its whole reply has been received: by curl when
// there is one (a client that only reads and counts), otherwise by the
// tests' own client.
inline Reply fetch(Daemon& daemon, const QString& path, const QString& operationXml)
{
    Reply reply;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!curl.isEmpty()) {
        QTemporaryFile request;
        request.open();
        request.write(SoapClient::envelope(operationXml));
        request.flush();
        const QString replyFile = daemon.env().root() + QStringLiteral("/reply.xml");
        QProcess process;
        process.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), replyFile, QStringLiteral("-w"),
                             QStringLiteral("%{time_total} %{size_download}"), QStringLiteral("-H"),
                             QStringLiteral("Content-Type: text/xml"), QStringLiteral("--data-binary"),
                             QLatin1Char('@') + request.fileName(),
                             QStringLiteral("http://127.0.0.1:%1%2").arg(daemon.port()).arg(path)});
        process.waitForFinished(600000);
        const QList<QByteArray> figures = process.readAllStandardOutput().split(' ');
        reply.millis = figures.value(0).toDouble() * 1000;
        reply.bytes = figures.value(1).toLongLong();
        QFile file(replyFile);
        file.open(QIODevice::ReadOnly);
        reply.body = file.readAll();
        reply.client = QStringLiteral("curl");
        return reply;
    }
    SoapClient client(daemon.port());
    client.connectToServer();
    QElapsedTimer timer;
    timer.start();
    const HttpReply answer =
        client.exchange(SoapClient::postRequest(path, SoapClient::envelope(operationXml)), 600000);
    reply.millis = timer.nsecsElapsed() / 1e6;
    reply.bytes = answer.body.size();
    reply.body = answer.body;
    reply.client = QStringLiteral("test client");
    return reply;
}

// The daemon's peak resident memory above its idle size while one request
// is served (the peak reset first), with the reply.
struct MeasuredReply
{
    Reply reply;
    qint64 idleKiB = -1;
    qint64 peakKiB = -1;
    bool peakReset = false;
    int runs = 1;
};

// The time is the best of `runs`, as psqlMillis() takes psql's; the memory
// is that of the first run.
inline MeasuredReply fetchMeasured(Daemon& daemon, const QString& path, const QString& operationXml,
                                   int runs = 1)
{
    MeasuredReply measured;
    measured.runs = runs;
    measured.idleKiB = statusKiB(daemon.pid(), "VmRSS");
    measured.peakReset = resetPeak(daemon.pid());
    measured.reply = fetch(daemon, path, operationXml);
    measured.peakKiB = statusKiB(daemon.pid(), "VmHWM");
    for (int run = 1; run < runs; ++run)
        measured.reply.millis = qMin(measured.reply.millis, fetch(daemon, path, operationXml).millis);
    return measured;
}

// Prints the time against psql's and the memory against the reply.
inline void printListing(const char* what, const MeasuredReply& measured, double psql)
{
    const Reply& reply = measured.reply;
    std::printf("%s: reply %lld bytes (%.1f MiB)\n", what, reply.bytes, reply.bytes / 1048576.0);
    std::printf("  whole reply received (%s, best of %d): %.0f ms; psql, same SELECT to /dev/null (best of 3): %.0f ms; "
                "ratio %.2f (target <= 2)\n",
                qPrintable(reply.client), measured.runs, reply.millis, psql, psql > 0 ? reply.millis / psql : 0.0);
    std::printf("  daemon resident memory: idle %lld KiB, peak %lld KiB%s; above idle %lld KiB = %.2f x the reply "
                "(target < 3)\n",
                measured.idleKiB, measured.peakKiB, measured.peakReset ? "" : " (peak not reset: since start)",
                measured.peakKiB - measured.idleKiB,
                reply.bytes > 0 ? (measured.peakKiB - measured.idleKiB) * 1024.0 / reply.bytes : 0.0);
}

// Committed transactions of the database so far, as the statistics hold
// them once every backend has reported (a backend reports when idle, at the
// latest some seconds later); -1 on failure. The reading itself is one more
// transaction.
inline qint64 committedTransactions(QSqlDatabase& connection)
{
    QThread::sleep(12);
    QSqlQuery query(connection);
    if (!query.exec(QStringLiteral("SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()"))
        || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

} // namespace DaemonBench

#endif // BENCH_DAEMONBENCH_H
