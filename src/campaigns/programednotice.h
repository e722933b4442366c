#ifndef PROGRAMEDNOTICE_H
#define PROGRAMEDNOTICE_H

#include "campaigns/callstatus.h"

#include <QString>

// One timed notice of a campaign, popped up by the calls monitor on the
// client of the agent who talks to one of the campaign's calls. Plain value:
// its accessors store or return and do nothing else.
class ProgramedNotice
{
public:
    ProgramedNotice() = default;

    // Also played as an acoustic notice on the agent's channel.
    bool acusticNotice() const;
    void setAcusticNotice(bool acusticNotice);
    int id() const;
    void setId(int id);
    QString name() const;
    void setName(const QString& name);
    // A notice with an empty text pops nothing up.
    QString notificationText() const;
    void setNotificationText(const QString& text);
    // Seconds between repetitions after the first pop-up; 0 or less: once.
    int periodSeconds() const;
    void setPeriodSeconds(int seconds);
    // Seconds from the trigger moment to the first pop-up.
    int startTime() const;
    void setStartTime(int seconds);
    // The call moment that starts the notice clock.
    Calls::CallStatus startTimerTrigger() const;
    void setStartTimerTrigger(Calls::CallStatus trigger);

private:
    bool m_acusticNotice = false;
    int m_id = 0;
    QString m_name;
    QString m_notificationText;
    int m_periodSeconds = 0;
    int m_startTime = 0;
    Calls::CallStatus m_startTimerTrigger = Calls::CallStatus(0);
};

#endif // PROGRAMEDNOTICE_H
