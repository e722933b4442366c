// The campaign loaders on a large call centre: 100 campaigns of 10,000
// attempt rows each (6,667 phones, half of them with a retry, so a third of
// the 1,000,050 rows are retries), two logged-in agents assigned to each
// campaign. Measures one full campaign reload (CampaignsDbAction) and one
// refill of 64 phones (AvailableCampaignPhonesDbAction), each run directly in
// the database thread as the daemon runs them, and prints each median next to
// its limit: a reload under 2 s, a refill under 50 ms.
//
// Needs a PostgreSQL server, given as for the tests:
//   KESTROVANE_TEST_PGHOST  host name or folder of the Unix socket
//   KESTROVANE_TEST_PGPORT  port
//   KESTROVANE_TEST_PGUSER  a user that may create databases (default postgres)
// for example the throwaway cluster described in bench/dbactions.cpp:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_campaignload [rounds]
// A fresh database is created and dropped; the log goes to a temporary folder.

#include "base/appconstants.h"
#include "campaigns/availablecampaignphonesdbaction.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignsdbaction.h"
#include "db/dbthread.h"
#include "users/userlist.h"

#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QWriteLocker>

#include <algorithm>
#include <cstdio>

namespace {

const int campaignCount = 100;
const int phonesPerCampaign = 6667;
const double reloadLimitMSecs = 2000;
const double refillLimitMSecs = 50;

// Every phone has its first attempt; even phones were retried once. Of the
// latest attempts, a third are due unassigned phones, a tenth are call-backs
// reserved for an agent, the rest are finished.
const char* const population = R"(
INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queuesize,
    maxautoattendrate, maximumcontrol)
    SELECT c, c % 5, 'Campaign ' || c, 'predictive', 64, 0.2, false FROM generate_series(1, %1) c;
INSERT INTO merovantis_users (username, password)
    SELECT 'agent' || a, 'x' FROM generate_series(1, 2 * %1) a;
INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus)
    SELECT 'agent' || a, 'agents', (1000 + a)::text, 'available', 'login' FROM generate_series(1, 2 * %1) a;
INSERT INTO merovantis_predictivedialer_members (campaignid, username)
    SELECT (a + 1) / 2, 'agent' || a FROM generate_series(1, 2 * %1) a;
INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid)
    SELECT (p - 1) / %2 + 1, p, '6' || lpad(p::text, 8, '0'), p FROM generate_series(1, %1 * %2) p;
INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, assignedto,
    callbackdate, launchdate)
    SELECT (p - 1) / %2 + 1, p, 1,
        CASE WHEN p % 2 = 0 THEN 'unanswered' WHEN p % 3 = 0 THEN 'unassigned'
             WHEN p % 10 = 1 THEN 'assigned' ELSE 'complete' END,
        CASE WHEN p % 2 = 1 AND p % 10 = 1 THEN 'agent' || (2 * ((p - 1) / %2) + 1 + p % 2) END,
        now() - (p % 500) * interval '1 minute', now() - interval '1 day'
    FROM generate_series(1, %1 * %2) p;
INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, callbackdate,
    firstincontact)
    SELECT (p - 1) / %2 + 1, p, 2, CASE WHEN p % 3 = 0 THEN 'unassigned' ELSE 'complete' END,
        now() + (p % 7 - 3) * interval '1 hour', 1
    FROM generate_series(2, %1 * %2, 2) p;
ANALYZE
)";

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    if (!TestDatabase::isAvailable()) {
        std::fprintf(stderr, "no PostgreSQL server: set KESTROVANE_TEST_PGHOST and KESTROVANE_TEST_PGPORT\n");
        return 2;
    }
    TestEnvironment environment;
    TestDatabase database;
    if (!database.create()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(database.lastError()));
        return 2;
    }
    AppConstants::settings();
    DatabaseThreads threads;
    UserListFixture userList(threads.database());
    UserList* users = userList.list();
    CampaignList list(threads.database());
    CampaignList::setInstance(&list);
    list.setReloadInterval(3600000);
    TestDbThread runner(database);
    if (!runner.start() || !createSideTables(database)
        || !database.exec(QString::fromLatin1(population).arg(campaignCount).arg(phonesPerCampaign))) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(database.lastError()));
        return 2;
    }
    QSignalSpy loaded(users, &UserList::userListUpdated);
    users->retrieveUserList();
    if (!loaded.wait(60000)) {
        std::fprintf(stderr, "the user list did not load\n");
        return 2;
    }
    const qlonglong rows = selectValue(database, QStringLiteral(
                                           "SELECT count(*) FROM merovantis_predictivedialer_phonestatus"))
                               .toLongLong();

    QList<double> reloads;
    QList<double> refills;
    for (int round = 0; round < rounds; ++round) {
        double elapsed = 0;
        const bool reloaded = runner.run([&elapsed] {
            QElapsedTimer timer;
            timer.start();
            CampaignsDbAction reload;
            reload.execute();
            elapsed = double(timer.nsecsElapsed()) / 1e6;
        });
        // The refills the reload posted run now, before the measured one.
        if (!reloaded || !runner.run([] {})) {
            std::fprintf(stderr, "the reload and its refills took more than %d ms\n", TestDbThread::timeoutMSecs);
            return 1;
        }
        reloads << elapsed;
        const int campaignId = round % campaignCount + 1;
        list.invalidateCampaignPhoneQueue(campaignId);
        const bool refilled = runner.run([&elapsed, campaignId] {
            QElapsedTimer timer;
            timer.start();
            AvailableCampaignPhonesDbAction refill(campaignId, 64);
            refill.execute();
            elapsed = double(timer.nsecsElapsed()) / 1e6;
        });
        if (!refilled) {
            std::fprintf(stderr, "the refill took more than %d ms\n", TestDbThread::timeoutMSecs);
            return 1;
        }
        refills << elapsed;
        if (list.campaignPhoneQueue(campaignId).size() < 32) {
            std::fprintf(stderr, "the refill found too few phones (%d)\n", list.campaignPhoneQueue(campaignId).size());
            return 1;
        }
    }
    std::printf("%d campaigns, %lld attempt rows, %d rounds\n", int(list.campaigns().size()), rows, rounds);
    std::printf("campaign reload: median %.1f ms (limit %.0f ms)\n", median(reloads), reloadLimitMSecs);
    std::printf("refill of 64 phones: median %.1f ms (limit %.0f ms)\n", median(refills), refillLimitMSecs);
    const bool within = median(reloads) < reloadLimitMSecs && median(refills) < refillLimitMSecs;
    std::printf("%s\n", within ? "within the limits" : "OVER THE LIMITS");
    return within ? 0 : 1;
}
