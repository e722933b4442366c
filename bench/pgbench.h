#ifndef BENCH_PGBENCH_H
#define BENCH_PGBENCH_H

#include "support/db/campaignreload.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

// pgbench, the peer of the database benchmarks, on the PATH or in the
// newest server's bin folder; empty when there is none.
inline QString pgbenchProgram()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pgbench"));
    if (!onPath.isEmpty())
        return onPath;
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin/pgbench").arg(*it);
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return QString();
}

// What a database benchmark needs: the test cluster (given as for the
// tests) and pgbench. The pgbench program, or empty after saying what is
// missing on standard error.
inline QString benchPrerequisites()
{
    if (!TestDatabase::isAvailable()) {
        std::fprintf(stderr, "Set KESTROVANE_TEST_PGHOST and KESTROVANE_TEST_PGPORT (see the top of bench/dbactions.cpp)\n");
        return QString();
    }
    const QString program = pgbenchProgram();
    if (program.isEmpty())
        std::fprintf(stderr, "pgbench not found\n");
    return program;
}

// Runs pgbench with `arguments` on the test database; its output, empty on
// failure (reported on standard error).
inline QString runPgbench(const QString& program, const TestDatabase& db, const QStringList& arguments,
                          int timeoutMSecs)
{
    QProcess pgbench;
    pgbench.setProcessChannelMode(QProcess::MergedChannels);
    pgbench.start(program, QStringList{QStringLiteral("-h"), db.host(), QStringLiteral("-p"), QString::number(db.port()),
                                       QStringLiteral("-U"), db.userName()}
                               + arguments + QStringList{db.name()});
    if (!pgbench.waitForFinished(timeoutMSecs) || pgbench.exitCode() != 0) {
        std::fprintf(stderr, "pgbench failed:\n%s\n", pgbench.readAll().constData());
        return QString();
    }
    return QString::fromLocal8Bit(pgbench.readAll());
}

// The "tps = N" figure of a pgbench run; negative when there is none.
inline double pgbenchTpsFigure(const QString& output)
{
    static const QRegularExpression tps(QStringLiteral("tps = ([0-9.]+)"));
    const QRegularExpressionMatch match = tps.match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// The "tps = N" figure of pgbench running `script` `transactions` times with
// one client in prepared mode (-n -c 1 -j 1 -M prepared), `variables` passed
// as -D name=value (bound parameters where a statement names them); negative
// on failure.
inline double pgbenchPreparedTps(const QString& program, const TestDatabase& db, const QString& script,
                                 int transactions, const QStringList& variables = {})
{
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                          QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-M"),
                          QStringLiteral("prepared"), QStringLiteral("-t"), QString::number(transactions),
                          QStringLiteral("-f"), script};
    for (const QString& variable : variables)
        arguments << QStringLiteral("-D") << variable;
    const QString output = runPgbench(program, db, arguments, 600000);
    return output.isEmpty() ? -1 : pgbenchTpsFigure(output);
}

// Runs `script` (pgbench's script language) with `pgbench -n -M prepared -f
// <script> -c N -j 2 -T <seconds>` for N = 1 and 16 on the test database and
// prints each run's transactions per second and its own latency average (the
// peer of a latency figure measured under the same load), `what` naming the
// statements, and `variables` passed as pgbench's -D name=value (in prepared
// mode a variable in a statement is sent as a bound parameter, as the service
// binds its values). Returns the figure at 16 clients; negative on failure.
inline double pgbenchPreparedAtOneAndSixteen(const QString& program, const TestDatabase& db, const char* script,
                                             int seconds, const char* what, const QStringList& variables = {})
{
    QTemporaryFile file;
    if (!file.open() || file.write(script) < 0 || !file.flush()) {
        std::fprintf(stderr, "cannot write the pgbench script\n");
        return -1;
    }
    static const QRegularExpression latency(QStringLiteral("latency average = ([0-9.]+) ms"));
    QStringList defines;
    for (const QString& variable : variables)
        defines << QStringLiteral("-D") << variable;
    double tps = -1;
    for (int clients : {1, 16}) {
        const QString output = runPgbench(
            program, db,
            QStringList{QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"), QStringLiteral("-f"),
                        file.fileName(), QStringLiteral("-c"), QString::number(clients), QStringLiteral("-j"),
                        QStringLiteral("2"), QStringLiteral("-T"), QString::number(seconds)}
                + defines,
            seconds * 1000 + 120000);
        tps = pgbenchTpsFigure(output);
        std::printf("pgbench -M prepared -c %d -j 2 -T %d, %s: %.0f tps, latency average %s ms\n", clients, seconds,
                    what, tps, qPrintable(latency.match(output).captured(1)));
        std::fflush(stdout);
    }
    return tps;
}

// Waits until every action posted so far has run; a round of thousands may
// outlast one bounded wait of the runner.
inline bool drainDatabaseThread(TestDbThread& runner)
{
    for (int wait = 0; wait < 30; ++wait) {
        if (settleDatabaseThread(runner))
            return true;
    }
    return false;
}

#endif // BENCH_PGBENCH_H
