#include "recordingcallmonitoring.h"

#include <QMutexLocker>

QList<QStringList> RecordingCallMonitoring::callTexts() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

void RecordingCallMonitoring::clear()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
    m_lastHangups.clear();
}

void RecordingCallMonitoring::setLastAgentsHangup(const QString& userName, const QDateTime& when)
{
    QMutexLocker locker(&m_mutex);
    m_lastHangups.insert(userName, when);
}

QDateTime RecordingCallMonitoring::lastAgentsHangup(const QString& userName) const
{
    QMutexLocker locker(&m_mutex);
    return m_lastHangups.value(userName);
}

void RecordingCallMonitoring::starRecord(const ChannelInstance& channel, const QString& externalId,
                                         const QString& recordName, int mix)
{
    QMutexLocker locker(&m_mutex);
    m_calls.append({QStringLiteral("starRecord"), channel.id(), externalId, recordName, QString::number(mix)});
}
