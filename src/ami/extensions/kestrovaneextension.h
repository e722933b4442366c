#ifndef KESTROVANEEXTENSION_H
#define KESTROVANEEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/campaignphone.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "base/qstringhash.h"

#include <QDateTime>
#include <QHash>
#include <QString>

// The dialers' arm in the manager thread, registered as "KestrovaneExtension".
// It originates dialer and queue calls through Local channels into the
// program's dialplan snippet, sets the automatic-attendant variables on a
// call, hands an answered call to an agent (five SetVars and a Redirect into
// "kestrovane-call-attendant") and turns the snippet's user events into the
// signals below. It attends no AMI event: it listens to the userEvent()
// signal of "UserEventExtension", connected in slotReady().
//
// Thread: the manager thread. ManagerThread posts typed calls of the public
// slots there, queued (originateCall, originateQueueCall, setAutoAttendant,
// transferToAttendant, always with every argument); the overloads with fewer
// arguments stand for the trailing defaults. The signals are emitted in the
// manager thread and relayed queued by ManagerThread.
//
// Own calls only: a dialplan user event ("AnsweringMachineDetected",
// "FaxDetected", "HumanWaiting", "AutoAttending", "MerovantisRegisterCallId")
// is acted on only when it comes from a channel this extension learned as
// the call it originated for that phone id (with an ActionID
// "Kestrovane-<phone id>-<sequence id>", within the last
// originationLifetimeSecs), and it does not carry the "Action" header (in
// any letter case) that Asterisk copies into user events sent through the
// manager interface. The call is learned from what Asterisk reports of it,
// never from the user event: the unique id and channel of the origination's
// answer (OriginateResponse with Response Success, or OriginateSuccess,
// carrying that ActionID), and the Newchannel events of its Local channel
// (Local/<number>@<campaign context>-<instance>;1 and ;2) while exactly one
// recent origination waits for a channel of that name. The event must carry
// a learned unique id ("Uniqueid", which Asterisk adds to dialplan user
// events from 1.6 on, and 1.2 adds by itself) with, if it names one, that
// unique id's channel; an event without unique id (Asterisk 1.4) must name a
// learned channel. The signals carry the learned channel, never a text of
// the event's choosing. Anything else is logged and dropped. An origination
// refused or answered as failed is forgotten at once; the others live for
// originationLifetimeSecs, and the record no longer than this extension,
// that is one AMI connection: the dialers hand the calls of an earlier
// connection that are still up to followDialerCall() after each login, the
// store being their source for channel and unique id.
//
// Failures: an empty number is logged and nothing is sent; a dialer call
// whose number, campaign context, text-to-speech file or automatic-attendant
// context holds the version's variable separator ("|" up to Asterisk 1.4,
// "," later; see AmiInputCheck), a line break or a NUL character is refused
// with an "ERROR:" line and not originated; invalid calls or devices are
// skipped silently. A refused hand-over (any of its SetVars or
// its Redirect answered with an error) is logged as an "ERROR:" line and
// reported once by transferToAttendantFailed(), so that the dialer can free
// the agent. A refused dialer Originate is logged and reported by
// originateRefused(), so that the dialer settles the attempt at once. Other
// refused answers are not examined.
class KestrovaneExtension : public AmiExtension
{
    Q_OBJECT

public:
    // How long an origination is recognised for its user events.
    static constexpr qint64 originationLifetimeSecs = 24 * 3600;

    explicit KestrovaneExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    void attendResponse(const AmiResponse& response) override;
    // "Newchannel", "OriginateFailure", "OriginateResponse",
    // "OriginateSuccess": how the dialer learns its calls.
    QStringList eventsAttended() const override;

    // The phone and sequence ids of a dialer ActionID
    // "Kestrovane-<phone id>-<sequence id>" (further "-" pieces ignored, a
    // piece that is no number reads 0); false for any other ActionID.
    static bool dialerIds(const QString& actionId, int* phoneId, int* sequenceId);

public slots:
    // A dialer call: "Local/<number>@<campaignContext>/n" into the context
    // "kestrovane-candidate-call-[tts-]<12|14>". The number is cleaned and,
    // unless it is a known device's extension, prefixed with the external
    // prefix. Timeout in seconds, 0 meaning 30. Phone id -1 sends no ActionID
    // of its own, so the call cannot be tied to a phone later.
    void originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId, int sequenceId,
                       const QString& callerId, int timeout);
    void originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId, int sequenceId,
                       const QString& callerId, int timeout, const QString& ttsFile);
    void originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId, int sequenceId,
                       const QString& callerId, int timeout, const QString& ttsFile,
                       const QString& autoAttendantContext);
    void originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId, int sequenceId,
                       const QString& callerId, int timeout, const QString& ttsFile,
                       const QString& autoAttendantContext, const QString& accountCode);
    // A call of the number put into `queue` through "Local/<number>@<localContext>/n";
    // the destination context defaults to "kestrovane-queues".
    void originateQueueCall(const QString& phoneNumber, const QString& queue, const QString& localContext,
                            const QString& callerId, const QString& destinationContext);
    void originateQueueCall(const QString& phoneNumber, const QString& queue, const QString& localContext,
                            const QString& callerId, const QString& destinationContext, bool webService);
    // SetVars AutoAttendantFile and AutoAttendantContext on a valid call.
    void setAutoAttendant(const ChannelInstance& call, const QString& autoAttendantFile,
                          const QString& autoAttendantContext);
    // Hands a valid call to a valid agent device: SetVars AutoPickup,
    // AttendingAgent, PhoneId, PhoneNumber and PickupTimeout (seconds; below 1
    // means 5), then the Redirect to extension s of "kestrovane-call-attendant".
    void transferToAttendant(const ChannelInstance& call, const Peer& agent, const CampaignPhone& phone);
    void transferToAttendant(const ChannelInstance& call, const Peer& agent, const CampaignPhone& phone,
                             int pickupTimeout);
    // A dialer call that an earlier connection (or run) originated and that is
    // still up: learned as this connection's own origination of that phone
    // and sequence id, with `call`'s channel and unique id, so that its user
    // events count. A call that is no valid Local channel with a unique id
    // is ignored.
    void followDialerCall(const ChannelInstance& call, int phoneId, int sequenceId);
    // Connects to the user-event extension.
    void slotReady() override;

signals:
    void answeringMachineDetected(int phoneId, const ChannelInstance& channel);
    void callAutoAttended(int phoneId);
    void faxDetected(int phoneId, const ChannelInstance& channel);
    void humanWaiting(int phoneId, const ChannelInstance& channel);
    void callIdFromPhoneId(int callId, int phoneId);
    // Asterisk answered the dialer Originate of that phone and sequence id
    // with an error (`message`, its Message header): no call exists and no
    // originate event will come for it. Emitted after the "ERROR:" log line.
    void originateRefused(int phoneId, int sequenceId, const QString& message);
    // Asterisk refused a part of the hand-over of `call` to `agent`; emitted
    // once per hand-over, after the "ERROR:" log line.
    void transferToAttendantFailed(int phoneId, const ChannelInstance& call, const Peer& agent);

private slots:
    void analyzeUserEvent(const ChannelInstance& channel, const QString& eventName, const QStringHash& headers,
                          bool own);

private:
    struct Origination {
        QString localChannel; // Local/<number>@<context>, without "/n" and instance
        int sequenceId = -1;
        QDateTime at;
        // Local/<number>@<context>-<instance>, once a channel of the call is known.
        QString call;
        // Unique id -> channel text, as Asterisk reported the call's channels.
        QHash<QString, QString> channels;
    };
    struct Transfer {
        int phoneId = -1;
        ChannelInstance call;
        Peer agent;
        int unanswered = 0;
        bool failed = false;
    };

    QString prepareNumber(const QString& phoneNumber) const;
    void asteriskVersion(int* major, int* minor) const;
    void sendTransferAction(AmiAction action, int transfer);
    void settleTransferAction(const AmiResponse& response);
    void forgetOrigination(int phoneId);
    bool isRecent(const Origination& origination) const;
    void learnChannel(Origination& origination, const QString& uniqueId, const QString& channel);
    void attendNewchannelEvent(const AmiEvent& event);
    // The origination's outcome: `answered` teaches its channel, a failure
    // forgets it.
    void attendOriginateAnswer(const AmiEvent& event, bool answered);
    // The channel of the dialer's call that sent a user event with these
    // headers and channel text; null when it is not one of its calls.
    QString ownCallChannel(int phoneId, const QString& eventChannel, const QStringHash& headers) const;

    QHash<int, Origination> m_originations;
    // The phone ids of m_originations by their Local channel, for Newchannel.
    QMultiHash<QString, int> m_originationsByChannel;
    QHash<int, Transfer> m_transfers;
    int m_lastTransfer = 0;
};

class KestrovaneExtensionFactory : public AmiExtensionFactoryFor<KestrovaneExtension>
{
};

#endif // KESTROVANEEXTENSION_H
