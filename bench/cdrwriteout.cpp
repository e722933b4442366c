// Call records per second through the built daemon: the daemon runs as a
// program of its own beside the simulated Asterisk (simasterisk) and a
// PostgreSQL cluster of the benchmark's own, and the simulated Asterisk
// sends a burst of whole calls in Asterisk 11's order (each call's Cdr
// before its Hangups) through a loopback socket. The figure runs from the
// simulated Asterisk's report that the burst is on its way (it prepares the
// whole burst first) until mv_calls holds every call's row: AMI reading, the call tracker, the relays into the
// main thread, the classification, the writer and the hang-up causes, as in
// production.
//
// The peer is PostgreSQL storing the same rows the way the writer does:
// pgbench -n -c 1 -j 1 -M prepared with a script that sends the writer's
// 24-column insert 64 times in one pipeline (one implicit transaction per 64
// rows), on the same database in the same run. Rounds alternate between the
// two; each side's figure is the median of its rounds, the ratio the median
// of the rounds' ratios. Target: at least 80% of pgbench's rows per second.
// Also printed: the daemon's main thread's CPU time per row, and the
// statements the daemon sent per call besides its insert (the hang-up-cause
// updates, counted from its log).
//
// Needs PostgreSQL's server programs (/usr/lib/postgresql/*/bin), pgbench
// and root, as bench_cdrfaults does. Usage: bench_cdrwriteout [calls per round]
// (default 10,000); KESTROVANE_BENCH_DAEMON=PATH runs another build of the
// daemon than this one's.

#include "pgbench.h"

#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int rounds = 5;
constexpr int pipelineRows = 64;

using namespace CdrCalls;

// The row the writer stores for a call of CdrCalls, with pgbench's
// variables for the values that change from call to call.
const char* const insertStatement =
    "INSERT INTO mv_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
    "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, queue, username, campaignid, "
    "jointime, ringtime, answertime, hanguptime, type, callerid, lastapplication, lastdata, lengthseconds, "
    "talkseconds, disposition, xepid) VALUES ('SIP/100-00000000', 'from-internal', '100', :uniqueid, '101', "
    "'SIP/101-00000001', 'from-internal', '101', :destinationuniqueid, NULL, 'bob', 0, NULL, "
    "'2026-03-05 10:00:00+00', '2026-03-05 10:00:02+00', '2026-03-05 10:00:30+00', 'Internal', "
    "'\"Phone 100\" <100>', 'Dial', 'SIP/101,20', 30, 28, '3', NULL);\n";

QByteArray pipelinedInsertScript()
{
    QByteArray script = "\\startpipeline\n";
    for (int row = 0; row < pipelineRows; ++row)
        script += insertStatement;
    script += "\\endpipeline\n";
    return script;
}

// User and system CPU time of the thread `tid` of process `pid`, in seconds.
double threadCpuSeconds(qint64 pid, qint64 tid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of process `pid`, by thread name.
QHash<QString, double> threadCpuByName(qint64 pid)
{
    QHash<QString, double> seconds;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            seconds[QString::fromLatin1(comm.readAll().trimmed())] += threadCpuSeconds(pid, task.toLongLong());
    }
    return seconds;
}

// Transactions committed in the database so far (its statistics).
qlonglong commits(const TestDatabase& db)
{
    return selectValue(db, QStringLiteral("SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()"))
        .toLongLong();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(640, QByteArray(argv[1]).toInt()) : 10000;
    const QString program = pgbenchProgram();
    if (program.isEmpty()) {
        std::fprintf(stderr, "pgbench not found\n");
        return 2;
    }
    PrivateCluster cluster;
    if (!cluster.start()) {
        std::fprintf(stderr, "could not start a PostgreSQL cluster: %s\n", qPrintable(cluster.lastError()));
        return 2;
    }
    cluster.useForTestDatabases();
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db)
        || !db.exec(CdrCalls::loggedInUser())) {
        std::fprintf(stderr, "could not prepare the database: %s\n", qPrintable(db.lastError()));
        return 2;
    }

    DaemonRun run(db);
    // Another build of the daemon, to compare two in one run's conditions.
    if (const QString other = qEnvironmentVariable("KESTROVANE_BENCH_DAEMON"); !other.isEmpty())
        run.daemon().process().setProgram(other);
    if (!run.start() || !run.daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                                  QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                                 E2e::startTimeout)) {
        std::fprintf(stderr, "the daemon did not connect\n");
        return 1;
    }
    const qint64 pid = run.daemon().process().processId();

    QTemporaryFile script;
    if (!script.open() || script.write(pipelinedInsertScript()) < 0 || !script.flush()) {
        std::fprintf(stderr, "cannot write the pgbench script\n");
        return 1;
    }
    const int pipelines = (calls + pipelineRows - 1) / pipelineRows;

    QTemporaryDir scripts;
    QList<double> daemonRates;
    QList<double> pgbenchRates;
    QList<double> ratios;
    double mainSeconds = 0;
    int expected = 0;
    int updates = 0;
    for (int round = 0; round < rounds; ++round) {
        QByteArray events;
        for (int call = round * calls; call < (round + 1) * calls; ++call)
            events += cdrFirstEvents(call);
        const QString path = scripts.filePath(QStringLiteral("round-%1.txt").arg(round));
        const qsizetype logBefore = run.daemon().log().size();
        const double mainBefore = threadCpuSeconds(pid, pid);
        const QHash<QString, double> threadsBefore = threadCpuByName(pid);
        const qlonglong commitsBefore = commits(db);
        QElapsedTimer timer;
        timer.start();
        if (!run.asterisk().play(path, events)) {
            std::fprintf(stderr, "the simulated Asterisk did not play the calls\n");
            return 1;
        }
        // The simulated Asterisk reads and follows the whole burst before it
        // sends the first byte, and answers right after: the daemon's time
        // starts there.
        const double playSeconds = double(timer.nsecsElapsed()) / 1e9;
        timer.start();
        expected += calls;
        QDeadlineTimer deadline(600000);
        // The highest key, not a count: a count reads the whole table, and
        // polling it would load the server the daemon writes to. Keys have
        // no gaps here (no insert is rolled back); the count is checked at
        // the end.
        qlonglong stored = 0;
        while ((stored = selectValue(db, QStringLiteral("SELECT COALESCE(max(callid), 0) FROM mv_calls"))
                             .toLongLong())
               < expected) {
            if (deadline.hasExpired()) {
                std::fprintf(stderr, "%lld of %d rows stored in time\n", stored, expected);
                return 1;
            }
            QTest::qWait(10);
        }
        const double wall = double(timer.nsecsElapsed()) / 1e9;
        daemonRates << calls / wall;
        // Where the daemon's time went: each thread's CPU over the round's wall time.
        const QHash<QString, double> threadsAfter = threadCpuByName(pid);
        QString shares;
        for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
            const double used = it.value() - threadsBefore.value(it.key());
            if (used > 0.01 * wall)
                shares += QStringLiteral(" %1 %2%").arg(it.key()).arg(100.0 * used / wall, 0, 'f', 0);
        }
        std::printf("round %d: the daemon's threads' CPU over its %.2f s:%s\n", round + 1, wall, qPrintable(shares));
        std::printf("round %d: the simulated Asterisk took %.2f s to prepare the calls (not counted)\n", round + 1,
                    playSeconds);
        // The causes' updates come after the rows: they are part of the work.
        QTest::qWait(1000);
        mainSeconds += threadCpuSeconds(pid, pid) - mainBefore;
        // The server's statistics lag behind by up to a second; the wait above covers it.
        std::printf("round %d: the daemon's rows went in %lld transactions\n", round + 1, commits(db) - commitsBefore);
        const QStringList log = run.daemon().log();
        for (qsizetype line = logBefore; line < log.size(); ++line) {
            if (log.at(line).startsWith(QLatin1String("CDR: Update hangup cause")))
                ++updates;
        }

        const QString output = runPgbench(program, db,
                                          {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                                           QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-M"),
                                           QStringLiteral("prepared"), QStringLiteral("-t"),
                                           QString::number(pipelines), QStringLiteral("-D"),
                                           QStringLiteral("uniqueid=pgbench"), QStringLiteral("-D"),
                                           QStringLiteral("destinationuniqueid=pgbench"), QStringLiteral("-f"),
                                           script.fileName()},
                                          600000);
        const double tps = pgbenchTpsFigure(output);
        if (tps <= 0)
            return 1;
        expected += pipelines * pipelineRows;
        pgbenchRates << tps * pipelineRows;
        ratios << daemonRates.constLast() / pgbenchRates.constLast();
        std::printf("round %d: daemon %.0f rows/s, pgbench %.0f rows/s, ratio %.3f\n", round + 1,
                    daemonRates.constLast(), pgbenchRates.constLast(), ratios.constLast());
        std::fflush(stdout);
    }

    const int all = selectValue(db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt();
    if (all != expected) {
        std::fprintf(stderr, "%d rows stored, %d expected\n", all, expected);
        return 1;
    }
    const int wrong = selectValue(db, QStringLiteral("SELECT count(*) FROM mv_calls WHERE disposition <> '3'")).toInt();
    const double ratio = median(ratios);
    std::printf("%d calls a round in Asterisk 11's order (Cdr before the Hangups), %d alternating rounds, one "
                "client each side\n",
                calls, rounds);
    std::printf("daemon: %.0f rows/s from the first event to the last row, pgbench inserting the same rows in "
                "pipelined %d-row transactions %.0f rows/s (medians): ratio %.3f (median of the rounds, target 0.8)\n",
                median(daemonRates), pipelineRows, median(pgbenchRates), ratio);
    std::printf("daemon's main thread: %.1f us of CPU per call; hang-up-cause updates sent: %.2f per call; rows not "
                "at disposition 3: %d\n",
                mainSeconds * 1e6 / (double(calls) * rounds), double(updates) / (double(calls) * rounds), wrong);
    const bool within = ratio >= 0.8 && wrong == 0;
    std::printf("%s\n", within ? "within the target" : "BELOW THE TARGET");
    return within ? 0 : 1;
}
