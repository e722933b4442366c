#ifndef RATIOCALCULATOR_H
#define RATIOCALCULATOR_H

#include <QList>

#include <deque>

// A sliding window of boolean outcomes and its running share of successes
// (1.0 while the window is empty).
//
// Plain value without a lock: it lives inside a Campaign and is reached under
// the campaign list's lock; readers work on copies.
class RatioCalculator
{
public:
    RatioCalculator() = default;

    int maxCases() const;
    double successRatio() const;
    int caseCount() const;
    // The window, oldest first.
    QList<bool> cases() const;

    // Drops the oldest outcomes while the window holds `count` or more, then
    // keeps `count` as the window's size. Counts below 1 are ignored.
    void setMaxCases(int count);
    // Drops the oldest outcomes down to room for one, then appends `success`.
    void addCase(bool success);

    void addOneCaseToAverage(bool success);
    void removeOneCaseFromAverage();

private:
    int m_maxCases = 256;
    std::deque<bool> m_cases;
    double m_successRatio = 1.0;
};

#endif // RATIOCALCULATOR_H
