#include "clock.h"

#include "localzone.h"

#include <atomic>
#include <limits>

namespace {
constexpr qint64 notFixed = std::numeric_limits<qint64>::min();
std::atomic<qint64> fixedMSecs{notFixed};

// The local date and time of an instant. The conversion asks the C library
// for the zone's offset, which costs about as much as the handling of a
// whole AMI event; a busy server reads the time many times within one
// millisecond. The conversion is a function of the millisecond alone (the
// zone is read once, see readLocalZoneOnce()), so each thread keeps its last
// one.
QDateTime localDateTime(qint64 msecs)
{
    thread_local qint64 lastMSecs = notFixed;
    thread_local QDateTime last;
    if (msecs != lastMSecs) {
        last = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        lastMSecs = msecs;
    }
    return last;
}
} // namespace

QDateTime Clock::currentDateTime()
{
    // QDateTime::currentDateTime() is this same conversion of the current
    // millisecond since the epoch.
    return localDateTime(currentMSecsSinceEpoch());
}

QDate Clock::currentDate()
{
    return currentDateTime().date();
}

QTime Clock::currentTime()
{
    return currentDateTime().time();
}

qint64 Clock::currentMSecsSinceEpoch()
{
    const qint64 fixed = fixedMSecs.load(std::memory_order_relaxed);
    return fixed == notFixed ? QDateTime::currentMSecsSinceEpoch() : fixed;
}

void Clock::setFixed(const QDateTime& dateTime)
{
    fixedMSecs.store(dateTime.toMSecsSinceEpoch());
}

void Clock::advance(qint64 msecs)
{
    qint64 current = fixedMSecs.load();
    if (current == notFixed)
        current = QDateTime::currentMSecsSinceEpoch();
    fixedMSecs.store(current + msecs);
}

void Clock::reset()
{
    fixedMSecs.store(notFixed);
}

bool Clock::isFixed()
{
    return fixedMSecs.load() != notFixed;
}

void Clock::readLocalZoneOnce()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // The zone's own rules too, which the threads share (see LocalZone).
    LocalZone::zoneId();
}
