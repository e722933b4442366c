#include "base/clock.h"
#include "support/testmain.h"

#include <QTest>
#include <QThread>

#include <ctime>

namespace tst_clock {

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void fixedReadings_data();
    void fixedReadings();
    void systemReading();
    void readingInAnotherThread();
};

void TestClock::initTestCase()
{
    // A zone with summer time, so that readings around its changes show
    // whether each millisecond gets its own offset.
    qputenv("TZ", "Europe/Madrid");
    tzset();
}

void TestClock::cleanup()
{
    Clock::reset();
}

void TestClock::fixedReadings_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<qint64>("advance");
    QTest::addColumn<QDateTime>("expected");
    const QDate day(2024, 3, 5);
    QTest::newRow("one millisecond") << QDateTime(day, QTime(10, 0, 0, 0)) << qint64(1)
                                     << QDateTime(day, QTime(10, 0, 0, 1));
    QTest::newRow("midnight") << QDateTime(day, QTime(23, 59, 59, 999)) << qint64(1)
                              << QDateTime(day.addDays(1), QTime(0, 0));
    QTest::newRow("summer time starts") << QDateTime(QDate(2024, 3, 31), QTime(1, 59, 59, 999)) << qint64(1)
                                        << QDateTime(QDate(2024, 3, 31), QTime(3, 0));
    QTest::newRow("summer time ends") << QDateTime(QDate(2024, 10, 27), QTime(1, 30)) << qint64(3 * 3600000)
                                      << QDateTime(QDate(2024, 10, 27), QTime(3, 30));
}

void TestClock::fixedReadings()
{
    QFETCH(QDateTime, start);
    QFETCH(qint64, advance);
    QFETCH(QDateTime, expected);
    Clock::setFixed(start);
    QCOMPARE(Clock::currentDateTime(), start);
    QCOMPARE(Clock::currentDateTime().timeSpec(), Qt::LocalTime);
    QCOMPARE(Clock::currentTime(), start.time());
    QCOMPARE(Clock::currentDate(), start.date());

    Clock::advance(advance);
    QCOMPARE(Clock::currentMSecsSinceEpoch(), start.toMSecsSinceEpoch() + advance);
    QCOMPARE(Clock::currentDateTime(), expected);
    QCOMPARE(Clock::currentDateTime().time(), expected.time());
    QCOMPARE(Clock::currentDateTime().offsetFromUtc(), expected.offsetFromUtc());
    QCOMPARE(Clock::currentTime(), expected.time());
    QCOMPARE(Clock::currentDate(), expected.date());

    // Back to the first instant: a reading is never one of another instant.
    Clock::setFixed(start);
    QCOMPARE(Clock::currentTime(), start.time());
}

void TestClock::systemReading()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QDateTime reading = Clock::currentDateTime();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(reading.timeSpec(), Qt::LocalTime);
    QVERIFY(reading.toMSecsSinceEpoch() >= before);
    QVERIFY(reading.toMSecsSinceEpoch() <= after);
    QCOMPARE(reading, QDateTime::fromMSecsSinceEpoch(reading.toMSecsSinceEpoch(), Qt::LocalTime));
}

void TestClock::readingInAnotherThread()
{
    const QDateTime first(QDate(2024, 3, 5), QTime(10, 0));
    const QDateTime second(QDate(2024, 3, 6), QTime(11, 30));
    Clock::setFixed(first);
    QCOMPARE(Clock::currentDateTime(), first);
    QDateTime seenThere;
    QScopedPointer<QThread> thread(QThread::create([&seenThere, &first, &second] {
        // Its own first reading, then one after the pinned instant moved.
        if (Clock::currentDateTime() == first) {
            Clock::setFixed(second);
            seenThere = Clock::currentDateTime();
        }
    }));
    thread->start();
    QVERIFY(thread->wait(20000));
    QCOMPARE(seenThere, second);
    QCOMPARE(Clock::currentDateTime(), second);
}

} // namespace tst_clock

KESTROVANE_TEST_GUILESS_MAIN(tst_clock::TestClock)
#include "tst_clock.moc"
