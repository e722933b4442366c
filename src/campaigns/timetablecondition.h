#ifndef TIMETABLECONDITION_H
#define TIMETABLECONDITION_H

#include <QDateTime>
#include <QTime>

// One calling slot of a campaign: a weekday (or any day) and a time window.
// Both bounds are inclusive at millisecond resolution and a null bound is
// open; there is no wrap past midnight, so a window whose start is later than
// its end never holds.
class TimetableCondition
{
public:
    TimetableCondition() = default;

    bool operator==(const TimetableCondition& other) const = default;

    // 1 Monday to 7 Sunday, as QDate::dayOfWeek; -1 for any day.
    int dayOfWeek() const;
    // The database numbering: 0 Sunday, 1 to 6 Monday to Saturday; -1 for any day.
    int day() const;
    // Accept both numberings: 0 is stored as 7 (Sunday).
    void setDay(int day);
    void setDayOfWeek(Qt::DayOfWeek day);
    void clearDay();

    QTime fromTime() const;
    void setFromTime(const QTime& time);
    QTime toTime() const;
    void setToTime(const QTime& time);

    bool meetsCondition(const QDateTime& moment) const;

private:
    int m_dayOfWeek = -1;
    QTime m_fromTime;
    QTime m_toTime;
};

#endif // TIMETABLECONDITION_H
