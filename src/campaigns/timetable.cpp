#include "timetable.h"

#include <algorithm>

QHash<int, TimetableCondition> Timetable::conditions() const
{
    return m_conditions;
}

void Timetable::addCondition(int id, const TimetableCondition& condition)
{
    m_conditions.insert(id, condition);
}

void Timetable::removeCondition(int id)
{
    m_conditions.remove(id);
}

void Timetable::clear()
{
    m_conditions.clear();
}

bool Timetable::inTimetable(const QDateTime& moment) const
{
    return std::any_of(m_conditions.cbegin(), m_conditions.cend(),
                       [&moment](const TimetableCondition& condition) { return condition.meetsCondition(moment); });
}
