#ifndef CALLSTATUSEXTENSION_H
#define CALLSTATUSEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/extensions/calltracker/calleventtools.h"
#include "ami/extensions/calltracker/callsetuphandlers.h"
#include "ami/extensions/calltracker/channelendhandlers.h"
#include "ami/extensions/calltracker/channelstatehandlers.h"
#include "ami/extensions/calltracker/dialplanmarkerhandler.h"
#include "ami/extensions/calltracker/unlinkmanager.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/channelrelation.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class RecordExtension;

// The call tracker: follows every call on the PBX from Asterisk's channel
// events, keeps the live channel instances and channel relations of the
// store up to date and reports calls through its signals.
//
// Registered as "CallStatusExtension"; other code finds it by that name. The
// status retrieval disables its events until the calls in progress have
// been read (PreviousCallsExtension), so it starts from a filled store.
//
// Thread: the manager thread, like every extension. Its tables (dialled
// numbers, power-dialer phone ids, ignored and spied channels) and the
// delayed unlinks are touched there only and carry no lock. The store is
// shared with other threads and is changed only through its operations: the
// tracker stores its view of a channel whole (AsteriskStatus::trackChannel()
// and the relation operations), which leaves the marks of the store's other
// writers as they set them; no signal is emitted while one of them runs. The
// manager thread relays the signals to the main thread with queued
// connections, so every signal carries value copies.
//
// The handlers live in four groups, by concern: channel life (new channels,
// states, caller ids, account codes, originate outcomes), channel ends
// (renames, hang-ups), call set-up (Dial, AgentCalled, Link/Bridge) and
// dialplan markers (Newexten). This class holds what they share: the tables,
// the call-direction rules and the relation hang-up.
class CallStatusExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit CallStatusExtension(AmiExtensionManager* manager);
    ~CallStatusExtension() override;

    QString name() const override;
    // Hands the event to its handler by name; unknown names are ignored.
    void attendEvent(const AmiEvent& event) override;
    // trackedEvents().
    QStringList eventsAttended() const override;
    // The events the tracker follows, as the extension manager registers
    // them (plain names, and one pattern for the caller-id event).
    static QStringList trackedEvents();

    // The delayed unlinks; the queue extension fires those of a channel that
    // joins a queue (fireUnlinkCommand with that channel).
    UnlinkManager* unlinkManager() { return &m_unlinkManager; }
    // The same, for the queue extension, which calls it directly in this
    // thread: fires at once the unlinks pending for the first
    // channel's relation, then for the second's. Call it with no store lock
    // held: the relation hang-up it may run takes the locks. Virtual for the
    // stand-ins of tests, which take the queue extension's calls.
    virtual void fireUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second);

    // Reports a call between two instances as incoming: ringing or answered
    // (an Invalid status is decided by the callee's state: Ring or Ringing
    // is ringing, anything else answered), as a dialer call when the
    // caller's number carries the dialer marker "_Kestrovane_". Broken does
    // nothing, and neither does ringing for a callee whose dialplan already
    // runs its Hangup step: the call is ending, not arriving.
    void emitIncomingCallSignal(ChannelInstance caller, ChannelInstance callee, ChannelRelation::Status status);
    // The same as outgoing (an Invalid status decided by the caller's
    // state), as a dialer call when the caller was originated with a
    // "PowerDialer-" ActionID. Keeps the caller's ring time and ringing
    // seconds in the store.
    void emitOutgoingCallSignal(ChannelInstance caller, ChannelInstance callee, ChannelRelation::Status status);

    // What the tracker remembers between events, for inspection.
    const QHash<QString, QString>& dialledNumbers() const { return m_dialledNumbers; }
    const QHash<QString, int>& powerDialerPhoneIds() const { return m_powerDialerPhoneIds; }
    const QSet<QString>& ignoredChannels() const { return m_ignoredChannels; }
    const QSet<QString>& pastOutboundNumber() const { return m_pastOutboundNumber; }
    const QSet<QString>& endingChannels() const { return m_endingChannels; }
    // Spied channel text (with instance part) -> the spying channel's text.
    const QHash<QString, QString>& spiedChannels() const { return m_spiedChannels; }

public slots:
    // Sends "SetVar" for the channel; the answer is not examined.
    void setVarOfChannel(const QString& channel, const QString& variable, const QString& value);
    // Ends the relation of two channels: their relations leave the store
    // (other members that still carry them are detached), both channels are
    // stored Down, without relation, not recording, with cause 3 (normal
    // clearing; the stored instances are changed in place), a stopped
    // recording is reported to "RecordExtension", hungUp() is emitted for
    // each (first, then second) and the delayed unlink of the pair is
    // released.
    void hangupChannelRelation(const ChannelInstance& first, const ChannelInstance& second);

    void attendAgentCalledEvent(const AmiEvent& event);
    // "Bridge": the link (attendLinkEvent) or, with "Bridgestate: Unlink",
    // the unlink (attendUnlinkEvent) of channels of which at least one is in
    // a relation.
    void attendBridgeEvent(const AmiEvent& event);
    void attendDialEvent(const AmiEvent& event);
    void attendHangupEvent(const AmiEvent& event);
    void attendLinkEvent(const AmiEvent& event);
    void attendNewCallerIdEvent(const AmiEvent& event);
    void attendNewChannelEvent(const AmiEvent& event);
    void attendNewExtenEvent(const AmiEvent& event);
    void attendNewStateEvent(const AmiEvent& event);
    void attendOriginateFailureEvent(const AmiEvent& event);
    void attendOriginateResponseEvent(const AmiEvent& event);
    void attendOriginateSuccessEvent(const AmiEvent& event);
    void attendRenameEvent(const AmiEvent& event);
    void attendUnlinkEvent(const AmiEvent& event);
    void attendNewAccountCodeEvent(const AmiEvent& event);

signals:
    // An origination succeeded; the ActionID is the originator's own part.
    void callOriginated(const ChannelInstance& channel, const QString& actionId);
    void callOriginateFailed(const Channel& channel, const QString& actionId, Channel::FailureReason reason);
    // A stored instance changed its key (old, new).
    void channelRenamed(const ChannelInstance& oldChannel, const ChannelInstance& newChannel);
    void dialerCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    // Declared for receivers of the manager thread; never emitted.
    void engineCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee, const QString& data);
    // A channel ended for the tracker. One channel can be reported twice:
    // with cause 3 when its relation ends, then with its own cause when its
    // Hangup event arrives.
    void hungUp(const ChannelInstance& channel, Channel::HangupCause cause);
    void incomingCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee);
    void insertNightCall(const ChannelInstance& channel, const QString& queue);
    void insertOverFlowCall(const ChannelInstance& channel, const QString& queue);
    // Every bridge the tracker accepts, after the call-direction signals.
    void linkedCall(const ChannelInstance& first, const ChannelInstance& second);
    void outgoingCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee);
    void receivingDialerCall(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    // Declared for receivers of the manager thread; never emitted.
    void receivingEngineCall(const ChannelInstance& caller, const ChannelInstance& callee, const QString& data);
    void receivingIncomingCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void receivingOutgoingCall(const ChannelInstance& caller, const ChannelInstance& callee);
    // A call to record (empty file name: the recording extension names it).
    void startRecord(const ChannelInstance& channel, const QString& fileName, int mix);
    // The hang-up cause of a channel whose Cdr event was received before it.
    void updateCdrHangUpCause(const QString& uniqueId, int cause);

private:
    friend class CallSetupHandlers;
    friend class ChannelEndHandlers;
    friend class ChannelStateHandlers;
    friend class DialplanMarkerHandler;

    // Hands a stopped recording to the recording extension, when there is one.
    void notifyRecordStop(const ChannelInstance& channel);
    // Forgets a channel that hung up in the tracker's own tables.
    void forgetChannel(const ChannelInstance& channel);
    // The seconds a ringing queue call waited, kept on its queue-call entry.
    void updateSecondsInQueue(const QString& uniqueId);
    // Fires the delayed unlinks pending for either channel's relation. When
    // one fired, the relation it ended is gone: the two copies then take
    // their relation ids from the store again, so that the caller does not
    // go on with an id that no longer exists.
    void fireUnlinks(ChannelInstance& first, ChannelInstance& second);

    CallEventTools m_tools;
    // Unique id -> the number dialled on that channel (Newexten).
    QHash<QString, QString> m_dialledNumbers;
    // Channel id -> phone id of a power-dialer origination.
    QHash<QString, int> m_powerDialerPhoneIds;
    // Channel texts with instance part whose channel events are skipped
    // (the device leg of a Local channel).
    QSet<QString> m_ignoredChannels;
    // Spied channel text -> spying channel text, from "Spy-" originations.
    QHash<QString, QString> m_spiedChannels;
    // Unique ids of the channels whose dialling is over for the outbound-
    // number rule (Newexten): the rule announced their number, their Dial
    // ended, or their dialplan runs Hangup. Each call is announced that way
    // once; after a failed Dial the phone shows its own number again, and
    // the steps that follow must not read as a new call to it.
    QSet<QString> m_pastOutboundNumber;
    // Unique ids of the channels whose dialplan runs its Hangup step.
    QSet<QString> m_endingChannels;

    ChannelStateHandlers m_stateHandlers;
    ChannelEndHandlers m_endHandlers;
    CallSetupHandlers m_setupHandlers;
    DialplanMarkerHandler m_markerHandler;
    // Relation hang-ups done so far; tells fireUnlinks() that one ran.
    quint64 m_relationHangups = 0;
    SiblingExtension<RecordExtension> m_recorder{this};
    // Declared last: destroyed first, releasing the pending unlinks unfired.
    UnlinkManager m_unlinkManager;
};

class CallStatusExtensionFactory : public AmiExtensionFactoryFor<CallStatusExtension>
{
};

#endif // CALLSTATUSEXTENSION_H
