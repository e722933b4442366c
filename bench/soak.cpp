// A long day of calls through the daemon's AMI path (see daemonrun.h): calls
// of the real-traffic mix sent through the loopback socket in batches, the
// resident set size sampled after each batch; then the store's one-minute
// cleaning runs (with the clock moved past its grace), and every table of the
// store and of the call tracker is compared with its size before the first
// call. Run once with the Cdr events and once without (an Asterisk without
// cdr_manager sends none), each in a process of its own so that the two
// curves do not share an allocator.
//
//   bench_soak [calls] [batch] [cdr|nocdr]   (default 100000, 2500, both)
//
// Prints the RSS curve (calls done, KiB; each sample taken once the cleaning
// has emptied the store of the batch's legs) and the growth over the second half
// of the soak, with its limit: flat means under 16 KiB per 1,000 calls,
// against the 3.7 KB per call a leak of two channels' worth would add. The
// store's cleaning runs every half second during the soak, as its minute
// tick would over a real day.

#include "daemonrun.h"

#include <QProcess>

#include <cstdlib>

namespace {

constexpr int cleaningMSecs = 500;
// Flat: less than 16 bytes a call over the second half, well under 1% of the
// 3.7 KB a call that two leaked channels would cost.
constexpr double flatKiBPerThousandCalls = 16.0;

struct Tables {
    qsizetype channels = 0;
    qsizetype relations = 0;
    qsizetype queueCalls = 0;
    qsizetype peers = 0;
    qsizetype dialledNumbers = 0;
    qsizetype powerDialerPhoneIds = 0;
    qsizetype ignoredChannels = 0;
    qsizetype spiedChannels = 0;
    qsizetype pendingUnlinks = 0;

    bool operator==(const Tables&) const = default;
};

Tables tables(DaemonRun::Daemon& daemon)
{
    Tables sizes;
    AsteriskStatus* status = daemon.status();
    sizes.channels = status->channelInstances().size();
    sizes.relations = status->channelRelations().size();
    sizes.queueCalls = status->channelInstancesQueue().size();
    sizes.peers = status->peers().count();
    if (CallStatusExtension* tracker = daemon.tracker()) {
        sizes.dialledNumbers = tracker->dialledNumbers().size();
        sizes.powerDialerPhoneIds = tracker->powerDialerPhoneIds().size();
        sizes.ignoredChannels = tracker->ignoredChannels().size();
        sizes.spiedChannels = tracker->spiedChannels().size();
        sizes.pendingUnlinks = tracker->unlinkManager()->pendingCount();
    }
    return sizes;
}

void print(const char* when, const Tables& sizes)
{
    std::printf("  %-22s channels %lld, relations %lld, queue calls %lld, peers %lld; tracker: dialled numbers "
                "%lld, dialer phone ids %lld, ignored %lld, spied %lld, pending unlinks %lld\n",
                when, qlonglong(sizes.channels), qlonglong(sizes.relations), qlonglong(sizes.queueCalls),
                qlonglong(sizes.peers), qlonglong(sizes.dialledNumbers), qlonglong(sizes.powerDialerPhoneIds),
                qlonglong(sizes.ignoredChannels), qlonglong(sizes.spiedChannels), qlonglong(sizes.pendingUnlinks));
}

int soak(int calls, int batch, bool withCdr)
{
    DaemonRun::Daemon daemon;
    if (!daemon.isConnected()) {
        std::fprintf(stderr, "the manager thread did not connect\n");
        return 1;
    }
    // The store's cleaning runs every minute in the program; the soak runs a
    // day's calls in a minute or two, so its cleaning runs as often as a
    // batch takes (it removes the legs hung up more than a second before).
    daemon.status()->setCleanupInterval(cleaningMSecs);
    std::printf("Soak %s Cdr events: %d calls in batches of %d\n", withCdr ? "with" : "without", calls, batch);
    const Tables idle = tables(daemon);
    print("idle:", idle);

    QList<std::pair<int, qint64>> curve{{0, DaemonRun::rssKiB()}};
    std::printf("  RSS curve (calls, KiB): 0 %lld", curve.constLast().second);
    for (int first = 0; first < calls; first += batch) {
        const int count = qMin(batch, calls - first);
        const qint64 sent = daemon.sendBatch(AmiTraffic::callStream(first, count, 100, DaemonRun::phones, withCdr));
        if (!DaemonRun::Daemon::waitUntil([&] { return daemon.batchesDone() >= sent; }, 600000)) {
            std::fprintf(stderr, "\nbatch %lld not handled within ten minutes\n", sent);
            return 1;
        }
        // Sampled once the cleaning has taken this batch's legs: what stays
        // then is what the day keeps.
        DaemonRun::Daemon::waitUntil([&] { return daemon.status()->channelInstances().isEmpty(); }, 30000);
        curve.append({first + count, DaemonRun::rssKiB()});
        std::printf(" | %d %lld", curve.constLast().first, curve.constLast().second);
        std::fflush(stdout);
    }
    std::printf("\n");
    print("after the calls:", tables(daemon));

    // The store's one-minute cleaning, with every leg hung up past its grace.
    Clock::setFixed(Clock::currentDateTime().addSecs(5));
    daemon.status()->removeInvalidChannels();
    const Tables cleaned = tables(daemon);
    print("after the cleaning:", cleaned);
    std::printf("  every table back to its idle size: %s\n", cleaned == idle ? "yes" : "NO");

    const std::pair<int, qint64> middle = curve.at(curve.size() / 2);
    const std::pair<int, qint64> last = curve.constLast();
    const double perThousand = double(last.second - middle.second) * 1000.0 / qMax(1, last.first - middle.first);
    std::printf("  second half: RSS %lld -> %lld KiB, %+.2f KiB per 1,000 calls (flat: under %.0f KiB per 1,000 "
                "calls; two leaked channels a call: 3,600 KiB per 1,000 calls)\n",
                middle.second, last.second, perThousand, flatKiBPerThousandCalls);
    Clock::reset();
    return cleaned == idle && perThousand < flatKiBPerThousandCalls ? 0 : 2;
}

} // namespace

int main(int argc, char* argv[])
{
    Clock::readLocalZoneOnce(); // as the daemon does
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int batch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2500;
    const QByteArray mode = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (mode == "cdr" || mode == "nocdr")
        return soak(calls, batch, mode == "cdr");

    int status = 0;
    for (const char* run : {"cdr", "nocdr"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::number(calls), QString::number(batch), QString::fromLatin1(run)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
            return 1;
        status = qMax(status, child.exitCode());
    }
    return status;
}
