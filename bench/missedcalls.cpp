// The missed-calls listing through the real service (web-service thread,
// worker pool, worker connection, the service as the registry creates it)
// over HTTP on one keep-alive loopback connection, next to its very
// statements run directly on one connection of the same cluster and
// database, with the operators' indexes (share/kestrovane_indexes.sql) in
// place.
//
// Fixture: 1,000,000 mv_calls rows (scaled by --scale), 2,000 of them in the
// last two hours: a tenth congested call-me calls (half of those sharing
// their channel prefix with another call of the window), the rest missed,
// abandoned or answered calls; every tenth call of the window has a lead.
// The rest of the rows lie from three hours to sixty days back. 50 requests
// after a warm-up, then the statements run directly 50 times. Figures:
// - median and p95 of the answer against the median and p95 of the
//   statements run directly one after the other; target: the answer's
//   median within twice the direct median plus 10 ms;
// - the statements per request: the database's committed transactions over
//   the 50 requests, against the two statements of the listing.
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_missedcalls [--scale 1]

#include "daemonbench.h"
#include "httpload.h"

#include "web/services/leads/getmissedcalls.h"
#include "web/webservicethread.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>
#include <vector>

namespace {

const int requests = 50;
const int inWindow = 2000;

QString fixture(double scale)
{
    const qint64 older = qMax<qint64>(inWindow, qint64(1000000 * scale)) - inWindow;
    return QStringLiteral(
               "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES (5, 'web', 'WebX'), "
               "(6, 'web', 'WebA'), (6, 'web', 'WebB');\n"
               // The window: a call every 3 s back from now.
               "INSERT INTO mv_calls (sourceuniqueid, type, campaignid, jointime, ringtime, sourcecallerid, "
               "dialednumber, callerid, sourcechannel, lastapplication) "
               "SELECT 'w' || n, CASE WHEN n % 10 = 0 THEN 'Outgoing' WHEN n % 10 < 4 THEN 'Missed' "
               "WHEN n % 10 < 6 THEN 'Abandoned' ELSE 'Answered' END, 5 + n % 3, "
               "now() - interval '3 seconds' * n, now() - interval '3 seconds' * n, '6001' || n || '-1', "
               "'0034600' || n, CASE WHEN n % 10 = 0 THEN '600' || n || '-c2c-WebY' END, "
               "CASE WHEN n % 10 = 0 THEN 'Local/' || (n % 20) || n || '@c2c-' || to_hex(n) || ';1' "
               "ELSE 'SIP/trunk-' || to_hex(n) END, "
               "CASE WHEN n % 10 = 0 THEN 'Congestion' ELSE 'Queue' END FROM generate_series(1, %1) AS n;\n"
               // The other half of the Local channel of every other call-me call.
               "INSERT INTO mv_calls (sourceuniqueid, type, ringtime, sourcechannel, lastapplication) "
               "SELECT 'h' || n, 'Outgoing', now() - interval '3 seconds' * n, "
               "'Local/' || (n % 20) || n || '@c2c-' || to_hex(n) || ';2', 'Dial' "
               "FROM generate_series(20, %1, 20) AS n;\n"
               "INSERT INTO mv_calls (sourceuniqueid, type, campaignid, jointime, ringtime, sourcecallerid, "
               "dialednumber, callerid, sourcechannel, lastapplication) "
               "SELECT 'o' || n, (ARRAY['Missed', 'Abandoned', 'Outgoing', 'Answered'])[n % 4 + 1], 5 + n % 3, "
               "now() - interval '3 hours' - interval '1 second' * ((n::bigint * 7919) % 5184000), "
               "now() - interval '3 hours' - interval '1 second' * ((n::bigint * 7919) % 5184000), '6002' || n, "
               "'600' || n, CASE WHEN n % 10 = 0 THEN '600' || n || '-c2c-WebY' END, "
               "'Local/' || (n % 20) || n || '@c2c-' || to_hex(n) || ';1', "
               "CASE WHEN n % 10 = 0 THEN 'Congestion' ELSE 'Queue' END FROM generate_series(1, %2) AS n;\n"
               "INSERT INTO merovantis_lead_data (type, source, callid) "
               "SELECT 'web', 'WebX', callid FROM mv_calls WHERE sourceuniqueid LIKE 'w%' AND callid % 10 = 3;\n")
        .arg(inWindow)
        .arg(older);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double scale = DaemonBench::scaleArgument(app.arguments(), "bench_missedcalls");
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
    for (const char* table : {"mv_calls", "merovantis_lead_data", "merovantis_lead_rel_campaign"}) {
        if (!db.exec(QStringLiteral("ALTER TABLE %1 SET (autovacuum_enabled = false);\nVACUUM ANALYZE %1;\n")
                         .arg(QLatin1String(table)))) {
            std::fprintf(stderr, "the statistics: %s\n", qPrintable(db.lastError()));
            return 1;
        }
    }
    std::printf("fixture (scale %g): %s mv_calls, %s in the window, %s congested call-me calls in it; loaded and "
                "indexed in %.1f s\n",
                scale, qPrintable(selectValue(db, "SELECT count(*) FROM mv_calls").toString()),
                qPrintable(selectValue(db, "SELECT count(*) FROM mv_calls WHERE ringtime > now() - "
                                           "interval '2 hours'")
                               .toString()),
                qPrintable(selectValue(db, "SELECT count(*) FROM mv_calls WHERE ringtime > now() - "
                                           "interval '2 hours' AND lastapplication = 'Congestion'")
                               .toString()),
                double(filling.elapsed()) / 1000);
    std::fflush(stdout);

    configureWebServices(env, db);
    WebServiceThread thread;
    thread.start();
    if (!waitUntilListening(thread))
        return 1;

    const QByteArray request = SoapClient::postRequest(QStringLiteral("/w3k/getMissedCalls"),
                                                       SoapClient::envelope(QStringLiteral("<getMissedCalls/>")));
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
        for (int n = 0; n < 3; ++n)
            client.exchange(request);

        std::vector<qint64> answers;
        qsizetype elements = 0;
        const qint64 before = DaemonBench::committedTransactions(connection);
        for (int n = 0; n < requests; ++n) {
            QElapsedTimer one;
            one.start();
            const HttpReply reply = client.exchange(request);
            answers.push_back(one.nsecsElapsed());
            if (reply.body.contains("ERROR") || !reply.body.contains("<getMissedCalls>")) {
                std::fprintf(stderr, "the listing failed: %s\n", reply.body.left(400).constData());
                return 1;
            }
            elements = reply.body.count("<getMissedCalls>");
        }
        const qint64 after = DaemonBench::committedTransactions(connection);
        const double statementsPerRequest = before < 0 || after < 0 ? -1 : double(after - before - 1) / requests;

        const QStringList statements = GetMissedCalls::statements();
        std::vector<std::unique_ptr<QSqlQuery>> queries;
        for (const QString& statement : statements) {
            queries.push_back(std::make_unique<QSqlQuery>(connection));
            if (!queries.back()->prepare(statement)) {
                std::fprintf(stderr, "cannot prepare: %s\n", qPrintable(queries.back()->lastError().text()));
                return 1;
            }
        }
        std::vector<qint64> direct;
        for (int run = -3; run < requests; ++run) {
            const QString windowStart =
                QDateTime::currentDateTime().addSecs(-7200).toUTC().toString(Qt::ISODateWithMs);
            QElapsedTimer whole;
            whole.start();
            for (auto& query : queries) {
                query->bindValue(QStringLiteral(":oneHourBefore"), windowStart);
                if (!query->exec()) {
                    std::fprintf(stderr, "statement failed: %s\n", qPrintable(query->lastError().text()));
                    return 1;
                }
                while (query->next())
                    query->value(0);
            }
            if (run >= 0)
                direct.push_back(whole.nsecsElapsed());
        }
        const double answerMedian = percentile(answers, 0.50);
        const double answerP95 = percentile(answers, 0.95);
        const double directMedian = percentile(direct, 0.50);
        const double directP95 = percentile(direct, 0.95);
        const double allowed = 2 * directMedian + 10;
        std::printf("missed calls (%lld elements, %d requests): answer median %.2f ms, p95 %.2f ms; its %lld "
                    "statements run directly: median %.2f ms, p95 %.2f ms; median within 2 x direct + 10 ms = "
                    "%.2f ms: %s\n",
                    qlonglong(elements), requests, answerMedian, answerP95, qlonglong(statements.size()),
                    directMedian, directP95, allowed, answerMedian <= allowed ? "yes" : "NO");
        std::printf("missed calls: statements per request %.2f (committed transactions over the %d requests; "
                    "expected %lld, whatever the rows)\n",
                    statementsPerRequest, requests, qlonglong(statements.size()));
        if (answerMedian > allowed)
            status = 1;
    }
    QSqlDatabase::removeDatabase(statsName);
    thread.stop();
    thread.wait();
    return status;
}
