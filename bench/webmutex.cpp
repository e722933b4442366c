// The web lock under load, over HTTP on loopback against PostgreSQL: clients
// that each take a lock and release it, again and again.
//
// Run 1: 16 clients, each on a pair of its own (no two requests wait for
// each other in the database). Run 2: 16 clients on one pair, half of them
// through the registry's object and half through a second object standing
// for a second daemon on the same database; a client that got its "lock"
// answered OK asks "check" before it unlocks, and any holder but itself
// (or two clients between OK and "unlock" at once) would be a fault.
//
// Prints pairs per second and the p99 of each request kind, beside the
// limits they are held to: at least 500 pairs per second and a p99 under
// 20 ms in run 1; in run 2 one holder at a time and no request waiting 1 s.
// The peer of run 1: pgbench running the same statements of one pair (the
// lock's transaction, then the unlock) on the same database, at 1 and 16
// clients on distinct pairs.
//
// Usage: bench_webmutex [seconds per run, default 10]; needs the test
// cluster's environment (KESTROVANE_TEST_PG*), as scripts/test sets it.

#include "httpload.h"
#include "pgbench.h"

#include "web/soapelement.h"
#include "web/webserver.h"
#include "web/webservicethread.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/testenvironment.h"
#include "support/web/seconddirectory.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

#include <atomic>
#include <memory>
#include <vector>

namespace {

QByteArray mutexRequest(const QString& target, const QString& action, const QString& id, int client)
{
    return SoapClient::postRequest(
        target, SoapClient::envelope(QStringLiteral("<webMutex><action>%1</action><file>bench</file><id>%2</id>"
                                                    "<user>client%3</user></webMutex>")
                                         .arg(action, id)
                                         .arg(client)));
}

struct RunResult
{
    qint64 pairs = 0;
    qint64 refusedLocks = 0;
    double seconds = 0;
    std::vector<qint64> lockNanos;
    std::vector<qint64> unlockNanos;
    std::vector<qint64> checkNanos;
    qint64 longestNanos = 0;
    int overlaps = 0;
    int failures = 0;
};

// `clients` clients for `seconds`; client c locks the pair pairOf(c) through
// targetOf(c), then unlocks it once the lock is granted (a refused lock is
// tried again at once); with `checkHolder`, a granted lock is checked
// before the unlock.
RunResult run(quint16 port, int clients, int seconds, const std::function<QString(int)>& pairOf,
              const std::function<QString(int)>& targetOf, bool checkHolder)
{
    const QByteArray ok = SoapReply::ok();
    const QByteArray refused = SoapReply::error(QStringLiteral("WebMutex ERROR: Error creating the mutex"));
    std::vector<std::vector<qint64>> locks(clients);
    std::vector<std::vector<qint64>> unlocks(clients);
    std::vector<std::vector<qint64>> checks(clients);
    std::vector<qint64> pairs(clients, 0);
    std::vector<qint64> refusals(clients, 0);
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back(QThread::create([&, c] {
            SoapClient client(port);
            if (!client.connectToServer()) {
                ++failures;
                return;
            }
            const QByteArray lock = mutexRequest(targetOf(c), QStringLiteral("lock"), pairOf(c), c);
            const QByteArray unlock = mutexRequest(targetOf(c), QStringLiteral("unlock"), pairOf(c), c);
            const QByteArray check = mutexRequest(targetOf(c), QStringLiteral("check"), pairOf(c), c);
            SoapElement self(QStringLiteral("webMutex"));
            self.appendChild(QStringLiteral("user"), QStringLiteral("client%1").arg(c));
            const QByteArray heldBySelf = SoapReply::document({self});
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < seconds * 1000) {
                QElapsedTimer one;
                one.start();
                const HttpReply locked = client.exchange(lock);
                locks[c].push_back(one.nsecsElapsed());
                if (locked.body == refused) {
                    ++refusals[c];
                    continue;
                }
                if (locked.body != ok) {
                    ++failures;
                    return;
                }
                if (holders.fetch_add(1) != 0)
                    ++overlaps;
                if (checkHolder) {
                    one.restart();
                    const HttpReply checked = client.exchange(check);
                    checks[c].push_back(one.nsecsElapsed());
                    if (checked.body != heldBySelf)
                        ++overlaps;
                }
                holders.fetch_sub(1);
                one.restart();
                const HttpReply unlocked = client.exchange(unlock);
                unlocks[c].push_back(one.nsecsElapsed());
                if (unlocked.body != ok) {
                    ++failures;
                    return;
                }
                ++pairs[c];
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->wait();
    RunResult result;
    result.seconds = double(wall.nsecsElapsed()) / 1e9;
    for (int c = 0; c < clients; ++c) {
        result.pairs += pairs[c];
        result.refusedLocks += refusals[c];
        result.lockNanos.insert(result.lockNanos.end(), locks[c].begin(), locks[c].end());
        result.unlockNanos.insert(result.unlockNanos.end(), unlocks[c].begin(), unlocks[c].end());
        result.checkNanos.insert(result.checkNanos.end(), checks[c].begin(), checks[c].end());
    }
    for (const qint64 nanos : result.lockNanos)
        result.longestNanos = std::max(result.longestNanos, nanos);
    for (const qint64 nanos : result.unlockNanos)
        result.longestNanos = std::max(result.longestNanos, nanos);
    for (const qint64 nanos : result.checkNanos)
        result.longestNanos = std::max(result.longestNanos, nanos);
    result.overlaps = overlaps;
    result.failures = failures;
    return result;
}

// The statements of one lock and unlock as the service runs them, each
// pgbench client on a pair of its own.
const char* const pairScript =
    "BEGIN;\n"
    "SELECT pg_advisory_xact_lock(1297437784, hashtext('peer' || chr(31) || (:client_id)::text));\n"
    "WITH held AS (SELECT m.username FROM mv_mutex m WHERE m.file = 'peer' AND m.id = (:client_id)::text), "
    "taken AS (INSERT INTO mv_mutex (file, id, username, date) SELECT 'peer', (:client_id)::text, 'pg', now() "
    "WHERE NOT EXISTS (SELECT 1 FROM held) RETURNING 1) "
    "SELECT EXISTS (SELECT 1 FROM taken), (SELECT h.username FROM held h LIMIT 1);\n"
    "COMMIT;\n"
    "DELETE FROM mv_mutex WHERE file = 'peer' AND id = (:client_id)::text;\n";

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    const int clients = 16;
    const QString pgbench = benchPrerequisites();
    if (pgbench.isEmpty())
        return 1;

    TestEnvironment env;
    TestDatabase db;
    if (!db.create() || !createSideTables(db)) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    configureWebServices(env, db);
    WebServer::setTreeHook(&SecondDirectory::addTo);
    WebServiceThread thread;
    thread.start();
    if (!waitUntilListening(thread))
        return 1;

    RunResult distinct = run(
        thread.port(), clients, seconds, [](int c) { return QStringLiteral("pair%1").arg(c); },
        [](int) { return QStringLiteral("/w3k/webMutex"); }, false);
    std::printf("run 1, %d clients on distinct pairs, %d s: %.0f pairs/s (limit >= 500), lock p99 %.2f ms, "
                "unlock p99 %.2f ms (limit < 20 ms), failures %d\n",
                clients, seconds, double(distinct.pairs) / distinct.seconds, percentile(distinct.lockNanos, 0.99),
                percentile(distinct.unlockNanos, 0.99), distinct.failures);
    std::fflush(stdout);

    pgbenchPreparedAtOneAndSixteen(pgbench, db, pairScript, seconds, "lock transaction and unlock of one pair");

    RunResult contended = run(
        thread.port(), clients, seconds, [](int) { return QStringLiteral("shared"); },
        [](int c) { return c % 2 ? QStringLiteral("/lookups/webMutex") : QStringLiteral("/services/webMutex"); },
        true);
    std::printf("run 2, %d clients on one pair through two objects, %d s: %.0f pairs/s, %lld locks refused, "
                "lock p99 %.2f ms, check p99 %.2f ms, unlock p99 %.2f ms, longest request %.2f ms (limit < 1000 ms), "
                "another holder seen %d times (limit 0), failures %d\n",
                clients, seconds, double(contended.pairs) / contended.seconds, contended.refusedLocks,
                percentile(contended.lockNanos, 0.99), percentile(contended.checkNanos, 0.99),
                percentile(contended.unlockNanos, 0.99),
                double(contended.longestNanos) / 1e6, contended.overlaps, contended.failures);
    std::fflush(stdout);

    thread.stop();
    thread.wait();
    WebServer::setTreeHook(nullptr);
    return 0;
}
