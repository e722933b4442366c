#include "clock.h"

#include <atomic>
#include <limits>

namespace {
constexpr qint64 notFixed = std::numeric_limits<qint64>::min();
std::atomic<qint64> fixedMSecs{notFixed};
}

QDateTime Clock::currentDateTime()
{
    const qint64 fixed = fixedMSecs.load(std::memory_order_relaxed);
    if (fixed == notFixed)
        return QDateTime::currentDateTime();
    return QDateTime::fromMSecsSinceEpoch(fixed);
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
}
