// searchContacts through HTTP to the built daemon (run beside the simulated
// Asterisk) over 100,000 pending call-backs: 200,000 contacts with one
// campaign phone each and two attempts per phone (400,000), the latest
// attempt of every other phone 'assigned' with a call-back date, a tenth of
// the contacts with a lead mobile and a contracting record. Two requests:
// a surname filter that matches 1,000 hits, and no filter. Measured for each:
// - the time until the whole reply has been received (best of 5), against psql's time
//   for the same SELECT (the service's one statement with its value written
//   in) on the same cluster, output to /dev/null; target: within 2x psql's
//   plus 10 ms;
// - the statements the request ran: the transactions the database counted
//   while it ran (each statement of the service commits by itself; the
//   campaigns are disabled, so the dialers read nothing), the fewest of
//   five runs, as the database thread's own timed reads fall into some,
//   against 1 (target) and 1 + 2 per hit (one lookup of the mobile and one
//   of the contracting record per hit);
// - the reply's size and the daemon's peak resident memory above its idle
//   size during the request (the peak reset through /proc/PID/clear_refs),
//   per 1,000 hits.
//
// Needs the test cluster given as for the tests:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_contactsearch

#include "web/services/crm/searchcontacts.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"

#include "daemonbench.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>

namespace {

constexpr int searchContactsBench = 200000;

// The service's own statement for a surname filter (or none), with the
// value written in as psql runs it.
QString directSearch(const QString& surname)
{
    SearchContacts::Filters filters;
    if (surname.isEmpty())
        return SearchContacts::statement(filters);
    filters.surname = surname;
    return SearchContacts::statement(filters).replace(QStringLiteral(":surname"),
                                                      QStringLiteral("'%%1%'").arg(surname));
}

// Transactions committed in the database so far, as the statistics show
// them once the server has flushed them (a backend flushes within a second
// of going idle). The reading itself is one more transaction.
qint64 committed(const QSqlDatabase& db)
{
    QThread::msleep(1500);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()"))
        || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (!DaemonBench::clusterGiven())
        return 1;
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !createShippedIndexes(db))
        return 1;
    // Contact n: phone n, surname S000..S199 by n % 200 (S007: 1,000
    // contacts, all odd), pending when n is odd, a mobile and a contracting
    // record when n % 10 is 1.
    if (!db.exec(QStringLiteral(
            "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, enabled) "
            "SELECT k, 1, 'Campaign ' || k, false FROM generate_series(1, 10) AS k;\n"
            "INSERT INTO mv_contacts (id, campaignid, leadid, name, aux1, aux11) SELECT n, n % 10 + 1, n, "
            "'Name ' || n, 'S' || lpad((n % 200)::text, 3, '0'), 'D' || n FROM generate_series(1, %1) AS n;\n"
            "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, contactid, phonenumber) "
            "SELECT n, n % 10 + 1, n, (600000000 + n)::text FROM generate_series(1, %1) AS n;\n"
            "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, assignedto, "
            "callbackdate) SELECT n % 10 + 1, n, 1, 'complete', 'agent' || n % 50, now() FROM generate_series(1, %1) AS n;\n"
            "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, assignedto, "
            "callbackdate) SELECT n % 10 + 1, n, 2, CASE WHEN n % 2 = 1 THEN 'assigned' ELSE 'unassigned' END, "
            "'agent' || n % 50, CASE WHEN n % 2 = 1 THEN now() + interval '1 day' END FROM generate_series(1, %1) AS n;\n"
            "INSERT INTO merovantis_lead_phones (leadid, phone, mobile) SELECT n, (700000000 + n)::text, true "
            "FROM generate_series(1, %1) AS n WHERE n % 10 = 1;\n"
            "INSERT INTO mv_contacts_contracting (contactid) SELECT n FROM generate_series(1, %1) AS n WHERE n % 10 = 1;\n"
            // Vacuumed and analysed now, so that no autovacuum transaction
            // falls into a measured request.
            "ALTER TABLE mv_contacts SET (autovacuum_enabled = false);\n"
            "ALTER TABLE merovantis_predictivedialer_phonenumbers SET (autovacuum_enabled = false);\n"
            "ALTER TABLE merovantis_predictivedialer_phonestatus SET (autovacuum_enabled = false);\n"
            "ALTER TABLE merovantis_lead_phones SET (autovacuum_enabled = false);\n"
            "ALTER TABLE mv_contacts_contracting SET (autovacuum_enabled = false);\n"
            "VACUUM ANALYZE")
                     .arg(searchContactsBench))) {
        std::fprintf(stderr, "cannot fill the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }

    DaemonBench::Daemon daemon(db);
    if (!daemon.start())
        return 1;
    const qint64 pid = daemon.pid();
    const QString statsName = QStringLiteral("bench-stats");
    bool allMet = true;
    {
        QSqlDatabase stats = db.open(statsName);
        // A warm-up request opens a worker's connection, as on a daemon that
        // has served before.
        DaemonBench::fetch(daemon, QStringLiteral("/services/searchContacts"),
                           QStringLiteral("<searchContacts><contactId>1</contactId></searchContacts>"));

        for (const QString& surname : {QStringLiteral("S007"), QString()}) {
            const QString operation =
                surname.isEmpty() ? QStringLiteral("<searchContacts/>")
                                  : QStringLiteral("<searchContacts><surname>%1</surname></searchContacts>").arg(surname);
            // Once before the measures: a worker that starts opens its
            // connection with statements of its own.
            DaemonBench::fetch(daemon, QStringLiteral("/services/searchContacts"), operation);
            const qint64 idleKiB = DaemonBench::statusKiB(pid, "VmRSS");
            const bool peakReset = DaemonBench::resetPeak(pid);
            // Five runs: the time and the statements are the fewest of five
            // (the daemon's database thread reads on timers of its own and
            // falls into some windows), the memory that of the first.
            DaemonBench::Reply reply;
            qint64 peakKiB = 0;
            double millis = -1;
            qint64 statements = -1;
            for (int run = 0; run < 5; ++run) {
                const qint64 before = committed(stats);
                const DaemonBench::Reply got =
                    DaemonBench::fetch(daemon, QStringLiteral("/services/searchContacts"), operation);
                if (run == 0) {
                    peakKiB = DaemonBench::statusKiB(pid, "VmHWM");
                    reply = got;
                }
                // The reading before commits once too.
                const qint64 ran = committed(stats) - before - 1;
                millis = run == 0 ? got.millis : qMin(millis, got.millis);
                statements = run == 0 ? ran : qMin(statements, ran);
            }
            const int hits = int(reply.body.count("<contactId>"));
            const double psql = DaemonBench::psqlMillis(db, directSearch(surname), 3);
            const double limit = 2 * psql + 10;
            std::printf("%s: %d hits, reply %lld bytes (%.0f bytes per hit)\n",
                        surname.isEmpty() ? "no filter" : "surname S007", hits, qlonglong(reply.body.size()),
                        hits > 0 ? double(reply.body.size()) / hits : 0.0);
            std::printf("  whole reply received (%s, best of 5): %.1f ms; psql, same SELECT to /dev/null (best of 3): "
                        "%.1f ms; limit 2 x psql + 10 ms = %.1f ms: %s\n",
                        qPrintable(reply.client), millis, psql, limit, millis <= limit ? "met" : "NOT met");
            std::printf("  transactions in the database during the request (fewest of 5): %lld (target 1; one lookup of each "
                        "kind per hit: %d)\n",
                        statements, 1 + 2 * hits);
            std::printf("  daemon resident memory: idle %lld KiB, peak %lld KiB%s; above idle %lld KiB = %.1f KiB per "
                        "1,000 hits (reply: %.1f KiB per 1,000 hits)\n",
                        idleKiB, peakKiB, peakReset ? "" : " (peak not reset: since start)", peakKiB - idleKiB,
                        hits > 0 ? (peakKiB - idleKiB) * 1000.0 / hits : 0.0,
                        hits > 0 ? reply.body.size() / 1024.0 * 1000.0 / hits : 0.0);
            allMet = allMet && millis <= limit;
        }
    }
    QSqlDatabase::removeDatabase(statsName);
    return allMet ? 0 : 1;
}
