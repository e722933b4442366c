// One-row insert actions per second through the database thread, next to
// pgbench on the same cluster and database: one client, prepared mode
// (-M prepared), a script of one INSERT per transaction. The database thread
// should reach at least 80% of pgbench.
//
// Needs a PostgreSQL server, given as for the tests:
//   KESTROVANE_TEST_PGHOST  host name or folder of the Unix socket
//   KESTROVANE_TEST_PGPORT  port
//   KESTROVANE_TEST_PGUSER  a user that may create databases (default postgres)
// and pgbench (PATH, or the server's bin folder). A throwaway cluster like the
// one scripts/test starts (as root, prefix the PostgreSQL commands with
// `runuser -u postgres --` and give the folder to postgres):
//   pg=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1); d=$(mktemp -d)
//   $pg/initdb -D $d/data -U postgres --auth=trust
//   $pg/pg_ctl -D $d/data -w -o "-c listen_addresses='' -c unix_socket_directories='$d' -p 5433 -c fsync=off" start
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_dbactions [rounds]
//   $pg/pg_ctl -D $d/data -m immediate stop
// A fresh database is created and dropped; the log goes to a temporary folder.
// The two are measured in turns of about two seconds each, `rounds` times
// (default 10), so that each round's pair sees the same load on the machine;
// the figures are the medians of the rounds and the median of their ratios.

#include "db/dbaction.h"
#include "db/dbquery.h"
#include "db/dbthread.h"

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {
QAtomicInt inserted;

// The kind of action the daemon runs most: one row written with bound values.
class InsertAction : public DbAction
{
public:
    explicit InsertAction(int number)
        : m_number(number)
    {
    }

    static void trigger(int number) { DbThread::instance()->postAction(new InsertAction(number)); }

    void execute() override
    {
        assertInDatabaseThread();
        if (!ensureConnected())
            return;
        DbQuery query(database());
        query.prepare(QStringLiteral("INSERT INTO bench_calls (n, note) VALUES (:n, :note)"));
        query.bindValue(QStringLiteral(":n"), m_number);
        query.bindValue(QStringLiteral(":note"), QStringLiteral("queued"));
        if (query.run())
            inserted.fetchAndAddRelaxed(1);
        else
            std::fprintf(stderr, "insert failed: %s\n", qPrintable(query.lastError().text()));
    }

private:
    const int m_number;
};

QString pgbenchProgram()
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

// Transactions per second of one pgbench client running `script` for
// `seconds`; negative on failure.
double pgbenchTps(const QString& program, const TestDatabase& db, const QString& script, const char* mode,
                  int seconds)
{
    QProcess pgbench;
    pgbench.setProcessChannelMode(QProcess::MergedChannels);
    pgbench.start(program, {QStringLiteral("-h"), db.host(), QStringLiteral("-p"), QString::number(db.port()),
                            QStringLiteral("-U"), db.userName(), QStringLiteral("-n"), QStringLiteral("-c"),
                            QStringLiteral("1"), QStringLiteral("-M"), QLatin1String(mode), QStringLiteral("-T"),
                            QString::number(seconds), QStringLiteral("-f"), script, db.name()});
    if (!pgbench.waitForFinished(seconds * 1000 + 60000) || pgbench.exitCode() != 0) {
        std::fprintf(stderr, "pgbench failed:\n%s\n", pgbench.readAll().constData());
        return -1;
    }
    const QString output = QString::fromLocal8Bit(pgbench.readAll());
    static const QRegularExpression tps(QStringLiteral("tps = ([0-9.]+)"));
    const QRegularExpressionMatch match = tps.match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Actions per second through the database thread for `count` inserts, from
// the first posting until the last one has run.
double actionsPerSecond(int count)
{
    inserted.storeRelaxed(0);
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < count; ++n)
        InsertAction::trigger(n);
    if (!QTest::qWaitFor([count] { return inserted.loadRelaxed() == count; }, 600000)) {
        std::fprintf(stderr, "only %d of %d actions ran\n", inserted.loadRelaxed(), count);
        return -1;
    }
    return count * 1e9 / qMax<qint64>(1, timer.nsecsElapsed());
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    if (!TestDatabase::isAvailable()) {
        std::fprintf(stderr, "Set KESTROVANE_TEST_PGHOST and KESTROVANE_TEST_PGPORT (see the top of bench/dbactions.cpp)\n");
        return 1;
    }
    const QString pgbench = pgbenchProgram();
    if (pgbench.isEmpty()) {
        std::fprintf(stderr, "pgbench not found\n");
        return 1;
    }

    TestEnvironment environment;
    TestDatabase db;
    if (!db.create() || !db.exec(QStringLiteral("CREATE TABLE bench_calls (id serial PRIMARY KEY, n integer, note text)"))) {
        std::fprintf(stderr, "cannot prepare the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    QTemporaryFile script;
    if (!script.open()) {
        std::fprintf(stderr, "cannot write the pgbench script\n");
        return 1;
    }
    script.write("\\set n random(1, 1000000)\nINSERT INTO bench_calls (n, note) VALUES (:n, 'pgbench');\n");
    script.flush();

    DatabaseThreads threads;
    TestDbThread runner(db);
    if (!runner.start()) {
        std::fprintf(stderr, "the database thread did not connect\n");
        return 1;
    }
    const int seconds = 2;
    // Warms the connection and sizes a round of actions to about `seconds`.
    const double warm = actionsPerSecond(2000);
    const int count = qMax(2000, int(warm * seconds));
    QList<double> actions;
    QList<double> prepared;
    QList<double> ratios;
    std::printf("round  actions/s  pgbench -M prepared tps  ratio\n");
    for (int round = 1; round <= rounds; ++round) {
        const double tps = pgbenchTps(pgbench, db, script.fileName(), "prepared", seconds);
        const double rate = actionsPerSecond(count);
        if (tps <= 0 || rate < 0)
            return 1;
        std::printf("%5d  %9.0f  %23.0f  %4.0f%%\n", round, rate, tps, 100.0 * rate / tps);
        actions << rate;
        prepared << tps;
        ratios << rate / tps;
    }
    const double simple = pgbenchTps(pgbench, db, script.fileName(), "simple", seconds);
    runner.stop();

    std::printf("\none client, one one-row INSERT per transaction, medians of %d rounds:\n", rounds);
    std::printf("actions through the database thread: %8.0f actions/s (%d actions per round)\n", median(actions),
                count);
    std::printf("pgbench -M prepared:                 %8.0f tps\n", median(prepared));
    std::printf("pgbench -M simple (for reference):   %8.0f tps (one run)\n", simple);
    std::printf("ratio to pgbench -M prepared:        %8.0f%% (median of the rounds' ratios; target 80%%)\n",
                100.0 * median(ratios));
    return 0;
}
