#ifndef CUMULEDPROBABILITYTABLE_H
#define CUMULEDPROBABILITYTABLE_H

#include <QList>
#include <QString>

#include <deque>

// A sliding window of observed durations, in seconds, and the cumulative
// probability of a duration of at most x that the predictive dialer forecasts
// from. Below `minimumValueCount` values the forecast is an exponential model
// of the window's mean; from then on it is an empirical table sampled at whole
// seconds, rebuilt after every added value. Seven values or fewer forecast
// nothing (probability 0, inverse 0).
//
// Plain value without a lock: it lives inside a Campaign and is reached under
// the campaign list's lock; readers work on copies.
class CumuledProbabilityTable
{
public:
    CumuledProbabilityTable() = default;

    double average() const;
    double lambda() const;
    int maximumValueCount() const;
    int minimumValueCount() const;
    double xOffset() const;
    // The window, oldest first.
    QList<double> values() const;
    // Entry i is the probability of a value of at most i seconds.
    QList<double> table() const;

    // Ignored for 0. None of the setters rebuilds the table.
    void setLambda(double lambda);
    void setXOffset(double xOffset);
    // Ignored for 0 or less.
    void setMinimumValueCount(int count);
    // Ignored for 0 or less; otherwise drops the oldest values while the
    // window holds `count` or more, so a full window keeps count - 1 values.
    void setMaximumValueCount(int count);

    // Drops the oldest values down to room for one, appends `value` and,
    // once the window holds `minimumValueCount` values, rebuilds the table.
    void addValue(double value);
    // Probability of a value of at most x: 0 for a negative x or a short
    // window; the table (interpolated between whole seconds, 1.0 beyond it)
    // from the minimum on; otherwise the exponential model, not clamped, so
    // below xOffset times the average it is negative.
    double cumuledProbability(double x) const;
    // The whole number of seconds below which a share p of the values lies.
    // For p of 1 or more the exponential model has no finite answer: it
    // gives the window's largest value rounded up instead.
    int findValueWithProbability(double p) const;
    // Writes the table into "<name>.csv" in the setting Paths/TablePath (the
    // log directory by default), one "index<TAB>entry" line per entry. A
    // file that cannot be opened is skipped silently.
    void writeTable(const QString& name) const;

    void addOneValueToAverage(double value);
    void removeOneValueFromAverage();
    void recalculateProbabilityTable();
    // Fills the table linearly from (i, yi) to (j, yj), growing it to j + 1
    // entries as needed.
    void interpolate(int i, double yi, int j, double yj);

private:
    std::deque<double> m_values;
    QList<double> m_table;
    double m_average = 0;
    double m_lambda = 1.0;
    int m_maximumValueCount = 128;
    int m_minimumValueCount = 32;
    double m_xOffset = 0;
};

#endif // CUMULEDPROBABILITYTABLE_H
