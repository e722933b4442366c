// Live status store under load: one writer thread paced at 50,000 updates per
// second (the AMI extensions' side) and three reader threads taking copies as
// fast as they can (dialers, call recorder, web services).
//
//   bench_asteriskstatus [seconds-per-phase]     (default 3)
//
// Phase 1: readers copy single channel instances (channelInstanceFromId).
// Phase 2: readers copy the whole live channel table (channelInstances()).
// Reports reader copies per second in total and whether the writer kept its
// pace (all updates done in time, and its largest lag behind the schedule).
// Target: at least 1,000,000 reader copies/s in total with the writer on pace.
#include "model/asteriskstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int liveChannels = 200;
constexpr int devices = 100;
constexpr qint64 updatesPerSecond = 50000;

ChannelInstance liveInstance(int slot)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(QStringLiteral("SIP/%1-%2").arg(100 + slot % devices).arg(slot, 8, 16, QLatin1Char('0')));
    instance.setUniqueId(QStringLiteral("1700000000.%1").arg(slot));
    instance.setCallerId(QStringLiteral("\"Caller %1\" <6%1>").arg(slot));
    instance.setContext(QStringLiteral("from-internal"));
    instance.setState(ChannelInstance::StateUp);
    return instance;
}

Peer device(int slot, int version)
{
    Peer peer(QString::number(100 + slot));
    peer.setServerId(0);
    peer.setChannelType(Channel::TypeSip);
    peer.setStatus(version % 2 ? Channel::StatusRegistered : Channel::StatusUnregistered);
    return peer;
}

struct WriterReport {
    qint64 updates = 0;
    qint64 scheduledNs = 0;
    qint64 elapsedNs = 0;
    qint64 worstLagNs = 0;
};

// One store write per step, in the mix the call tracker produces: whole
// instances, single-field updates, relations, now and then a device.
void writeStep(AsteriskStatus& store, std::vector<ChannelInstance>& instances, qint64 step)
{
    ChannelInstance& instance = instances[size_t(step % liveChannels)];
    switch (step % 8) {
    case 0:
    case 1:
    case 2:
        instance.setState(step % 3 ? ChannelInstance::StateUp : ChannelInstance::StateRinging);
        store.updateChannelInstance(instance);
        break;
    case 3:
        store.updateChannelInstanceSecondsRinging(instance, int(step % 30));
        break;
    case 4:
        store.updateChannelInstanceRecordingServer(instance, step % 2);
        break;
    case 5: {
        ChannelInstance& other = instances[size_t((step + 1) % liveChannels)];
        store.updateChannelRelation(instance, other, ChannelRelation::Linked);
        break;
    }
    case 6:
        store.updatePeer(device(int(step % devices), int(step)));
        break;
    default:
        store.destroyChannelRelation(instance.relationId());
        instance.clearRelationId();
        break;
    }
}

WriterReport runWriter(AsteriskStatus& store, qint64 seconds, const std::atomic<bool>& start)
{
    std::vector<ChannelInstance> instances;
    for (int slot = 0; slot < liveChannels; ++slot)
        instances.push_back(store.channelInstanceFromId(liveInstance(slot).id()));
    while (!start.load()) {
    }
    WriterReport report;
    const qint64 total = updatesPerSecond * seconds;
    const qint64 intervalNs = 1000000000LL / updatesPerSecond;
    QElapsedTimer timer;
    timer.start();
    for (qint64 step = 0; step < total; ++step) {
        const qint64 dueNs = step * intervalNs;
        qint64 nowNs = timer.nsecsElapsed();
        while (nowNs < dueNs) {
            std::this_thread::yield();
            nowNs = timer.nsecsElapsed();
        }
        report.worstLagNs = qMax(report.worstLagNs, nowNs - dueNs);
        writeStep(store, instances, step);
        ++report.updates;
    }
    report.elapsedNs = timer.nsecsElapsed();
    report.scheduledNs = total * intervalNs;
    return report;
}

struct PhaseResult {
    WriterReport writer;
    qint64 copies = 0;
    qint64 elapsedNs = 0;
};

template <typename Read>
PhaseResult runPhase(AsteriskStatus& store, qint64 seconds, Read read)
{
    std::atomic<bool> start{false};
    std::atomic<bool> done{false};
    std::vector<qint64> copies(3, 0);
    PhaseResult result;
    std::thread writer([&] {
        result.writer = runWriter(store, seconds, start);
        done.store(true);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            while (!start.load()) {
            }
            qint64 count = 0;
            qint64 check = 0;
            while (!done.load()) {
                check += read(store, int((count * 7 + r) % liveChannels));
                ++count;
            }
            copies[size_t(r)] = count + (check < 0 ? 1 : 0);
        });
    }
    QElapsedTimer timer;
    timer.start();
    start.store(true);
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    result.elapsedNs = timer.nsecsElapsed();
    for (qint64 count : copies)
        result.copies += count;
    return result;
}

bool report(const char* title, const PhaseResult& phase)
{
    const double seconds = double(phase.elapsedNs) / 1e9;
    const double copiesPerSecond = double(phase.copies) / seconds;
    const double updateRate = double(phase.writer.updates) / (double(phase.writer.elapsedNs) / 1e9);
    // On pace: finished within 1% of the schedule.
    const bool onPace = phase.writer.elapsedNs <= phase.writer.scheduledNs + phase.writer.scheduledNs / 100;
    std::printf("%s\n", title);
    std::printf("  readers: %.0f copies/s in total (%.0f per reader)\n", copiesPerSecond, copiesPerSecond / 3);
    std::printf("  writer:  %lld updates at %.0f/s, %s (worst lag %.2f ms)\n",
                static_cast<long long>(phase.writer.updates), updateRate, onPace ? "on pace" : "FELL BEHIND",
                double(phase.writer.worstLagNs) / 1e6);
    return onPace;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 seconds = argc > 1 ? qMax(1LL, std::atoll(argv[1])) : 3;

    AsteriskStatus store;
    for (int slot = 0; slot < devices; ++slot)
        store.addPeer(device(slot, 1));
    for (int slot = 0; slot < liveChannels; ++slot)
        store.updateChannelInstance(liveInstance(slot));
    std::vector<QString> ids;
    for (int slot = 0; slot < liveChannels; ++slot)
        ids.push_back(liveInstance(slot).id());

    std::printf("%d live channels, %d devices, writer at %lld updates/s, 3 readers, %lld s per phase\n",
                liveChannels, devices, static_cast<long long>(updatesPerSecond), static_cast<long long>(seconds));
    const PhaseResult single = runPhase(store, seconds, [&ids](const AsteriskStatus& s, int slot) {
        return qint64(s.channelInstanceFromId(ids[size_t(slot)]).relationId());
    });
    const bool singleOnPace = report("single instance copies (channelInstanceFromId)", single);
    const PhaseResult whole = runPhase(store, seconds, [](const AsteriskStatus& s, int) {
        return qint64(s.channelInstances().size());
    });
    const bool wholeOnPace = report("whole table copies (channelInstances)", whole);

    const bool met = singleOnPace && double(single.copies) / (double(single.elapsedNs) / 1e9) >= 1e6;
    std::printf("target (>= 1,000,000 single copies/s, writer on pace): %s\n", met ? "met" : "NOT met");
    return singleOnPace && wholeOnPace ? 0 : 1;
}
