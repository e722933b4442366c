// Phone attempt writes through the database thread, as the dialers post them:
// (1) a status and its hang-up moment for one attempt (two actions), and
// (2) the hang-up finish with retry maximums: the phone's counter, its next
// attempt row and the link between the two, in one transaction. Each figure
// is printed next to pgbench (-M prepared, one client) running the same
// statements (one transaction per figure's unit), on the same database in
// the same run. The two sides take turns, round by round, so that a loaded
// machine weighs on both alike. Target: at least 70% of pgbench.
//
// Needs a PostgreSQL server, given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_attemptwrites [phones]

#include "pgbench.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaigndbaction.h"
#include "campaigns/campaignlist.h"
#include "campaigns/phonemaximumsdbaction.h"
#include "db/dbthread.h"

#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <cstdio>

namespace {

constexpr int rounds = 3;

const char* const population = R"(
INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queuesize, enabled,
    maximumcontrol, maximumtype) VALUES (5, 1, 'Bench', 'predictive', 64, true, true, 2);
INSERT INTO merovantis_campaign_maximums (campaignid, unanswered) VALUES (5, 1000000);
INSERT INTO mv_maximum_delay_times (campaignid, callresult, time) VALUES (5, 'unanswered', 30);
INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid)
    SELECT 5, p, '6' || lpad(p::text, 8, '0'), p FROM generate_series(1, %1) p;
INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, firstincontact,
    nextphonetocall, agentpickupdate)
    SELECT 5, p, 1, 'inprocess', 1, 0, now() FROM generate_series(1, %1) p;
ANALYZE
)";

// The statements of (1) and of (2) as the actions run them.
const char* const statusScript = R"(\set p random(1, %1)
UPDATE merovantis_predictivedialer_phonestatus SET hangupdate=now(), talkseconds=EXTRACT(EPOCH FROM now() - agentpickupdate) WHERE phoneid=:p AND sequenceid=1;
UPDATE merovantis_predictivedialer_phonestatus SET status='unanswered' WHERE phoneid=:p AND sequenceid=1;
)";

const char* const retryScript = R"(\set p random(1, %1)
\set s random(1000, 2000000000)
SELECT phoneid FROM merovantis_predictivedialer_phonestatus WHERE phoneid=:p AND status='complete';
BEGIN;
SELECT attempts FROM merovantis_phone_maximums WHERE phoneid=:p AND status='unanswered';
INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (:p, 'unanswered', 1);
SELECT firstincontact, nextphonetocall FROM merovantis_predictivedialer_phonestatus WHERE phoneid=:p AND sequenceid=1;
INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, assignedto, callbackdate, insertdate, maximumcontrol, firstincontact, nextphonetocall) VALUES (:p, :s, 5, 'unassigned', NULL, now() + interval '30 minutes', NOW(), 1, 1, 0);
INSERT INTO merovantis_callback_sequence (sourcephoneid, sourcesequenceid, destinationphoneid, destinationsequenceid) VALUES (:p, 1, :p, :s);
COMMIT;
)";

bool writeScript(QTemporaryFile& file, const char* text, int phones)
{
    if (!file.open())
        return false;
    file.write(QString::fromLatin1(text).arg(phones).toUtf8());
    file.flush();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Clock::readLocalZoneOnce(); // as the daemon does
    QCoreApplication app(argc, argv);
    const int phones = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 5000;
    const QString program = benchPrerequisites();
    if (program.isEmpty())
        return 2;
    TestEnvironment environment;
    TestDatabase database;
    if (!database.create()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(database.lastError()));
        return 2;
    }
    AppConstants::settings();
    DatabaseThreads threads;
    const std::unique_ptr<CampaignList> list = createQuietCampaignList();
    TestDbThread runner(database);
    if (!runner.start() || !createSideTables(database)
        || !database.exec(QString::fromLatin1(population).arg(phones)) || !reloadCampaigns(runner)) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(database.lastError()));
        return 2;
    }

    QTemporaryFile statusFile;
    QTemporaryFile retryFile;
    if (!writeScript(statusFile, statusScript, phones) || !writeScript(retryFile, retryScript, phones)) {
        std::fprintf(stderr, "cannot write the pgbench scripts\n");
        return 1;
    }

    // Each round works on phones of its own: a phone's retry row exists once.
    const int perRound = phones / rounds;
    double statusSeconds = 0;
    double retrySeconds = 0;
    double pgStatusSum = 0;
    double pgRetrySum = 0;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        const int first = round * perRound + 1;
        const int last = first + perRound - 1;

        // (1) Status writes: a hang-up moment and a status per attempt.
        timer.start();
        for (int phone = first; phone <= last; ++phone) {
            PhoneDateTimeDbAction::trigger(5, phone, 1, PhoneDateTimeDbAction::HangupDateTime,
                                           QDateTime::currentDateTime());
            PhoneStatusDbAction::trigger(5, phone, 1, CampaignPhone::UNANSWERED);
        }
        if (!drainDatabaseThread(runner)) {
            std::fprintf(stderr, "the status writes did not finish\n");
            return 1;
        }
        statusSeconds += double(timer.nsecsElapsed()) / 1e9;
        const double pgStatus = pgbenchPreparedTps(program, database, statusFile.fileName(), perRound);

        // (2) Hang-up finish with retry maximums.
        timer.restart();
        for (int phone = first; phone <= last; ++phone)
            PhoneMaximumsDbAction::trigger(5, phone, 1, CampaignPhone::UNANSWERED, QString());
        if (!drainDatabaseThread(runner)) {
            std::fprintf(stderr, "the retry checks did not finish\n");
            return 1;
        }
        retrySeconds += double(timer.nsecsElapsed()) / 1e9;
        const double pgRetry = pgbenchPreparedTps(program, database, retryFile.fileName(), perRound);
        if (pgStatus <= 0 || pgRetry <= 0)
            return 1;
        pgStatusSum += pgStatus;
        pgRetrySum += pgRetry;
    }
    const qlonglong retries =
        selectValue(database, QStringLiteral("SELECT count(*) FROM merovantis_callback_sequence WHERE sourcesequenceid = 1 "
                                             "AND destinationsequenceid = 2"))
            .toLongLong();
    if (retries != qlonglong(perRound) * rounds) {
        std::fprintf(stderr, "%lld retries written for %d phones\n", retries, perRound * rounds);
        return 1;
    }
    const double statusPerSecond = perRound * rounds / statusSeconds;
    const double retryPerSecond = perRound * rounds / retrySeconds;
    const double pgStatus = pgStatusSum / rounds;
    const double pgRetry = pgRetrySum / rounds;

    std::printf("%d attempts in %d alternating rounds, one client each side\n", perRound * rounds, rounds);
    std::printf("status writes (hang-up moment + status): %.0f /s, pgbench %.0f /s (%.0f%%, target 70%%)\n",
                statusPerSecond, pgStatus, 100 * statusPerSecond / pgStatus);
    std::printf("hang-up finish with retry (counter, attempt, link in one transaction): %.0f /s, pgbench %.0f /s "
                "(%.0f%%, target 70%%)\n",
                retryPerSecond, pgRetry, 100 * retryPerSecond / pgRetry);
    const bool within = statusPerSecond >= 0.7 * pgStatus && retryPerSecond >= 0.7 * pgRetry;
    std::printf("%s\n", within ? "within the target" : "BELOW THE TARGET");
    return within ? 0 : 1;
}
