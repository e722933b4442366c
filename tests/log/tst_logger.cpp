#include "log/log.h"
#include "log/logfile.h"
#include "log/loggerthread.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "shell/qtmessagelog.h"

#include "support/e2e/threadrefusal.h"
#include "support/standarderrorcapture.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tst_logger {

namespace {
const QDateTime fixedTime(QDate(2026, 3, 5), QTime(14, 7, 9, 31));

QString bracketed(const QDateTime& time, const QString& text)
{
    return QLatin1Char('[') + QLocale::system().toString(time, QStringLiteral("MMM dd hh:mm:ss.zzz"))
        + QStringLiteral("] ") + text + QLatin1Char('\n');
}

QString tabbed(const QDateTime& time, const QString& text)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char('\t') + text + QLatin1Char('\n');
}

QString openBanner(const QDateTime& time)
{
    return bracketed(time, QStringLiteral("== Log opened. Kestrovane %1 ==============").arg(AppConstants::version()));
}

QString closeBanner(const QDateTime& time)
{
    return bracketed(time, QStringLiteral("== Log closed =============="));
}

QString lostLines(qint64 count)
{
    return QStringLiteral("ERROR: %1 log line(s) could not be written").arg(count);
}

// A disk that takes `budget` more bytes (-1: no end) and then is full; every
// write tried is kept in `tried`. Installed as the log files' write call.
struct FullDisk {
    static inline QMutex lock;
    static inline qint64 budget = -1;
    static inline QByteArray tried;

    static ssize_t write(int descriptor, const void* data, size_t size)
    {
        QMutexLocker locker(&lock);
        tried.append(static_cast<const char*>(data), qsizetype(size));
        if (budget == 0) {
            errno = ENOSPC;
            return -1;
        }
        const size_t allowed = budget < 0 ? size : qMin(size, size_t(budget));
        const ssize_t written = ::write(descriptor, data, allowed);
        if (budget > 0 && written > 0)
            budget -= written;
        return written;
    }
    static void setBudget(qint64 bytes)
    {
        QMutexLocker locker(&lock);
        budget = bytes;
    }
    static bool wasTried(const QByteArray& bytes)
    {
        QMutexLocker locker(&lock);
        return tried.contains(bytes);
    }
};

// True once the thread `tid` of this process sleeps (waits for a lock, a
// condition or a thread).
bool isSleeping(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = stat.readAll();
    const qsizetype nameEnd = content.lastIndexOf(") ");
    return nameEnd > 0 && content.mid(nameEnd + 2, 1) == "S";
}
}

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lineFormats_data();
    void lineFormats();
    void discardedLines_data();
    void discardedLines();
    void configuredFileNames();
    void verboseSwitchReload();
    void dateChangeReopens();
    void stopFlushesQueuedLines();
    void eachLineWakesASleepingWriter();
    void unwritableFolderNeverBlocks();
    void spanishStampPutsDayFirst();
    void crashDescriptorFollowsReopening();
    void concurrentAppendsAcrossCloseAndReopen();
    void closingHoldsNoLockWhileItWaits();
    void missingLogFolderIsMade();
    void unopenableLogIsReportedOncePerFailure();
    void controlCharactersEscaped_data();
    void controlCharactersEscaped();
    void outsideTextEscaped_data();
    void outsideTextEscaped();
    void outsideTextCannotStartALine();
    void longOutsideTextIsCut_data();
    void longOutsideTextIsCut();
    void fullDiskLossIsToldWithWholeLines_data();
    void fullDiskLossIsToldWithWholeLines();
    void linesDroppedWhileUnopenableAreTold();
    void refusedWriterThreadIsStartedAgain();
    void deletedLogFolderIsMadeAgain();
    void reopeningLeavesMovedFilesBehind();
};

void TestLogger::init()
{
    Clock::setFixed(fixedTime);
}

void TestLogger::cleanup()
{
    Log::closeLog();
    Clock::reset();
    LogFile::setWriteCall(nullptr);
    FullDisk::setBudget(-1);
    FullDisk::tried.clear();
}

void TestLogger::lineFormats_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("campaignId");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("isBracketed");
    QTest::newRow("main") << 0 << -1 << "mainlog" << true;
    QTest::newRow("stats") << 1 << -1 << "stats-20260305.csv" << false;
    QTest::newRow("verbose") << 2 << 7 << "verbose_stats-Campaign7-20260305.log" << false;
    QTest::newRow("campaign stats") << 4 << 12 << "stats-Campaign12-20260305.log" << false;
    QTest::newRow("web service") << 5 << -1 << "webservicelog" << true;
    QTest::newRow("qt messages") << 7 << -1 << "qtmessageslog" << true;
}

void TestLogger::lineFormats()
{
    QFETCH(int, type);
    QFETCH(int, campaignId);
    QFETCH(QString, fileName);
    QFETCH(bool, isBracketed);

    TestEnvironment env;
    env.writeConfig(QStringLiteral("[%General]\nUseVerboseLog=true\n"));
    const QString multiLine = QStringLiteral("first line\n  second line");
    QVERIFY(Log::isWritten(static_cast<Log::LogType>(type), campaignId));
    Log::append(QStringLiteral("one"), static_cast<Log::LogType>(type), campaignId);
    Log::appendBuilt([&multiLine] { return multiLine; }, static_cast<Log::LogType>(type), campaignId);
    Log::closeLog();

    QString expected;
    if (isBracketed) {
        if (fileName == QLatin1String("mainlog"))
            expected += openBanner(fixedTime);
        if (fileName == QLatin1String("qtmessageslog"))
            expected += bracketed(fixedTime, QStringLiteral("============== Open Qt Verbosity Log =============="));
        expected += bracketed(fixedTime, QStringLiteral("one")) + bracketed(fixedTime, multiLine);
        if (fileName == QLatin1String("mainlog"))
            expected += closeBanner(fixedTime);
    } else {
        expected = tabbed(fixedTime, QStringLiteral("one")) + tabbed(fixedTime, multiLine);
    }
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(fileName)), expected);
}

void TestLogger::discardedLines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("campaignId");
    QTest::addColumn<QString>("config");
    // Known to be dropped before the entry is built.
    QTest::addColumn<bool>("notBuilt");
    QTest::newRow("debug type") << 3 << -1 << "" << true;
    QTest::newRow("unknown type 6") << 6 << -1 << "" << true;
    QTest::newRow("unknown type 42") << 42 << -1 << "" << true;
    QTest::newRow("verbose without campaign") << 2 << -1 << "[%General]\nUseVerboseLog=true\n" << true;
    QTest::newRow("verbose switched off") << 2 << 7 << "" << false;
    QTest::newRow("verbose under [General] is not the switch") << 2 << 7 << "[General]\nUseVerboseLog=true\n"
                                                               << false;
    QTest::newRow("campaign stats without campaign") << 4 << -1 << "" << true;
}

void TestLogger::discardedLines()
{
    QFETCH(int, type);
    QFETCH(int, campaignId);
    QFETCH(QString, config);
    QFETCH(bool, notBuilt);
    TestEnvironment env;
    env.writeConfig(config);
    Log::append(QStringLiteral("dropped"), static_cast<Log::LogType>(type), campaignId);
    bool built = false;
    Log::appendBuilt(
        [&built] {
            built = true;
            return QStringLiteral("dropped too");
        },
        static_cast<Log::LogType>(type), campaignId);
    QCOMPARE(built, !notBuilt);
    Log::closeLog();

    const QDir dir(env.logDirectory());
    for (const QString& file : dir.entryList(QDir::Files)) {
        if (file == QLatin1String("mainlog") || file == QLatin1String("qtmessageslog"))
            QVERIFY2(!env.readLogFile(file).contains("dropped"), qPrintable(file));
        else
            QVERIFY2(env.readLogFile(file).isEmpty(), qPrintable(file));
    }
    QVERIFY(!dir.exists(QStringLiteral("verbose_stats-Campaign7-20260305.log")));
}

void TestLogger::configuredFileNames()
{
    TestEnvironment env;
    const QString other = env.root() + QStringLiteral("/other/");
    QDir().mkpath(other);
    env.writeConfig(QStringLiteral("[Paths]\nLogFile=%1main.txt\nStatsFile=%1stats.txt\n"
                                   "WebServiceLogFile=%1web.txt\nQtMessagesLogFile=%1qt.txt\n")
                        .arg(other));
    Log::append(QStringLiteral("m"), Log::MainLog);
    Log::append(QStringLiteral("s"), Log::StatsLog);
    Log::append(QStringLiteral("w"), Log::WebServiceLog);
    Log::append(QStringLiteral("q"), Log::QtMessageLog);
    Log::closeLog();

    for (const auto& [file, text] : {std::pair{"main.txt", "] m\n"}, {"stats.txt", "\ts\n"},
                                     {"web.txt", "] w\n"}, {"qt.txt", "] q\n"}}) {
        QFile f(other + QLatin1String(file));
        QVERIFY2(f.open(QIODevice::ReadOnly), file);
        QVERIFY2(f.readAll().contains(text), file);
    }
    QVERIFY(QDir(env.logDirectory()).entryList(QDir::Files).isEmpty());
}

void TestLogger::verboseSwitchReload()
{
    TestEnvironment env;
    Log::append(QStringLiteral("before"), Log::VerboseStatsLog, 7);
    env.writeConfig(QStringLiteral("[%General]\nUseVerboseLog=true\n"));
    QTRY_VERIFY(!env.readLogFile(QStringLiteral("mainlog")).isEmpty());
    Log::reloadConfiguration();
    Log::append(QStringLiteral("after"), Log::VerboseStatsLog, 7);
    Log::closeLog();
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("verbose_stats-Campaign7-20260305.log"))),
             tabbed(fixedTime, QStringLiteral("after")));
}

void TestLogger::dateChangeReopens()
{
    TestEnvironment env;
    const QString fixedStats = env.root() + QStringLiteral("/fixed-stats.csv");
    Log::append(QStringLiteral("day one"), Log::StatsLog);
    Log::append(QStringLiteral("campaign day one"), Log::StatsCampaignLog, 3);
    QTRY_VERIFY(!env.readLogFile(QStringLiteral("stats-Campaign3-20260305.log")).isEmpty());

    // The configured name is reopened every day; the default name follows the date.
    env.writeConfig(QStringLiteral("[Paths]\nStatsFile=%1\n").arg(fixedStats));
    const QDateTime nextDay(QDate(2026, 3, 6), QTime(0, 0, 0, 5));
    Clock::setFixed(nextDay);
    Log::append(QStringLiteral("day two"), Log::StatsLog);
    Log::append(QStringLiteral("campaign day two"), Log::StatsCampaignLog, 3);
    Log::append(QStringLiteral("main day two"), Log::MainLog);
    Log::closeLog();

    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("stats-20260305.csv"))),
             tabbed(fixedTime, QStringLiteral("day one")));
    QFile reopened(fixedStats);
    QVERIFY(reopened.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(reopened.readAll()), tabbed(nextDay, QStringLiteral("day two")));
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("stats-Campaign3-20260306.log"))),
             tabbed(nextDay, QStringLiteral("campaign day two")));
    // No banner at the reopening: one opening banner, then the line, then the closing one.
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))),
             openBanner(fixedTime) + bracketed(nextDay, QStringLiteral("main day two")) + closeBanner(nextDay));
}

void TestLogger::stopFlushesQueuedLines()
{
    TestEnvironment env;
    const int count = 20000;
    for (int i = 0; i < count; ++i)
        Log::append(QString::number(i), Log::MainLog);
    Log::append(QStringLiteral("only qt"), Log::QtMessageLog);
    Log::closeLog();

    const QList<QByteArray> lines = env.readLogFile(QStringLiteral("mainlog")).split('\n');
    QCOMPARE(lines.size(), count + 3); // banner, lines, closing banner, empty tail
    for (int i = 0; i < count; ++i)
        QVERIFY(lines.at(i + 1).endsWith("] " + QByteArray::number(i)));
    QVERIFY(lines.at(count + 1).endsWith("] == Log closed =============="));
    QVERIFY(env.readLogFile(QStringLiteral("qtmessageslog")).endsWith("] only qt\n"));
}

void TestLogger::eachLineWakesASleepingWriter()
{
    // Every line reaches the file without a later line or the stop pushing
    // it: the writer falls asleep after each one and is woken again, also
    // by lines from other threads.
    TestEnvironment env;
    Log::openLog();
    QByteArray expected = openBanner(fixedTime).toLocal8Bit();
    QTRY_COMPARE(env.readLogFile(QStringLiteral("mainlog")), expected);
    for (int i = 0; i < 5; ++i) {
        const QString text = QStringLiteral("alone %1").arg(i);
        if (i % 2 == 0) {
            Log::append(text, Log::MainLog);
        } else {
            QScopedPointer<QThread> other(QThread::create([&text] { Log::append(text, Log::MainLog); }));
            other->start();
            QVERIFY(other->wait(20000));
        }
        expected += bracketed(fixedTime, text).toLocal8Bit();
        QTRY_COMPARE(env.readLogFile(QStringLiteral("mainlog")), expected);
    }
}

void TestLogger::unwritableFolderNeverBlocks()
{
    TestEnvironment env;
    env.writeConfig(QStringLiteral("[Paths]\nLogFile=/proc/kestrovane-cannot-write/mainlog\n"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 10000; ++i)
        Log::append(QStringLiteral("lost"), Log::MainLog);
    QVERIFY(timer.elapsed() < 5000);
    QTRY_VERIFY(!Log::isRunning());
    Log::closeLog();

    // Once the folder can be written again, a later append succeeds.
    env.writeConfig(QString());
    Clock::advance(2000);
    Log::append(QStringLiteral("back"), Log::MainLog);
    Log::closeLog();
    QVERIFY(env.readLogFile(QStringLiteral("mainlog")).contains("] back\n"));
}

void TestLogger::spanishStampPutsDayFirst()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/translations/kestrovane_es_ES")));
    QCoreApplication::installTranslator(&translator);
    TestEnvironment env;
    Log::append(QStringLiteral("hola"), Log::MainLog);
    Log::closeLog();
    QCoreApplication::removeTranslator(&translator);

    const QString stamp = QLocale::system().toString(fixedTime, QStringLiteral("dd MMM hh:mm:ss.zzz"));
    const QString log = QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog")));
    QVERIFY2(log.contains(QLatin1Char('[') + stamp + QStringLiteral("] hola\n")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("] == Registro abierto. Kestrovane ")), qPrintable(log));
}

void TestLogger::crashDescriptorFollowsReopening()
{
    // The crash handler writes through this descriptor while the writer may
    // be reopening the main log under a newly configured name.
    TestEnvironment env;
    const QString first = env.root() + QStringLiteral("/first.log");
    const QString second = env.root() + QStringLiteral("/second.log");
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    };
    env.writeConfig(QStringLiteral("[Paths]\nLogFile=%1\n").arg(first));
    Log::append(QStringLiteral("day one"), Log::MainLog);
    QTRY_VERIFY(read(first).endsWith(QLatin1String("day one\n")));
    const int descriptor = Log::mainLogDescriptor();
    QVERIFY(descriptor >= 0);
    QCOMPARE(::write(descriptor, "direct one\n", 11), ssize_t(11));

    env.writeConfig(QStringLiteral("[Paths]\nLogFile=%1\n").arg(second));
    const QDateTime nextDay(QDate(2026, 3, 6), QTime(0, 0, 0, 5));
    Clock::setFixed(nextDay);
    Log::append(QStringLiteral("day two"), Log::MainLog);
    QTRY_VERIFY(read(second).endsWith(QLatin1String("day two\n")));
    QCOMPARE(Log::mainLogDescriptor(), descriptor);
    QCOMPARE(::write(descriptor, "direct two\n", 11), ssize_t(11));
    Log::closeLog();

    QCOMPARE(read(first), openBanner(fixedTime) + bracketed(fixedTime, QStringLiteral("day one")) + QStringLiteral("direct one\n"));
    QCOMPARE(read(second), bracketed(nextDay, QStringLiteral("day two")) + QStringLiteral("direct two\n") + closeBanner(nextDay));
}

void TestLogger::concurrentAppendsAcrossCloseAndReopen()
{
    // Threads append while the log is closed and opened again, and while a
    // new writer fails to open its files and is brought back by the next
    // lines after the retry pause. No append may wait for a writer, and
    // every line written belongs to one opened-closed span of the file.
    TestEnvironment env;
    const QString unopenable =
        QStringLiteral("[Paths]\nLogFile=%1/no-such-folder/mainlog\n").arg(env.root());
    StandardErrorCapture quiet(env.root() + QStringLiteral("/stderr"));
    constexpr int threadCount = 4;
    constexpr int linesPerCycle = 400;
    QSemaphore budget;
    std::atomic<bool> done{false};
    std::atomic<int> appended{0};
    std::vector<std::unique_ptr<QThread>> appenders;
    for (int t = 0; t < threadCount; ++t) {
        appenders.emplace_back(QThread::create([t, &budget, &done, &appended] {
            for (int i = 0;;) {
                if (!budget.tryAcquire(1, 20)) {
                    if (done.load())
                        return;
                    continue;
                }
                Log::append(QStringLiteral("thread %1 line %2").arg(t).arg(i++), Log::MainLog);
                ++appended;
            }
        }));
        appenders.back()->start();
    }

    // However the test ends, the appenders stop before their state goes.
    const auto stopAppenders = qScopeGuard([&done, &appenders] {
        done.store(true);
        for (const auto& appender : appenders)
            appender->wait();
    });

    const QString opened = QStringLiteral("== Log opened. Kestrovane %1 ==============").arg(AppConstants::version());
    const QString closed = QStringLiteral("== Log closed ==============");
    const auto banners = [&env](const QString& banner) {
        return QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))).count(banner);
    };
    int spansBeforeOpening = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        budget.release(linesPerCycle);
        if (cycle % 2 == 1) {
            // An appender may open the log itself as soon as it is closed, so
            // the settings it is to fail with are in place before the closing;
            // the writer still opening the good ones must not read them.
            QTRY_VERIFY_WITH_TIMEOUT(banners(opened) > spansBeforeOpening, 60000);
            env.writeConfig(unopenable);
        }
        Log::closeLog();
        if (cycle % 2 == 0) {
            // Every span opened so far is closed now; an appender may already
            // have opened the next one, so what is counted is the closed ones.
            spansBeforeOpening = banners(closed);
            Log::openLog();
            continue;
        }
        Log::openLog();
        QTRY_VERIFY_WITH_TIMEOUT(!Log::isRunning(), 60000);
        env.writeConfig(QString());
        Clock::advance(LoggerThread::retryPauseMSecs);
        budget.release(linesPerCycle);
        QTRY_VERIFY_WITH_TIMEOUT(Log::isRunning(), 60000);
    }
    done.store(true);
    for (const auto& appender : appenders)
        QVERIFY(appender->wait(30000));
    Log::closeLog();

    const QStringList lines = QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))).split(QLatin1Char('\n'));
    QCOMPARE(lines.constLast(), QString());
    static const QRegularExpression lostLine(QStringLiteral("^ERROR: (\\d+) log line\\(s\\) could not be written$"));
    bool open = false;
    int spans = 0;
    int written = 0;
    int told = 0;
    QList<int> lastLine(threadCount, -1);
    for (const QString& line : lines.mid(0, lines.size() - 1)) {
        const QString text = line.mid(line.indexOf(QLatin1String("] ")) + 2);
        if (text == opened) {
            QVERIFY2(!open, "opened twice");
            open = true;
            ++spans;
        } else if (text == closed) {
            QVERIFY2(open, "closed without being opened");
            open = false;
        } else if (lostLine.match(text).hasMatch()) {
            // Lines appended while the files could not be opened are told of.
            QVERIFY2(open, qPrintable(QStringLiteral("outside an opened span: ") + line));
            told += lostLine.match(text).captured(1).toInt();
        } else {
            QVERIFY2(open, qPrintable(QStringLiteral("outside an opened span: ") + line));
            ++written;
            const QStringList parts = text.split(QLatin1Char(' '));
            QCOMPARE(parts.size(), 4);
            const int thread = parts.at(1).toInt();
            // Each thread's lines in the order it appended them, none twice.
            QVERIFY(parts.at(3).toInt() > lastLine.at(thread));
            lastLine[thread] = parts.at(3).toInt();
        }
    }
    QVERIFY(!open);
    QVERIFY(spans >= 20);
    // Lines appended while the log closed are dropped unsaid, but none is
    // told of twice or written and told of.
    QVERIFY(written + told <= appended.load());
}

void TestLogger::closingHoldsNoLockWhileItWaits()
{
    // A writer that cannot get rid of its lines (its main log is a pipe that
    // nobody reads yet) keeps closeLog() waiting; meanwhile other threads
    // must still append (their lines come after the cut and are dropped) and
    // ask for the log's state without waiting.
    TestEnvironment env;
    const QString fifo = env.root() + QStringLiteral("/mainlog.fifo");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    env.writeConfig(QStringLiteral("[Paths]\nLogFile=%1\n").arg(fifo));
    Log::append(QStringLiteral("before closing"), Log::MainLog);

    std::atomic<pid_t> closerThread{0};
    std::unique_ptr<QThread> closer(QThread::create([&closerThread] {
        closerThread.store(gettid());
        Log::closeLog();
    }));
    closer->start();
    QTRY_VERIFY(closerThread.load() != 0 && isSleeping(closerThread.load()));

    std::unique_ptr<QThread> appender(QThread::create([] {
        Log::append(QStringLiteral("while closing"), Log::MainLog);
        Log::isRunning();
    }));
    appender->start();
    QVERIFY(appender->wait(20000));
    QVERIFY(!closer->isFinished());

    // Now the pipe is read: the writer writes everything it accepted, then
    // the closing banner, and the closing ends.
    const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QByteArray content;
    while (!content.endsWith("== Log closed ==============\n")) {
        char buffer[4096];
        const ssize_t got = read(reader, buffer, sizeof(buffer));
        QVERIFY(got > 0);
        content.append(buffer, got);
    }
    close(reader);
    QVERIFY(closer->wait(20000));
    QCOMPARE(QString::fromLocal8Bit(content),
             openBanner(fixedTime) + bracketed(fixedTime, QStringLiteral("before closing")) + closeBanner(fixedTime));
}

void TestLogger::missingLogFolderIsMade()
{
    TestEnvironment env;
    QVERIFY(QDir(env.root() + QStringLiteral("/var")).removeRecursively());
    Log::append(QStringLiteral("first"), Log::MainLog);
    Log::closeLog();

    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(env.logDirectory()).constData(), &folder), 0);
    QVERIFY(S_ISDIR(folder.st_mode));
    // Exactly, whatever the umask.
    QCOMPARE(folder.st_mode & 07777, mode_t(0750));
    QVERIFY(env.readLogFile(QStringLiteral("mainlog")).contains("] first\n"));
}

void TestLogger::unopenableLogIsReportedOncePerFailure()
{
    TestEnvironment env;
    const QString mainLog = env.logDirectory() + QStringLiteral("mainlog");
    const QByteArray expected = QStringLiteral("ERROR: Kestrovane can't open the log file '%1': Is a directory\n")
                                    .arg(mainLog)
                                    .toLocal8Bit();
    QVERIFY(QDir().mkpath(mainLog));
    StandardErrorCapture capture(env.root() + QStringLiteral("/stderr"));

    // The first opening fails and says so; the retries after it stay quiet.
    Log::append(QStringLiteral("lost"), Log::MainLog);
    QTRY_VERIFY(!Log::isRunning());
    for (int retry = 0; retry < 3; ++retry) {
        Clock::advance(LoggerThread::retryPauseMSecs);
        Log::append(QStringLiteral("lost again"), Log::MainLog);
        QTRY_VERIFY(!Log::isRunning());
    }

    // Once it could be opened, a new failure is a new report: here the
    // reopening at the next date change.
    QVERIFY(QDir(mainLog).removeRecursively());
    Clock::advance(LoggerThread::retryPauseMSecs);
    Log::append(QStringLiteral("written"), Log::MainLog);
    QTRY_VERIFY(env.readLogFile(QStringLiteral("mainlog")).contains("] written\n"));
    QVERIFY(QFile::remove(mainLog));
    QVERIFY(QDir().mkpath(mainLog));
    Clock::setFixed(fixedTime.addDays(1));
    Log::append(QStringLiteral("lost on the next day"), Log::MainLog);
    QTRY_VERIFY(!Log::isRunning());
    Log::closeLog();

    QCOMPARE(capture.take(), expected + expected);
}

void TestLogger::controlCharactersEscaped_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("written");

    // The entry's own line feed stays; everything else that is a control
    // character is escaped in the two logs that carry outside text.
    const QString escaped = QStringLiteral("a\\rb\\x1b[2Jc\\x7f\\x00\\x85\\x09d\nsecond line");
    QTest::newRow("main") << 0 << "mainlog" << escaped;
    QTest::newRow("web service") << 5 << "webservicelog" << escaped;
}

void TestLogger::controlCharactersEscaped()
{
    QFETCH(int, type);
    QFETCH(QString, fileName);
    QFETCH(QString, written);

    TestEnvironment env;
    const QString text = QStringLiteral("a\rb\x1b[2Jc\x7f") + QChar(0) + QChar(0x85) + QStringLiteral("\td\nsecond line");
    Log::append(text, static_cast<Log::LogType>(type));
    Log::append(QStringLiteral("plain text, \u00d1and\u00fa \\n stays"), static_cast<Log::LogType>(type));
    Log::closeLog();

    const QString log = QString::fromLocal8Bit(env.readLogFile(fileName));
    QVERIFY2(log.contains(bracketed(fixedTime, written)), qPrintable(log));
    QVERIFY2(log.contains(bracketed(fixedTime, QStringLiteral("plain text, \u00d1and\u00fa \\n stays"))), qPrintable(log));
}

void TestLogger::outsideTextEscaped_data()
{
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("nothing to escape") << QStringLiteral("SIP/100-0000002a") << QStringLiteral("SIP/100-0000002a");
    QTest::newRow("line feed") << QStringLiteral("ann\nbob") << QStringLiteral("ann\\nbob");
    QTest::newRow("carriage return") << QStringLiteral("ann\r") << QStringLiteral("ann\\r");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\x09b");
    QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("\\x00");
    QTest::newRow("escape sequence") << QStringLiteral("\x1b[31mred") << QStringLiteral("\\x1b[31mred");
    QTest::newRow("DEL") << QStringLiteral("\x7f") << QStringLiteral("\\x7f");
    QTest::newRow("C1 control") << QString(QChar(0x9b)) << QStringLiteral("\\x9b");
    QTest::newRow("non-ASCII letters stay") << QStringLiteral("Mu\u00f1oz \u20ac") << QStringLiteral("Mu\u00f1oz \u20ac");
    QTest::newRow("backslashes stay") << QStringLiteral("C:\\calls\\n") << QStringLiteral("C:\\calls\\n");
}

void TestLogger::outsideTextEscaped()
{
    QFETCH(QString, outside);
    QFETCH(QString, escaped);
    QCOMPARE(Log::escaped(outside), escaped);
}

void TestLogger::longOutsideTextIsCut_data()
{
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QString>("logged");

    const auto text = [](qsizetype length, char c = 'a') { return QString(length, QLatin1Char(c)); };
    const auto more = [](qsizetype count) { return QStringLiteral("\u2026 (%1 more characters)").arg(count); };
    // U+1F4DE, one character of two UTF-16 units.
    const QString phone = QStringLiteral("\U0001F4DE");

    QTest::newRow("request value, short") << false << QStringLiteral("611222333") << QStringLiteral("611222333");
    QTest::newRow("request value, empty") << false << QString() << QString();
    QTest::newRow("request value at the limit") << false << text(200) << text(200);
    QTest::newRow("request value one over") << false << text(201) << text(200) + more(1);
    QTest::newRow("request value of 300 KB") << false << text(300 * 1024) << text(200) + more(300 * 1024 - 200);
    QTest::newRow("database text at the limit") << true << text(1000) << text(1000);
    QTest::newRow("database text over it") << true << text(1500, 'e') << text(1000, 'e') + more(500);
    QTest::newRow("control characters escaped, counted as one each")
        << false << QStringLiteral("\n\r\x1b") + text(199) << QStringLiteral("\\n\\r\\x1b") + text(197) + more(2);
    QTest::newRow("escaping does not count toward the limit")
        << false << text(199) + QStringLiteral("\n") << text(199) + QStringLiteral("\\n");
    QTest::newRow("multi-byte characters count as one")
        << false << QString(200, QChar(0x00f1)) << QString(200, QChar(0x00f1));
    QTest::newRow("pairs within the limit stay whole") << false << phone.repeated(200) << phone.repeated(200);
    QTest::newRow("a pair across the cut is kept whole")
        << false << text(199) + phone + text(3) << text(199) + phone + more(3);
    QTest::newRow("a pair after the cut is counted once")
        << false << text(200) + phone + phone << text(200) + more(2);
}

void TestLogger::longOutsideTextIsCut()
{
    QFETCH(bool, database);
    QFETCH(QString, outside);
    QFETCH(QString, logged);
    QCOMPARE(database ? Log::databaseText(outside) : Log::requestValue(outside), logged);
}

void TestLogger::outsideTextCannotStartALine()
{
    // A caller id that carries a line break and a whole forged entry.
    TestEnvironment env;
    const QString callerId = QStringLiteral("100\n[Mar 05 14:07:09.031] Kaboom!\r\n");
    Log::append(QStringLiteral("Receiving incoming call from '%1' to '%2'.").arg(Log::escaped(callerId), QStringLiteral("SIP/101")),
                Log::MainLog);
    Log::closeLog();

    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))),
             openBanner(fixedTime)
                 + bracketed(fixedTime,
                             QStringLiteral("Receiving incoming call from '100\\n[Mar 05 14:07:09.031] Kaboom!\\r\\n' to 'SIP/101'."))
                 + closeBanner(fixedTime));
}

void TestLogger::fullDiskLossIsToldWithWholeLines_data()
{
    QTest::addColumn<int>("wholeLines");
    QTest::addColumn<int>("extraBytes");
    QTest::addColumn<bool>("isPipe");

    QTest::newRow("full from the first line") << 0 << 0 << false;
    QTest::newRow("full after whole lines") << 2 << 0 << false;
    QTest::newRow("full part-way through a line: cut off") << 1 << 7 << false;
    QTest::newRow("full part-way through a line of a pipe: completed") << 1 << 7 << true;
}

void TestLogger::fullDiskLossIsToldWithWholeLines()
{
    QFETCH(int, wholeLines);
    QFETCH(int, extraBytes);
    QFETCH(bool, isPipe);

    TestEnvironment env;
    const QString fifo = env.root() + QStringLiteral("/mainlog.fifo");
    int reader = -1;
    if (isPipe) {
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opened first, so that the writer's opening does not wait for it.
        reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        env.writeConfig(QStringLiteral("[Paths]\nLogFile=%1\n").arg(fifo));
    }
    LogFile::setWriteCall(&FullDisk::write);
    Log::openLog();
    QTRY_VERIFY(env.readLogFile(QStringLiteral("qtmessageslog")).endsWith("Open Qt Verbosity Log ==============\n"));

    constexpr int count = 5;
    const qint64 lineBytes = bracketed(fixedTime, QStringLiteral("line 0")).toLocal8Bit().size();
    FullDisk::setBudget(wholeLines * lineBytes + extraBytes);
    for (int i = 0; i < count; ++i)
        Log::append(QStringLiteral("line %1").arg(i), Log::MainLog);
    QTRY_VERIFY(FullDisk::wasTried("] line 4\n"));
    Log::append(QStringLiteral("a statistic"), Log::StatsLog);
    QTRY_VERIFY(FullDisk::wasTried("\ta statistic\n"));

    // Space again: the count comes first, then the line.
    FullDisk::setBudget(-1);
    Log::append(QStringLiteral("after"), Log::MainLog);
    Log::closeLog();

    // A torn line is either cut off again or, where a file cannot be cut,
    // completed: it counts as written then.
    const int written = wholeLines + (isPipe && extraBytes > 0 ? 1 : 0);
    QString expected = openBanner(fixedTime);
    for (int i = 0; i < written; ++i)
        expected += bracketed(fixedTime, QStringLiteral("line %1").arg(i));
    expected += bracketed(fixedTime, lostLines(count - written)) + bracketed(fixedTime, QStringLiteral("after"))
        + closeBanner(fixedTime);
    QByteArray content;
    if (isPipe) {
        char buffer[4096];
        for (ssize_t got; (got = ::read(reader, buffer, sizeof(buffer))) > 0;)
            content.append(buffer, got);
        ::close(reader);
    } else {
        content = env.readLogFile(QStringLiteral("mainlog"));
    }
    QCOMPARE(QString::fromLocal8Bit(content), expected);
    // A file with no line after the loss is told at the stop.
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("stats-20260305.csv"))),
             tabbed(fixedTime, lostLines(1)));
}

void TestLogger::linesDroppedWhileUnopenableAreTold()
{
    TestEnvironment env;
    StandardErrorCapture quiet(env.root() + QStringLiteral("/stderr"));
    env.writeConfig(QStringLiteral("[Paths]\nLogFile=%1/no-such-folder/mainlog\n").arg(env.root()));
    for (int i = 0; i < 3; ++i)
        Log::append(QStringLiteral("dropped"), Log::MainLog);
    QTRY_VERIFY(!Log::isRunning());

    env.writeConfig(QString());
    Clock::advance(LoggerThread::retryPauseMSecs);
    Log::append(QStringLiteral("back"), Log::MainLog);
    Log::closeLog();

    const QDateTime later = fixedTime.addMSecs(LoggerThread::retryPauseMSecs);
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))),
             openBanner(later) + bracketed(later, lostLines(3)) + bracketed(later, QStringLiteral("back")) + closeBanner(later));
}

void TestLogger::refusedWriterThreadIsStartedAgain()
{
    // The system refuses the writer's thread (a thread or memory limit): the
    // opening neither waits nor hangs, also with the daemon's handler of
    // Qt's messages, which logs, installed while Qt says the start failed;
    // lines are dropped and counted as when the files cannot be opened, and
    // a line after the retry pause starts the writer.
    TestEnvironment env;
    StandardErrorCapture capture(env.root() + QStringLiteral("/stderr"));
    const QtMessageHandler previous = qInstallMessageHandler(qtMessageLog);
    auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        ThreadRefusal::reset();
    });
    ThreadRefusal::refuseNext("LoggerThread");
    Log::append(QStringLiteral("dropped"), Log::MainLog);
    QCOMPARE(ThreadRefusal::pendingCount(), 0);
    QVERIFY(!Log::isRunning());
    Log::append(QStringLiteral("dropped too"), Log::MainLog);

    Clock::advance(LoggerThread::retryPauseMSecs);
    Log::append(QStringLiteral("back"), Log::MainLog);
    QTRY_VERIFY(Log::isRunning());
    Log::closeLog();
    restore.dismiss();
    qInstallMessageHandler(previous);

    const QDateTime later = fixedTime.addMSecs(LoggerThread::retryPauseMSecs);
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))),
             openBanner(later) + bracketed(later, lostLines(2)) + bracketed(later, QStringLiteral("back"))
                 + closeBanner(later));
    const QByteArray said = capture.take();
    QVERIFY2(said.contains("The log writer cannot start: the system refused a new thread\n"), said.constData());
    QVERIFY2(said.contains("QThread::start: Thread creation error"), said.constData());
}

void TestLogger::deletedLogFolderIsMadeAgain()
{
    TestEnvironment env;
    Log::append(QStringLiteral("before"), Log::MainLog);
    Log::append(QStringLiteral("campaign before"), Log::StatsCampaignLog, 3);
    QTRY_VERIFY(env.readLogFile(QStringLiteral("stats-Campaign3-20260305.log")).endsWith("\tcampaign before\n"));
    QTRY_VERIFY(env.readLogFile(QStringLiteral("mainlog")).endsWith("] before\n"));

    // As `rm -rf` does it, with the files open.
    QVERIFY(QDir(env.logDirectory()).removeRecursively());
    Log::append(QStringLiteral("after"), Log::MainLog);
    Log::append(QStringLiteral("campaign after"), Log::StatsCampaignLog, 3);
    Log::append(QStringLiteral("new campaign"), Log::StatsCampaignLog, 4);
    Log::closeLog();

    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(env.logDirectory()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 07777, mode_t(0750));
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))),
             bracketed(fixedTime, QStringLiteral("after")) + closeBanner(fixedTime));
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("stats-Campaign3-20260305.log"))),
             tabbed(fixedTime, QStringLiteral("campaign after")));
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("stats-Campaign4-20260305.log"))),
             tabbed(fixedTime, QStringLiteral("new campaign")));
}

void TestLogger::reopeningLeavesMovedFilesBehind()
{
    // Log rotation: the files are moved away, then the writer is told.
    TestEnvironment env;
    Log::append(QStringLiteral("old"), Log::MainLog);
    Log::append(QStringLiteral("old web"), Log::WebServiceLog);
    QTRY_VERIFY(env.readLogFile(QStringLiteral("webservicelog")).endsWith("] old web\n"));
    QTRY_VERIFY(env.readLogFile(QStringLiteral("mainlog")).endsWith("] old\n"));
    const QDir folder(env.logDirectory());
    QVERIFY(QFile::rename(folder.filePath(QStringLiteral("mainlog")), folder.filePath(QStringLiteral("mainlog.1"))));
    QVERIFY(QFile::rename(folder.filePath(QStringLiteral("webservicelog")), folder.filePath(QStringLiteral("webservicelog.1"))));

    Log::reopenFiles();
    Log::append(QStringLiteral("new"), Log::MainLog);
    Log::append(QStringLiteral("new web"), Log::WebServiceLog);
    Log::closeLog();

    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog.1"))),
             openBanner(fixedTime) + bracketed(fixedTime, QStringLiteral("old")));
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))),
             bracketed(fixedTime, QStringLiteral("new")) + closeBanner(fixedTime));
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("webservicelog.1"))),
             bracketed(fixedTime, QStringLiteral("old web")));
    QCOMPARE(QString::fromLocal8Bit(env.readLogFile(QStringLiteral("webservicelog"))),
             bracketed(fixedTime, QStringLiteral("new web")));
}

} // namespace tst_logger

KESTROVANE_TEST_GUILESS_MAIN(tst_logger::TestLogger)
#include "tst_logger.moc"
