#include "log/log.h"
#include "base/appconstants.h"
#include "base/clock.h"

#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <unistd.h>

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
};

void TestLogger::init()
{
    Clock::setFixed(fixedTime);
}

void TestLogger::cleanup()
{
    Log::closeLog();
    Clock::reset();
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
    Log::append(QStringLiteral("one"), static_cast<Log::LogType>(type), campaignId);
    Log::append(multiLine, static_cast<Log::LogType>(type), campaignId);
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
    QTest::newRow("debug type") << 3 << -1 << "";
    QTest::newRow("unknown type 6") << 6 << -1 << "";
    QTest::newRow("unknown type 42") << 42 << -1 << "";
    QTest::newRow("verbose without campaign") << 2 << -1 << "[%General]\nUseVerboseLog=true\n";
    QTest::newRow("verbose switched off") << 2 << 7 << "";
    QTest::newRow("verbose under [General] is not the switch") << 2 << 7 << "[General]\nUseVerboseLog=true\n";
    QTest::newRow("campaign stats without campaign") << 4 << -1 << "";
}

void TestLogger::discardedLines()
{
    QFETCH(int, type);
    QFETCH(int, campaignId);
    QFETCH(QString, config);
    TestEnvironment env;
    env.writeConfig(config);
    Log::append(QStringLiteral("dropped"), static_cast<Log::LogType>(type), campaignId);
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

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
