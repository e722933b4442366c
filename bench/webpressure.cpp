// A well-behaved web client beside clients that never read their large
// replies, through the built daemon: getTypes from an address of its own
// while 200 addresses (--addresses N) each hold one connection with 4
// pipelined getContacts requests whose 1.5-MB replies (25 contacts of 23
// fields of 2,600 characters) they never read. Each connection runs two of
// its requests at a time and stops at its bound of replies in memory, so the
// work the flood causes is bounded; the 64 workers build those replies
// meanwhile, and the client waits for the first of them that is done.
//
// Per round (--rounds R, 3 by default), a fresh flood: the slowest of three
// getTypes beside it, against the slowest of three alone just before, in the
// same run, and against the target: served within 2 s. The daemon's resident
// memory at the peak of the round beside the memory before it. Between
// rounds the flood's connections are closed and the daemon is given the time
// to drop what they left (getTypes answered alone as fast as before).
//
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_webpressure [--addresses N] [--rounds R]
//       [--busy B]
//
// --busy B runs B threads that only spin beside the daemon (the machine
// busy with other work); each round prints the load averages it began at.
//
// Measured at the default size, the daemon alone on the machine: on its 8
// cores, slowest beside the flood 948, 251 and 296 ms (alone 2, 1 and 1 ms),
// peak RSS 694, 591 and 641 MB (34 to 92 MB before); on 2 of them
// (taskset -c 0,1 for the bench, and so for the daemon it starts; not
// for PostgreSQL) 960, 592 and 814 ms, peak RSS 717, 621 and 731 MB: each
// round within the target, at 0.13 to 0.48 of it. The same row in the
// end-to-end tests (tst_daemonwebpressure), run beside five other tests
// at a time on 2 cores, took 2,935 ms: its bound there is the one that tells the fault
// apart, not this target.

#include "daemonbench.h"
#include "httpload.h"

#include "support/db/testdatabase.h"
#include "support/web/contactreplies.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 targetMSecs = 2000;
constexpr int probes = 3;

// The slowest of `probes` getTypes from 127.0.0.14; -1 when one failed.
qint64 slowestTypes(quint16 port, int timeout)
{
    qint64 slowest = 0;
    for (int n = 0; n < probes; ++n) {
        const qint64 took = ContactReplies::timedTypes(port, QStringLiteral("127.0.0.14"), timeout);
        if (took < 0)
            return -1;
        slowest = std::max(slowest, took);
    }
    return slowest;
}

int intArgument(const QStringList& arguments, const QString& name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at > 0 ? qMax(1, arguments.value(at + 1).toInt()) : fallback;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int addresses = qMin(250, intArgument(arguments, QStringLiteral("--addresses"), 200));
    const int rounds = intArgument(arguments, QStringLiteral("--rounds"), 3);
    const qsizetype busyAt = arguments.indexOf(QStringLiteral("--busy"));
    const int busy = busyAt > 0 ? arguments.value(busyAt + 1).toInt() : 0;
    if (!DaemonBench::clusterGiven())
        return 1;
    // Two descriptors a connection in the daemon, which inherits the limit.
    raiseOpenFileLimit(4096);

    TestDatabase db;
    if (!createServiceDatabase(db, QStringLiteral("INSERT INTO merovantis_lead_type (type) VALUES ('A'), ('B');\n"))
        || !ContactReplies::insertContacts(db, 25, 2600)) {
        std::fprintf(stderr, "cannot fill the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    // No connection of the flood is closed as idle while it is measured.
    DaemonBench::Daemon daemon(db);
    if (!daemon.start(QStringLiteral("[WebService]\nIdleTimeout=90\nRequestTimeout=300\n")))
        return 1;
    const quint16 port = daemon.port();
    SoapClient one(port);
    const qint64 replyBytes = one.exchange(ContactReplies::allContactsRequest(), 30000).body.size();
    std::printf("daemon pid %lld, web service port %d, %d cores, %d busy loops beside; getContacts of every contact: "
                "%lld bytes; %d addresses of 4 unread replies each\n",
                daemon.pid(), port, QThread::idealThreadCount(), busy, replyBytes, addresses);
    BusyLoops loops(busy);

    bool withinTarget = true;
    for (int round = 1; round <= rounds; ++round) {
        const QByteArray load = loadAverage();
        const qint64 alone = slowestTypes(port, 30000);
        const qint64 beforeKiB = DaemonBench::statusKiB(daemon.pid(), "VmRSS");
        DaemonBench::resetPeak(daemon.pid());
        std::vector<std::unique_ptr<SoapClient>> flood;
        for (int a = 0; a < addresses; ++a) {
            flood.push_back(std::make_unique<SoapClient>(port));
            flood.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.6.%1").arg(a + 1)));
            flood.back()->setReceiveWindow(4096);
            if (!flood.back()->send(ContactReplies::allContactsRequest().repeated(4))) {
                std::fprintf(stderr, "the flood's connection %d failed\n", a + 1);
                return 1;
            }
        }
        const qint64 beside = slowestTypes(port, 60000);
        const qint64 peakKiB = DaemonBench::statusKiB(daemon.pid(), "VmHWM");
        const bool within = alone >= 0 && beside >= 0 && beside < targetMSecs;
        withinTarget = withinTarget && within;
        std::printf("round %d (load %s): getTypes beside the flood, slowest of %d: %lld ms (alone just before: %lld ms; "
                    "target < %lld ms, ratio to it %.2f); daemon RSS %lld KiB before, %lld KiB at the peak; %s\n",
                    round, load.constData(), probes, beside, alone, targetMSecs, double(beside) / double(targetMSecs),
                    beforeKiB, peakKiB, within ? "within the target" : "OVER");
        std::fflush(stdout);
        flood.clear();
        // What the flood left in the workers ends on its own.
        QElapsedTimer draining;
        draining.start();
        while (draining.elapsed() < 60000) {
            const qint64 again = slowestTypes(port, 30000);
            if (again >= 0 && again <= std::max<qint64>(10, 3 * alone))
                break;
        }
    }
    std::printf("every round within the target: %s\n", withinTarget ? "yes" : "no");
    return withinTarget ? 0 : 2;
}
