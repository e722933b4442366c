#ifndef TIMETABLE_H
#define TIMETABLE_H

#include "campaigns/timetablecondition.h"

#include <QHash>

// A campaign's calling hours: its calling slots keyed by slot id. A moment is
// inside when any slot holds it; an empty timetable holds no moment, so a
// campaign without slots is never dialed.
class Timetable
{
public:
    Timetable() = default;

    QHash<int, TimetableCondition> conditions() const;
    // Inserts, or replaces the condition stored under `id`.
    void addCondition(int id, const TimetableCondition& condition);
    void removeCondition(int id);
    void clear();

    bool inTimetable(const QDateTime& moment) const;

private:
    QHash<int, TimetableCondition> m_conditions;
};

#endif // TIMETABLE_H
