#include "cdrcall.h"

CdrCall::CdrCall(const ChannelInstance& channel, const QDateTime& joinTime, const QString& queueName,
                 const ChannelInstance& destinationChannel, const QDateTime& answerTime)
    : m_joinTime(joinTime)
    , m_answerTime(answerTime)
    , m_queueName(queueName)
    , m_channel(channel)
    , m_destinationChannel(destinationChannel)
{
}
