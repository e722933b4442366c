// The agent productivity reports through the real services (web-service
// thread, worker pool, worker connections, the services as the registry
// creates them) over HTTP on one keep-alive loopback connection, next to the
// very statements of each report run directly on one connection of the same
// cluster and database, with the operators' indexes
// (share/kestrovane_indexes.sql) in place.
//
// Fixture: 200 agents over 60 days (from 2024-01-01): 1,000,000 mv_calls
// rows, 300,000 session rows, 1,000,000 attempts (two per phone, one lead and
// contact per phone, half of them in a recycling campaign) and 200,000 flow
// answers with their contracts and typology history; all sizes but the
// agents and days scale with --scale. One agent's day (2024-01-15) and
// 30-day month (2024-01-01 to 2024-01-30) are each asked 50 times after a
// warm-up, then run 50 times directly. Figures:
// - median and p95 of each report's answer time against the median and p95
//   of its statements run directly one after the other; target: the answer's
//   median within twice the direct median plus 10 ms;
// - the slowest statement (median of its direct runs) against the web
//   workers' statement time limit (QueryTimeout, 25 s);
// - the statements per request: the database's committed transactions over
//   the 50 requests of each report (after the warm-up each statement is one
//   EXECUTE of a statement the worker's connection keeps prepared), against
//   16 and 24;
// - this process's resident memory before and after the 100 requests;
//   target: growth below 10 MB.
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_productivityreports [--scale 1]

#include "daemonbench.h"
#include "httpload.h"

#include "web/services/leads/getproductivityday.h"
#include "web/services/leads/getproductivitymonth.h"
#include "web/webservicethread.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int agents = 200;
const int requests = 50;
const QString agent = QStringLiteral("agent7");

struct Period
{
    const char* name;
    QString path;
    QString operation;
    QString startDate;
    QString endDate;
    QStringList statements;
};

bool exec(const TestDatabase& db, const QString& sql, const char* what)
{
    if (db.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(db.lastError()));
    return false;
}

// The fixture, every table filled on the server by generate_series. Times
// spread over the 60 days through a multiplier prime to the period's length.
QString fixture(double scale)
{
    const qint64 calls = qMax<qint64>(agents, qint64(1000000 * scale));
    const qint64 sessions = qMax<qint64>(agents, qint64(300000 * scale));
    const qint64 attempts = qMax<qint64>(2 * agents, qint64(1000000 * scale));
    const qint64 answers = qMax<qint64>(agents, qint64(200000 * scale));
    const qint64 phones = attempts / 2;
    const QString at = QStringLiteral(
        "(TIMESTAMP '2024-01-01 00:00:00' + interval '1 second' * ((n::bigint * 7919) % 5184000))");
    const QString agentOf = QStringLiteral("'agent' || (n % %1)").arg(agents);
    return QStringLiteral(
               "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled, leadtype) "
               "VALUES (1, 1, 'plain', false, 'A'), (2, 1, 'again', true, 'A'), (3, 1, 'm', false, 'M'), "
               "(4, 1, 'm again', true, 'M'), (5, 1, 'e', false, 'E');\n"
               "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES (5, 'E', 'Web'), "
               "(3, 'M', 'Web');\n"
               "INSERT INTO merovantis_lead_categories (category, client) SELECT 'cat' || n, "
               "CASE WHEN n % 2 = 0 THEN 'Web' ELSE 'Other' END FROM generate_series(0, 9) AS n;\n"
               "INSERT INTO merovantis_lead_data (id, type, source) SELECT n, "
               "(ARRAY['A', 'B', 'C', 'LL', 'E'])[n % 5 + 1], CASE WHEN n % 3 = 0 THEN 'Web' ELSE 'Other' END "
               "FROM generate_series(1, %1) AS n;\n"
               "INSERT INTO mv_contacts (id, campaignid, leadid) SELECT n, 2 - n % 2, n "
               "FROM generate_series(1, %1) AS n;\n"
               "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
               "SELECT n, 2 - n % 2, (600000000 + n)::text, n FROM generate_series(1, %1) AS n;\n")
               .arg(phones)
           + QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                 "assignedto, assignationdate, insertdate, launchdate, recsequence, xepid) "
                 "SELECT 2 - p % 2, p, s, "
                 "(ARRAY['complete', 'noanswer', 'busy', 'assigned', 'canceled'])[n % 5 + 1], %1, %2, "
                 "%2 - interval '1 hour', %2 + interval '10 seconds', CASE WHEN p % 2 = 0 THEN s - 1 ELSE 0 END, "
                 "'x' || n FROM (SELECT n, (n - 1) % %3 + 1 AS p, (n - 1) / %3 + 1 AS s "
                 "FROM generate_series(1, %4) AS n) AS a;\n")
                 .arg(agentOf, at)
                 .arg(phones)
                 .arg(attempts)
           + QStringLiteral(
                 "INSERT INTO mv_calls (sourceuniqueid, username, ringtime, answertime, hanguptime, xepid) "
                 "SELECT 'u' || n, %1, %2, CASE WHEN n % 4 = 0 THEN NULL ELSE %2 + interval '5 seconds' END, "
                 "%2 + interval '1 second' * (5 + n % 600), 'x' || ((n - 1) % %3 + 1) "
                 "FROM generate_series(1, %4) AS n;\n"
                 "INSERT INTO merovantis_sessions (username, date, action, length) SELECT %1, %2, "
                 "(ARRAY['login', 'break', 'administration', 'logout'])[n % 4 + 1], n % 3600 + 0.5 "
                 "FROM generate_series(1, %5) AS n;\n")
                 .arg(agentOf, at)
                 .arg(attempts)
                 .arg(calls)
                 .arg(sessions)
           + QStringLiteral(
                 "INSERT INTO mv_contacts_contracting (id, contactid, category) SELECT n, (n - 1) % %1 + 1, "
                 "'cat' || n % 10 FROM generate_series(1, %2) AS n;\n"
                 "INSERT INTO merovantis_flow_answers (answerid, phoneid, callid, contractingid, campaignid, "
                 "username, status, day, hour, grosssale, grosssaledate, netsaledate) "
                 "SELECT n, (n - 1) % %1 + 1, n, n, n % 5 + 1, %3, 'done', (%4)::date, (%4)::time, n % 3 = 0, %4, "
                 "CASE WHEN n % 6 = 0 THEN %4 + interval '5 days' END FROM generate_series(1, %2) AS n;\n"
                 "INSERT INTO mv_typology_history (phoneid, sequenceid, answerid) "
                 "SELECT (n - 1) % %1 + 1, 1, n FROM generate_series(1, %2) AS n;\n")
                 .arg(phones)
                 .arg(answers)
                 .arg(agentOf, at);
}

const QStringList fixtureTables = {
    "merovantis_predictivedialer_campaigns", "merovantis_lead_rel_campaign", "merovantis_lead_categories",
    "merovantis_lead_data", "mv_contacts", "merovantis_predictivedialer_phonenumbers",
    "merovantis_predictivedialer_phonestatus", "mv_calls", "merovantis_sessions", "mv_contacts_contracting",
    "merovantis_flow_answers", "mv_typology_history"};

QByteArray reportRequest(const Period& period)
{
    return SoapClient::postRequest(
        period.path, SoapClient::envelope(QStringLiteral("<%1><username>%2</username><date_ini>%3</date_ini>"
                                                         "<date_end>%4</date_end></%1>")
                                              .arg(period.operation, agent, period.startDate, period.endDate)));
}

struct Direct
{
    std::vector<qint64> runs;
    std::vector<std::vector<qint64>> statements;
    bool failed = false;
};

// The report's statements on `connection`, one after the other, `requests`
// times; each with the request's values bound and its rows read.
Direct runDirectly(QSqlDatabase& connection, const Period& period)
{
    Direct direct;
    direct.statements.resize(period.statements.size());
    std::vector<std::unique_ptr<QSqlQuery>> queries;
    for (const QString& statement : period.statements) {
        queries.push_back(std::make_unique<QSqlQuery>(connection));
        if (!queries.back()->prepare(statement)) {
            std::fprintf(stderr, "cannot prepare: %s\n", qPrintable(queries.back()->lastError().text()));
            direct.failed = true;
            return direct;
        }
    }
    for (int run = -3; run < requests; ++run) {
        QElapsedTimer whole;
        whole.start();
        for (size_t n = 0; n < queries.size(); ++n) {
            QElapsedTimer one;
            one.start();
            QSqlQuery& query = *queries[n];
            query.bindValue(QStringLiteral(":userName"), agent);
            query.bindValue(QStringLiteral(":startDate"), period.startDate);
            query.bindValue(QStringLiteral(":endDate"), period.endDate);
            if (!query.exec()) {
                std::fprintf(stderr, "statement failed: %s\n", qPrintable(query.lastError().text()));
                direct.failed = true;
                return direct;
            }
            while (query.next())
                query.value(0);
            if (run >= 0)
                direct.statements[n].push_back(one.nsecsElapsed());
        }
        if (run >= 0)
            direct.runs.push_back(whole.nsecsElapsed());
    }
    return direct;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double scale = DaemonBench::scaleArgument(app.arguments(), "bench_productivityreports");
    if (scale == 0)
        return 1;
    if (!DaemonBench::clusterGiven())
        return 1;

    TestEnvironment env;
    TestDatabase db;
    QElapsedTimer filling;
    filling.start();
    if (!createServiceDatabase(db, fixture(scale)))
        return 1;
    // Statistics and the visibility map made once, and no autovacuum worker
    // to run among the measurements.
    QString settle;
    for (const QString& table : fixtureTables)
        settle += QStringLiteral("ALTER TABLE %1 SET (autovacuum_enabled = false);\nVACUUM ANALYZE %1;\n").arg(table);
    if (!exec(db, settle, "the statistics"))
        return 1;
    std::printf("fixture (scale %g): %s mv_calls, %s sessions, %s attempts, %s flow answers, %d agents over 60 days; "
                "loaded and indexed in %.1f s\n",
                scale, qPrintable(selectValue(db, "SELECT count(*) FROM mv_calls").toString()),
                qPrintable(selectValue(db, "SELECT count(*) FROM merovantis_sessions").toString()),
                qPrintable(selectValue(db, "SELECT count(*) FROM merovantis_predictivedialer_phonestatus").toString()),
                qPrintable(selectValue(db, "SELECT count(*) FROM merovantis_flow_answers").toString()), agents,
                double(filling.elapsed()) / 1000);
    std::fflush(stdout);

    configureWebServices(env, db);
    WebServiceThread thread;
    thread.start();
    if (!waitUntilListening(thread))
        return 1;

    const QList<Period> periods = {
        {"day", QStringLiteral("/w3k/getProductivityDay"), QStringLiteral("getProductivityDay"),
         QStringLiteral("2024-01-15 00:00:00"), QStringLiteral("2024-01-15 23:59:59"),
         GetProductivityDay::statements(false)},
        {"month", QStringLiteral("/w3k/getProductivityMonth"), QStringLiteral("getProductivityMonth"),
         QStringLiteral("2024-01-01 00:00:00"), QStringLiteral("2024-01-30 23:59:59"),
         GetProductivityMonth::statements()},
    };

    const QString statsName = QStringLiteral("bench-direct");
    int status = 0;
    {
        QSqlDatabase connection = db.open(statsName);
        if (!connection.isOpen()) {
            std::fprintf(stderr, "cannot open the direct connection\n");
            return 1;
        }
        SoapClient client(thread.port());
        if (!client.connectToServer())
            return 1;
        // Warm-up: the worker opens its connection and prepares the
        // statements, as on a daemon that has served before.
        for (const Period& period : periods) {
            for (int n = 0; n < 3; ++n)
                client.exchange(reportRequest(period));
        }

        const qint64 residentBefore = DaemonBench::statusKiB(QCoreApplication::applicationPid(), "VmRSS");
        std::vector<std::vector<qint64>> answers(periods.size());
        std::vector<double> statementsPerRequest(periods.size());
        for (qsizetype p = 0; p < periods.size(); ++p) {
            const qint64 before = DaemonBench::committedTransactions(connection);
            for (int n = 0; n < requests; ++n) {
                QElapsedTimer one;
                one.start();
                const HttpReply reply = client.exchange(reportRequest(periods[p]));
                answers[p].push_back(one.nsecsElapsed());
                // A failed figure would make a cheaper report: none may fail.
                if (!reply.body.contains("<userName>agent7</userName>") || reply.body.contains("ERROR")
                    || reply.body.contains("--:--:--</loginTime>") || reply.body.contains(">-1<")) {
                    std::fprintf(stderr, "the %s report failed: %s\n", periods[p].name, reply.body.constData());
                    return 1;
                }
            }
            const qint64 after = DaemonBench::committedTransactions(connection);
            // The reading before the requests is one transaction of its own.
            statementsPerRequest[p] = before < 0 || after < 0 ? -1 : double(after - before - 1) / requests;
        }
        const qint64 residentAfter = DaemonBench::statusKiB(QCoreApplication::applicationPid(), "VmRSS");

        const qint64 limitMs = 25000;
        for (qsizetype p = 0; p < periods.size(); ++p) {
            const Period& period = periods[p];
            Direct direct = runDirectly(connection, period);
            if (direct.failed)
                return 1;
            const double answerMedian = percentile(answers[p], 0.50);
            const double answerP95 = percentile(answers[p], 0.95);
            const double directMedian = percentile(direct.runs, 0.50);
            const double directP95 = percentile(direct.runs, 0.95);
            const double allowed = 2 * directMedian + 10;
            std::printf("%s report (%s to %s, %d requests): answer median %.2f ms, p95 %.2f ms; its %lld "
                        "statements run directly: median %.2f ms, p95 %.2f ms; ratio %.2f; median within 2 x "
                        "direct + 10 ms = %.2f ms: %s\n",
                        period.name, qPrintable(period.startDate), qPrintable(period.endDate), requests, answerMedian,
                        answerP95, qlonglong(period.statements.size()), directMedian, directP95,
                        directMedian > 0 ? answerMedian / directMedian : 0.0, allowed,
                        answerMedian <= allowed ? "yes" : "NO");
            std::printf("%s report: statements per request %.2f (committed transactions over the %d requests; "
                        "expected %lld)\n",
                        period.name, statementsPerRequest[p], requests, qlonglong(period.statements.size()));
            size_t slowest = 0;
            std::vector<double> medians;
            for (auto& times : direct.statements)
                medians.push_back(percentile(times, 0.50));
            slowest = size_t(std::max_element(medians.begin(), medians.end()) - medians.begin());
            std::printf("%s report: slowest statement #%zu, median %.2f ms, worst %.2f ms (statement time limit "
                        "%lld ms): %s\n",
                        period.name, slowest + 1, medians[slowest], percentile(direct.statements[slowest], 1.0),
                        limitMs, qPrintable(period.statements.at(qsizetype(slowest)).left(160)));
            if (answerMedian > allowed)
                status = 1;
        }
        const qint64 growth = residentAfter - residentBefore;
        std::printf("resident memory over the %d requests: %lld KiB before, %lld KiB after, growth %lld KiB "
                    "(limit 10240 KiB): %s\n",
                    requests * int(periods.size()), residentBefore, residentAfter, growth,
                    growth < 10240 ? "yes" : "NO");
        if (growth >= 10240)
            status = 1;
    }
    QSqlDatabase::removeDatabase(statsName);
    thread.stop();
    thread.wait();
    return status;
}
