#ifndef IAX2PEEREXTENSION_H
#define IAX2PEEREXTENSION_H

#include "ami/client/amiextensionfactory.h"
#include "ami/retrieval/peerabstractextension.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// Makes the IAX2 devices configured in Asterisk known to the program. Their
// later registration changes are written by SipPeerExtension, whose
// "PeerStatus" handler serves every stored peer; a "PeerStatus" for an IAX2
// peer that is not stored (added on the PBX after the login) makes this
// extension ask for its details with "iax2 show peer" and store it (see
// PeerAbstractExtension).
//
// The status retrieval drives it after each login, once the version step has
// run (see PeerAbstractExtension for that contract):
// - queryPeerList() asks the extension registered as "VersionExtension" for
//   the version and sends "IAXpeers" to Asterisk 1.4 and older, whose answer
//   is a text table, and "IAXpeerlist" to any other (an unknown version and a
//   missing version extension included), whose answer is a series of
//   "PeerEntry" events closed by "PeerlistComplete". Either ends in
//   peerNamesRead(names) (possibly empty), or in errorHappened() when refused.
// - queryPeerInfo(name) runs the console command "iax2 show peer <name>" and
//   ends in peerRead() (the peer has a context and a caller id number),
//   peerIgnored(), or errorHappened() (refused, or the peer was not found).
//   A name that is empty or holds white space or control characters is not
//   put into the command: it is logged as skipped and ends in peerIgnored()
//   with that name, so the retrieval goes on. A peer not found whose name
//   has 15 characters or more (Asterisk 1.4 cuts longer names in its table)
//   ends in peerIgnored() too, with a warning in the log.
// The "PeerEntry" events of the event list also report each IAX2 peer once
// with peerRead() or peerIgnored() while the list is read; the retrieval does
// not wait for those.
//
// Thread: manager thread only, like every extension. It reads the version
// extension's accessors in that thread and touches the store only through
// the inherited savePeer().
class Iax2PeerExtension : public PeerAbstractExtension
{
    Q_OBJECT

public:
    explicit Iax2PeerExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    void attendResponse(const AmiResponse& response) override;
    QStringList eventsAttended() const override;

    Channel::ChannelType channelType() const override;
    void attendPeerEntryEvent(const AmiEvent& event) override;

    // The label-to-value table of the output of "iax2 show peer": each line
    // split at its first colon, both sides trimmed; lines without a colon and
    // empty lines skipped; a repeated label keeps its last value.
    static QHash<QString, QString> parseIaxPeerInfoAttachment(const QStringList& lines);
    // True for a name that may follow "iax2 show peer ": not empty, with no
    // white space and no control character.
    static bool isPlainPeerName(const QString& peerName);

public slots:
    void queryPeerInfo(const QString& peerName) override;
    void queryPeerList() override;

protected:
    void sendPeerInfoQuery(const QString& peerName, bool discovery) override;

private:
    void attendPeerStatusEvent(const AmiEvent& event);
    void attendPeerListComplete(const AmiEvent& event);
    void attendIaxPeerListResponse(const AmiResponse& response);
    void attendIaxPeerInfoResponse(const AmiResponse& response);

    // Names seen in "PeerEntry" events since the last list request, in
    // arrival order, each once.
    QStringList m_peerNames;
    QSet<QString> m_knownNames;
};

class Iax2PeerExtensionFactory : public AmiExtensionFactoryFor<Iax2PeerExtension>
{
};

#endif // IAX2PEEREXTENSION_H
