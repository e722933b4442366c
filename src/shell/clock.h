#ifndef CLOCK_H
#define CLOCK_H

#include <QDateTime>

// The program's one source of "now". Production code reads the system clock
// through it; tests pin or advance it so that date changes, clean-ups and
// time-outs are exercised without waiting. Safe to call from any thread.
class Clock
{
public:
    Clock() = delete;

    static QDateTime currentDateTime();
    static QDate currentDate();
    static QTime currentTime();
    static qint64 currentMSecsSinceEpoch();

    // Test seam: from now on every reading returns `dateTime` (local time)
    // until advance() moves it or reset() returns to the system clock.
    static void setFixed(const QDateTime& dateTime);
    static void advance(qint64 msecs);
    static void reset();
    static bool isFixed();
};

#endif // CLOCK_H
