#include "recordingtelephony.h"

#include "ami/managerthread.h"
#include "base/error.h"
#include "model/channel.h"

#include <QDateTime>
#include <QMutexLocker>

QString telephonyArgumentText(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<ChannelInstance>())
        return value.value<ChannelInstance>().id();
    if (value.metaType() == QMetaType::fromType<Peer>())
        return value.value<Peer>().id();
    if (value.metaType() == QMetaType::fromType<Channel>())
        return value.value<Channel>().id();
    if (value.metaType() == QMetaType::fromType<Queue>())
        return value.value<Queue>().id();
    if (value.metaType() == QMetaType::fromType<QueueMember>())
        return value.value<QueueMember>().channelId();
    if (value.metaType() == QMetaType::fromType<CampaignPhone>()) {
        const CampaignPhone phone = value.value<CampaignPhone>();
        return QStringLiteral("%1/%2").arg(phone.phoneId()).arg(phone.sequenceId());
    }
    if (value.metaType() == QMetaType::fromType<QStringHash>()) {
        const QStringHash headers = value.value<QStringHash>();
        QStringList pairs;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value();
        pairs.sort();
        return pairs.join(QLatin1Char(','));
    }
    if (value.metaType() == QMetaType::fromType<Channel::HangupCause>())
        return QString::number(int(value.value<Channel::HangupCause>()));
    if (value.metaType() == QMetaType::fromType<Channel::FailureReason>())
        return QString::number(int(value.value<Channel::FailureReason>()));
    if (value.metaType() == QMetaType::fromType<Error::ErrorType>())
        return QString::number(int(value.value<Error::ErrorType>()));
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QStringList RecordingTelephony::Call::text() const
{
    QStringList text{operation};
    for (const QVariant& argument : arguments)
        text << telephonyArgumentText(argument);
    return text;
}

QList<RecordingTelephony::Call> RecordingTelephony::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

QList<QStringList> RecordingTelephony::callTexts() const
{
    QList<QStringList> texts;
    for (const Call& call : calls())
        texts << call.text();
    return texts;
}

void RecordingTelephony::clear()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}

void RecordingTelephony::setAnswer(bool answer)
{
    QMutexLocker locker(&m_mutex);
    m_answer = answer;
}

void RecordingTelephony::setConnected(bool connected)
{
    QMutexLocker locker(&m_mutex);
    m_connected = connected;
}

void RecordingTelephony::setVersion(const QString& version, int major, int minor, bool agents)
{
    QMutexLocker locker(&m_mutex);
    m_version = version;
    m_major = major;
    m_minor = minor;
    m_agents = agents;
}

template <typename... Arguments>
bool RecordingTelephony::record(const char* operation, const Arguments&... arguments)
{
    QMutexLocker locker(&m_mutex);
    m_calls.append(
        {QString::fromLatin1(operation), QVariantList{QVariant::fromValue(arguments)...}, QThread::currentThread()});
    return m_answer;
}

bool RecordingTelephony::isConnected() const
{
    QMutexLocker locker(&m_mutex);
    return m_connected;
}

QString RecordingTelephony::version() const
{
    QMutexLocker locker(&m_mutex);
    return m_version;
}

int RecordingTelephony::majorVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_major;
}

int RecordingTelephony::minorVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_minor;
}

bool RecordingTelephony::supportsAgents() const
{
    QMutexLocker locker(&m_mutex);
    return m_agents;
}

bool RecordingTelephony::supportsWhisperSpy() const
{
    return ManagerThread::supportsWhisperSpy(version());
}

bool RecordingTelephony::supportsTransferToVoicemail() const
{
    return supportsWhisperSpy();
}

void RecordingTelephony::updateExternalPrefix()
{
    record("updateExternalPrefix");
}

bool RecordingTelephony::call(const QString& number, const Peer& peer, const QString& callerId,
                              const QString& webServiceCallId, const QString& context)
{
    return record("call", number, peer, callerId, webServiceCallId, context);
}

bool RecordingTelephony::hangUp(const ChannelInstance& channel)
{
    return record("hangUp", channel);
}

bool RecordingTelephony::transfer(const ChannelInstance& channel, const Peer& peer)
{
    return record("transfer", channel, peer);
}

bool RecordingTelephony::transfer(const ChannelInstance& source, const ChannelInstance& target)
{
    return record("transfer", source, target);
}

bool RecordingTelephony::setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode,
                                                const QString& userField)
{
    return record("setDataForCdrUserField", channel, accountCode, userField);
}

bool RecordingTelephony::originateCall(const QString& number, const QString& context, int phoneId, int sequenceId,
                                       const QString& callerId, int timeout, const QString& ttsFile,
                                       const QString& autoAttendantContext, const QString& accountCode)
{
    return record("originateCall", number, context, phoneId, sequenceId, callerId, timeout, ttsFile,
                  autoAttendantContext, accountCode);
}

bool RecordingTelephony::callQueue(const QString& number, const QString& queue, const QString& localContext,
                                   const QString& callerId, const QString& context, bool webService)
{
    return record("callQueue", number, queue, localContext, callerId, context, webService);
}

bool RecordingTelephony::transferToAttendant(const ChannelInstance& channel, const Peer& agentPeer,
                                             const CampaignPhone& phone, int pickupTimeout)
{
    return record("transferToAttendant", channel, agentPeer, phone, pickupTimeout);
}

bool RecordingTelephony::setAutoAttendant(const ChannelInstance& channel, const QString& file,
                                          const QString& context)
{
    return record("setAutoAttendant", channel, file, context);
}

bool RecordingTelephony::followDialerCall(const ChannelInstance& call, int phoneId, int sequenceId)
{
    return record("followDialerCall", call, phoneId, sequenceId);
}

bool RecordingTelephony::park(const ChannelInstance& channel)
{
    return record("park", channel);
}

bool RecordingTelephony::unpark(const ChannelInstance& parked, const Peer& peer)
{
    return record("unpark", parked, peer);
}

bool RecordingTelephony::unpark(const ChannelInstance& parked, const ChannelInstance& receiver)
{
    return record("unpark", parked, receiver);
}

bool RecordingTelephony::startRecord(const ChannelInstance& channel, const QString& fileName, int mix)
{
    return record("startRecord", channel, fileName, mix);
}

bool RecordingTelephony::stopRecord(const ChannelInstance& channel)
{
    return record("stopRecord", channel);
}

bool RecordingTelephony::playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file)
{
    return record("playback", first, second, file);
}

bool RecordingTelephony::sendAcusticNotice(const ChannelInstance& channel)
{
    return record("sendAcusticNotice", channel);
}

bool RecordingTelephony::spy(const ChannelInstance& channel, const Peer& peer, SpyMode mode)
{
    return record("spy", channel, peer, int(mode));
}

bool RecordingTelephony::getChannelVariable(const ChannelInstance& channel, const QString& variable)
{
    return record("getChannelVariable", channel, variable);
}

bool RecordingTelephony::addQueueMember(const QueueMember& member, const Queue& queue)
{
    return record("addQueueMember", member, queue);
}

bool RecordingTelephony::removeQueueMember(const QueueMember& member, const Queue& queue)
{
    return record("removeQueueMember", member, queue);
}

bool RecordingTelephony::setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue)
{
    return record("setQueueMemberPaused", member, paused, queue);
}

bool RecordingTelephony::sendUserEvent(int serverId, const QString& eventName, const QStringHash& headers)
{
    return record("sendUserEvent", serverId, eventName, headers);
}
