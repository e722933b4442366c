#include "programednotice.h"

bool ProgramedNotice::acusticNotice() const
{
    return m_acusticNotice;
}

void ProgramedNotice::setAcusticNotice(bool acusticNotice)
{
    m_acusticNotice = acusticNotice;
}

int ProgramedNotice::id() const
{
    return m_id;
}

void ProgramedNotice::setId(int id)
{
    m_id = id;
}

QString ProgramedNotice::name() const
{
    return m_name;
}

void ProgramedNotice::setName(const QString& name)
{
    m_name = name;
}

QString ProgramedNotice::notificationText() const
{
    return m_notificationText;
}

void ProgramedNotice::setNotificationText(const QString& text)
{
    m_notificationText = text;
}

int ProgramedNotice::periodSeconds() const
{
    return m_periodSeconds;
}

void ProgramedNotice::setPeriodSeconds(int seconds)
{
    m_periodSeconds = seconds;
}

int ProgramedNotice::startTime() const
{
    return m_startTime;
}

void ProgramedNotice::setStartTime(int seconds)
{
    m_startTime = seconds;
}

Calls::CallStatus ProgramedNotice::startTimerTrigger() const
{
    return m_startTimerTrigger;
}

void ProgramedNotice::setStartTimerTrigger(Calls::CallStatus trigger)
{
    m_startTimerTrigger = trigger;
}
