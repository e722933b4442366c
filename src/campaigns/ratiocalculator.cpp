#include "ratiocalculator.h"

int RatioCalculator::maxCases() const
{
    return m_maxCases;
}

double RatioCalculator::successRatio() const
{
    return m_successRatio;
}

int RatioCalculator::caseCount() const
{
    return int(m_cases.size());
}

QList<bool> RatioCalculator::cases() const
{
    return QList<bool>(m_cases.begin(), m_cases.end());
}

void RatioCalculator::setMaxCases(int count)
{
    if (count < 1)
        return;
    while (caseCount() >= count)
        removeOneCaseFromAverage();
    m_maxCases = count;
}

void RatioCalculator::addCase(bool success)
{
    while (!m_cases.empty() && caseCount() >= m_maxCases)
        removeOneCaseFromAverage();
    addOneCaseToAverage(success);
}

void RatioCalculator::addOneCaseToAverage(bool success)
{
    m_cases.push_back(success);
    const double count = double(m_cases.size());
    const double outcome = success ? 1 : 0;
    m_successRatio = count == 1 ? outcome : ((count - 1) * m_successRatio + outcome) / count;
}

void RatioCalculator::removeOneCaseFromAverage()
{
    if (m_cases.empty()) {
        m_successRatio = 1.0;
        return;
    }
    const double outcome = m_cases.front() ? 1 : 0;
    m_cases.pop_front();
    const double left = double(m_cases.size());
    m_successRatio = left == 0 ? 1.0 : ((left + 1) * m_successRatio - outcome) / left;
}
