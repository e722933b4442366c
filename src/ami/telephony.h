#ifndef TELEPHONY_H
#define TELEPHONY_H

#include "base/qstringhash.h"
#include "model/campaignphone.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"

#include <QString>

class AsteriskStatus;

// The telephony operations of the one Asterisk server (server id 0), as the
// dialers, the call records and the web services use them. ManagerThread
// implements it for the program; the test support has a recording stand-in.
//
// Threads: every method may be called from any thread. The operations never
// wait for Asterisk: each one hands its request, with copies of the
// arguments, to the extension that carries it out in the manager thread,
// after the requests handed to the same extension before it. Outcomes come
// back as the manager thread's signals, never as return values.
//
// Results: an operation returns true when its request was handed over, and
// false, with a line in the main log, when it was refused (a rule of the
// operation) or could not be handed over (no connection to Asterisk, or no
// extension of the kind that carries it). A refused request is not kept for
// a later connection. Where an operation names the extension slot it
// reaches, that slot's arguments are the operation's, in the same order.
class Telephony
{
public:
    // Listening in on a channel (spy()).
    enum SpyMode {
        ListenOnly = 0,
        Whisper = 1 // the listener may also speak to the channel listened to
    };

    virtual ~Telephony() = default;

    // The live status store these operations act on; the pointer never
    // changes. Readers take copies through its accessors (its own locks).
    virtual AsteriskStatus* asteriskStatus() const = 0;

    // True when the client is connected and has finished its status retrieval.
    virtual bool isConnected() const = 0;
    // The Asterisk version found after login; without a connection an empty
    // text, -1, -1 and false.
    virtual QString version() const = 0;
    virtual int majorVersion() const = 0;
    virtual int minorVersion() const = 0;
    virtual bool supportsAgents() const = 0;
    // Asterisk 1.4 and later.
    virtual bool supportsWhisperSpy() const = 0;
    virtual bool supportsTransferToVoicemail() const = 0;
    // Re-reads the external prefix from the configuration (queued); nothing
    // without a connection.
    virtual void updateExternalPrefix() = 0;

    // Click-to-call: `peer` dials `number` (the call-management extension).
    // An invalid `peer` is replaced by the registered peer named
    // AppConstants::peerName(). A context holding the variable separator of
    // the connected Asterisk, a line break or a NUL character is refused.
    virtual bool call(const QString& number, const Peer& peer, const QString& callerId = QString(),
                      const QString& webServiceCallId = QString(), const QString& context = QString()) = 0;
    virtual bool hangUp(const ChannelInstance& channel) = 0;
    // Redirects `channel` to `peer`'s extension.
    virtual bool transfer(const ChannelInstance& channel, const Peer& peer) = 0;
    // Joins `source` to `target` through the parking lot: parks the target
    // and, once it is reported parked, redirects the source to its parking
    // place. True when the park was handed over; the redirect is kept either
    // way (a later transfer to the same target replaces it). A source whose
    // name could not be written in an AMI header is refused: nothing kept,
    // nothing parked.
    virtual bool transfer(const ChannelInstance& source, const ChannelInstance& target) = 0;
    // Refused for an invalid channel.
    virtual bool setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode,
                                        const QString& userField) = 0;
    // A dialer origination (the dialer's extension). Phone id and sequence id
    // -1 make no dialer ActionID; a timeout of 0 lets the extension choose.
    virtual bool originateCall(const QString& number, const QString& context, int phoneId = -1,
                               int sequenceId = -1, const QString& callerId = QString(), int timeout = 0,
                               const QString& ttsFile = QString(), const QString& autoAttendantContext = QString(),
                               const QString& accountCode = QString()) = 0;
    // A call from `number` into `queue` (the dialer's originateQueueCall).
    virtual bool callQueue(const QString& number, const QString& queue, const QString& localContext,
                           const QString& callerId, const QString& context, bool webService = false) = 0;
    virtual bool transferToAttendant(const ChannelInstance& channel, const Peer& agentPeer,
                                     const CampaignPhone& phone, int pickupTimeout = 0) = 0;
    virtual bool setAutoAttendant(const ChannelInstance& channel, const QString& file, const QString& context) = 0;
    // A dialer call of an earlier AMI connection (or an earlier run) that is
    // still up: the dialplan's user events of `call` for that phone id are
    // the dialer's again (the dialer's extension knows only the calls it
    // originated on its own connection).
    virtual bool followDialerCall(const ChannelInstance& call, int phoneId, int sequenceId) = 0;
    virtual bool park(const ChannelInstance& channel) = 0;
    virtual bool unpark(const ChannelInstance& parked, const Peer& peer) = 0;
    virtual bool unpark(const ChannelInstance& parked, const ChannelInstance& receiver) = 0;
    // An empty file name lets the recording extension choose one; `mix` is
    // the Monitor action's Mix header.
    virtual bool startRecord(const ChannelInstance& channel, const QString& fileName, int mix) = 0;
    virtual bool stopRecord(const ChannelInstance& channel) = 0;
    virtual bool playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file) = 0;
    virtual bool sendAcusticNotice(const ChannelInstance& channel) = 0;
    // Listen in on `channel` from `peer`.
    virtual bool spy(const ChannelInstance& channel, const Peer& peer, SpyMode mode) = 0;
    // The value arrives later as the manager thread's gotVariable().
    virtual bool getChannelVariable(const ChannelInstance& channel, const QString& variable) = 0;
    virtual bool addQueueMember(const QueueMember& member, const Queue& queue) = 0;
    // An invalid queue removes the member from none (the queue extension
    // asks for one queue at a time).
    virtual bool removeQueueMember(const QueueMember& member, const Queue& queue = Queue()) = 0;
    // Only for members of server 0 (the number before "~" in the member's
    // channel id); false and nothing logged for others. An invalid queue
    // means all queues.
    virtual bool setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue = Queue()) = 0;
    // Only server id 0 is served (false and nothing logged for others); the
    // server id is not passed on.
    virtual bool sendUserEvent(int serverId, const QString& eventName, const QStringHash& headers) = 0;

protected:
    Telephony() = default;
};

#endif // TELEPHONY_H
