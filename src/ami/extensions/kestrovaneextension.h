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
// Thread: the manager thread. ManagerThread reaches the public slots by
// queued invocation by name ("originateCall", "originateQueueCall",
// "setAutoAttendant", "transferToAttendant"); the overloads with fewer
// arguments stand for the trailing defaults. The signals are emitted in the
// manager thread and relayed queued by ManagerThread.
//
// Own calls only: a dialplan user event ("AnsweringMachineDetected",
// "FaxDetected", "HumanWaiting", "AutoAttending", "MerovantisRegisterCallId")
// is acted on only when its phone id is one this extension originated (with
// an ActionID "Kestrovane-<phone id>-<sequence id>") within the last
// originationLifetimeSecs and its channel is that origination's Local channel
// (Local/<number>@<campaign context>, any instance), and it does not carry
// the "Action" header that Asterisk copies into user events sent through the
// manager interface. Anything else is logged and dropped. The record lives
// as long as this extension, that is one AMI connection.
//
// Failures: an empty number is logged and nothing is sent; invalid calls or
// devices are skipped silently. A refused hand-over (any of its SetVars or
// its Redirect answered with an error) is logged as an "ERROR:" line and
// reported once by transferToAttendantFailed(), so that the dialer can free
// the agent. Other refused answers are not examined.
class KestrovaneExtension : public AmiExtension
{
    Q_OBJECT

public:
    // How long an origination is recognised for its user events.
    static constexpr qint64 originationLifetimeSecs = 24 * 3600;

    explicit KestrovaneExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendResponse(const AmiResponse& response) override;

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
    // Connects to the user-event extension.
    void slotReady() override;

signals:
    void answeringMachineDetected(int phoneId, const ChannelInstance& channel);
    void callAutoAttended(int phoneId);
    void faxDetected(int phoneId, const ChannelInstance& channel);
    void humanWaiting(int phoneId, const ChannelInstance& channel);
    void callIdFromPhoneId(int callId, int phoneId);
    // Asterisk refused a part of the hand-over of `call` to `agent`; emitted
    // once per hand-over, after the "ERROR:" log line.
    void transferToAttendantFailed(int phoneId, const ChannelInstance& call, const Peer& agent);

private slots:
    void analyzeUserEvent(const ChannelInstance& channel, const QString& eventName, const QStringHash& headers,
                          bool own);

private:
    struct Origination {
        QString localChannel; // Local/<number>@<context>, without "/n" and instance
        QDateTime at;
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
    bool isOwnCall(int phoneId, const ChannelInstance& channel) const;

    QHash<int, Origination> m_originations;
    QHash<int, Transfer> m_transfers;
    int m_lastTransfer = 0;
};

class KestrovaneExtensionFactory : public AmiExtensionFactoryFor<KestrovaneExtension>
{
};

#endif // KESTROVANEEXTENSION_H
