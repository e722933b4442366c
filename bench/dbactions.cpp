// Small insert actions per second through the database thread, next to the
// same inserts run directly on a connection in one thread (the PostgreSQL
// round-trip bound). The queue should cost little next to the round trip.
//
// Needs a PostgreSQL server, given as for the tests:
//   KESTROVANE_TEST_PGHOST  host name or folder of the Unix socket
//   KESTROVANE_TEST_PGPORT  port
//   KESTROVANE_TEST_PGUSER  a user that may create databases (default postgres)
// A throwaway cluster like the one scripts/test starts (as root, prefix the
// PostgreSQL commands with `runuser -u postgres --` and give the folder to postgres):
//   pg=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1); d=$(mktemp -d)
//   $pg/initdb -D $d/data -U postgres --auth=trust
//   $pg/pg_ctl -D $d/data -w -o "-c listen_addresses='' -c unix_socket_directories='$d' -p 5433 -c fsync=off" start
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_dbactions [count]
//   $pg/pg_ctl -D $d/data -m immediate stop
// A fresh database is created and dropped; the log goes to a temporary folder.

#include "db/dbaction.h"
#include "db/dbquery.h"
#include "db/dbthread.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <cstdio>

namespace {
QAtomicInt inserted;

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

double directInsertsPerSecond(const TestDatabase& db, int count)
{
    QElapsedTimer timer;
    double rate = 0;
    {
        QSqlDatabase connection = db.open(QStringLiteral("direct"));
        QSqlQuery query(connection);
        timer.start();
        for (int n = 0; n < count; ++n) {
            query.prepare(QStringLiteral("INSERT INTO bench_calls (n, note) VALUES (:n, :note)"));
            query.bindValue(QStringLiteral(":n"), n);
            query.bindValue(QStringLiteral(":note"), QStringLiteral("direct"));
            query.exec();
        }
        rate = count * 1000.0 / qMax<qint64>(1, timer.elapsed());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
    return rate;
}
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    if (!TestDatabase::isAvailable()) {
        std::fprintf(stderr, "Set KESTROVANE_TEST_PGHOST and KESTROVANE_TEST_PGPORT (see the top of bench/dbactions.cpp)\n");
        return 1;
    }

    TestEnvironment environment;
    TestDatabase db;
    if (!db.create() || !db.exec(QStringLiteral("CREATE TABLE bench_calls (id serial PRIMARY KEY, n integer, note text)"))) {
        std::fprintf(stderr, "cannot prepare the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }

    const double direct = directInsertsPerSecond(db, count);

    TestDbThread runner(db);
    if (!runner.start()) {
        std::fprintf(stderr, "the database thread did not connect\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < count; ++n)
        InsertAction::trigger(n);
    const qint64 postedAfter = timer.nsecsElapsed();
    if (!QTest::qWaitFor([count] { return inserted.loadRelaxed() == count; }, 600000)) {
        std::fprintf(stderr, "only %d of %d actions ran\n", inserted.loadRelaxed(), count);
        return 1;
    }
    const double queued = count * 1000.0 / qMax<qint64>(1, timer.elapsed());
    runner.stop();

    std::printf("inserts: %d\n", count);
    std::printf("direct on one connection:       %.0f inserts/s\n", direct);
    std::printf("actions through the db thread:  %.0f actions/s (%.0f%% of direct)\n", queued, 100.0 * queued / direct);
    std::printf("posting cost:                   %.2f us per action\n", postedAfter / 1000.0 / count);
    return 0;
}
