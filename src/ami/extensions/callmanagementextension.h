#ifndef CALLMANAGEMENTEXTENSION_H
#define CALLMANAGEMENTEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/channelinstance.h"
#include "model/peer.h"

#include <QString>

// Places click-to-call calls from a peer, hangs channels up, redirects
// (transfers) them and writes a call's CDR user field and account code.
// Registered as "CallManagementExtension".
//
// Every slot sends its actions, writes its log line and is done: the
// extension attends no events and ignores the answers (successful or not)
// to its actions. It emits no signal on success; a refused click-to-call
// (a number that is not dialable) ends in a main-log error and
// warningHappened().
//
// Thread: created by the standard extension set in the manager thread and
// used there only. Other threads reach it through the manager thread, which
// posts typed calls of its slots there, queued.
class CallManagementExtension : public AmiExtension
{
    Q_OBJECT

public:
    // The "CallerID" of a click-to-call that was given none (the values of
    // ManagerThread::OriginateCallerIdFormat).
    enum CallerIdFormat {
        NoCallerId = 0,         // no "CallerID" header
        PeerNumber = 1,         // the peer's caller id number (its extension)
        PeerNumberMarked = 2    // the peer's number followed by "_Kestrovane"; also any other value
    };

    explicit CallManagementExtension(AmiExtensionManager* manager);

    QString name() const override;

    int callerIdFormat() const { return m_callerIdFormat; }
    // Any integer; values other than 0 and 1 act as 2.
    void setCallerIdFormat(int format);

public slots:
    // Originates, asynchronously, a call from the peer's phone to the
    // number: cleaned (PhoneTools::cleanPhoneNumber), then with the external
    // prefix in front unless a stored peer has it as its extension; in
    // `context`, or in the peer's own when it is empty. `callerId` replaces
    // the configured caller id format when not empty. The ActionID is
    // "WebService-" followed by `userData` (left out when empty or holding a
    // line break), so the call tracker registers the new channel as a
    // web-service channel. A number empty after cleaning is logged and not
    // called; one that is not dialable (AmiInputCheck) is refused. The peer
    // is used as given.
    void call(const QString& phoneNumber, const Peer& peer, const QString& callerId, const QString& userData,
              const QString& context);
    // Originates a local channel into the park extension and context playing
    // music on hold. Nothing in the program calls it.
    void createMusicOnHoldChannel();
    // Hangs the channel up, without any check.
    void hangUp(const ChannelInstance& channel);
    // Marks a channel's call-detail record with the user-field text and the
    // account code (`userName`), in the form the Asterisk version found by
    // "VersionExtension" understands (before a version is known: the 1.2
    // form). An empty `userName` leaves the account code as it is. Without a
    // version extension nothing is sent; the log line is written in every
    // case.
    void setDataForCdrUserField(const ChannelInstance& channel, const QString& userName, const QString& userField);
    // One "SetCDRUserField" (Asterisk before 1.4), arguments as given.
    void setCdrUserField(const QString& channelWithInstanceId, const QString& userField);
    // One "SetVar", arguments as given.
    void setVarOfChannel(const QString& channelWithInstanceId, const QString& variable, const QString& value);
    // Redirects the channel to `extension` in `context` at priority 1; an
    // invalid channel or an empty extension or context sends nothing.
    // Nothing in the program calls it.
    void transfer(const ChannelInstance& subject, const QString& extension, const QString& context);
    // Redirects the channel to the receiver's extension in the receiver's
    // context at priority 1; nothing happens unless both are valid.
    void transfer(const ChannelInstance& subject, const Peer& receiver);

private:
    void refuse(const QString& text);

    int m_callerIdFormat = PeerNumberMarked;
};

// Creates the extension with the caller id format read from the
// configuration file (General/OriginateCallerIdFormat, default 2) at each
// creation: an edit takes effect at the next AMI connection.
class CallManagementExtensionFactory : public AmiExtensionFactory
{
public:
    AmiExtension* createInstance(AmiExtensionManager* manager) const override;
    const QMetaObject* extensionType() const override { return &CallManagementExtension::staticMetaObject; }
};

#endif // CALLMANAGEMENTEXTENSION_H
