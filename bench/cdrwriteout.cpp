// Call records per second through the built daemon, two ways. The daemon
// runs as a program of its own beside the simulated Asterisk (simasterisk)
// and a PostgreSQL cluster of the benchmark's own; the simulated Asterisk
// sends bursts of whole calls in Asterisk 11's order (each call's Cdr before
// its Hangups) through a loopback socket: AMI reading, the call tracker, the
// relays into the main thread, the classification, the backlog, the writer
// and the hang-up causes, as in production.
//
// - The write-out (the target): the cluster is stopped, a burst of calls
//   comes in and waits in the daemon's backlog (and its spool), the cluster
//   is started again, and the daemon writes the backlog out. The figure runs
//   from the first of those rows stored to the last.
// - Live: a burst of calls while the database is up, from the simulated
//   Asterisk's report that the burst is on its way (it prepares the whole
//   burst first) until mv_calls holds every call's row. This one is bound by
//   the reading of AMI (ten events a call), not by the writing; it is printed
//   for comparison.
//
// The peer is PostgreSQL storing the same rows the way the writer does:
// pgbench -n -c 1 -j 1 -M prepared with a script that sends the writer's
// 24-column insert 64 times in one pipeline (one implicit transaction per 64
// rows), its values bound as parameters as the writer binds them, on the same
// database in the same run. Rounds alternate between the
// daemon and pgbench; each side's figure is the median of its rounds, the
// ratio the median of the rounds' ratios. Target: the write-out at least 80%
// of pgbench's rows per second. Also printed: the daemon's threads' CPU, its
// main thread's CPU time per row, and the statements the daemon sent per call
// besides its insert (the hang-up-cause updates, counted from its log).
//
// Needs PostgreSQL's server programs (/usr/lib/postgresql/*/bin), pgbench
// and root, as bench_cdrfaults does. Usage: bench_cdrwriteout [calls per round]
// (default 10,000; the write-out rounds take twice as many);
// KESTROVANE_BENCH_DAEMON=PATH runs another build of the daemon than this
// one's.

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
#include <QSqlDatabase>
#include <QSqlQuery>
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

// The rows the writer stores for the calls of CdrCalls, 64 to a pipeline,
// as pgbench's script. As the writer does, every value but the NULLs is
// bound as a parameter (in text), which the server reads for each row:
// pgbench's variables, which -M prepared binds, given by
// pipelinedInsertVariables(). The rows differ from row to row where the
// daemon's do: each call has unique ids of its own (every one of them
// compared in the indexes on them, which equal texts would skip), caller and
// callee turn between the three phones, and only bob's phone books a user.
QByteArray pipelinedInsertScript()
{
    QByteArray script = "\\set base random(0, 999999) * " + QByteArray::number(pipelineRows) + "\n";
    for (int row = 0; row < pipelineRows; ++row) {
        script += QStringLiteral("\\set s%1 1900000000000000 + 2 * (:base + %1)\n\\set d%1 :s%1 + 1\n")
                      .arg(row)
                      .toLatin1();
    }
    script += "\\startpipeline\n";
    for (int row = 0; row < pipelineRows; ++row) {
        const int caller = callerOf(row);
        const int callee = calleeOf(row);
        script += QStringLiteral(
                      "INSERT INTO mv_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, "
                      "dialednumber, destinationchannel, destinationcontext, destinationcallerid, "
                      "destinationuniqueid, queue, username, campaignid, jointime, ringtime, answertime, hanguptime, "
                      "type, callerid, lastapplication, lastdata, lengthseconds, talkseconds, disposition, xepid) "
                      "VALUES (:sc%3, :context, :n%1, :s%3, :n%2, :dc%3, :context, :n%2, :d%3, NULL, %4, :zero, NULL, "
                      ":ring, :answer, :hangup, :type, :cid%1, :application, :data%2, :length, :talk, "
                      ":disposition, NULL);\n")
                      .arg(caller)
                      .arg(callee)
                      .arg(row)
                      .arg(caller == 100 ? QStringLiteral(":bob") : QStringLiteral("NULL"))
                      .toLatin1();
    }
    script += "\\endpipeline\n";
    return script;
}

// The script's text variables, as pgbench's -D name=value.
QStringList pipelinedInsertVariables()
{
    QStringList variables{QStringLiteral("context=from-internal"),
                          QStringLiteral("bob=bob"),
                          QStringLiteral("zero=0"),
                          QStringLiteral("ring=2026-03-05 10:00:00+00"),
                          QStringLiteral("answer=2026-03-05 10:00:02+00"),
                          QStringLiteral("hangup=2026-03-05 10:00:30+00"),
                          QStringLiteral("type=Internal"),
                          QStringLiteral("application=Dial"),
                          QStringLiteral("length=30"),
                          QStringLiteral("talk=28"),
                          QStringLiteral("disposition=3")};
    for (int phone = 100; phone < 103; ++phone) {
        variables << QStringLiteral("n%1=%1").arg(phone) << QStringLiteral("cid%1=\"Phone %1\" <%1>").arg(phone)
                  << QStringLiteral("data%1=SIP/%1,20").arg(phone);
    }
    for (int row = 0; row < pipelineRows; ++row) {
        variables << QStringLiteral("sc%1=SIP/%2-%3")
                         .arg(row)
                         .arg(callerOf(row))
                         .arg(QString::number(2 * row, 16).rightJustified(8, QLatin1Char('0')))
                  << QStringLiteral("dc%1=SIP/%2-%3")
                         .arg(row)
                         .arg(calleeOf(row))
                         .arg(QString::number(2 * row + 1, 16).rightJustified(8, QLatin1Char('0')));
    }
    return variables;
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
    QTemporaryDir scripts;
    int expected = 0;
    int nextCall = 0;
    // One pgbench round of `rows` rows (whole pipelines); its rows per second.
    const auto pgbenchRound = [&](int rows) {
        const int pipelines = (rows + pipelineRows - 1) / pipelineRows;
        const double tps =
            pgbenchPreparedTps(program, db, script.fileName(), pipelines, pipelinedInsertVariables());
        expected += pipelines * pipelineRows;
        return tps * pipelineRows;
    };
    // The next `count` calls, written for the simulated Asterisk to play.
    const auto nextBurst = [&](int count, QString* path) {
        QByteArray events;
        for (int call = nextCall; call < nextCall + count; ++call)
            events += cdrFirstEvents(call);
        *path = scripts.filePath(QStringLiteral("calls-%1.txt").arg(nextCall));
        nextCall += count;
        return events;
    };
    // The highest key, not a count: a count reads the whole table, and
    // polling it would load the server the daemon writes to. Keys have no
    // gaps here (no insert is rolled back); the count is checked at the end.
    // On one connection, opened again after a stop: a connection for each
    // look would have the server start a process every few milliseconds
    // while it serves the daemon.
    const QString pollName = QStringLiteral("bench-poll");
    const auto storedSoFar = [&]() -> qlonglong {
        QSqlDatabase connection = QSqlDatabase::database(pollName, false);
        if (!connection.isValid())
            connection = db.open(pollName);
        if (!connection.isOpen() && !connection.open())
            return 0;
        QSqlQuery query(connection);
        if (query.exec(QStringLiteral("SELECT COALESCE(max(callid), 0) FROM mv_calls")) && query.next())
            return query.value(0).toLongLong();
        connection.close();
        return 0;
    };
    // Waits until at least `rows` rows are stored; how many are, -1 when
    // they are not by `deadline`.
    const auto waitForRows = [&](qlonglong rows, const QDeadlineTimer& deadline) -> qlonglong {
        qlonglong stored = 0;
        while ((stored = storedSoFar()) < rows) {
            if (deadline.hasExpired()) {
                std::fprintf(stderr, "%lld of %lld rows stored in time\n", stored, rows);
                return -1;
            }
            QTest::qWait(5);
        }
        return stored;
    };
    const auto printThreads = [&](const char* what, int round, const QHash<QString, double>& before, double wall) {
        const QHash<QString, double> after = threadCpuByName(pid);
        QStringList names = after.keys();
        names.sort();
        QString shares;
        for (const QString& name : std::as_const(names)) {
            const double used = after.value(name) - before.value(name);
            if (used > 0.01 * wall)
                shares += QStringLiteral(" %1 %2%").arg(name).arg(100.0 * used / wall, 0, 'f', 0);
        }
        std::printf("%s round %d: the daemon's threads' CPU over its %.2f s:%s\n", what, round + 1, wall,
                    qPrintable(shares));
    };

    // pgbench's round after the daemon's, and the round's ratio; false when
    // pgbench failed.
    const auto peerRound = [&](const char* what, int round, int rows, const QList<double>& daemon,
                               QList<double>& peers, QList<double>& roundRatios) {
        peers << pgbenchRound(rows);
        if (peers.constLast() <= 0)
            return false;
        roundRatios << daemon.constLast() / peers.constLast();
        std::printf("%s round %d: daemon %.0f rows/s, pgbench %.0f rows/s, ratio %.3f\n", what, round + 1,
                    daemon.constLast(), peers.constLast(), roundRatios.constLast());
        std::fflush(stdout);
        return true;
    };

    // The write-out: the backlog an outage left, written once the database is back.
    const int outageCalls = 2 * calls;
    QList<double> writeOutRates;
    QList<double> writeOutPeers;
    QList<double> writeOutRatios;
    qint64 logRead = 0;
    for (int round = 0; round < rounds; ++round) {
        if (!cluster.stop(PrivateCluster::Fast)) {
            std::fprintf(stderr, "could not stop the cluster: %s\n", qPrintable(cluster.lastError()));
            return 1;
        }
        QString path;
        const QByteArray events = nextBurst(outageCalls, &path);
        // The last line the main thread logs for the burst's last call.
        const QByteArray lastLine =
            QStringLiteral("] '0~SIP/%1-%2' hung up (cause: 16).\n")
                .arg(callerOf(nextCall - 1))
                .arg(QString::number(2 * (nextCall - 1), 16).rightJustified(8, QLatin1Char('0')))
                .toUtf8();
        if (!run.asterisk().play(path, events)) {
            std::fprintf(stderr, "the simulated Asterisk did not play the calls\n");
            return 1;
        }
        // Read on from where the last round's search ended.
        QFile log(run.env().logDirectory() + QStringLiteral("mainlog"));
        QDeadlineTimer deadline(600000);
        bool waiting = false;
        while (!waiting && log.open(QIODevice::ReadOnly)) {
            log.seek(logRead);
            const QByteArray text = log.readAll();
            const qsizetype at = text.indexOf(lastLine);
            if (at >= 0)
                waiting = true;
            else
                logRead += std::max<qsizetype>(0, text.lastIndexOf('\n') + 1 - lastLine.size());
            log.close();
            if (!waiting) {
                if (deadline.hasExpired())
                    break;
                QTest::qWait(50);
            }
        }
        if (!waiting) {
            std::fprintf(stderr, "the daemon did not follow the calls of the outage\n");
            return 1;
        }
        const QHash<QString, double> threadsBefore = threadCpuByName(pid);
        const double mainBefore = threadCpuSeconds(pid, pid);
        if (!cluster.start()) {
            std::fprintf(stderr, "could not start the cluster again: %s\n", qPrintable(cluster.lastError()));
            return 1;
        }
        const qlonglong before = expected;
        expected += outageCalls;
        // From the first row of the write-out to the last.
        const qlonglong first = waitForRows(before + 1, deadline);
        QElapsedTimer timer;
        timer.start();
        if (first < 0 || waitForRows(expected, deadline) < 0)
            return 1;
        const double wall = double(timer.nsecsElapsed()) / 1e9;
        writeOutRates << double(expected - first) / wall;
        printThreads("write-out", round, threadsBefore, wall);
        std::printf("write-out round %d: the daemon's main thread used %.1f us of CPU per row\n", round + 1,
                    (threadCpuSeconds(pid, pid) - mainBefore) * 1e6 / outageCalls);
        if (!peerRound("write-out", round, outageCalls, writeOutRates, writeOutPeers, writeOutRatios))
            return 1;
    }

    // Live: the calls' rows while the database is up.
    QList<double> daemonRates;
    QList<double> pgbenchRates;
    QList<double> ratios;
    double mainSeconds = 0;
    int updates = 0;
    for (int round = 0; round < rounds; ++round) {
        QString path;
        const QByteArray events = nextBurst(calls, &path);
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
        if (waitForRows(expected, QDeadlineTimer(600000)) < 0)
            return 1;
        const double wall = double(timer.nsecsElapsed()) / 1e9;
        daemonRates << calls / wall;
        printThreads("live", round, threadsBefore, wall);
        std::printf("live round %d: the simulated Asterisk took %.2f s to prepare the calls (not counted)\n",
                    round + 1, playSeconds);
        // The causes' updates come after the rows: they are part of the work.
        QTest::qWait(1000);
        mainSeconds += threadCpuSeconds(pid, pid) - mainBefore;
        // The server's statistics lag behind by up to a second; the wait above covers it.
        std::printf("live round %d: the daemon's rows went in %lld transactions\n", round + 1,
                    commits(db) - commitsBefore);
        const QStringList log = run.daemon().log();
        for (qsizetype line = logBefore; line < log.size(); ++line) {
            if (log.at(line).startsWith(QLatin1String("CDR: Update hangup cause")))
                ++updates;
        }
        if (!peerRound("live", round, calls, daemonRates, pgbenchRates, ratios))
            return 1;
    }

    const int all = selectValue(db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt();
    if (all != expected) {
        std::fprintf(stderr, "%d rows stored, %d expected\n", all, expected);
        return 1;
    }
    const int wrong = selectValue(db, QStringLiteral("SELECT count(*) FROM mv_calls WHERE disposition <> '3'")).toInt();
    const double writeOutRatio = median(writeOutRatios);
    std::printf("Calls in Asterisk 11's order (Cdr before the Hangups), %d alternating rounds each way, one client "
                "each side, pgbench inserting the same rows in pipelined %d-row transactions\n",
                rounds, pipelineRows);
    std::printf("write-out after an outage (%d calls a round): daemon %.0f rows/s from the first row to the last, "
                "pgbench %.0f rows/s (medians): ratio %.3f (median of the rounds, target 0.8)\n",
                outageCalls, median(writeOutRates), median(writeOutPeers), writeOutRatio);
    std::printf("live (%d calls a round): daemon %.0f rows/s from the first event to the last row, pgbench %.0f "
                "rows/s (medians): ratio %.3f (median of the rounds)\n",
                calls, median(daemonRates), median(pgbenchRates), median(ratios));
    std::printf("live: the daemon's main thread used %.1f us of CPU per call; hang-up-cause updates sent: %.2f per "
                "call; rows not at disposition 3: %d\n",
                mainSeconds * 1e6 / (double(calls) * rounds), double(updates) / (double(calls) * rounds), wrong);
    const bool within = writeOutRatio >= 0.8 && wrong == 0;
    std::printf("%s\n", within ? "within the target" : "BELOW THE TARGET");
    return within ? 0 : 1;
}
