#ifndef PASSWORDTHROTTLE_H
#define PASSWORDTHROTTLE_H

#include <QHash>
#include <QMutex>
#include <QString>

// Slows down password guessing per user name: once `allowedFailures` wrong
// passwords have been given for a name within `windowMSecs` of the first of
// them, further attempts for that name are refused without asking the
// database until that window ends. A right password clears the name's
// count. Time comes from Clock, so tests move it instead of waiting.
//
// Threads: any; the table is locked inside. Expired windows are dropped
// whenever a failure is recorded, so names sent once do not pile up.
class PasswordThrottle
{
public:
    static constexpr int allowedFailures = 5;
    static constexpr qint64 windowMSecs = 60000;

    bool isBlocked(const QString& userName) const;
    void recordFailure(const QString& userName);
    void recordSuccess(const QString& userName);

private:
    struct Window {
        qint64 startMSecs = 0;
        int failures = 0;
    };

    mutable QMutex m_mutex;
    QHash<QString, Window> m_windows; // m_mutex
};

#endif // PASSWORDTHROTTLE_H
