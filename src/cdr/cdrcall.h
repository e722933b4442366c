#ifndef CDRCALL_H
#define CDRCALL_H

#include "model/channelinstance.h"

#include <QDateTime>
#include <QString>

// One call followed by the call-record tracker (Cdr) until it is registered:
// the followed channel (the caller, or the dialed channel of a dialer call),
// when it was taken up (queue join, night or overflow start, machine
// detection, or the launch of a failed attempt), its queue (null for machine
// and failed calls) and, for night and overflow calls, the channel that
// answered it and when. A plain value, copied between the main and the
// database threads.
class CdrCall
{
public:
    CdrCall() = default;
    CdrCall(const ChannelInstance& channel, const QDateTime& joinTime, const QString& queueName,
            const ChannelInstance& destinationChannel = ChannelInstance(), const QDateTime& answerTime = QDateTime());

    ChannelInstance channel() const { return m_channel; }
    QDateTime joinTime() const { return m_joinTime; }
    QString queueName() const { return m_queueName; }
    // An empty instance (not valid) until the call is linked.
    ChannelInstance destinationChannel() const { return m_destinationChannel; }
    // Null until the call is linked.
    QDateTime answerTime() const { return m_answerTime; }

    void setChannel(const ChannelInstance& channel) { m_channel = channel; }
    void setJoinTime(const QDateTime& joinTime) { m_joinTime = joinTime; }
    void setQueueName(const QString& queueName) { m_queueName = queueName; }
    void setDestinationChannel(const ChannelInstance& channel) { m_destinationChannel = channel; }
    void setAnswerTime(const QDateTime& answerTime) { m_answerTime = answerTime; }

private:
    QDateTime m_joinTime;
    QDateTime m_answerTime;
    QString m_queueName;
    ChannelInstance m_channel;
    ChannelInstance m_destinationChannel;
};

#endif // CDRCALL_H
