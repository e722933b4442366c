#ifndef VOICEMAILEXTENSION_H
#define VOICEMAILEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/peer.h"

#include <QList>
#include <QString>
#include <QStringList>

// Follows Asterisk's voicemail notices ("MessageWaiting") and reports, for
// every stored peer (SIP or IAX2, as the peer extensions stored them) whose
// voicemail box the notice names, the number of new and old messages.
//
// A notice carries the box as "box@context"; only the box part is compared,
// exactly, with the box stored with each peer. A notice with counts ("New",
// "Old") is reported at once for every matching peer; one without them makes
// the extension ask Asterisk ("MailboxCount") for the first matching peer's
// box, and the answer is reported for every peer that has that box. A failed
// count query is logged and reported through errorHappened().
//
// Thread: manager thread only, like every extension. The store is only read,
// through AsteriskStatus::peers() (a copy); no lock is held while emitting.
class VoiceMailExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit VoiceMailExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    void attendResponse(const AmiResponse& response) override;
    QStringList eventsAttended() const override;

public slots:
    // Does nothing.
    void callVoiceMail(const Peer& peer);
    // Asks Asterisk for the counts of the peer's voicemail box; a peer
    // without a box is logged and nothing is sent.
    void checkVoiceMailBox(const Peer& peer);

signals:
    void voiceMailStatus(const Peer& peer, int newMessages, int oldMessages);

private:
    void attendMessageWaitingEvent(const AmiEvent& event);
    // The stored peers whose voicemail box is `box`, ordered by id.
    QList<Peer> peersWithBox(const QString& box) const;
    void reportStatus(const QString& box, int newMessages, int oldMessages);
};

class VoiceMailExtensionFactory : public AmiExtensionFactoryFor<VoiceMailExtension>
{
};

#endif // VOICEMAILEXTENSION_H
