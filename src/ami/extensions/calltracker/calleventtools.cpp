#include "calleventtools.h"

#include "ami/client/amiextensionmanager.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "phone/unknownnumber.h"

namespace {

const QString callerIdNumKey = QStringLiteral("CallerIDNum");
const QString callerIdKey = QStringLiteral("CallerID");
const QString callerIdNameKey = QStringLiteral("CallerIDName");
const QString ownCallMarker = QStringLiteral("_Kestrovane");

} // namespace

CallEventTools::CallEventTools(AmiExtensionManager* manager)
    : m_manager(manager)
{
}

QString CallEventTools::getCallerId(const AmiEvent& event) const
{
    QString callerId = event.contains(callerIdNumKey) ? event.value(callerIdNumKey) : event.value(callerIdKey);
    if (UnknownNumber::isUnknownNumber(callerId))
        callerId = event.value(callerIdNameKey);
    return UnknownNumber::cleanUnknownNumber(callerId);
}

QString CallEventTools::findCallerId(const Peer& peer, const AmiEvent& event) const
{
    const QString callerId = getCallerId(event);
    if (UnknownNumber::isUnknownNumber(callerId))
        return callerId;
    if (callerId == peer.callerIdNumber() + ownCallMarker)
        return serverCallerId();
    return withoutExternalPrefix(PhoneTools::decodeMerovantisCallerId(callerId));
}

QString CallEventTools::withoutExternalPrefix(const QString& number) const
{
    // The device lookup is a walk over every device: made only when there
    // is a prefix to remove.
    const QString prefix = m_manager->managerData().externalPrefix();
    if (prefix.isEmpty() || !number.startsWith(prefix) || m_manager->asteriskStatus()->containsExtension(number))
        return number;
    return PhoneTools::removePrefix(number, prefix);
}

QString CallEventTools::findCallerId(const ChannelInstance& instance, const AmiEvent& event) const
{
    AsteriskStatus* status = m_manager->asteriskStatus();
    if (instance.channelType() != Channel::TypeAgent)
        return findCallerId(status->peerFromId(instance.peerId()), event);

    // The agent's id has no instance part; an Agent channel usually has none
    // either, but the device's id is the safe key.
    const Agent agent = status->agentById(instance.peerId());
    // "First" is the device the agent logged in on first, as everywhere in
    // the program (AsteriskStatus::extensionWhereAgentLogged); a device the
    // store no longer knows is passed over.
    const QStringList peerIds = agent.loggedInPeerIds();
    for (const QString& peerId : peerIds) {
        const Peer device = status->peerFromId(peerId);
        if (device.isValid())
            return device.callerId();
    }
    return agent.agentName();
}

void CallEventTools::updateChannelRelation(ChannelInstance& source, ChannelInstance& destination,
                                           ChannelRelation::Status status) const
{
    m_manager->asteriskStatus()->updateChannelRelation(source, destination, status);
}

void CallEventTools::destroyChannelRelation(int relationId) const
{
    m_manager->asteriskStatus()->destroyChannelRelation(relationId);
}

void CallEventTools::takeDeviceData(ChannelInstance& instance) const
{
    AsteriskStatus* status = m_manager->asteriskStatus();
    Channel device;
    switch (instance.channelType()) {
    case Channel::TypeSip:
    case Channel::TypeIax2:
        device = status->peerFromId(instance.peerId());
        break;
    case Channel::TypeAgent:
        device = status->agentByNumber(instance.serverId(), instance.channelName());
        break;
    default:
        return;
    }
    if (!device.isValid())
        return;
    instance.setInternal(device.isInternal());
    instance.setStatus(device.status());
}

QString CallEventTools::serverCallerId()
{
    //: %1 will be changed into Asterisk. Example: Asterisk PBX
    return tr("%1 PBX").arg(QStringLiteral("Asterisk"));
}
