#include "cumuledprobabilitytable.h"

#include "base/appconstants.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Below this many values neither model says anything.
const int shortWindow = 7;

// A whole number of seconds as an int, clamped instead of overflowing.
int wholeSeconds(double seconds)
{
    if (std::isnan(seconds))
        return 0;
    const double limit = std::numeric_limits<int>::max();
    return int(std::clamp(seconds, -limit, limit));
}

} // namespace

double CumuledProbabilityTable::average() const
{
    return m_average;
}

double CumuledProbabilityTable::lambda() const
{
    return m_lambda;
}

int CumuledProbabilityTable::maximumValueCount() const
{
    return m_maximumValueCount;
}

int CumuledProbabilityTable::minimumValueCount() const
{
    return m_minimumValueCount;
}

double CumuledProbabilityTable::xOffset() const
{
    return m_xOffset;
}

QList<double> CumuledProbabilityTable::values() const
{
    return QList<double>(m_values.begin(), m_values.end());
}

QList<double> CumuledProbabilityTable::table() const
{
    return m_table;
}

void CumuledProbabilityTable::setLambda(double lambda)
{
    if (lambda != 0)
        m_lambda = lambda;
}

void CumuledProbabilityTable::setXOffset(double xOffset)
{
    m_xOffset = xOffset;
}

void CumuledProbabilityTable::setMinimumValueCount(int count)
{
    if (count > 0)
        m_minimumValueCount = count;
}

void CumuledProbabilityTable::setMaximumValueCount(int count)
{
    if (count <= 0)
        return;
    while (!m_values.empty() && qsizetype(m_values.size()) >= count)
        removeOneValueFromAverage();
    m_maximumValueCount = count;
}

void CumuledProbabilityTable::addValue(double value)
{
    while (!m_values.empty() && qsizetype(m_values.size()) >= m_maximumValueCount)
        removeOneValueFromAverage();
    addOneValueToAverage(value);
    if (qsizetype(m_values.size()) >= m_minimumValueCount)
        recalculateProbabilityTable();
}

double CumuledProbabilityTable::cumuledProbability(double x) const
{
    const qsizetype count = qsizetype(m_values.size());
    if (x < 0 || count <= shortWindow)
        return 0;
    if (count >= m_minimumValueCount) {
        const double floor = std::floor(x);
        const double ceil = std::ceil(x);
        if (ceil >= double(m_table.size()))
            return 1.0;
        const double fraction = x - floor;
        return (1 - fraction) * m_table.at(qsizetype(floor)) + fraction * m_table.at(qsizetype(ceil));
    }
    if (m_average == 0)
        return 0;
    return 1 - std::exp(-m_lambda * (x / m_average - m_xOffset));
}

int CumuledProbabilityTable::findValueWithProbability(double p) const
{
    const qsizetype count = qsizetype(m_values.size());
    if (count <= shortWindow)
        return 0;
    if (count < m_minimumValueCount) {
        if (p >= 1)
            return wholeSeconds(std::ceil(*std::max_element(m_values.begin(), m_values.end())));
        return wholeSeconds(std::round(-m_average * std::log(1 - p) / m_lambda));
    }
    if (m_table.isEmpty() || p <= m_table.first())
        return 0;
    const int last = int(m_table.size()) - 1;
    if (p >= m_table.last())
        return last;
    int lo = 0;
    int hi = last;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (p > m_table.at(mid))
            lo = mid;
        else
            hi = mid;
    }
    return (m_table.at(lo) + m_table.at(hi)) / 2 > p ? lo : hi;
}

void CumuledProbabilityTable::writeTable(const QString& name) const
{
    const QString directory =
        AppConstants::settingsValue(QStringLiteral("Paths/TablePath"), AppConstants::logPath()).toString();
    QFile file(QDir(directory).filePath(name + QStringLiteral(".csv")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream out(&file);
    for (qsizetype i = 0; i < m_table.size(); ++i)
        out << i << '\t' << QString::number(m_table.at(i), 'g', 6) << '\n';
}

void CumuledProbabilityTable::addOneValueToAverage(double value)
{
    m_values.push_back(value);
    const double count = double(m_values.size());
    m_average = count == 1 ? value : ((count - 1) * m_average + value) / count;
}

void CumuledProbabilityTable::removeOneValueFromAverage()
{
    if (m_values.empty()) {
        m_average = 0;
        return;
    }
    const double count = double(m_values.size());
    const double oldest = m_values.front();
    m_values.pop_front();
    m_average = m_values.empty() ? 0 : (m_average * count - oldest) / (count - 1);
}

void CumuledProbabilityTable::recalculateProbabilityTable()
{
    std::vector<double> sorted(m_values.begin(), m_values.end());
    std::sort(sorted.begin(), sorted.end());
    m_table.clear();
    const double step = 1.0 / double(sorted.size());
    int breakpoint = 0;
    std::optional<int> previousBreakpoint;
    double cumulated = 0;
    double previousCumulated = 0;
    for (const double value : sorted) {
        if (value > breakpoint) {
            if (previousBreakpoint)
                interpolate(*previousBreakpoint, previousCumulated, breakpoint, cumulated);
            previousCumulated = cumulated;
            previousBreakpoint = breakpoint;
            breakpoint = wholeSeconds(std::ceil(value));
        }
        cumulated += step;
    }
    if (previousBreakpoint)
        interpolate(*previousBreakpoint, previousCumulated, breakpoint, cumulated);
    else
        m_table = {cumulated};
}

void CumuledProbabilityTable::interpolate(int i, double yi, int j, double yj)
{
    if (i < 0 || j < i)
        return;
    while (m_table.size() < qsizetype(j) + 1)
        m_table.append(0.0);
    if (i == j) {
        m_table[i] = yi;
        return;
    }
    const double slope = (yj - yi) / double(j - i);
    for (int k = 0; k <= j - i; ++k)
        m_table[i + k] = yi + k * slope;
}
