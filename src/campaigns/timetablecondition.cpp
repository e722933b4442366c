#include "timetablecondition.h"

int TimetableCondition::dayOfWeek() const
{
    return m_dayOfWeek;
}

int TimetableCondition::day() const
{
    return m_dayOfWeek % 7;
}

void TimetableCondition::setDay(int day)
{
    m_dayOfWeek = day == 0 ? 7 : day;
}

void TimetableCondition::setDayOfWeek(Qt::DayOfWeek day)
{
    setDay(int(day));
}

void TimetableCondition::clearDay()
{
    m_dayOfWeek = -1;
}

QTime TimetableCondition::fromTime() const
{
    return m_fromTime;
}

void TimetableCondition::setFromTime(const QTime& time)
{
    m_fromTime = time;
}

QTime TimetableCondition::toTime() const
{
    return m_toTime;
}

void TimetableCondition::setToTime(const QTime& time)
{
    m_toTime = time;
}

bool TimetableCondition::meetsCondition(const QDateTime& moment) const
{
    if (m_dayOfWeek != -1 && m_dayOfWeek != moment.date().dayOfWeek())
        return false;
    const QTime time = moment.time();
    if (!m_fromTime.isNull() && time < m_fromTime)
        return false;
    return m_toTime.isNull() || time <= m_toTime;
}
