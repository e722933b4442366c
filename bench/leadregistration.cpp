// Lead registrations per second through the real lead-registration service
// (web-service thread, worker pool, worker connections, the service as the
// registry creates it), next to pgbench running the same statements on the
// same cluster and database. One registration: the two do-not-call lookups,
// the two same-day duplicate lookups, then one transaction with the lead
// row, its history row (under a savepoint) and its two phone rows. Every
// request brings new numbers, so every lead is stored in full.
// Measured: registrations per second and p50/p99 latency at 1 and 16
// clients, each on one keep-alive loopback connection sending its next
// request on the reply; next to `pgbench -M prepared -c 16 -j 2 -T <seconds>`
// with a script of the same statements as one transaction, the duplicate
// lookups' source bound as the service binds it (with the source as a literal
// the planner reads the source index for a source it believes rare, and the
// peer degenerates as its leads of the day grow) (target: at 16
// clients at least 50% of pgbench's transactions per second, p99 under 50 ms).
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_leadregistration [seconds]
// `seconds` per client step and for pgbench (default 10).

#include "httpload.h"
#include "pgbench.h"

#include "base/appconstants.h"
#include "web/webservicethread.h"
#include "web/webtelephony.h"

#include "support/ami/recordingtelephony.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

QByteArray registration(int client, int n)
{
    // Numbers unique per client and request: no lead is a duplicate.
    const qint64 landline = 600000000LL + qint64(client) * 1000000 + n;
    return SoapClient::postRequest(
        QStringLiteral("/w3k/leadRegisterCall"),
        SoapClient::envelope(QStringLiteral("<registerCall><type>W</type><source>bench</source><name>Ana</name>"
                                            "<surname>Ruiz</surname><phone>%1</phone><mobilePhone>%2</mobilePhone>"
                                            "<city>Vigo</city><callid>7</callid></registerCall>")
                                 .arg(landline)
                                 .arg(landline + 100000000LL)));
}

// The service's statements, as one transaction per run.
const char* const pgbenchScript = R"(\set n random(1, 100000000)
SELECT * FROM merovantis_robinson_list WHERE phone = :n::text;
SELECT * FROM merovantis_robinson_list WHERE phone = (:n + 1)::text;
SELECT * FROM merovantis_lead_data d, merovantis_lead_phones p WHERE d.id = p.leadid AND d.source = :source AND p.phone = :n::text AND d.insertiontime BETWEEN :dayStart AND :dayEnd;
SELECT * FROM merovantis_lead_data d, merovantis_lead_phones p WHERE d.id = p.leadid AND d.source = :source AND p.phone = (:n + 1)::text AND d.insertiontime BETWEEN :dayStart AND :dayEnd;
BEGIN;
INSERT INTO merovantis_lead_data (type, source, subsource, tsource, name, surname, email, insertiontime, creation, address, city, province, cp, product, ip, family, callid) VALUES ('W', 'pgbench', '', '', 'Ana', 'Ruiz', '', 'now()', '', '', 'Vigo', '', '', '', '', '', 7) RETURNING id \gset
SAVEPOINT lead_log;
INSERT INTO merovantis_lead_log (leadid, leadtype, leadsource, contactid, phoneid, username, action, date) VALUES (:id, 'W', 'pgbench', '0', '0', '', 'Lead inserted with phone ' || :n || ' and ' || (:n + 1), now());
RELEASE SAVEPOINT lead_log;
INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES (:id, :n::text, 'f');
INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES (:id, (:n + 1)::text, 't');
END;
)";

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    const QString pgbench = benchPrerequisites();
    if (pgbench.isEmpty())
        return 1;

    TestEnvironment env;
    TestDatabase db;
    if (!createServiceDatabase(db))
        return 1;
    // The tables as production keeps them: the lookups' columns indexed by
    // the operators' index file, a do-not-call list of 100,000 numbers, and
    // 100,000 leads of earlier days from 20 sources with their phones, analysed
    // as autovacuum keeps a table in use. Fresh, never analysed lead tables
    // that grow by thousands of rows in seconds leave the planner guessing
    // that today's leads of a source are a handful: it then reads every one of
    // them for each duplicate check, and a registration's cost grows with each
    // lead stored.
    if (!db.exec(QStringLiteral(
            "INSERT INTO merovantis_robinson_list (phone) SELECT (900000000 + n)::text FROM "
            "generate_series(1, 100000) AS n;\n"
            "INSERT INTO merovantis_lead_data (type, source, name, insertiontime, processed) SELECT 'W', "
            "'source' || (n % 20), 'Ana', CURRENT_DATE - 1 - (n % 30) + make_interval(secs => n % 86400), true "
            "FROM generate_series(1, 100000) AS n;\n"
            "INSERT INTO merovantis_lead_phones (leadid, phone, mobile) SELECT id, (700000000 + id)::text, false "
            "FROM merovantis_lead_data;\n"
            "ANALYZE merovantis_robinson_list;\n"
            "ANALYZE merovantis_lead_data;\n"
            "ANALYZE merovantis_lead_phones;\n"
            "ANALYZE merovantis_lead_log"))) {
        std::fprintf(stderr, "cannot make the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    configureWebServices(env, db);
    RecordingTelephony telephony;
    WebTelephony::install(&telephony);
    WebServiceThread thread;
    thread.start();
    if (!waitUntilListening(thread))
        return 1;

    const QByteArray stored = QByteArrayLiteral("RegisterCall: Lead insertion successfully.");
    std::printf("clients  registrations/s  p50 ms  p99 ms  failures\n");
    StepResult at16;
    for (int clients : {1, 16}) {
        const StepResult result = closedLoop(thread.port(), clients, seconds, &registration, stored);
        std::printf("%7d  %15.0f  %6.2f  %6.2f  %8d\n", clients, result.perSecond, result.p50, result.p99,
                    result.failures);
        std::fflush(stdout);
        if (clients == 16)
            at16 = result;
    }

    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const double tps =
        pgbenchPreparedAtOneAndSixteen(pgbench, db, pgbenchScript, seconds, "the same statements as one transaction",
                                      {QStringLiteral("source=pgbench"),
                                       QStringLiteral("dayStart=") + today + QStringLiteral(" 00:00:00"),
                                       QStringLiteral("dayEnd=") + today + QStringLiteral(" 23:59:59")});
    std::printf("16 clients: %.0f registrations/s = %.0f%% of pgbench (target >= 50%%), p99 %.2f ms (target < 50 ms)\n",
                at16.perSecond, tps > 0 ? 100.0 * at16.perSecond / tps : 0.0, at16.p99);
    std::printf("calls asked of the telephony stand-in: %lld (expected 0: no call-me lead)\n",
                qint64(telephony.calls().size()));

    thread.stop();
    thread.wait();
    WebTelephony::install(nullptr);
    return 0;
}
