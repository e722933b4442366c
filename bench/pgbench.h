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
// one client in prepared mode (-n -c 1 -j 1 -M prepared); negative on failure.
inline double pgbenchPreparedTps(const QString& program, const TestDatabase& db, const QString& script,
                                 int transactions)
{
    const QString output = runPgbench(program, db,
                                      {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                                       QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-M"),
                                       QStringLiteral("prepared"), QStringLiteral("-t"), QString::number(transactions),
                                       QStringLiteral("-f"), script},
                                      600000);
    return output.isEmpty() ? -1 : pgbenchTpsFigure(output);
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
