#ifndef SIPPEEREXTENSION_H
#define SIPPEEREXTENSION_H

#include "ami/client/amiextensionfactory.h"
#include "ami/retrieval/peerabstractextension.h"

#include <QSet>
#include <QString>
#include <QStringList>

// Makes the SIP devices configured in Asterisk known to the program, and
// keeps the registration status of every stored device current.
//
// The status retrieval drives it after each login (see PeerAbstractExtension
// for that contract):
// - queryPeerList() sends "SIPpeers"; the "PeerEntry" events of type SIP that
//   answer it are gathered and "PeerlistComplete" ends the list with
//   peerNamesRead(names): each name once, in the order Asterisk listed them
//   (empty when the server has no SIP peer). A refused list ends in
//   errorHappened() and no peerNamesRead().
// - queryPeerInfo(name) sends "SIPshowPeer"; its answer ends in peerRead()
//   (the peer has a context and a caller id number) or peerIgnored()
//   (otherwise), a refused one in errorHappened() alone.
// Between logins, every "PeerStatus" event updates the registration status of
// the stored peer it names (of any channel type, IAX2 included) through
// AsteriskStatus::updatePeer(); a SIP peer that is not stored (added on the
// PBX after the login) is asked for with "SIPshowPeer" and stored from the
// answer (see PeerAbstractExtension).
//
// Thread: manager thread only, like every extension. The store is read and
// written through AsteriskStatus's own locking operations; no lock is held
// while a signal is emitted.
class SipPeerExtension : public PeerAbstractExtension
{
    Q_OBJECT

public:
    explicit SipPeerExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    void attendResponse(const AmiResponse& response) override;
    QStringList eventsAttended() const override;

    Channel::ChannelType channelType() const override;
    void attendPeerEntryEvent(const AmiEvent& event) override;

public slots:
    void queryPeerInfo(const QString& peerName) override;
    void queryPeerList() override;

protected:
    void sendPeerInfoQuery(const QString& peerName, bool discovery) override;

private:
    void attendPeerStatusEvent(const AmiEvent& event);
    void attendPeerListComplete(const AmiEvent& event);
    void attendPeerInfoResponse(const AmiResponse& response);

    // Names of the current list request, in arrival order, each once.
    QStringList m_peerNames;
    QSet<QString> m_knownNames;
};

class SipPeerExtensionFactory : public AmiExtensionFactoryFor<SipPeerExtension>
{
};

#endif // SIPPEEREXTENSION_H
