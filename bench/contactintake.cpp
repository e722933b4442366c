// Campaign contact intake and call-back recycling through the real services
// (web-service thread, worker pool, worker connections, the services as the
// registry creates them), each next to the same statements run directly with
// pgbench on the same cluster and database, with the operators' indexes
// (share/kestrovane_indexes.sql) in place.
//
// Intake: a campaign of 1,000,000 contacts, each with a number and an ended
// attempt; every request brings new numbers, so each runs the duplicate
// lookup on the full table and then stores a contact with a mobile and a
// landline (contact, last status, two numbers, two do-not-call lookups, two
// attempts, the control row) in one transaction. Rounds alternate: 16
// clients on keep-alive loopback connections for `seconds`, then
// `pgbench -M prepared -c 16 -j 2 -T <seconds>` with the same statements
// (the attribute query, then one transaction). Target: intake at least 50%
// of pgbench.
//
// Recycling: one run of the service over 100,000 call-backs of one
// logged-out agent, each moving its contact, number and attempt to the
// recycled campaign; next to `pgbench -M prepared -c 1 -t 100000` moving
// another agent's 100,000 call-backs with the same statements (the
// call-back read, sale and campaign lookups, the move as one transaction,
// the lead read and the history line). Target: within 2x of pgbench's time.
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_contactintake [seconds [contacts [call-backs]]]
// Defaults: 10 s per round, 1,000,000 contacts, 100,000 call-backs.

#include "httpload.h"
#include "pgbench.h"

#include "base/appconstants.h"
#include "web/basewebservice.h"
#include "web/webservicethread.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int intakeRound = 0;

QByteArray intake(int client, int n)
{
    // New numbers per round, client and request, outside the stored
    // contacts' range and the landlines that pgbench draws.
    const qint64 landline = 800000000LL + qint64(intakeRound) * 16000000 + qint64(client) * 1000000 + n;
    return SoapClient::postRequest(
        QStringLiteral("/services/addCampaignContact"),
        SoapClient::envelope(QStringLiteral("<addCampaignContact><campaignId>5</campaignId><name>Ana</name>"
                                            "<phone>%1</phone><mobile>%2</mobile><company>Acme</company>"
                                            "</addCampaignContact>")
                                 .arg(landline)
                                 .arg(landline + 100000000LL)));
}

// The intake's statements; numbers drawn above the stored contacts' range.
const char* const intakeScript = R"(\set n random(900000000, 999999999)
SELECT atribute, name FROM merovantis_predictivedialer_decisionconfigurecontact WHERE campaignid = '5';
BEGIN;
SELECT pg_advisory_xact_lock(5, hashtext(:n::text));
SELECT n.contactid, n.phoneid, s.sequenceid, s.status FROM merovantis_predictivedialer_phonenumbers n LEFT JOIN merovantis_predictivedialer_phonestatus s ON s.phoneid = n.phoneid WHERE n.campaignid = 5 AND n.phonenumber = :n::text AND s.sequenceid = (SELECT MAX(sequenceid) FROM merovantis_predictivedialer_phonestatus s2 WHERE s.phoneid = s2.phoneid) ORDER BY n.contactid DESC;
INSERT INTO mv_contacts (campaignid, name, phone, mobile, company) VALUES ('5', 'Ana', :n::text, (:n + 100000000)::text, 'Acme') RETURNING id AS contact \gset
INSERT INTO mv_contacts_laststatus (contactid, campaignid, lastphoneid, lastsequenceid, lastupdate, status) VALUES (:contact, 5, 0, 1, NOW(), 'pending');
INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, scheduleddate, name, company, contactid) VALUES (5, (:n + 100000000)::text, NOW(), 'Ana', 'Acme', :contact) RETURNING phoneid AS mobile \gset
SELECT * FROM merovantis_robinson_list WHERE phone = (:n + 100000000)::text;
INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, insertdate, campaignid, firstincontact) VALUES (:mobile, 1, 'unassigned', NOW(), 5, '0');
INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, scheduleddate, name, company, contactid) VALUES (5, :n::text, NOW(), 'Ana', 'Acme', :contact) RETURNING phoneid AS landline \gset
SELECT * FROM merovantis_robinson_list WHERE phone = :n::text;
INSERT INTO mv_result_added_phone (contactid, phoneid, insertdate, status, method, campaignid, phonenumber) VALUES (:contact, :landline, NOW(), 0, 'webservice', 5, :n::text);
INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, insertdate, campaignid, firstincontact, nextphonetocall) VALUES (:landline, 1, 'unassigned', NOW(), 5, 1, :mobile);
END;
)";

// The recycling's statements for one call-back of agent bea, taken in phone
// order through a sequence (one extra statement per call-back).
const char* const recycleScript = R"(SELECT nextval('bench_next_callback') AS k \gset
SELECT S.campaignid AS campaign, P.contactid AS contact, S.sequenceid AS sequence, S.phoneid AS phone, S.recsequence AS rec FROM merovantis_predictivedialer_phonestatus S, merovantis_predictivedialer_phonenumbers P WHERE P.phoneid = S.phoneid AND S.assignedto = 'bea' AND S.callbackdate IS NOT NULL AND status = 'assigned' AND maximumcontrol = 1 AND S.phoneid = :k \gset
SELECT id FROM mv_contacts_contracting WHERE contactid = :contact;
SELECT recycled, recycledcampaignid FROM merovantis_predictivedialer_campaigns WHERE campaignid = :campaign;
BEGIN;
UPDATE mv_contacts SET campaignid = 12 WHERE id = :contact;
UPDATE merovantis_predictivedialer_phonenumbers SET campaignid = 12 WHERE contactid = :contact;
SELECT phoneid FROM merovantis_predictivedialer_phonenumbers WHERE contactid = :contact;
UPDATE merovantis_predictivedialer_phonestatus SET campaignid = 12 WHERE phoneid = :phone AND sequenceid = (SELECT MAX(sequenceid) FROM merovantis_predictivedialer_phonestatus WHERE phoneid = :phone);
UPDATE merovantis_predictivedialer_phonestatus SET status = 'unassigned', assignedto = NULL, callbackdate = NULL, recsequence = :rec + 1 WHERE phoneid = :phone AND sequenceid = :sequence AND status = 'assigned' AND assignedto = 'bea';
END;
SELECT l.id, l.type, l.source FROM merovantis_lead_data l, mv_contacts c WHERE l.id = c.leadid AND c.id = :contact;
INSERT INTO merovantis_lead_log (leadid, leadtype, leadsource, contactid, recycled, action, date) VALUES (-1, '', '', :contact, TRUE, 'Lead recycled from campaign 5 to campaign 12', now());
)";

bool exec(const TestDatabase& db, const QString& sql, const char* what)
{
    if (db.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(db.lastError()));
    return false;
}

bool writeScript(QTemporaryFile& file, const char* script)
{
    return file.open() && file.write(script) >= 0 && file.flush();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    const int contacts = argc > 2 ? qMax(1000, QByteArray(argv[2]).toInt()) : 1000000;
    const int callBacks = argc > 3 ? qMax(100, QByteArray(argv[3]).toInt()) : 100000;
    const QString pgbench = benchPrerequisites();
    if (pgbench.isEmpty())
        return 1;

    TestEnvironment env;
    TestDatabase db;
    if (!createServiceDatabase(db))
        return 1;
    QElapsedTimer filling;
    filling.start();
    // Contact n holds number 700000000 + n (phone id n) with an ended attempt.
    if (!exec(db,
              QStringLiteral(
                  "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled, "
                  "recycledcampaignid) VALUES (5, 1, 'Ventas', false, 12), (12, 1, 'Reciclado', true, NULL);\n"
                  "INSERT INTO merovantis_predictivedialer_decisionconfigurecontact VALUES (5, 'name', 'Nombre'), "
                  "(5, 'phone', 'Telefono'), (5, 'mobile', 'Movil'), (5, 'company', 'Empresa');\n"
                  "INSERT INTO mv_contacts (id, campaignid, name, phone, company) SELECT n, 5, 'C' || n, "
                  "(700000000 + n)::text, 'Acme' FROM generate_series(1, %1) AS n;\n"
                  "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, name, "
                  "company, contactid) SELECT n, 5, (700000000 + n)::text, 'C' || n, 'Acme', n FROM "
                  "generate_series(1, %1) AS n;\n"
                  "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid) "
                  "SELECT n, 1, 'noanswer', 5 FROM generate_series(1, %1) AS n;\n"
                  "SELECT setval('mv_contacts_id_seq', %1);\n"
                  "SELECT setval('merovantis_predictivedialer_phonenumbers_phoneid_seq', %1);\n"
                  "ANALYZE")
                  .arg(contacts),
              "the contacts"))
        return 1;
    std::printf("%d contacts stored in %.1f s\n", contacts, double(filling.elapsed()) / 1000);

    configureWebServices(env, db);
    WebServiceThread thread;
    thread.start();
    if (!waitUntilListening(thread))
        return 1;

    QTemporaryFile intakeFile;
    QTemporaryFile recycleFile;
    if (!writeScript(intakeFile, intakeScript) || !writeScript(recycleFile, recycleScript)) {
        std::fprintf(stderr, "cannot write the pgbench scripts\n");
        return 1;
    }

    // Alternating rounds: both see the tables grow alike.
    const QByteArray stored = BaseWebService::okResponse();
    std::vector<double> serviceRates;
    std::vector<double> pgbenchRates;
    std::printf("round  intakes/s (16 clients)  p50 ms  p99 ms  failures  pgbench tps (-c 16 -j 2)\n");
    for (int round = 1; round <= 3; ++round) {
        intakeRound = round;
        const StepResult result = closedLoop(thread.port(), 16, seconds, &intake, stored);
        const QString output = runPgbench(
            pgbench, db,
            {QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"), QStringLiteral("-f"),
             intakeFile.fileName(), QStringLiteral("-c"), QStringLiteral("16"), QStringLiteral("-j"),
             QStringLiteral("2"), QStringLiteral("-T"), QString::number(seconds)},
            seconds * 1000 + 120000);
        const double tps = pgbenchTpsFigure(output);
        std::printf("%5d  %22.0f  %6.2f  %6.2f  %8d  %24.0f\n", round, result.perSecond, result.p50, result.p99,
                    result.failures, tps);
        std::fflush(stdout);
        serviceRates.push_back(result.perSecond);
        pgbenchRates.push_back(tps);
    }
    const double intakeRate = median(serviceRates);
    const double pgbenchRate = median(pgbenchRates);
    std::printf("intake, medians: %.0f intakes/s = %.0f%% of pgbench's %.0f tps (target >= 50%%)\n", intakeRate,
                pgbenchRate > 0 ? 100.0 * intakeRate / pgbenchRate : 0.0, pgbenchRate);
    std::fflush(stdout);

    // Call-backs: ana's on contacts 1..N (logged out), bea's on N+1..2N
    // (logged in while the service runs, so that it leaves them to pgbench).
    if (!exec(db,
              QStringLiteral(
                  "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ana', 'x', true), "
                  "('bea', 'x', true);\n"
                  "INSERT INTO merovantis_sessions (username, date, action) VALUES ('ana', now(), 'logout'), "
                  "('bea', now(), 'login');\n"
                  "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid, "
                  "assignedto, callbackdate, maximumcontrol) SELECT n, 2, 'assigned', 5, CASE WHEN n <= %1 THEN "
                  "'ana' ELSE 'bea' END, now(), 1 FROM generate_series(1, 2 * %1) AS n;\n"
                  "CREATE SEQUENCE bench_next_callback START %2;\n"
                  "ANALYZE")
                  .arg(callBacks)
                  .arg(callBacks + 1),
              "the call-backs"))
        return 1;

    SoapClient client(thread.port());
    if (!client.connectToServer())
        return 1;
    QElapsedTimer recycling;
    recycling.start();
    const HttpReply reply = client.exchange(
        SoapClient::postRequest(QStringLiteral("/services/recycleCalls"),
                                SoapClient::envelope(QStringLiteral("<recycleCalls/>"))),
        3600000);
    const double serviceSeconds = double(recycling.elapsed()) / 1000;
    if (!reply.body.contains(stored)) {
        std::fprintf(stderr, "the recycling failed: %s\n", reply.body.constData());
        return 1;
    }

    QElapsedTimer direct;
    direct.start();
    const QString output = runPgbench(pgbench, db,
                                      {QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"),
                                       QStringLiteral("-f"), recycleFile.fileName(), QStringLiteral("-c"),
                                       QStringLiteral("1"), QStringLiteral("-j"), QStringLiteral("1"),
                                       QStringLiteral("-t"), QString::number(callBacks)},
                                      3600000);
    const double pgbenchSeconds = double(direct.elapsed()) / 1000;
    if (output.isEmpty())
        return 1;
    // Every call-back released by both: none left assigned to either agent.
    const int left = selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus "
                                                    "WHERE assignedto IS NOT NULL")).toInt();
    const int moved = selectValue(db, QStringLiteral("SELECT count(*) FROM mv_contacts WHERE campaignid = 12")).toInt();
    std::printf("call-backs left assigned: %d (expected 0), contacts moved: %d (expected %d)\n", left, moved,
                2 * callBacks);
    std::printf("recycling %d call-backs: the service %.1f s, pgbench with the same statements %.1f s: %.2fx "
                "(target <= 2x)\n",
                callBacks, serviceSeconds, pgbenchSeconds, pgbenchSeconds > 0 ? serviceSeconds / pgbenchSeconds : 0.0);

    thread.stop();
    thread.wait();
    return 0;
}
