#include "sippeerextension.h"

#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/peer.h"
#include "model/peerlist.h"

namespace {

const QString listAction = QStringLiteral("SIPpeers");
const QString detailsAction = QStringLiteral("SIPshowPeer");

} // namespace

SipPeerExtension::SipPeerExtension(AmiExtensionManager* manager)
    : PeerAbstractExtension(manager)
{
}

QString SipPeerExtension::name() const
{
    return QStringLiteral("SipPeerExtension");
}

Channel::ChannelType SipPeerExtension::channelType() const
{
    return Channel::TypeSip;
}

QStringList SipPeerExtension::eventsAttended() const
{
    return {QStringLiteral("PeerEntry"), QStringLiteral("PeerStatus"), QStringLiteral("PeerlistComplete")};
}

void SipPeerExtension::queryPeerList()
{
    m_peerNames.clear();
    m_knownNames.clear();
    forgetDiscoveries();
    AmiAction action(listAction);
    // The names come as "PeerEntry" events after the answer; the action stays
    // pending until "PeerlistComplete" so those events carry it.
    action.setAssociatedEvents(true);
    sendAction(action);
    Log::append(tr("Requesting the list of SIP peers."), Log::MainLog);
}

void SipPeerExtension::queryPeerInfo(const QString& peerName)
{
    sendPeerInfoQuery(peerName, false);
}

void SipPeerExtension::sendPeerInfoQuery(const QString& peerName, bool discovery)
{
    AmiAction action(detailsAction);
    action.setParameter(QStringLiteral("Peer"), peerName);
    if (discovery)
        markDiscovery(action);
    sendAction(action);
}

void SipPeerExtension::attendEvent(const AmiEvent& event)
{
    const QString eventName = event.eventName();
    if (eventName == QLatin1String("PeerEntry"))
        attendPeerEntryEvent(event);
    else if (eventName == QLatin1String("PeerStatus"))
        attendPeerStatusEvent(event);
    else if (eventName == QLatin1String("PeerlistComplete"))
        attendPeerListComplete(event);
}

void SipPeerExtension::attendPeerEntryEvent(const AmiEvent& event)
{
    // The IAX2 list answers with "PeerEntry" events too; those, and entries
    // of a list nobody waits for any more, are not ours.
    if (event.origin() != AmiEvent::PendingAction || event.value(QStringLiteral("Channeltype")) != QLatin1String("SIP"))
        return;
    const QString objectName = event.value(QStringLiteral("ObjectName"));
    if (m_knownNames.contains(objectName))
        return;
    m_knownNames.insert(objectName);
    m_peerNames.append(objectName);
}

void SipPeerExtension::attendPeerListComplete(const AmiEvent& event)
{
    if (event.origin() != AmiEvent::PendingAction || event.actionType() != listAction)
        return;
    setActionCompleted(event.action());
    emit peerNamesRead(m_peerNames);
}

void SipPeerExtension::attendPeerStatusEvent(const AmiEvent& event)
{
    AsteriskStatus* status = asteriskStatus();
    if (!status)
        return;
    // Any channel type: this handler keeps the IAX2 devices current as well.
    Peer peer = status->peers().peerFromChannel(serverId(), event.value(QStringLiteral("Peer")));
    if (!peer.isValid()) {
        discoverUnknownPeer(event);
        return;
    }
    peer.setStatus(event.value(QStringLiteral("PeerStatus")));
    status->updatePeer(peer);
}

void SipPeerExtension::attendResponse(const AmiResponse& response)
{
    // The answer to "SIPpeers" only announces the events that follow.
    if (response.actionType() == detailsAction)
        attendPeerInfoResponse(response);
}

void SipPeerExtension::attendPeerInfoResponse(const AmiResponse& response)
{
    Peer peer(response.value(QStringLiteral("ObjectName")));
    peer.setServerId(serverId());
    peer.setChannelType(response.value(QStringLiteral("Channeltype")));
    peer.setInternal(true);
    peer.setContext(response.value(QStringLiteral("Context")));
    peer.setCallerId(response.value(QStringLiteral("Callerid")));
    peer.setVoiceMailBox(response.value(QStringLiteral("VoiceMailbox")));
    const QString statusText = response.value(QStringLiteral("Status"));
    // The details answer gives the address as "Address-IP"; the list's
    // entries as "IPaddress".
    const QString address = response.contains(QStringLiteral("Address-IP"))
                                ? response.value(QStringLiteral("Address-IP"))
                                : response.value(QStringLiteral("IPaddress"));
    setRegistration(peer, statusText, address);

    const QString requestedName = response.actionParameter(QStringLiteral("Peer"));
    if (isDiscovery(response))
        discoveredPeer(requestedName, peer, statusText);
    else
        announcePeerInfo(requestedName, peer, statusText);
}

void SipPeerExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.message();
    const QString type = response.actionType();
    if (type == listAction) {
        if (message == QLatin1String("Permission denied"))
            reportError(AmiError::PermissionDenied,
                        //: Please don't translate "system" since it's a keyword.
                        tr("Permission to get the list of SIP peers denied.\n\nPlease set the \"system\" permission "
                           "of your user in the manager.conf configuration file. It is required in order to be "
                           "aware of SIP peers."));
        else if (message.startsWith(QLatin1String("Invalid/unknown command")))
            reportError(AmiError::UnsupportedAction,
                        tr("Couldn't get the list of SIP peers because Asterisk doesn't support it."));
        else
            reportError(AmiError::UnknownError, tr("Error while trying to get the list of SIP peers: %1").arg(message));
    } else if (type == detailsAction) {
        const QString peerName = response.actionParameter(QStringLiteral("Peer"));
        if (isDiscovery(response))
            discoveryFailed(peerName, message);
        else if (message == QLatin1String("Permission denied"))
            reportError(AmiError::PermissionDenied,
                        //: Please don't translate "command" since it's a keyword.
                        tr("Permission to get the details about the '%1' peer denied.\n\nPlease set the \"command\" "
                           "permission of your user in the manager.conf configuration file. It is required in order "
                           "to be aware of SIP peers.")
                            .arg(peerName));
        else if (message.startsWith(QLatin1String("Invalid/unknown command")))
            reportError(AmiError::UnsupportedAction,
                        tr("Couldn't get the details about the SIP '%1' peer because Asterisk doesn't support it.")
                            .arg(peerName));
        else
            reportError(AmiError::UnknownError,
                        tr("Error while trying to get the details about the SIP '%1' peer: %2").arg(peerName, message));
    }
}
