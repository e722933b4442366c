#include "recordingtelephony.h"

QStringList RecordingTelephony::calls() const
{
    QMutexLocker locker(&m_lock);
    return m_calls;
}

void RecordingTelephony::clear()
{
    QMutexLocker locker(&m_lock);
    m_calls.clear();
}

void RecordingTelephony::setConnected(bool connected)
{
    QMutexLocker locker(&m_lock);
    m_connected = connected;
}

void RecordingTelephony::setAsteriskStatus(AsteriskStatus* status)
{
    QMutexLocker locker(&m_lock);
    m_status = status;
}

void RecordingTelephony::record(const QStringList& parts) const
{
    QMutexLocker locker(&m_lock);
    m_calls.append(parts.join(QLatin1Char(' ')));
}

bool RecordingTelephony::isConnected() const
{
    QMutexLocker locker(&m_lock);
    return m_connected;
}

AsteriskStatus* RecordingTelephony::asteriskStatus() const
{
    QMutexLocker locker(&m_lock);
    return m_status;
}

void RecordingTelephony::call(const QString& number, const Peer& peer, const QString& callerId,
                              const QString& userData, const QString& context)
{
    record({QStringLiteral("call"), number, peer.id(), callerId, userData, context});
}

void RecordingTelephony::callQueue(const QString& number, const QString& queue, const QString& localContext,
                                   const QString& callerId, const QString& context, bool webService)
{
    record({QStringLiteral("callQueue"), number, queue, localContext, callerId, context,
            webService ? QStringLiteral("true") : QStringLiteral("false")});
}

void RecordingTelephony::hangUp(const ChannelInstance& channel)
{
    record({QStringLiteral("hangUp"), channel.id()});
}

void RecordingTelephony::spy(const ChannelInstance& victim, const Peer& listener, SpyMode mode)
{
    record({QStringLiteral("spy"), victim.id(), listener.id(), QString::number(int(mode))});
}

void RecordingTelephony::playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file)
{
    record({QStringLiteral("playback"), first.id(), second.id(), file});
}

void RecordingTelephony::stopRecord(const ChannelInstance& channel)
{
    record({QStringLiteral("stopRecord"), channel.id()});
}

void RecordingTelephony::addQueueMember(const QueueMember& member, const Queue& queue)
{
    record({QStringLiteral("addQueueMember"), member.channelId(), queue.id()});
}

void RecordingTelephony::removeQueueMember(const QueueMember& member, const Queue& queue)
{
    record({QStringLiteral("removeQueueMember"), member.channelId(), queue.id()});
}

void RecordingTelephony::setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue)
{
    record({QStringLiteral("setQueueMemberPaused"), member.channelId(), paused ? QStringLiteral("true") : QStringLiteral("false"),
            queue.id()});
}

void RecordingTelephony::sendUserEvent(int serverId, const QString& name, const QStringHash& headers)
{
    QStringList parts{QStringLiteral("sendUserEvent"), QString::number(serverId), name};
    QStringList names = headers.keys();
    names.sort();
    for (const QString& header : names)
        parts << header + QLatin1Char('=') + headers.value(header);
    record(parts);
}

QDateTime RecordingTelephony::lastAgentsHangup(const QString& userName) const
{
    record({QStringLiteral("lastAgentsHangup"), userName});
    return QDateTime();
}

void RecordingTelephony::starRecord(const ChannelInstance& channel, const QString& externalId,
                                    const QString& recordName, int mix)
{
    record({QStringLiteral("starRecord"), channel.id(), externalId, recordName, QString::number(mix)});
}
