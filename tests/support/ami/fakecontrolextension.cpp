#include "fakecontrolextension.h"

#include <QMutexLocker>
#include <QThread>

void FakeExtensionLog::append(const Invocation& invocation)
{
    QMutexLocker locker(&m_mutex);
    m_invocations << invocation;
}

QList<FakeExtensionLog::Invocation> FakeExtensionLog::invocations() const
{
    QMutexLocker locker(&m_mutex);
    return m_invocations;
}

void FakeExtensionLog::clear()
{
    QMutexLocker locker(&m_mutex);
    m_invocations.clear();
}

void FakeExtensionLog::setExtension(const QString& name, AmiExtension* extension)
{
    QMutexLocker locker(&m_mutex);
    m_extensions.insert(name, extension);
}

AmiExtension* FakeExtensionLog::extension(const QString& name) const
{
    QMutexLocker locker(&m_mutex);
    return m_extensions.value(name).data();
}

QString fakeArgumentText(const QVariant& value)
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

namespace {
template <typename... Args>
QStringList callText(const char* slot, const Args&... args)
{
    return QStringList{QString::fromLatin1(slot), fakeArgumentText(QVariant::fromValue(args))...};
}
} // namespace

FakeControlExtension::FakeControlExtension(AmiExtensionManager* manager, const QString& name, FakeExtensionLog* log)
    : AmiExtension(manager)
    , m_name(name)
    , m_log(log)
{
}

void FakeControlExtension::record(const QStringList& call)
{
    m_log->append({m_name, call, QThread::currentThread()});
}

void FakeControlExtension::call(const QString& number, const Peer& peer, const QString& callerId,
                                const QString& webServiceCallId, const QString& context)
{
    record(callText("call", number, peer, callerId, webServiceCallId, context));
}

void FakeControlExtension::hangUp(const ChannelInstance& channel)
{
    record(callText("hangUp", channel));
}

void FakeControlExtension::transfer(const ChannelInstance& channel, const Peer& peer)
{
    record(callText("transfer", channel, peer));
}

void FakeControlExtension::setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode,
                                                  const QString& userField)
{
    record(callText("setDataForCdrUserField", channel, accountCode, userField));
}

void FakeControlExtension::originateCall(const QString& number, const QString& context, int phoneId, int sequenceId,
                                         const QString& callerId, int timeout, const QString& ttsFile,
                                         const QString& autoAttendantContext, const QString& accountCode)
{
    record(callText("originateCall", number, context, phoneId, sequenceId, callerId, timeout, ttsFile,
                    autoAttendantContext, accountCode));
}

void FakeControlExtension::originateQueueCall(const QString& number, const QString& queue,
                                              const QString& localContext, const QString& callerId,
                                              const QString& context, bool webService)
{
    record(callText("originateQueueCall", number, queue, localContext, callerId, context, webService));
}

void FakeControlExtension::transferToAttendant(const ChannelInstance& channel, const Peer& peer,
                                               const CampaignPhone& phone, int pickupTimeout)
{
    record(callText("transferToAttendant", channel, peer, phone, pickupTimeout));
}

void FakeControlExtension::setAutoAttendant(const ChannelInstance& channel, const QString& file,
                                            const QString& context)
{
    record(callText("setAutoAttendant", channel, file, context));
}

void FakeControlExtension::park(const ChannelInstance& channel)
{
    record(callText("park", channel));
}

void FakeControlExtension::unpark(const ChannelInstance& parked, const Peer& peer)
{
    record(callText("unpark", parked, peer));
}

void FakeControlExtension::unpark(const ChannelInstance& parked, const ChannelInstance& receiver)
{
    record(callText("unpark", parked, receiver));
}

void FakeControlExtension::startRecord(const ChannelInstance& channel, const QString& fileName, int mix)
{
    record(callText("startRecord", channel, fileName, mix));
}

void FakeControlExtension::stopRecord(const ChannelInstance& channel)
{
    record(callText("stopRecord", channel));
}

void FakeControlExtension::playback(const ChannelInstance& first, const ChannelInstance& second,
                                    const QString& file)
{
    record(callText("playback", first, second, file));
}

void FakeControlExtension::sendAcusticNotice(const ChannelInstance& channel)
{
    record(callText("sendAcusticNotice", channel));
}

void FakeControlExtension::spy(const ChannelInstance& channel, const Peer& peer, int mode)
{
    record(callText("spy", channel, peer, mode));
}

void FakeControlExtension::getChannelVariable(const ChannelInstance& channel, const QString& variable)
{
    record(callText("getChannelVariable", channel, variable));
}

void FakeControlExtension::addQueueMember(const QueueMember& member, const Queue& queue)
{
    record(callText("addQueueMember", member, queue));
}

void FakeControlExtension::removeQueueMember(const QueueMember& member, const Queue& queue)
{
    record(callText("removeQueueMember", member, queue));
}

void FakeControlExtension::setMemberPaused(const QueueMember& member, bool paused, const Queue& queue)
{
    record(callText("setMemberPaused", member, paused, queue));
}

void FakeControlExtension::sendUserEvent(const QString& eventName, const QStringHash& headers)
{
    record(callText("sendUserEvent", eventName, headers));
}

FakeTrackerExtension::FakeTrackerExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

FakeExtensionFactory::FakeExtensionFactory(const QString& name, FakeExtensionLog* log)
    : m_name(name)
    , m_log(log)
{
}

AmiExtension* FakeExtensionFactory::createInstance(AmiExtensionManager* manager) const
{
    AmiExtension* extension = m_name == QLatin1String("CallStatusExtension")
                                  ? static_cast<AmiExtension*>(new FakeTrackerExtension(manager))
                                  : new FakeControlExtension(manager, m_name, m_log);
    m_log->setExtension(m_name, extension);
    return extension;
}
