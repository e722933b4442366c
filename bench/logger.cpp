// Lines per second through Log::append from four threads into the log files.
//
//   bench_logger [lines-per-thread]
//
// Reports the rate at which the callers append (they never wait for the disk)
// and the rate at which the lines are on disk (until Log::closeLog() returns,
// which happens after every queued line is written).
#include "log/log.h"
#include "base/appconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int perThread = argc > 1 ? QByteArray(argv[1]).toInt() : 250000;
    const int threads = 4;

    QTemporaryDir dir;
    qputenv("KESTROVANE_ROOT", dir.path().toLocal8Bit());
    AppConstants::setExecFile(QStringLiteral("kestrovane"));
    QDir().mkpath(AppConstants::logPath());
    Log::openLog();

    QElapsedTimer timer;
    timer.start();
    std::vector<QThread*> workers;
    std::vector<qint64> appendNs(threads);
    for (int t = 0; t < threads; ++t) {
        workers.push_back(QThread::create([t, perThread, &appendNs] {
            QElapsedTimer own;
            own.start();
            const QString prefix = QStringLiteral("Channel 'SIP/10%1-0000a1b2' changed its state to Ringing, line ").arg(t);
            for (int i = 0; i < perThread; ++i)
                Log::append(prefix + QString::number(i), i % 10 == 0 ? Log::WebServiceLog : Log::MainLog);
            appendNs[t] = own.nsecsElapsed();
        }));
        workers.back()->start();
    }
    for (QThread* worker : workers) {
        worker->wait();
        delete worker;
    }
    const qint64 appendedNs = timer.nsecsElapsed();
    Log::closeLog();
    const qint64 writtenNs = timer.nsecsElapsed();

    const double total = double(perThread) * threads;
    qint64 slowest = 0;
    for (qint64 ns : appendNs)
        slowest = qMax(slowest, ns);
    qint64 bytes = 0;
    qint64 lines = 0;
    for (const char* name : {"mainlog", "webservicelog"}) {
        QFile file(AppConstants::logPath() + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray content = file.readAll();
            bytes += content.size();
            lines += content.count('\n');
        }
    }
    lines -= 2; // the opening and closing banners
    std::printf("%d threads x %d lines\n", threads, perThread);
    std::printf("appended: %.0f lines/s (slowest caller %.0f ns per append)\n",
                total / (appendedNs / 1e9), double(slowest) / perThread);
    std::printf("written:  %.0f lines/s, %.1f MB on disk, %lld of %.0f lines\n", total / (writtenNs / 1e9),
                bytes / 1e6, static_cast<long long>(lines), total);
    return lines == qint64(total) ? 0 : 1;
}
