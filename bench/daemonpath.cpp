// Events per second through the daemon's whole AMI path: from a loopback
// socket (the simulated Asterisk writes them) through the connection, the
// reader, the extension manager and every standard extension (the call
// tracker among them) into the store, with the manager thread's relays into
// the main thread, as the program runs them. Beside it, in the same run, the
// time `wc -l` takes to count the lines of the same bytes.
//
//   bench_daemonpath [calls] [concurrent-calls]   (default 20000, 100)
//
// The calls are those of AmiTraffic (sixteen events each, the Cdr included)
// between the simulated PBX's three phones, `concurrent-calls` interleaved.
// The run ends when the main thread has heard the user event sent after the
// last call: the manager thread has handled the whole stream.
// Figures: wall time, the manager thread's CPU time (the AMI path proper) and
// the whole process's CPU time (also the simulated Asterisk's writing, the
// logger and the main thread).
// Target: at least 200,000 events/s of the manager thread's CPU.

#include "daemonrun.h"

#include <cstdlib>

int main(int argc, char* argv[])
{
    Clock::readLocalZoneOnce(); // as the daemon does
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int concurrent = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

    qint64 events = 0;
    const QByteArray bytes = AmiTraffic::callStream(0, calls, concurrent, DaemonRun::phones, true, &events);
    const qint64 lines = bytes.count('\n');

    QByteArray wcCount;
    const double wcSeconds = AmiTraffic::wcLinesSeconds(bytes, &wcCount);
    if (wcSeconds < 0) {
        std::fprintf(stderr, "wc -l failed\n");
        return 1;
    }

    DaemonRun::Daemon daemon;
    if (!daemon.isConnected()) {
        std::fprintf(stderr, "the manager thread did not connect\n");
        return 1;
    }
    const qint64 threadStart = DaemonRun::threadCpuNsecs("kv-manager");
    const qint64 processStart = DaemonRun::processCpuNsecs();
    QElapsedTimer timer;
    timer.start();
    const qint64 batch = daemon.sendBatch(bytes);
    const bool done = DaemonRun::Daemon::waitUntil([&] { return daemon.batchesDone() >= batch; }, 600000);
    const double wall = timer.nsecsElapsed() / 1e9;
    const double thread = (DaemonRun::threadCpuNsecs("kv-manager") - threadStart) / 1e9;
    const double process = (DaemonRun::processCpuNsecs() - processStart) / 1e9;
    if (!done) {
        std::fprintf(stderr, "the stream was not handled within ten minutes (%lld hang-ups heard)\n",
                     daemon.hungUp());
        return 1;
    }

    const double mebibytes = bytes.size() / (1024.0 * 1024.0);
    std::printf("Daemon AMI path: %d calls, %lld events, %lld lines, %.1f MiB through a loopback socket\n", calls,
                events, lines, mebibytes);
    std::printf("  wall %.3f s: %.0f events/s, %.1f MiB/s\n", wall, events / wall, mebibytes / wall);
    std::printf("  manager thread CPU %.3f s: %.0f events/s, %.2f us/event\n", thread, events / thread,
                thread * 1e6 / events);
    std::printf("  process CPU %.3f s: %.0f events/s\n", process, events / process);
    std::printf("  left in the store: %lld channels, %lld relations; Cdr rows %d\n",
                qlonglong(daemon.status()->channelInstances().size()),
                qlonglong(daemon.status()->channelRelations().size()), DaemonRun::cdrRows.load());
    std::printf("wc -l on the same bytes: %.3f s (%s lines), %.0f lines/s, %.1f MiB/s\n", wcSeconds,
                wcCount.constData(), lines / wcSeconds,
                mebibytes / wcSeconds);
    std::printf("daemon path / wc -l time: %.1f\n", wall / wcSeconds);
    return 0;
}
