#ifndef LOCALZONE_H
#define LOCALZONE_H

#include <QByteArray>

#include <ctime>

// The process's local zone set to `zone` (a TZ value, "Europe/Madrid") for
// the object's life, then the previous TZ (or none) again. The C library
// reads it at once: local-time conversions in any thread follow it.
class ScopedLocalZone
{
public:
    explicit ScopedLocalZone(const QByteArray& zone)
        : m_previous(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedLocalZone()
    {
        if (m_hadZone)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedLocalZone(const ScopedLocalZone&) = delete;
    ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

private:
    const QByteArray m_previous;
    const bool m_hadZone;
};

#endif // LOCALZONE_H
