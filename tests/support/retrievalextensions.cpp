#include "retrievalextensions.h"

#include "ami/amiextensionfactory.h"
#include "ami/amiextensionmanager.h"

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
    return event.origin() == 1 && event.actionType() == actionType;
}

AmiError refusal(const AmiExtension* extension, const AmiResponse& response)
{
    return AmiError::standardError(AmiError::UnknownError, extension->serverId(), extension->name(),
                                   response.message());
}

} // namespace

TestVersionExtension::TestVersionExtension(AmiExtensionManager* manager)
    : VersionAbstractExtension(manager)
{
}

void TestVersionExtension::queryAsteriskVersion()
{
    sendAction(AmiAction(QStringLiteral("CoreSettings")));
}

void TestVersionExtension::attendResponse(const AmiResponse& response)
{
    if (setVersion(response.value(QStringLiteral("AsteriskVersion"))))
        emit asteriskVersionFound(asteriskVersion(), asteriskMajorVersion(), asteriskMinorVersion(),
                                  asteriskMicroVersion());
    else
        emit couldntGetAsteriskVersion();
}

void TestVersionExtension::actionFailed(const AmiResponse& response)
{
    setVersion(QString());
    emit errorHappened(AmiError::standardError(AmiError::PermissionDenied, serverId(), name(), response.message()));
}

bool TestVersionExtension::setVersion(const QString& version)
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

QString TestVersionExtension::asteriskVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_version;
}

int TestVersionExtension::asteriskMajorVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_major;
}

int TestVersionExtension::asteriskMinorVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_minor;
}

int TestVersionExtension::asteriskMicroVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_micro;
}

bool TestVersionExtension::supportsAgents() const
{
    QMutexLocker locker(&m_mutex);
    return m_major == 1 && m_minor < 5;
}

TestPeerExtension::TestPeerExtension(AmiExtensionManager* manager, Channel::ChannelType type)
    : PeerAbstractExtension(manager)
    , m_type(type)
{
}

QString TestPeerExtension::name() const
{
    return m_type == Channel::TypeSip ? QStringLiteral("SipPeerExtension") : QStringLiteral("Iax2PeerExtension");
}

QStringList TestPeerExtension::eventsAttended() const
{
    return {QStringLiteral("PeerEntry"), QStringLiteral("PeerlistComplete")};
}

QString TestPeerExtension::listActionType() const
{
    return m_type == Channel::TypeSip ? QStringLiteral("SIPpeers") : QStringLiteral("IAXpeerlist");
}

void TestPeerExtension::queryPeerList()
{
    m_names.clear();
    sendAction(listAction(listActionType()));
}

void TestPeerExtension::queryPeerInfo(const QString& peerName)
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

void TestPeerExtension::attendEvent(const AmiEvent& event)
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

void TestPeerExtension::attendPeerEntryEvent(const AmiEvent& event)
{
    m_names << event.value(QStringLiteral("ObjectName"));
}

void TestPeerExtension::attendResponse(const AmiResponse& response)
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

void TestPeerExtension::actionFailed(const AmiResponse& response)
{
    emit errorHappened(refusal(this, response));
}

void TestPeerExtension::savePeer(const Peer& peer)
{
    m_saved << peer;
    PeerAbstractExtension::savePeer(peer);
}

TestSipPeerExtension::TestSipPeerExtension(AmiExtensionManager* manager)
    : TestPeerExtension(manager, Channel::TypeSip)
{
}

TestIax2PeerExtension::TestIax2PeerExtension(AmiExtensionManager* manager)
    : TestPeerExtension(manager, Channel::TypeIax2)
{
}

TestQueueExtension::TestQueueExtension(AmiExtensionManager* manager)
    : QueueAbstractExtension(manager)
{
}

void TestQueueExtension::queryQueues()
{
    sendAction(listAction(QStringLiteral("QueueStatus")));
}

void TestQueueExtension::attendEvent(const AmiEvent& event)
{
    if (!answers(event, QStringLiteral("QueueStatus")))
        return;
    setActionCompleted(event.action());
    emit queuesRead();
}

void TestQueueExtension::actionFailed(const AmiResponse& response)
{
    emit queuesReadFailed(response.message());
}

TestPreviousCallsExtension::TestPreviousCallsExtension(AmiExtensionManager* manager)
    : PreviousCallsAbstractExtension(manager)
{
}

void TestPreviousCallsExtension::queryPreviousCalls()
{
    sendAction(AmiAction(QStringLiteral("Status")));
}

void TestPreviousCallsExtension::attendEvent(const AmiEvent& event)
{
    // "Status" expects no events, so its action is no longer attached here.
    if (event.origin() == 0)
        return;
    emit previousCallsRead();
}

void TestPreviousCallsExtension::actionFailed(const AmiResponse& response)
{
    emit warningHappened(refusal(this, response));
    emit previousCallsReadFailed(response.message());
}

TestParkExtension::TestParkExtension(AmiExtensionManager* manager)
    : ParkAbstractExtension(manager)
{
}

void TestParkExtension::queryParkedCalls()
{
    sendAction(listAction(QStringLiteral("ParkedCalls")));
}

void TestParkExtension::attendEvent(const AmiEvent& event)
{
    if (!answers(event, QStringLiteral("ParkedCalls")))
        return;
    setActionCompleted(event.action());
    emit parkedCallsRead();
}

void TestParkExtension::actionFailed(const AmiResponse& response)
{
    emit errorHappened(refusal(this, response));
}

TestAgentExtension::TestAgentExtension(AmiExtensionManager* manager)
    : AgentAbstractExtension(manager)
{
}

void TestAgentExtension::queryAgentList()
{
    sendAction(listAction(QStringLiteral("Agents")));
}

void TestAgentExtension::queryAgentPasswords()
{
    AmiAction action(QStringLiteral("GetConfig"));
    action.setParameter(QStringLiteral("Filename"), QStringLiteral("agents.conf"));
    sendAction(action);
}

void TestAgentExtension::attendEvent(const AmiEvent& event)
{
    if (!answers(event, QStringLiteral("Agents")))
        return;
    setActionCompleted(event.action());
    emit agentsRead();
}

void TestAgentExtension::actionFailed(const AmiResponse& response)
{
    emit errorHappened(refusal(this, response));
}

TestCallStatusExtension::TestCallStatusExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

void TestCallStatusExtension::attendEvent(const AmiEvent& event)
{
    m_received << event.eventName() + QLatin1Char(':') + event.value(QStringLiteral("Channel"));
}

void addRetrievalDoubles(AmiExtensionManager* manager)
{
    AmiExtensionFactoryFor<TestVersionExtension> version;
    AmiExtensionFactoryFor<TestSipPeerExtension> sip;
    AmiExtensionFactoryFor<TestIax2PeerExtension> iax2;
    AmiExtensionFactoryFor<TestQueueExtension> queues;
    AmiExtensionFactoryFor<TestPreviousCallsExtension> calls;
    AmiExtensionFactoryFor<TestParkExtension> park;
    AmiExtensionFactoryFor<TestCallStatusExtension> callStatus;
    for (AmiExtensionFactory* factory : std::initializer_list<AmiExtensionFactory*>{
             &version, &sip, &iax2, &queues, &calls, &park, &callStatus})
        manager->addExtension(factory);
}
