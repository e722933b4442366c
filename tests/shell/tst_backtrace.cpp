#include "log/log.h"
#include "shell/backtrace.h"
#include "shell/crashlog.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <cxxabi.h>

// Outside the file's namespace: the test compares their names as the daemon writes them.
// Functions with known exported names (the test is linked with its symbols
// exported, as the daemon is), each long enough for the offsets used below.
namespace probe {
[[gnu::noinline]] int knownFunction(int value)
{
    volatile int sum = 0;
    for (int i = 0; i < value; ++i)
        sum = sum + i * value;
    return sum;
}

[[gnu::noinline]] int tracer(void** frames, int max)
{
    const int count = Mv::trace(frames, max);
    asm volatile("" ::: "memory");
    return count;
}
} // namespace probe

extern "C" [[gnu::noinline]] int probeCFunction(int value)
{
    volatile int product = 1;
    for (int i = 1; i < value; ++i)
        product = product * i + value;
    return product;
}

namespace tst_backtrace {

namespace {
const void* at(const void* function, std::uintptr_t offset)
{
    return reinterpret_cast<const char*>(function) + offset;
}

QString hex(const void* address)
{
    return QString::number(reinterpret_cast<std::uintptr_t>(address), 16);
}

QString executable()
{
    return QCoreApplication::arguments().constFirst();
}

// A crash frame with its raw symbol name demangled, as Mv::getSymbol()
// writes it.
QString demangledFrame(const QString& frame)
{
    const qsizetype nameStart = frame.indexOf(QLatin1String(": ")) + 2;
    const qsizetype nameEnd = frame.indexOf(QLatin1String(" + 0x"), nameStart);
    if (nameStart < 2 || nameEnd < 0)
        return frame;
    const QByteArray raw = frame.mid(nameStart, nameEnd - nameStart).toLocal8Bit();
    int status = -1;
    char* demangled = abi::__cxa_demangle(raw.constData(), nullptr, nullptr, &status);
    const QString name = status == 0 && demangled ? QString::fromLocal8Bit(demangled) : QString::fromLocal8Bit(raw);
    std::free(demangled);
    return frame.left(nameStart) + name + frame.mid(nameEnd);
}

QString crashFrame(const void* address)
{
    char buffer[1024];
    const std::size_t length = CrashLog::formatFrame(address, buffer, sizeof(buffer));
    return QString::fromLocal8Bit(buffer, qsizetype(length));
}
} // namespace

class TestBacktrace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frameText_data();
    void frameText();
    void unmappedAddress();
    void writeSymbols_data();
    void writeSymbols();
    void traceStartsAtCaller();
    void crashFrameIsTheRawSymbol_data();
    void crashFrameIsTheRawSymbol();
    void crashStamp_data();
    void crashStamp();
    void crashLineMatchesLoggedBacktrace();
};

void TestBacktrace::initTestCase()
{
    // A zone with summer time, so the stamp's offsets are exercised.
    qputenv("TZ", "Europe/Madrid");
    tzset();
    CrashLog::prepare();
}

void TestBacktrace::frameText_data()
{
    QTest::addColumn<const void*>("address");
    QTest::addColumn<QString>("expectedAfterAddress");

    const void* known = reinterpret_cast<const void*>(&probe::knownFunction);
    const void* plain = reinterpret_cast<const void*>(&probeCFunction);
    QTest::newRow("function start") << known << QStringLiteral("probe::knownFunction(int) + 0x0 in ") + executable();
    QTest::newRow("inside a function") << at(known, 0x5)
                                       << QStringLiteral("probe::knownFunction(int) + 0x5 in ") + executable();
    QTest::newRow("name that does not demangle") << at(plain, 0x3)
                                                 << QStringLiteral("probeCFunction + 0x3 in ") + executable();
}

void TestBacktrace::frameText()
{
    QFETCH(const void*, address);
    QFETCH(QString, expectedAfterAddress);
    QCOMPARE(Mv::getSymbol(address), hex(address) + QStringLiteral(": ") + expectedAfterAddress);

    char raw[512];
    const std::size_t length = Mv::formatSymbol(address, raw, sizeof(raw));
    QCOMPARE(QString::fromLocal8Bit(raw, qsizetype(length)), Mv::getSymbol(address));
}

void TestBacktrace::unmappedAddress()
{
    QCOMPARE(Mv::getSymbol(nullptr), QString());
    const void* nowhere = reinterpret_cast<const void*>(std::uintptr_t(0x10));
    QCOMPARE(Mv::getSymbol(nowhere), QStringLiteral("10: ???"));
}

void TestBacktrace::writeSymbols_data()
{
    QTest::addColumn<QList<const void*>>("frames");
    QTest::addColumn<QString>("expected");

    const void* known = reinterpret_cast<const void*>(&probe::knownFunction);
    const void* plain = reinterpret_cast<const void*>(&probeCFunction);
    const QString knownLine = hex(at(known, 2)) + QStringLiteral(": probe::knownFunction(int) + 0x2 in ") + executable();
    const QString plainLine = hex(at(plain, 4)) + QStringLiteral(": probeCFunction + 0x4 in ") + executable();

    QTest::newRow("no frames") << QList<const void*>{} << QString();
    QTest::newRow("frame 0 only") << QList<const void*>{plain} << QString();
    QTest::newRow("frame 0 is left out")
        << QList<const void*>{plain, at(known, 2), at(plain, 4)} << knownLine + '\n' + plainLine + '\n';
    QTest::newRow("empty frame skipped")
        << QList<const void*>{plain, nullptr, at(known, 2)} << knownLine + '\n';
}

void TestBacktrace::writeSymbols()
{
    QFETCH(QList<const void*>, frames);
    QFETCH(QString, expected);
    QList<void*> raw;
    for (const void* frame : frames)
        raw.append(const_cast<void*>(frame));
    QCOMPARE(Mv::writeSymbols(raw.data(), int(raw.size())), expected);
}

void TestBacktrace::traceStartsAtCaller()
{
    void* frames[8];
    const int count = probe::tracer(frames, 8);
    QVERIFY(count >= 2);
    QVERIFY2(Mv::getSymbol(frames[0]).contains(QLatin1String(": probe::tracer(void**, int) + 0x")),
             qPrintable(Mv::getSymbol(frames[0])));
    QVERIFY2(Mv::getSymbol(frames[1]).contains(QLatin1String(": tst_backtrace::TestBacktrace::traceStartsAtCaller() + 0x")),
             qPrintable(Mv::getSymbol(frames[1])));
}

void TestBacktrace::crashFrameIsTheRawSymbol_data()
{
    QTest::addColumn<const void*>("address");
    QTest::addColumn<QString>("expected");

    const void* known = reinterpret_cast<const void*>(&probe::knownFunction);
    const void* plain = reinterpret_cast<const void*>(&probeCFunction);
    const void* nowhere = reinterpret_cast<const void*>(std::uintptr_t(0x10));
    QTest::newRow("function start") << known
                                    << hex(known) + QStringLiteral(": _ZN5probe13knownFunctionEi + 0x0 in ") + executable();
    QTest::newRow("inside a function") << at(known, 0x5)
                                       << hex(at(known, 0x5)) + QStringLiteral(": _ZN5probe13knownFunctionEi + 0x5 in ")
            + executable();
    QTest::newRow("name that does not demangle") << at(plain, 0x3)
                                                 << hex(at(plain, 0x3)) + QStringLiteral(": probeCFunction + 0x3 in ")
            + executable();
    QTest::newRow("unmapped address") << nowhere << QStringLiteral("10: ???");
    QTest::newRow("null address") << static_cast<const void*>(nullptr) << QString();
}

void TestBacktrace::crashFrameIsTheRawSymbol()
{
    // The crash handler cannot demangle (the demangler allocates): its frame
    // is the one of the log's backtraces with the symbol's raw name.
    QFETCH(const void*, address);
    QFETCH(QString, expected);
    QCOMPARE(crashFrame(address), expected);
    QCOMPARE(demangledFrame(crashFrame(address)), Mv::getSymbol(address));
}

void TestBacktrace::crashStamp_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("log stamp") << QStringLiteral("MMM dd hh:mm:ss.zzz");
    QTest::newRow("day first") << QStringLiteral("dd MMM hh:mm:ss.zzz");
    QTest::newRow("numeric date") << QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QTest::newRow("short fields") << QStringLiteral("d/M/yy h:m:s.z");
    QTest::newRow("names and quoted text") << QStringLiteral("dddd, d MMMM 'at' hh 'o''clock' (ddd MMM)");
}

void TestBacktrace::crashStamp()
{
    QFETCH(QString, pattern);
    CrashLog::setStampPattern(pattern);

    // Moments over the coming year, on both sides of the summer-time
    // changes, with milliseconds that end in zeros and ones that do not.
    const qint64 milliseconds[] = {0, 500, 120, 7, 999};
    const qint64 start = QDateTime::currentSecsSinceEpoch() * 1000;
    for (int step = 0; step < 53; ++step) {
        const qint64 moment = start + qint64(step) * 7 * 24 * 3600 * 1000 + milliseconds[step % 5];
        char buffer[256];
        const std::size_t length = CrashLog::formatStamp(moment, buffer, sizeof(buffer));
        const QString expected = QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(moment), pattern);
        QCOMPARE(QString::fromLocal8Bit(buffer, qsizetype(length)), expected);
    }
}

void TestBacktrace::crashLineMatchesLoggedBacktrace()
{
    // The crash writer bypasses the logger; its line must still read like the
    // logger's and land in the same file, between the banners, with the same
    // frames but for the symbols' raw names.
    TestEnvironment env;
    CrashLog::prepare();
    Log::openLog();
    QTRY_VERIFY(!env.readLogFile(QStringLiteral("mainlog")).isEmpty());

    void* frames[8];
    const int count = probe::tracer(frames, 8);
    CrashLog::write(11, frames, count);
    Log::closeLog();

    const QStringList lines = QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))).split(QLatin1Char('\n'));
    const QStringList frameLines = Mv::writeSymbols(frames, count).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!frameLines.isEmpty());
    QCOMPARE(lines.size(), 1 + 1 + frameLines.size() + 1 + 1 + 1);

    const QRegularExpression stamp(QStringLiteral(R"(^\[(.+)\] )"));
    const QString openStamp = stamp.match(lines.at(0)).captured(1);
    QVERIFY(lines.at(0).contains(QLatin1String("] == Log opened. Kestrovane ")));
    const QRegularExpressionMatch crash = stamp.match(lines.at(1));
    QVERIFY(crash.hasMatch());
    QCOMPARE(lines.at(1).mid(crash.capturedLength()), QStringLiteral("Signal 11 caught. Exiting gracefully..."));
    // Same pattern: equal length and the same non-digit characters.
    QCOMPARE(crash.captured(1).size(), openStamp.size());
    QCOMPARE(QString(crash.captured(1)).remove(QRegularExpression(QStringLiteral("\\d"))),
             QString(openStamp).remove(QRegularExpression(QStringLiteral("\\d"))));

    QStringList crashFrames;
    for (const QString& frame : lines.mid(2, frameLines.size()))
        crashFrames << demangledFrame(frame);
    QCOMPARE(crashFrames, frameLines);
    QCOMPARE(lines.at(2 + frameLines.size()), QString());
    QVERIFY(lines.at(3 + frameLines.size()).endsWith(QLatin1String("] == Log closed ==============")));
}

} // namespace tst_backtrace

KESTROVANE_TEST_GUILESS_MAIN(tst_backtrace::TestBacktrace)
#include "tst_backtrace.moc"
