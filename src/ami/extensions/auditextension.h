#ifndef AUDITEXTENSION_H
#define AUDITEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/channelinstance.h"
#include "model/peer.h"

#include <QString>

// Listening in, whispering, the acoustic notice of a programmed notice and
// playback of a sound file into both legs of a call, each one an AMI
// "Originate". Registered as "AuditExtension".
//
// Listen-in and notice originations are asynchronous and carry the ActionID
// "Spy-" followed by the spied channel's id, by which the call tracker
// recognises them; their caller ids ("Spy %1", "Whisper %1") mark spy
// channels (ChannelInstance::isSpyChannel()), so every translation keeps
// their beginnings. Playback originations are synchronous and carry no
// ActionID of their own.
//
// Answers to its actions are ignored. A request that would put outside text
// into a dial string or a file name that is not plain (AmiInputCheck) is
// refused with a main-log error and warningHappened(); nothing else is
// reported.
//
// Thread: created by the standard extension set in the manager thread and
// used there only; the manager thread posts typed calls of the slots there,
// queued.
class AuditExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit AuditExtension(AmiExtensionManager* manager);

    QString name() const override;

public slots:
    // Whispers what the dialplan's programmed-notice context plays into the
    // victim's channel: a Local channel dialled at the victim's caller id
    // number spies on the victim with the whisper option alone. An invalid
    // victim is ignored; a caller id number that is not dialable is refused.
    void sendAcusticNotice(const ChannelInstance& victim);
    // Rings the spy's phone and, once answered, connects it to ChanSpy on
    // the victim: quietly listening (`mode` other than 1) or listening and
    // whispering (`mode` 1, ManagerThread::SpyMode). The ChanSpy option
    // separator follows the Asterisk version of "VersionExtension" ("," from
    // 1.6 on, "|" before and while unknown). Nothing happens unless both
    // are valid.
    void spy(const ChannelInstance& victim, const Peer& spy, int mode);
    // Plays `audioFile` into both channels: one Local channel into the
    // dialplan's "playback" context at each channel's caller id number. A
    // file name that is not a plain base name refuses both; a channel whose
    // caller id number is not dialable is refused alone, the other still
    // gets its origination.
    void playback(const ChannelInstance& channel1, const ChannelInstance& channel2, const QString& audioFile);

private:
    void sendOriginateSpy(const QString& channel, const QString& callerId, const ChannelInstance& victim,
                          const QString& options);
    void sendPlayback(const ChannelInstance& channel, const QString& audioFile);
    void refuse(const QString& text);
};

class AuditExtensionFactory : public AmiExtensionFactoryFor<AuditExtension>
{
};

#endif // AUDITEXTENSION_H
