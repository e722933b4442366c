// Complete calls through the call tracker on one thread: the AMI events of
// each call (two legs: Newchannel, states, dialplan steps, variables, Dial,
// Bridge, Hangup of both legs, the Cdr) go through the extension manager's
// dispatch into CallStatusExtension and the live status store, as in the
// manager thread. A stand-in for the call-detail recorder marks each leg's
// Cdr as received, so that the store drops finished legs as in the program.
//
//   bench_calltracker [calls] [concurrent-calls] [pass]   (default 200000, 100, both)
//
// The calls run interleaved, `concurrent-calls` at a time, between 200
// registered phones. Two passes: "events" hands pre-parsed events to the
// dispatch; "wire" feeds the wire text through the AMI reader first, in
// reads of 64 KiB, as the daemon's connection hands the socket's bytes to
// AmiReader::readData(). Reports
// calls/s and events/s of each pass. The log lines the tracker writes go to
// the logger thread (a second thread), as in the program. Each pass reports
// its wall time and the CPU time of its own thread.
// Target: at least 200,000 events/s on one core (20,000 is a very busy
// Asterisk).
//
// Like the daemon, the benchmark has the host's time zone read once at
// start (Clock::readLocalZoneOnce): every state change and every ring and
// hang-up time is a local-time reading.
#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/protocol/amireader.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/testenvironment.h"

#include "amitraffic.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int phones = 200;

// What the call-detail recorder does with a leg once its Cdr is stored.
class CdrSink : public AmiExtension
{
public:
    explicit CdrSink(AmiExtensionManager* manager) : AmiExtension(manager) {}
    QString name() const override { return QStringLiteral("CdrSink"); }
    QStringList eventsAttended() const override { return {QStringLiteral("Cdr")}; }
    void attendEvent(const AmiEvent& event) override
    {
        for (const char* key : {"Channel", "DestinationChannel"}) {
            const ChannelInstance leg =
                asteriskStatus()->channelInstance(event.value(QLatin1String(key)), serverId());
            asteriskStatus()->updateChannelInstanceReceivedCdrEvent(leg, true);
            asteriskStatus()->tryRemoveChannel(leg);
        }
    }
};

struct Tracker {
    AsteriskStatus status;
    AmiExtensionManager manager{0, &status};
    CallStatusExtension* tracker = nullptr;

    Tracker()
    {
        for (int i = 0; i < phones; ++i) {
            Peer peer(QString::number(100 + i));
            peer.setServerId(0);
            peer.setChannelType(Channel::TypeSip);
            peer.setInternal(true);
            peer.setContext(QStringLiteral("from-internal"));
            peer.setStatus(Channel::StatusRegistered);
            status.addPeer(peer);
        }
        AmiExtensionFactoryFor<CallStatusExtension> trackerFactory;
        AmiExtensionFactoryFor<CdrSink> sinkFactory;
        manager.addExtension(&trackerFactory);
        manager.addExtension(&sinkFactory);
        tracker = qobject_cast<CallStatusExtension*>(manager.extension(QStringLiteral("CallStatusExtension")));
    }
};

// CPU time of this thread: on a loaded machine the wall time also counts
// the time other processes had the core.
qint64 threadCpuNsecs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void report(const char* pass, int calls, qint64 wallNsecs, qint64 cpuNsecs, const Tracker& run)
{
    const double wall = double(wallNsecs) / 1e9;
    const double cpu = double(cpuNsecs) / 1e9;
    const double events = double(calls) * AmiTraffic::eventsPerCall;
    std::printf("%-6s %d calls, %.0f events: wall %.3f s (%.0f calls/s, %.0f events/s), "
                "thread CPU %.3f s (%.0f calls/s, %.0f events/s); left in the store: %lld channels, "
                "%lld relations\n",
                pass, calls, events, wall, calls / wall, events / wall, cpu, calls / cpu, events / cpu,
                qlonglong(run.status.channelInstances().size()), qlonglong(run.status.channelRelations().size()));
}

} // namespace

int main(int argc, char* argv[])
{
    Clock::readLocalZoneOnce(); // as the daemon does
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int concurrent = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const QByteArray pass = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    TestEnvironment environment;
    Log::openLog();

    const QByteArray bytes = AmiTraffic::callStream(0, calls, concurrent, phones, true);

    // Pass 1: the events parsed beforehand; only dispatch and tracking are timed.
    if (pass.isEmpty() || pass == "events") {
        QList<AmiEvent> events;
        events.reserve(calls * AmiTraffic::eventsPerCall);
        AmiReader reader;
        QObject::connect(&reader, &AmiReader::eventRead, [&events](const AmiEvent& event) { events.append(event); });
        reader.readData(bytes);
        Tracker run;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNsecs();
        for (const AmiEvent& event : std::as_const(events))
            run.manager.dispatchEvent(event);
        report("events", calls, timer.nsecsElapsed(), threadCpuNsecs() - cpuStart, run);
    }

    // Pass 2: wire text through the reader in reads of 64 KiB, as from the socket.
    if (pass.isEmpty() || pass == "wire") {
        Tracker run;
        AmiReader reader;
        QObject::connect(&reader, &AmiReader::eventRead, &run.manager, &AmiExtensionManager::dispatchEvent);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNsecs();
        constexpr qsizetype readSize = 64 * 1024;
        for (qsizetype position = 0; position < bytes.size(); position += readSize)
            reader.readData(bytes.mid(position, readSize));
        report("wire", calls, timer.nsecsElapsed(), threadCpuNsecs() - cpuStart, run);
    }

    Log::closeLog();
    return 0;
}
