#include "base/localzone.h"
#include "support/testmain.h"

#include <QTest>

#include <algorithm>

#include <ctime>
#include <dlfcn.h>

namespace tst_localzone {

// Qt reaches the C library's local-time functions through these symbols;
// defined here, they count the calls (and so the takings of glibc's
// time-zone lock) before handing them on.
namespace {
int cLibraryCalls = 0;
}

extern "C" time_t mktime(struct tm* value)
{
    ++cLibraryCalls;
    static const auto real = reinterpret_cast<time_t (*)(struct tm*)>(dlsym(RTLD_NEXT, "mktime"));
    return real(value);
}

extern "C" struct tm* localtime_r(const time_t* value, struct tm* result)
{
    ++cLibraryCalls;
    static const auto real =
        reinterpret_cast<struct tm* (*)(const time_t*, struct tm*)>(dlsym(RTLD_NEXT, "localtime_r"));
    return real(value, result);
}

class TestLocalZone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void fromWireText_data();
    void fromWireText();
    void everyHalfHourAroundChanges_data();
    void everyHalfHourAroundChanges();
    void repeatedSecondsSkipTheCLibrary();
    void zoneChangeIsFollowed();

private:
    static void setZone(const char* zone);
};

void TestLocalZone::setZone(const char* zone)
{
    qputenv("TZ", zone);
    tzset();
}

void TestLocalZone::initTestCase()
{
    // A zone with summer time: its changes are where a hand-made reading
    // and Qt's part ways first.
    setZone("Europe/Madrid");
    QCOMPARE(LocalZone::zoneId(), QByteArray("Europe/Madrid"));
}

void TestLocalZone::cleanup()
{
    setZone("Europe/Madrid");
}

void TestLocalZone::fromWireText_data()
{
    QTest::addColumn<QString>("text");
    const char* const texts[] = {
        "2024-03-05 10:00:00",
        "2024-03-05 00:00:00",
        "2024-03-05 23:59:59",
        "2024-01-31 12:00:00", // end of month
        "2024-04-30 23:59:59",
        "2024-12-31 23:59:59", // end of year
        "2025-01-01 00:00:00",
        "2024-02-29 08:15:00", // leap day
        "2000-02-29 08:15:00",
        "2023-02-29 08:15:00", // no such leap day
        "1900-02-29 08:15:00",
        "2024-04-31 10:00:00", // no such day
        "2024-03-31 01:59:59", // the last second before summer time
        "2024-03-31 02:00:00", // skipped by the clock
        "2024-03-31 02:30:00",
        "2024-03-31 02:59:59",
        "2024-03-31 03:00:00", // the first second of summer time
        "2024-10-27 01:59:59",
        "2024-10-27 02:00:00", // shown twice
        "2024-10-27 02:30:00",
        "2024-10-27 02:59:59",
        "2024-10-27 03:00:00",
        "1970-01-01 00:00:00",
        "1969-12-31 23:59:59",
        "0001-01-01 00:00:00",
        "0000-01-01 00:00:00",
        "9999-12-31 23:59:59",
        "",
        "2024-03-05",
        "2024-03-05 10:00",
        "2024-3-05 10:00:00",
        "2024-03-5 10:00:00",
        "2024-03-05 10:00:0",
        " 2024-03-05 10:00:00",
        "2024-03-05 10:00:00 ",
        "2024-03-05T10:00:00",
        "2024-03-05  10:00:00",
        "2024/03/05 10:00:00",
        "2024-03-05 10.00.00",
        "2024-03-05 10:00:00.5",
        "-2024-03-05 10:00:00",
        "+2024-03-05 10:00:00",
        "20240-03-05 10:00:00",
        "2024-13-05 10:00:00",
        "2024-00-05 10:00:00",
        "2024-03-00 10:00:00",
        "2024-03-32 10:00:00",
        "2024-03-05 24:00:00",
        "2024-03-05 10:60:00",
        "2024-03-05 10:00:60",
        "2024-03-05 1a:00:00",
        "2024-03-05 -1:00:00",
        "2024-03-05 +1:00:00",
        "abcd-ef-gh ij:kl:mn",
        "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-03-05 10:00:00", // Arabic-Indic digits
    };
    for (const char* text : texts)
        QTest::newRow(*text ? text : "empty") << QString::fromUtf8(text);
}

// Whatever Qt's reading of the format gives, the hand-made one gives: the
// same validity, instant, offset, time spec and text, read once and again (from
// the thread's cache).
void TestLocalZone::fromWireText()
{
    QFETCH(QString, text);
    const QDateTime expected = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    for (int round = 0; round < 2; ++round) {
        const QDateTime read = LocalZone::fromWireText(text);
        QCOMPARE(read.isValid(), expected.isValid());
        QCOMPARE(read.isNull(), expected.isNull());
        QCOMPARE(read.date(), expected.date());
        QCOMPARE(read.time(), expected.time());
        if (!expected.isValid())
            continue;
        QCOMPARE(read.timeSpec(), Qt::LocalTime);
        QCOMPARE(read.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(read.offsetFromUtc(), expected.offsetFromUtc());
        QCOMPARE(read.isDaylightTime(), expected.isDaylightTime());
        QCOMPARE(read.toString(Qt::ISODateWithMs), expected.toString(Qt::ISODateWithMs));
        QCOMPARE(read, expected);
        QCOMPARE(read.addSecs(3600), expected.addSecs(3600));
    }
}

void TestLocalZone::everyHalfHourAroundChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("change");
    QTest::newRow("Madrid, summer time starts") << QByteArray("Europe/Madrid") << QDate(2024, 3, 31);
    QTest::newRow("Madrid, summer time ends") << QByteArray("Europe/Madrid") << QDate(2024, 10, 27);
    QTest::newRow("Madrid, summer time starts in 2040") << QByteArray("Europe/Madrid") << QDate(2040, 3, 25);
    QTest::newRow("Madrid, summer time ends in 2150") << QByteArray("Europe/Madrid") << QDate(2150, 10, 25);
    QTest::newRow("Madrid, 1996 rules") << QByteArray("Europe/Madrid") << QDate(1996, 10, 27);
    QTest::newRow("New York, summer time starts") << QByteArray("America/New_York") << QDate(2025, 3, 9);
    QTest::newRow("Sydney, summer time ends") << QByteArray("Australia/Sydney") << QDate(2025, 4, 6);
    QTest::newRow("Lord Howe, half an hour back") << QByteArray("Australia/Lord_Howe") << QDate(2025, 4, 6);
    QTest::newRow("UTC") << QByteArray("UTC") << QDate(2024, 3, 31);
    QTest::newRow("Tokyo, no changes since 1951") << QByteArray("Asia/Tokyo") << QDate(2024, 3, 31);
    QTest::newRow("Tokyo in 2150") << QByteArray("Asia/Tokyo") << QDate(2150, 3, 31);
}

// Two days either side of a change, every half hour: the offset of each
// instant as QDateTime gives it, and what each local time is (shown once,
// twice or never) with its instant, as QDateTime finds it.
void TestLocalZone::everyHalfHourAroundChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, change);
    setZone(zone.constData());
    const qint64 halfHour = 1800000;
    const QDateTime from(change.addDays(-2), QTime(0, 0), Qt::UTC);
    for (qint64 utc = from.toMSecsSinceEpoch(); utc < from.addDays(4).toMSecsSinceEpoch(); utc += halfHour) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(utc, Qt::LocalTime);
        QCOMPARE(LocalZone::offsetFromUtc(utc), local.offsetFromUtc());
        QCOMPARE(LocalZone::localMSecs(utc), QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch());
    }
    const QDateTime wallFrom(change.addDays(-2), QTime(0, 0), Qt::UTC);
    for (qint64 wall = wallFrom.toMSecsSinceEpoch(); wall < wallFrom.addDays(4).toMSecsSinceEpoch();
         wall += halfHour) {
        const QDateTime asUtc = QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC);
        const QDate date = asUtc.date();
        const QTime time = asUtc.time();
        // The instants QDateTime shows at this local time, found by trying
        // every offset a zone can have.
        QList<qint64> shown;
        for (int offset = -14 * 3600; offset <= 14 * 3600; offset += 900) {
            const qint64 utc = wall - qint64(offset) * 1000;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(utc, Qt::LocalTime);
            if (local.date() == date && local.time() == time)
                shown << utc;
        }
        const LocalZone::Resolution resolution = LocalZone::resolve(date, time);
        const QString where = asUtc.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
        std::sort(shown.begin(), shown.end());
        QVERIFY2(shown.size() <= 2, qPrintable(where));
        const LocalZone::Kind kind = shown.isEmpty()     ? LocalZone::Kind::Skipped
                                     : shown.size() == 1 ? LocalZone::Kind::Unique
                                                         : LocalZone::Kind::Repeated;
        QVERIFY2(resolution.kind == kind, qPrintable(where));
        if (shown.isEmpty()) {
            QVERIFY2(!QDateTime(date, time).isValid(), qPrintable(where));
            continue;
        }
        QCOMPARE(resolution.utcMSecs, shown.constFirst());
        QCOMPARE(resolution.offsetSeconds, int((wall - shown.constFirst()) / 1000));
        if (kind == LocalZone::Kind::Unique) {
            QCOMPARE(resolution.utcMSecs, QDateTime(date, time).toMSecsSinceEpoch());
            QCOMPARE(LocalZone::uniqueDateTime(date, time), QDateTime(date, time));
            QCOMPARE(LocalZone::uniqueDateTime(date, time).offsetFromUtc(), QDateTime(date, time).offsetFromUtc());
        }
    }
}

// A second read again takes no call into the C library's local-time
// functions (so not its lock); a new second, and one that has not been read
// for a while, are built anew and equal Qt's reading.
void TestLocalZone::repeatedSecondsSkipTheCLibrary()
{
    const QString text = QStringLiteral("2024-06-11 17:45:12");
    const QDateTime first = LocalZone::fromWireText(text);
    QVERIFY(first.isValid());
    for (int round = 0; round < 3; ++round) {
        cLibraryCalls = 0;
        const QDateTime again = LocalZone::fromWireText(text);
        QCOMPARE(cLibraryCalls, 0);
        QCOMPARE(again, first);
    }
    // A thousand later seconds push it out of the cache.
    const QDateTime start(QDate(2024, 6, 11), QTime(17, 45, 13));
    for (int second = 0; second < 1000; ++second) {
        const QDateTime next = start.addSecs(second);
        QCOMPARE(LocalZone::fromWireText(next.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))), next);
    }
    cLibraryCalls = 0;
    QCOMPARE(LocalZone::fromWireText(text), first);
    QVERIFY(cLibraryCalls > 0);
}

void TestLocalZone::zoneChangeIsFollowed()
{
    const QString text = QStringLiteral("2024-06-11 17:45:12");
    QCOMPARE(LocalZone::fromWireText(text).offsetFromUtc(), 7200);
    setZone("America/New_York");
    QCOMPARE(LocalZone::zoneId(), QByteArray("America/New_York"));
    const QDateTime read = LocalZone::fromWireText(text);
    QCOMPARE(read.offsetFromUtc(), -4 * 3600);
    QCOMPARE(read, QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

} // namespace tst_localzone

KESTROVANE_TEST_GUILESS_MAIN(tst_localzone::TestLocalZone)
#include "tst_localzone.moc"
