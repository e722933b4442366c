// Events per second through the built daemon's AMI path: the daemon runs as
// a program of its own beside the simulated Asterisk (simasterisk) and the
// test cluster, as it runs in production, and the simulated Asterisk writes
// a stream of whole calls to it through a loopback socket. The stream goes
// through the connection, the reader, the extension manager and every
// standard extension into the store, the relays into the main thread (the
// dialers, the calls monitor, the call records) and the logger; the Cdr
// events go on to the call-record writer and the database.
//
//   bench_daemonpath [calls] [concurrent-calls] [--short] [--keep-log FILE]
//                    (default 5000 calls, 100 at a time; --keep-log copies
//                    the daemon's main log to FILE at the end)
//
// The calls are AmiTraffic's real ones (sixty events each, the Cdr among
// them, as the capture of an Asterisk 11 server reports an answered call),
// or with --short the sixteen-event calls of the other benchmarks, between
// the simulated PBX's three phones, `concurrent-calls` interleaved. After
// the last call comes a status event of a peer nobody knows, which the
// daemon logs when it handles it: the stream has been handled once that
// line is in the main log. The time runs from the simulated Asterisk's
// report that the stream is on its way.
//
// Figures: events per second of wall time against the target of 200,000;
// the manager thread's events per second of its CPU time against the
// target of 300,000; the CPU time of every thread of the daemon; the time
// until the database holds every call's record. Beside them, the time
// `wc -l` takes to count the lines of the same bytes.
//
// Needs the test cluster as the tests do: KESTROVANE_TEST_PGHOST and
// KESTROVANE_TEST_PGPORT (see /work/tools/testcluster.sh or the README).

#include "amitraffic.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

constexpr double eventsTarget = 200000;
constexpr double managerTarget = 300000;
const QByteArray managerThreadName("ManagerThread");
const QByteArray endPeer("benchend");

// CPU time of each thread of process `pid` by its kernel name (threads of
// one name added up), in ns.
QMap<QByteArray, qint64> threadCpuNsecs(qint64 pid)
{
    QMap<QByteArray, qint64> times;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        times[comm.readAll().trimmed()] += schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return times;
}

// Reads what a file gained since the last look, for a text.
class LogWatch
{
public:
    explicit LogWatch(const QString& path)
        : m_path(path)
    {
        QFile file(m_path);
        m_offset = file.size();
    }

    bool seen(const QByteArray& text)
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return false;
        const QByteArray gained = file.readAll();
        // Keep the tail: the text may be cut between two looks.
        const qsizetype keep = qMin<qsizetype>(gained.size(), text.size());
        const bool found = (m_tail + gained).contains(text);
        m_tail = gained.right(keep);
        m_offset += gained.size();
        return found;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_tail;
};

int storedCalls(QSqlDatabase& connection)
{
    QSqlQuery query(connection);
    return query.exec(QStringLiteral("SELECT count(*) FROM mv_calls")) && query.next() ? query.value(0).toInt() : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    const bool shortCalls = arguments.removeAll(QStringLiteral("--short")) > 0;
    QString keptLog;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--keep-log")); at > 0) {
        keptLog = arguments.value(at + 1);
        arguments.remove(at, qMin<qsizetype>(2, arguments.size() - at));
    }
    const int calls = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : 5000;
    const int concurrent = arguments.size() > 2 ? qMax(1, arguments.at(2).toInt()) : 100;
    if (!TestDatabase::isAvailable()) {
        std::fprintf(stderr, "Set KESTROVANE_TEST_PGHOST and KESTROVANE_TEST_PGPORT (see the top of this file)\n");
        return 1;
    }

    constexpr int phones = 3; // the simulated PBX's SIP 100, 101 and 102
    qint64 events = 0;
    const AmiTraffic::CallShape shape = shortCalls ? AmiTraffic::shortCall() : AmiTraffic::realCall();
    const QByteArray stream = AmiTraffic::callStream(0, calls, concurrent, phones, true, &events, shape)
                              + "Event: PeerStatus\r\nPrivilege: system,all\r\nChannelType: SIP\r\nPeer: SIP/"
                              + endPeer + "\r\nPeerStatus: Registered\r\nAddress: 127.0.0.1:5060\r\n\r\n";
    const qint64 lines = stream.count('\n');
    QByteArray wcCount;
    const double wcSeconds = AmiTraffic::wcLinesSeconds(stream, &wcCount);
    if (wcSeconds < 0) {
        std::fprintf(stderr, "wc -l failed\n");
        return 1;
    }

    TestDatabase db;
    if (!db.create()) {
        std::fprintf(stderr, "could not create the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    DaemonRun run(db);
    if (!run.start() || !run.daemon().waitForBothConnections({})) {
        std::fprintf(stderr, "the daemon did not connect\n");
        return 1;
    }
    const qint64 pid = run.daemon().process().processId();
    QSqlDatabase connection = db.open(QStringLiteral("bench-daemonpath"));

    QTemporaryDir scratch;
    LogWatch log(run.env().logDirectory() + QStringLiteral("mainlog"));
    const QByteArray endLine = "peer '" + endPeer + "' is not known yet";
    const QMap<QByteArray, qint64> before = threadCpuNsecs(pid);
    if (!run.asterisk().play(scratch.filePath(QStringLiteral("calls.txt")), stream)) {
        std::fprintf(stderr, "the simulated Asterisk did not play the stream\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    while (!log.seen(endLine)) {
        if (timer.elapsed() > 600000) {
            std::fprintf(stderr, "the stream was not handled within ten minutes\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    const double wall = timer.nsecsElapsed() / 1e9;
    const QMap<QByteArray, qint64> after = threadCpuNsecs(pid);
    while (storedCalls(connection) < calls && timer.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(20);
    }
    const double storedAfter = timer.nsecsElapsed() / 1e9;
    const int stored = storedCalls(connection);

    const double manager = (after.value(managerThreadName) - before.value(managerThreadName)) / 1e9;
    qint64 processNsecs = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        processNsecs += it.value() - before.value(it.key());
    const double mebibytes = stream.size() / (1024.0 * 1024.0);

    std::printf("Built daemon's AMI path: %d %s calls (%d events each), %lld events, %lld lines, %.1f MiB through "
                "a loopback socket\n",
                calls, shortCalls ? "short" : "real", shape.count, events, lines, mebibytes);
    std::printf("  events handled: wall %.3f s: %.0f events/s, target %.0f: ratio %.2f\n", wall, events / wall,
                eventsTarget, events / wall / eventsTarget);
    std::printf("  manager thread CPU %.3f s: %.0f events per CPU-second (%.2f us/event), target %.0f: ratio %.2f\n",
                manager, events / manager, manager * 1e6 / events, managerTarget, events / manager / managerTarget);
    std::printf("  daemon CPU, all threads: %.3f s (%.2f us/event)\n", processNsecs / 1e9, processNsecs / 1e3 / events);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 spent = it.value() - before.value(it.key());
        if (spent > 1000000)
            std::printf("    %-16s %.3f s (%.2f us/event)\n", it.key().constData(), spent / 1e9, spent / 1e3 / events);
    }
    std::printf("  call records stored: %d of %d, %.3f s after the stream began\n", stored, calls, storedAfter);
    std::printf("wc -l on the same bytes: %.3f s (%s lines), %.0f lines/s, %.1f MiB/s\n", wcSeconds,
                wcCount.constData(), lines / wcSeconds, mebibytes / wcSeconds);
    std::printf("daemon path / wc -l time: %.1f\n", wall / wcSeconds);
    run.daemon().signal(SIGTERM);
    run.daemon().process().waitForFinished(60000);
    if (!keptLog.isEmpty()) {
        QFile::remove(keptLog);
        QFile::copy(run.env().logDirectory() + QStringLiteral("mainlog"), keptLog);
    }
    return 0;
}
