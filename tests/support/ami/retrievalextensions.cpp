#include "retrievalextensions.h"

#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace {

const QString peerKey = QStringLiteral("peer");

AmiAction listAction(const QString& type)
{
    AmiAction action(type);
    action.setAssociatedEvents(true);
    return action;
}

// An event of the answer to a still pending action of `actionType`.
bool answers(const AmiEvent& event, const QString& actionType)
{
    return event.origin() == AmiEvent::PendingAction && event.actionType() == actionType;
}

AmiError refusal(const AmiExtension* extension, const AmiResponse& response)
{
    return AmiError::standardError(AmiError::UnknownError, extension->serverId(), extension->name(),
                                   response.message());
}

} // namespace

FakeVersionExtension::FakeVersionExtension(AmiExtensionManager* manager)
    : VersionAbstractExtension(manager)
{
}

void FakeVersionExtension::queryAsteriskVersion()
{
    sendAction(AmiAction(QStringLiteral("CoreSettings")));
}

void FakeVersionExtension::attendResponse(const AmiResponse& response)
{
    if (setVersion(response.value(QStringLiteral("AsteriskVersion"))))
        emit asteriskVersionFound(asteriskVersion(), asteriskMajorVersion(), asteriskMinorVersion(),
                                  asteriskMicroVersion());
    else
        emit couldntGetAsteriskVersion();
}

void FakeVersionExtension::actionFailed(const AmiResponse& response)
{
    setVersion(QString());
    emit errorHappened(AmiError::standardError(AmiError::PermissionDenied, serverId(), name(), response.message()));
}

bool FakeVersionExtension::setVersion(const QString& version)
{
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = numbers.match(version);
    QMutexLocker locker(&m_mutex);
    if (!match.hasMatch()) {
        m_version = QString();
        m_major = m_minor = m_micro = 0;
        return false;
    }
    m_version = version;
    m_major = match.captured(1).toInt();
    m_minor = match.captured(2).toInt();
    m_micro = match.captured(3).toInt();
    return true;
}

QString FakeVersionExtension::asteriskVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_version;
}

int FakeVersionExtension::asteriskMajorVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_major;
}

int FakeVersionExtension::asteriskMinorVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_minor;
}

int FakeVersionExtension::asteriskMicroVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_micro;
}

bool FakeVersionExtension::supportsAgents() const
{
    QMutexLocker locker(&m_mutex);
    return m_major == 1 && m_minor < 5;
}

FakePeerExtension::FakePeerExtension(AmiExtensionManager* manager, Channel::ChannelType type)
    : PeerAbstractExtension(manager)
    , m_type(type)
{
}

QString FakePeerExtension::name() const
{
    return m_type == Channel::TypeSip ? QStringLiteral("SipPeerExtension") : QStringLiteral("Iax2PeerExtension");
}

QStringList FakePeerExtension::eventsAttended() const
{
    return {QStringLiteral("PeerEntry"), QStringLiteral("PeerlistComplete")};
}

QString FakePeerExtension::listActionType() const
{
    return m_type == Channel::TypeSip ? QStringLiteral("SIPpeers") : QStringLiteral("IAXpeerlist");
}

void FakePeerExtension::queryPeerList()
{
    m_names.clear();
    sendAction(listAction(listActionType()));
}

void FakePeerExtension::queryPeerInfo(const QString& peerName)
{
    AmiAction action;
    if (m_type == Channel::TypeSip) {
        action.setActionType(QStringLiteral("SIPshowpeer"));
        action.setParameter(QStringLiteral("Peer"), peerName);
    } else {
        action.setActionType(QStringLiteral("Command"));
        action.setParameter(QStringLiteral("Command"), QStringLiteral("iax2 show peer ") + peerName);
    }
    action.setUserValue(peerKey, peerName);
    sendAction(action);
}

void FakePeerExtension::attendEvent(const AmiEvent& event)
{
    // Both peer doubles get every peer event: only the answer to the own list counts.
    if (!answers(event, listActionType()))
        return;
    if (event.eventName() == QLatin1String("PeerEntry")) {
        attendPeerEntryEvent(event);
    } else {
        setActionCompleted(event.action());
        emit peerNamesRead(m_names);
    }
}

void FakePeerExtension::attendPeerEntryEvent(const AmiEvent& event)
{
    m_names << event.value(QStringLiteral("ObjectName"));
}

void FakePeerExtension::attendResponse(const AmiResponse& response)
{
    const QVariant asked = response.actionUserValue(peerKey);
    if (!asked.isValid())
        return; // the list answer: its events follow
    Peer peer(response.contains(QStringLiteral("ObjectName")) ? response.value(QStringLiteral("ObjectName"))
                                                              : asked.toString());
    peer.setServerId(serverId());
    peer.setChannelType(m_type);
    emit peerRead(peer);
}

void FakePeerExtension::actionFailed(const AmiResponse& response)
{
    emit errorHappened(refusal(this, response));
}

void FakePeerExtension::savePeer(const Peer& peer)
{
    m_saved << peer;
    PeerAbstractExtension::savePeer(peer);
}

FakeSipPeerExtension::FakeSipPeerExtension(AmiExtensionManager* manager)
    : FakePeerExtension(manager, Channel::TypeSip)
{
}

FakeIax2PeerExtension::FakeIax2PeerExtension(AmiExtensionManager* manager)
    : FakePeerExtension(manager, Channel::TypeIax2)
{
}

FakeQueueExtension::FakeQueueExtension(AmiExtensionManager* manager)
    : QueueAbstractExtension(manager)
{
}

void FakeQueueExtension::queryQueues()
{
    sendAction(listAction(QStringLiteral("QueueStatus")));
}

void FakeQueueExtension::attendEvent(const AmiEvent& event)
{
    if (!answers(event, QStringLiteral("QueueStatus")))
        return;
    setActionCompleted(event.action());
    emit queuesRead();
}

void FakeQueueExtension::actionFailed(const AmiResponse& response)
{
    emit queuesReadFailed(response.message());
}

FakePreviousCallsExtension::FakePreviousCallsExtension(AmiExtensionManager* manager)
    : PreviousCallsAbstractExtension(manager)
{
}

void FakePreviousCallsExtension::queryPreviousCalls()
{
    sendAction(AmiAction(QStringLiteral("Status")));
}

void FakePreviousCallsExtension::attendEvent(const AmiEvent& event)
{
    // "Status" expects no events, so its action is no longer attached here.
    if (event.origin() == AmiEvent::Unrequested)
        return;
    emit previousCallsRead();
}

void FakePreviousCallsExtension::actionFailed(const AmiResponse& response)
{
    emit warningHappened(refusal(this, response));
    emit previousCallsReadFailed(response.message());
}

FakeParkExtension::FakeParkExtension(AmiExtensionManager* manager)
    : ParkAbstractExtension(manager)
{
}

void FakeParkExtension::queryParkedCalls()
{
    sendAction(listAction(QStringLiteral("ParkedCalls")));
}

void FakeParkExtension::attendEvent(const AmiEvent& event)
{
    if (!answers(event, QStringLiteral("ParkedCalls")))
        return;
    setActionCompleted(event.action());
    emit parkedCallsRead();
}

void FakeParkExtension::actionFailed(const AmiResponse& response)
{
    emit errorHappened(refusal(this, response));
}

FakeAgentExtension::FakeAgentExtension(AmiExtensionManager* manager)
    : AgentAbstractExtension(manager)
{
}

void FakeAgentExtension::queryAgentList()
{
    sendAction(listAction(QStringLiteral("Agents")));
}

void FakeAgentExtension::queryAgentPasswords()
{
    AmiAction action(QStringLiteral("GetConfig"));
    action.setParameter(QStringLiteral("Filename"), QStringLiteral("agents.conf"));
    sendAction(action);
}

void FakeAgentExtension::attendEvent(const AmiEvent& event)
{
    if (!answers(event, QStringLiteral("Agents")))
        return;
    setActionCompleted(event.action());
    emit agentsRead();
}

void FakeAgentExtension::actionFailed(const AmiResponse& response)
{
    emit errorHappened(refusal(this, response));
}

FakeCallStatusExtension::FakeCallStatusExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

void FakeCallStatusExtension::attendEvent(const AmiEvent& event)
{
    m_received << event.eventName() + QLatin1Char(':') + event.value(QStringLiteral("Channel"));
}

void addRetrievalDoubles(AmiExtensionManager* manager)
{
    AmiExtensionFactoryFor<FakeVersionExtension> version;
    AmiExtensionFactoryFor<FakeSipPeerExtension> sip;
    AmiExtensionFactoryFor<FakeIax2PeerExtension> iax2;
    AmiExtensionFactoryFor<FakeQueueExtension> queues;
    AmiExtensionFactoryFor<FakePreviousCallsExtension> calls;
    AmiExtensionFactoryFor<FakeParkExtension> park;
    AmiExtensionFactoryFor<FakeCallStatusExtension> callStatus;
    for (AmiExtensionFactory* factory : std::initializer_list<AmiExtensionFactory*>{
             &version, &sip, &iax2, &queues, &calls, &park, &callStatus})
        manager->addExtension(factory);
}
