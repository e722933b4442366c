// getPendingLeads over 100,000 pending leads with a phone and a mobile each,
// and getDealerShowFlows over 100,000 answers with every join filled, through
// HTTP to the built daemon (run beside the simulated Asterisk), next to psql
// running the same SELECTs on the same database. The tables carry the
// operators' indexes (share/kestrovane_indexes.sql) and, for the agent
// filter, an index on merovantis_flow_answers (username). Measured:
// - each whole reply received (the best of 3), against psql's time for the
//   same statement with its output sent to /dev/null (\timing on, the best
//   of 3); target: within 2x;
// - the daemon's peak resident memory above its idle size during each
//   request, against the reply's size; target: below 3x the reply;
// - a request whose agent filter selects 100 of the 100,000 answers, against
//   2x its psql time plus the cost of opening one database connection
//   (measured here, the mean of 20).
//
// Needs the test cluster given as for the tests:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_leadlistings [rows]

#include "daemonbench.h"

#include "support/db/sidetables.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

// The daemon's statements for the requests measured, with their values.
const QString pendingLeads = QStringLiteral(
    "SELECT d.id, d.type, d.source, d.subsource, d.tsource, d.name, d.surname, d.email,"
    " (SELECT p.phone FROM merovantis_lead_phones p WHERE p.leadid = d.id AND p.mobile IS NOT TRUE LIMIT 1),"
    " (SELECT p.phone FROM merovantis_lead_phones p WHERE p.leadid = d.id AND p.mobile LIMIT 1),"
    " d.insertiontime, d.address, d.city, d.province, d.cp, d.product"
    " FROM merovantis_lead_data d WHERE processed = 'f' AND extracted_source IS NULL");

const QString showFlows = QStringLiteral(
    "SELECT p.name AS workflowname, a.username, a.phone, a.phoneid, a.answerid, a.hour, a.day, a.contractingid,"
    " c.category, u.description, cat.client, c.saleobservation, co.name, co.aux1"
    " FROM merovantis_predictivedialer_argumentarios p, merovantis_users u, mv_contacts_contracting c,"
    " merovantis_lead_categories cat, mv_contacts co,"
    " merovantis_flow_answers a LEFT JOIN merovantis_predictivedialer_phonenumbers n ON a.phoneid = n.phoneid"
    " WHERE p.id = a.workflow AND a.username = u.username AND c.id = a.contractingid"
    " AND a.grosssaledate IS NOT NULL AND cat.category = c.category AND c.contactid = co.id");

bool fill(const TestDatabase& db, int rows)
{
    return db.exec(QStringLiteral(
                       "INSERT INTO merovantis_lead_data (type, source, subsource, tsource, name, surname, email, "
                       "address, city, province, cp, product, insertiontime, processed) "
                       "SELECT 'web', 'source ' || n % 20, 'sub', 'ts', 'Name ' || n, 'Surname ' || n, "
                       "'lead' || n || '@example.com', 'Street ' || n, 'City', 'Province', '28001', 'fibre', "
                       "timestamp '2024-03-01' + n * interval '1 minute', false FROM generate_series(1, %1) AS n;\n"
                       "INSERT INTO merovantis_lead_phones (leadid, phone, mobile) "
                       "SELECT id, (900000000 + id)::text, false FROM merovantis_lead_data UNION ALL "
                       "SELECT id, (600000000 + id)::text, true FROM merovantis_lead_data;\n"
                       "INSERT INTO merovantis_predictivedialer_argumentarios (id, name) "
                       "SELECT n, 'Flow ' || n FROM generate_series(1, 10) AS n;\n"
                       "INSERT INTO merovantis_users (username, password, description) "
                       "SELECT 'agent' || n, 'x', 'Agent ' || n FROM generate_series(0, %2) AS n;\n"
                       "INSERT INTO merovantis_lead_categories (category, client) "
                       "SELECT 'Category ' || n, 'Client ' || n FROM generate_series(0, 4) AS n;\n"
                       "INSERT INTO mv_contacts (id, campaignid, name, aux1, aux11) "
                       "SELECT n, 1, 'Name ' || n, 'Surname ' || n, 'D' || n FROM generate_series(1, %1) AS n;\n"
                       "INSERT INTO mv_contacts_contracting (id, contactid, category, saleobservation) "
                       "SELECT n, n, 'Category ' || n % 5, 'Observation ' || n FROM generate_series(1, %1) AS n;\n"
                       "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, "
                       "contactid) SELECT n, 1, (700000000 + n)::text, n FROM generate_series(1, %1) AS n;\n"
                       "INSERT INTO merovantis_flow_answers (answerid, workflow, username, phone, phoneid, hour, day, "
                       "contractingid, status, grosssaledate) SELECT n, 1 + n % 10, 'agent' || n % (%2 + 1), "
                       "(700000000 + n)::text, n, time '08:00' + n * interval '1 second', date '2024-03-01' + n % 30, "
                       "n, 'sold', timestamp '2024-03-01' + n * interval '1 minute' FROM generate_series(1, %1) AS n;\n"
                       "CREATE INDEX bench_flow_answers_username ON merovantis_flow_answers (username);\n"
                       "ANALYZE")
                       .arg(rows)
                       .arg(rows / 100 - 1))
           && createShippedIndexes(db) && db.exec(QStringLiteral("ANALYZE"));
}

struct Listing
{
    const char* what;
    QString path;
    QString request;
    QString statement;
    QByteArray rowTag;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? qMax(1000, QByteArray(argv[1]).toInt()) : 100000;
    if (!DaemonBench::clusterGiven())
        return 1;
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !fill(db, rows)) {
        std::fprintf(stderr, "cannot fill the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    DaemonBench::Daemon daemon(db);
    if (!daemon.start())
        return 1;

    // Warm-up requests open the workers' connections and fill the caches,
    // as on a daemon that has served before.
    for (int warm = 0; warm < 4; ++warm) {
        DaemonBench::fetch(daemon, QStringLiteral("/w3k/getPendingLeads"),
                            QStringLiteral("<getPendingLeads><type>none</type></getPendingLeads>"));
        DaemonBench::fetch(daemon, QStringLiteral("/w3k/getDealerShowFlows"),
                            QStringLiteral("<getDealerShowFlows><agent>none</agent></getDealerShowFlows>"));
    }
    QThread::msleep(500);

    const QList<Listing> listings{
        {"getPendingLeads, no argument", QStringLiteral("/w3k/getPendingLeads"), QStringLiteral("<getPendingLeads/>"),
         pendingLeads, "<getPendingLeads>"},
        {"getDealerShowFlows, no argument", QStringLiteral("/w3k/getDealerShowFlows"),
         QStringLiteral("<getDealerShowFlows/>"), showFlows + QStringLiteral(" AND a.status IS NOT NULL"),
         "<getDealerShowFlows>"},
        {"getDealerShowFlows, ordered by client desc", QStringLiteral("/w3k/getDealerShowFlows"),
         QStringLiteral("<getDealerShowFlows><orderBy>client</orderBy><order>desc</order></getDealerShowFlows>"),
         showFlows + QStringLiteral(" AND a.status IS NOT NULL ORDER BY co.name DESC"), "<getDealerShowFlows>"}};
    bool complete = true;
    std::printf("rows %d (leads with 2 phones each; answers)\n", rows);
    for (const Listing& listing : listings) {
        const DaemonBench::MeasuredReply measured = DaemonBench::fetchMeasured(daemon, listing.path, listing.request, 3);
        const int listed = int(measured.reply.body.count(listing.rowTag));
        complete = complete && listed == rows;
        std::printf("%s: listed %d\n", listing.what, listed);
        DaemonBench::printListing(listing.what, measured, DaemonBench::psqlMillis(db, listing.statement, 3));
    }

    // A filtered request: agent7 answered 100 of the answers.
    const DaemonBench::Reply filtered =
        DaemonBench::fetchMeasured(daemon, QStringLiteral("/w3k/getDealerShowFlows"),
                                    QStringLiteral("<getDealerShowFlows><agent>agent7</agent></getDealerShowFlows>"), 3)
            .reply;
    const double filteredPsql =
        DaemonBench::psqlMillis(db, showFlows + QStringLiteral(" AND a.username = 'agent7' AND a.status IS NOT NULL"), 3);
    const double connection = DaemonBench::connectionMillis(db, 20);
    const int filteredRows = int(filtered.body.count("<getDealerShowFlows>"));
    std::printf("getDealerShowFlows, agent filter: listed %d, whole reply %.1f ms (%s, best of 3); psql %.1f ms; one "
                "connection opened %.1f ms; limit 2 x psql + connection = %.1f ms (%s)\n",
                filteredRows, filtered.millis, qPrintable(filtered.client), filteredPsql, connection,
                2 * filteredPsql + connection, filtered.millis <= 2 * filteredPsql + connection ? "met" : "missed");

    daemon.stop();
    return complete && filteredRows == 100 ? 0 : 1;
}
