// Call records through database faults: the built daemon beside the
// simulated Asterisk, which sends whole calls with their Cdr event at 50
// calls a second, against a PostgreSQL cluster of the benchmark's own that
// is stopped (fast and immediate) for 5 s and 60 s, restarted in a quiet
// period, and stalled behind LOCK TABLE mv_calls past the query watchdog.
//
// For each fault it reports the calls that ended in its window (from 3 s
// before the fault to 10 s after its end), how many of them are stored, lost
// (not stored) and mis-stored (stored twice, or a row that differs from the
// row the same call gets in quiet times in type, user, disposition,
// destination unique id, context, dialled number, campaign or queue times),
// and the AMI session's uptime through the window. Target: 0 lost and 0
// mis-stored, with the AMI session up throughout.
//
// Needs PostgreSQL's server programs (/usr/lib/postgresql/*/bin) and root,
// as the test cluster script does; the cluster lives in a temporary folder
// and is removed at the end. Usage: bench_cdrfaults [--short] (--short: the
// 60-s stop lasts 20 s).

#include "support/db/privatecluster.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int callsPerTick = 5;
constexpr int tickMSecs = 100;

using namespace CdrCalls;

struct Window
{
    QString name;
    int firstCall = 0;
    int lastCall = 0;
    qint64 startMSecs = 0;
    qint64 endMSecs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool shortRun = app.arguments().contains(QStringLiteral("--short"));
    PrivateCluster cluster;
    if (!cluster.start()) {
        std::fprintf(stderr, "could not start a PostgreSQL cluster: %s\n", qPrintable(cluster.lastError()));
        return 1;
    }
    cluster.useForTestDatabases();

    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db)
        || !db.exec(QStringLiteral(
            "INSERT INTO merovantis_users (username, password) VALUES ('bob', 'pw');\n"
            "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
            "('bob', 'from-internal', '100', 'available', 'login')"))) {
        std::fprintf(stderr, "could not prepare the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }

    DaemonRun run(db);
    if (!run.start(QStringLiteral("QueryTimeout=5\n"))
        || !run.daemon().waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout)) {
        std::fprintf(stderr, "the daemon did not connect\n");
        return 1;
    }

    QTemporaryDir scripts;
    QElapsedTimer clock;
    clock.start();
    int nextCall = 0;
    int batch = 0;
    bool playing = false;
    // AMI session changes seen by the simulated Asterisk, with their times.
    QList<QPair<qint64, bool>> sessionChanges{{0, true}};
    qsizetype linesSeen = run.asterisk().lines().size();
    QTimer feed;
    feed.setInterval(tickMSecs);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const QStringList& lines = run.asterisk().lines();
        for (; linesSeen < lines.size(); ++linesSeen) {
            if (lines.at(linesSeen).endsWith(QLatin1String(": logged in")))
                sessionChanges.append({clock.elapsed(), true});
            else if (lines.at(linesSeen).endsWith(QLatin1String(": closed")))
                sessionChanges.append({clock.elapsed(), false});
        }
        if (playing)
            return;
        playing = true;
        QByteArray events;
        for (int call = nextCall; call < nextCall + callsPerTick; ++call)
            events += callEvents(call);
        const QString path = scripts.filePath(QStringLiteral("calls-%1.txt").arg(batch++ % 4));
        // Calls sent while no session is logged in reach nobody: they did
        // not end for the daemon, as for a real Asterisk without a session.
        if (run.asterisk().play(path, events))
            nextCall += callsPerTick;
        playing = false;
    });
    feed.start();

    const auto quiet = [](int msecs) { QTest::qWait(msecs); };
    QList<Window> windows;
    const auto fault = [&](const QString& name, const std::function<void()>& body) {
        Window window;
        window.name = name;
        window.firstCall = nextCall;
        window.startMSecs = clock.elapsed();
        quiet(3000);
        body();
        quiet(10000);
        window.lastCall = nextCall;
        window.endMSecs = clock.elapsed();
        windows.append(window);
        std::printf("%s: done\n", qPrintable(name));
        std::fflush(stdout);
    };

    quiet(3000);
    fault(QStringLiteral("stopped fast for 5 s"), [&] {
        cluster.stop(PrivateCluster::Fast);
        quiet(5000);
        cluster.start();
    });
    fault(QStringLiteral("stopped immediate for 5 s"), [&] {
        cluster.stop(PrivateCluster::Immediate);
        quiet(5000);
        cluster.start();
    });
    const int longStop = shortRun ? 20000 : 60000;
    fault(QStringLiteral("stopped fast for %1 s").arg(longStop / 1000), [&] {
        cluster.stop(PrivateCluster::Fast);
        quiet(longStop);
        cluster.start();
    });
    fault(QStringLiteral("stopped immediate for %1 s").arg(longStop / 1000), [&] {
        cluster.stop(PrivateCluster::Immediate);
        quiet(longStop);
        cluster.start();
    });
    fault(QStringLiteral("restarted in a quiet period"), [&] {
        feed.stop();
        quiet(2000);
        cluster.stop(PrivateCluster::Fast);
        cluster.start();
        quiet(2000);
        feed.start();
    });
    fault(QStringLiteral("LOCK TABLE mv_calls for 12 s (watchdog 5 s)"), [&] {
        TableLock lock(db, QStringLiteral("mv_calls"));
        lock.lock();
        quiet(12000);
        lock.release();
    });
    feed.stop();

    // Everything settles: the rows stop changing.
    int stored = -1;
    for (int round = 0; round < 120; ++round) {
        quiet(1000);
        const int now = selectValue(db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt();
        if (now == stored)
            break;
        stored = now;
    }

    QHash<QString, QList<QVariantList>> rowsById;
    for (const QVariantList& row : selectRows(db, storedRows))
        rowsById[row.constFirst().toString()].append(row.mid(1));

    std::printf("\nfault                                       | ended | stored | lost | mis-stored | AMI uptime\n");
    for (const Window& window : std::as_const(windows)) {
        int ended = 0;
        int storedCalls = 0;
        int lost = 0;
        int misStored = 0;
        for (int call = window.firstCall; call < window.lastCall; ++call) {
            ++ended;
            const QList<QVariantList> rows = rowsById.value(uniqueIdOf(call, 0));
            if (rows.isEmpty()) {
                ++lost;
                continue;
            }
            ++storedCalls;
            if (rows.size() > 1 || rows.constFirst() != quietRow(call).mid(1))
                ++misStored;
        }
        // Session time up inside the window.
        qint64 up = 0;
        bool isUp = false;
        qint64 since = window.startMSecs;
        for (const auto& [at, loggedIn] : std::as_const(sessionChanges)) {
            if (at <= window.startMSecs) {
                isUp = loggedIn;
                continue;
            }
            if (at >= window.endMSecs)
                break;
            if (isUp)
                up += at - since;
            since = at;
            isUp = loggedIn;
        }
        if (isUp)
            up += window.endMSecs - since;
        const double uptime = 100.0 * double(up) / double(window.endMSecs - window.startMSecs);
        std::printf("%-43s | %5d | %6d | %4d | %10d | %.1f%% of %.0f s\n", qPrintable(window.name), ended,
                    storedCalls, lost, misStored, uptime, (window.endMSecs - window.startMSecs) / 1000.0);
    }
    std::printf("target: 0 lost, 0 mis-stored, AMI uptime 100%%\n");
    return 0;
}
