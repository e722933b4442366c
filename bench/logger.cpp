// Lines per second through Log::append from four threads into the log files.
//
//   bench_logger [lines-per-thread]
//
// Reports the rate at which the callers append (they never wait for the disk)
// and the rate at which the lines are on disk (until Log::closeLog() returns,
// which happens after every queued line is written, however long a loaded
// machine takes for it), and the lines missing from the files, apart from
// those the log itself says it could not write. Exits with 1 when a line is
// missing without a word.
#include "log/log.h"
#include "base/appconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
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
    qint64 told = 0;
    static const QRegularExpression lostLine(QStringLiteral("\\] ERROR: (\\d+) log line\\(s\\) could not be written$"));
    for (const char* name : {"mainlog", "webservicelog"}) {
        QFile file(AppConstants::logPath() + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        bytes += content.size();
        for (const QByteArray& line : content.split('\n')) {
            const QRegularExpressionMatch lost = lostLine.match(QString::fromLocal8Bit(line));
            if (lost.hasMatch())
                told += lost.captured(1).toLongLong();
            else if (!line.isEmpty())
                ++lines;
        }
    }
    lines -= 2; // the opening and closing banners
    const qint64 missing = qint64(total) - lines - told;
    std::printf("%d threads x %d lines\n", threads, perThread);
    std::printf("appended: %.0f lines/s (slowest caller %.0f ns per append)\n",
                total / (appendedNs / 1e9), double(slowest) / perThread);
    std::printf("written:  %.0f lines/s, %.1f MB on disk, %lld of %.0f lines (closing waited %.0f ms)\n",
                total / (writtenNs / 1e9), bytes / 1e6, static_cast<long long>(lines), total,
                (writtenNs - appendedNs) / 1e6);
    std::printf("lost:     %lld told in the log, %lld missing without a word\n", static_cast<long long>(told),
                static_cast<long long>(missing));
    return missing == 0 ? 0 : 1;
}
