#include "passwordthrottle.h"

#include "base/clock.h"

#include <QMutexLocker>

bool PasswordThrottle::isBlocked(const QString& userName) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_windows.constFind(userName);
    if (it == m_windows.cend())
        return false;
    return it->failures >= allowedFailures && Clock::currentMSecsSinceEpoch() - it->startMSecs < windowMSecs;
}

void PasswordThrottle::recordFailure(const QString& userName)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    QMutexLocker locker(&m_mutex);
    m_windows.removeIf(
        [now](const QHash<QString, Window>::iterator it) { return now - it->startMSecs >= windowMSecs; });
    Window& window = m_windows[userName];
    if (window.failures == 0)
        window.startMSecs = now;
    ++window.failures;
}

void PasswordThrottle::recordSuccess(const QString& userName)
{
    QMutexLocker locker(&m_mutex);
    m_windows.remove(userName);
}
