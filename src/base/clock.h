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

    // Makes the C library read the host's zone file once, before the first
    // thread starts. Without TZ it checks /etc/localtime again at every
    // local-time conversion: a system call on every time stamp of every AMI
    // event. Daylight-saving changes inside the zone still apply; a new zone
    // chosen for the host takes effect at the next restart. An explicit TZ
    // is left as it is. The zone's rules for LocalZone are read here too.
    static void readLocalZoneOnce();
};

#endif // CLOCK_H
