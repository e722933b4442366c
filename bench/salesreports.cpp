// The sales report for a month, the typology report for a month and a
// campaign, and the spread counts for a month, each requested 20 times
// through HTTP from the built daemon (run beside the simulated Asterisk),
// next to the same statements with the same values run 20 times directly on
// the same cluster. Fixture: 200 agents, 20 lead sources, 1,000,000 flow
// answers over a year, 100,000 contracting rows, 50 types of 10 sub-types
// each, 1,000,000 attempts over 200,000 contacts; the shipped indexes
// (share/kestrovane_indexes.sql) applied. Measured:
// - each report's median time against the direct median; target: within
//   2 x direct + 10 ms;
// - the statements one request runs (pg_stat_statements, when the cluster
//   preloads it), against the per-agent form 2 + A x (2 + L);
// - the daemon's resident memory before and after the 60 requests; target:
//   growth below 10 MB.
//
// Needs the test cluster given as for the tests:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_salesreports

#include "web/services/leads/agentsalesreport.h"
#include "web/services/leads/getspreadleads.h"
#include "web/services/leads/typologyreport.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/web/soapclient.h"

#include "daemonbench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int runs = 20;
constexpr int agents = 200;
constexpr int sources = 20;

const QString fixture = QStringLiteral(
    "INSERT INTO merovantis_users (username, password, isagent) "
    "SELECT 'agent' || n, 'x', true FROM generate_series(1, 200) n;\n"
    "INSERT INTO merovantis_lead_source (source) SELECT 'source' || n FROM generate_series(1, 20) n;\n"
    "INSERT INTO merovantis_lead_categories (category, client) "
    "SELECT 'category' || n, 'source' || n FROM generate_series(1, 20) n;\n"
    "INSERT INTO mv_contacts_contracting (contactid, category) "
    "SELECT n, 'category' || (n % 20 + 1) FROM generate_series(1, 100000) n;\n"
    "INSERT INTO merovantis_predictivedialer_decisiontipology (id, name, idpadre, workflow) "
    "SELECT t, 'type ' || t, 0, 1 FROM generate_series(1, 50) t;\n"
    "INSERT INTO merovantis_predictivedialer_decisiontipology (id, name, idpadre, workflow) "
    "SELECT 1000 + t * 10 + s, 'sub-type ' || s, t, 1 FROM generate_series(1, 50) t, generate_series(0, 9) s;\n"
    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, workflow, recycled, enabled) "
    "SELECT c, 1, 'campaign ' || c, 1, c > 5, false FROM generate_series(1, 10) c;\n"
    "INSERT INTO merovantis_flow_answers (workflow, campaignid, username, actionid, status, day, grosssale, "
    "grosssaledate, netsaledate, contractingid) "
    "SELECT 1, n % 10 + 1, 'agent' || (n % 200 + 1), "
    "CASE WHEN n % 3 = 0 THEN 'T_' || (n % 50 + 1) "
    "ELSE 'T_' || (n % 50 + 1) || '--' || (1000 + (n % 50 + 1) * 10 + n % 10) END, "
    "CASE WHEN n % 4 = 0 THEN NULL ELSE 'ok' END, d::date, n % 5 = 0, d, "
    "CASE WHEN n % 10 = 0 THEN d + interval '2 days' END, n % 100000 + 1 "
    "FROM (SELECT n, timestamp '2024-01-01' + (n % 525600) * interval '1 minute' AS d "
    "FROM generate_series(1, 1000000) n) a;\n"
    "INSERT INTO merovantis_lead_data (id, type, source, tsource, insertiontime) "
    "SELECT n, (ARRAY['A', 'B', 'C'])[n % 3 + 1], 'source' || (n % 20 + 1), '', "
    "timestamp '2024-01-01' + (n % 525600) * interval '1 minute' FROM generate_series(1, 200000) n;\n"
    "INSERT INTO mv_contacts (id, leadid, campaignid) SELECT n, n, n % 10 + 1 FROM generate_series(1, 200000) n;\n"
    "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
    "SELECT n, n % 10 + 1, (600000000 + n)::text, n FROM generate_series(1, 200000) n;\n"
    "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, assignedto, "
    "assignationdate, firstincontact, recsequence) "
    "SELECT p, s, p % 10 + 1, CASE WHEN s = 5 THEN 'unassigned' WHEN s = 4 THEN 'R_busy' ELSE 'complete' END, "
    "CASE WHEN s < 5 THEN 'agent' || (p % 200 + 1) END, "
    "CASE WHEN s < 5 THEN timestamptz '2024-01-01' + ((p * 7 + s * 1440) % 525600) * interval '1 minute' END, "
    "1, (s - 1) / 3 FROM generate_series(1, 200000) p, generate_series(1, 5) s");

struct Report
{
    const char* name;
    QString path;
    QString operation;
    QStringList statements;
    QHash<QString, QVariant> values;
};

double median(std::vector<double> millis)
{
    std::sort(millis.begin(), millis.end());
    return millis.empty() ? 0 : millis.at(millis.size() / 2);
}

// Runs `statements` once with the values of their placeholders, reading
// every row; the type ids of a typology list feed its ":parents".
bool runDirect(QSqlDatabase& db, const Report& report)
{
    QHash<QString, QVariant> values = report.values;
    for (const QString& statement : report.statements) {
        QSqlQuery query(db);
        if (!query.prepare(statement))
            return false;
        for (auto value = values.cbegin(); value != values.cend(); ++value) {
            if (statement.contains(value.key()))
                query.bindValue(value.key(), value.value());
        }
        if (!query.exec())
            return false;
        QStringList ids;
        while (query.next())
            ids << query.value(0).toString();
        if (statement.contains(QLatin1String("idpadre = 0")))
            values.insert(QStringLiteral(":parents"), QStringLiteral("{%1}").arg(ids.join(u',')));
    }
    return true;
}

// The statements run on the database since the last reset, or -1 without
// pg_stat_statements.
qint64 statementsSinceReset(QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COALESCE(SUM(s.calls), 0) FROM pg_stat_statements s "
                                   "JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = current_database() "
                                   "AND s.query NOT LIKE '%pg_stat_statements%'"))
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
    if (!db.create())
        return 1;
    if (!E2e::createSchema(db))
        return 1;
    QElapsedTimer filling;
    filling.start();
    if (!db.exec(fixture) || !createShippedIndexes(db) || !db.exec(QStringLiteral("ANALYZE"))) {
        std::fprintf(stderr, "cannot fill the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    std::printf("fixture filled and indexed in %.0f s\n", filling.elapsed() / 1000.0);

    const QList<Report> reports = {
        {"sales report, March", QStringLiteral("/w3k/agentSalesReport"),
         QStringLiteral("<agentSalesReport><startDate>2024-03-01</startDate><endDate>2024-03-31</endDate>"
                        "</agentSalesReport>"),
         AgentSalesReport::statements(),
         {{QStringLiteral(":startDate"), QStringLiteral("2024-03-01")},
          {QStringLiteral(":endDate"), QStringLiteral("2024-04-01")}}},
        {"typology report, March, campaign 1", QStringLiteral("/w3k/typologyReport"),
         QStringLiteral("<typologyReport><startDate>2024-03-01</startDate><endDate>2024-03-31</endDate>"
                        "<campaignid>1</campaignid></typologyReport>"),
         TypologyReport::statements(1, QString(), QStringLiteral("2024-03-01"), QStringLiteral("2024-03-31")),
         {{QStringLiteral(":campaignid"), 1},
          {QStringLiteral(":startDate"), QStringLiteral("2024-03-01")},
          {QStringLiteral(":endDate"), QStringLiteral("2024-03-31")}}},
        {"spread counts, March", QStringLiteral("/w3k/getSpreadLeads"),
         QStringLiteral("<getSpreadLeads><type>A</type><source>source1</source><fecha_st>2024-03-01</fecha_st>"
                        "<fecha_ed>2024-03-31</fecha_ed></getSpreadLeads>"),
         GetSpreadLeads::statements(),
         {{QStringLiteral(":type"), QStringLiteral("A")},
          {QStringLiteral(":source"), QStringLiteral("source1")},
          {QStringLiteral(":startDate"), QStringLiteral("2024-03-01")},
          {QStringLiteral(":endDate"), QStringLiteral("2024-04-01")}}},
    };

    DaemonBench::Daemon daemon(db);
    if (!daemon.start())
        return 1;
    const quint16 port = daemon.port();
    const qint64 pid = daemon.pid();

    const QString directName = QStringLiteral("bench-direct");
    QSqlDatabase direct = db.open(directName);
    const bool counting = QSqlQuery(direct).exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"))
                          && statementsSinceReset(direct) >= 0;

    SoapClient client(port);
    if (!client.connectToServer()) {
        std::fprintf(stderr, "cannot reach the daemon\n");
        return 1;
    }
    const auto request = [&](const Report& report) {
        return client.exchange(SoapClient::postRequest(report.path, SoapClient::envelope(report.operation)), 600000);
    };

    // One request of each opens a worker's connection and warms the caches,
    // as on a daemon that has served before; a second one gives the count.
    QList<qint64> counts;
    for (const Report& report : reports) {
        for (int pass = 0; pass < 2; ++pass) {
            if (counting)
                QSqlQuery(direct).exec(QStringLiteral("SELECT pg_stat_statements_reset()"));
            const HttpReply reply = request(report);
            if (reply.status != 200 || reply.body.contains("<ERROR>")) {
                std::fprintf(stderr, "%s failed: %s\n", report.name, reply.body.constData());
                return 1;
            }
        }
        counts << (counting ? statementsSinceReset(direct) : -1);
    }
    const qint64 rssBefore = DaemonBench::statusKiB(pid, "VmRSS");

    bool withinTarget = true;
    for (qsizetype r = 0; r < reports.size(); ++r) {
        const Report& report = reports.at(r);
        std::vector<double> served;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            const HttpReply reply = request(report);
            served.push_back(timer.nsecsElapsed() / 1e6);
            if (reply.status != 200)
                return 1;
        }
        std::vector<double> ownRuns;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            if (!runDirect(direct, report)) {
                std::fprintf(stderr, "%s: a direct statement failed\n", report.name);
                return 1;
            }
            ownRuns.push_back(timer.nsecsElapsed() / 1e6);
        }
        const double servedMedian = median(served);
        const double directMedian = median(ownRuns);
        const double limit = 2 * directMedian + 10;
        withinTarget = withinTarget && servedMedian <= limit;
        std::printf("%s: median %.1f ms through the daemon; same %lld statements run directly: median %.1f ms; "
                    "limit 2 x direct + 10 ms = %.1f ms (%s)\n",
                    report.name, servedMedian, qint64(report.statements.size()), directMedian, limit,
                    servedMedian <= limit ? "within" : "OVER");
        if (counts.at(r) >= 0)
            std::printf("  statements run on the database during one request (pg_stat_statements, all sessions): "
                        "%lld\n",
                        counts.at(r));
        else
            std::printf("  statements per request: pg_stat_statements not preloaded on this cluster\n");
    }
    std::printf("per-agent statements for the sales report would be 2 + A x (2 + L) = 2 + %d x (2 + %d) = %d\n",
                agents, sources, 2 + agents * (2 + sources));
    const qint64 rssAfter = DaemonBench::statusKiB(pid, "VmRSS");
    std::printf("daemon resident memory: %lld KiB after warm-up, %lld KiB after %d requests; growth %lld KiB "
                "(target < 10240 KiB)\n",
                rssBefore, rssAfter, runs * int(reports.size()), rssAfter - rssBefore);
    daemon.stop();
    return withinTarget && rssAfter - rssBefore < 10240 ? 0 : 1;
}
