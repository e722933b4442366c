#ifndef MANAGERTHREAD_H
#define MANAGERTHREAD_H

#include "ami/protocol/amierror.h"
#include "model/campaignphone.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"
#include "base/error.h"
#include "base/qstringhash.h"

#include <QDateTime>
#include <QGenericArgument>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QThread>

#include <functional>

class AmiClient;
class AsteriskStatus;
class ManagerThreadRelays;

// The thread that owns the connection to the one Asterisk server (server id
// 0), and the facade through which every other thread reaches it.
//
// Threads. The object belongs to the thread that creates it (the main thread:
// the application object creates it at start-up); only run() executes in the
// manager thread.
// run() creates the AMI client with its socket, extension manager and every
// extension there, connects and logs in, and runs the thread's event loop, in
// which the status retrieval and all AMI traffic happen; when the loop ends it
// disconnects and deletes the client with its extensions. Slots reached
// through queued connections (setConnected, managedQuit from the keep-alive,
// the park-transfer and originate-result slots) run in the main thread, and
// every relayed signal is re-emitted from the main thread, in batches
// (ManagerThreadRelays). Receivers connect to this object's signals, never
// to the extensions.
//
// Locks. The client lock guards the client pointer and the ready flag; every
// query and every operation holds it while it looks at the client, never
// while waiting for the manager thread (operations only post queued
// invocations). run() holds it while it creates the client and adds the
// extensions, and while it deletes the client; never during connectToAmi() or
// the event loop. The quit lock guards the quitting and in-event-loop flags.
// Lock order: the quit lock before the client lock. The park lock guards the
// pending park transfers and is never held together with another lock. No
// signal is emitted under a lock.
//
// Operations (call ... sendUserEvent, spy). Callable from any thread. Each
// one looks up the extension registered under the given name and posts a
// queued invocation of its slot, by name, with copies of the arguments; the
// slot runs later in the manager thread, in posting order per extension.
// Nothing waits for it: outcomes come back as the relayed signals. An
// operation returns true when the invocation was posted. When it cannot be
// posted (the thread is not running, no extension is registered under the
// name, or the extension lacks the slot) it logs a line to the main log and
// returns false; requests are never kept for a later connection.
//
// Contract with the extensions: an extension registered under a name below
// offers the slots and signals named for it, with exactly these parameter
// types (declared as const references or by value; QStringHash by that name):
//   "CallManagementExtension"  slots call(QString,Peer,QString,QString,QString),
//                              hangUp(ChannelInstance), transfer(ChannelInstance,Peer),
//                              setDataForCdrUserField(ChannelInstance,QString,QString)
//   "KestrovaneExtension"      slots originateCall(QString,QString,int,int,QString,int,QString,QString,QString),
//                              originateQueueCall(QString,QString,QString,QString,QString,bool),
//                              transferToAttendant(ChannelInstance,Peer,CampaignPhone,int),
//                              setAutoAttendant(ChannelInstance,QString,QString)
//   "ParkExtension"            slots park(ChannelInstance), unpark(ChannelInstance,Peer),
//                              unpark(ChannelInstance,ChannelInstance)
//   "RecordExtension"          slots startRecord(ChannelInstance,QString,int), stopRecord(ChannelInstance)
//   "AuditExtension"           slots playback(ChannelInstance,ChannelInstance,QString),
//                              sendAcusticNotice(ChannelInstance), spy(ChannelInstance,Peer,int)
//   "ChannelVariableExtension" slot getChannelVariable(ChannelInstance,QString)
//   "QueueExtension"           slots addQueueMember(QueueMember,Queue), removeQueueMember(QueueMember,Queue),
//                              setMemberPaused(QueueMember,bool,Queue)
//   "UserEventExtension"       slot sendUserEvent(QString,QStringHash)
// and emits the signals relayed by ManagerThreadRelays, with the signatures
// of this class's signals of the same names.
class ManagerThread : public QThread
{
    Q_OBJECT

public:
    // The listen-in mode handed to the audit extension as an integer.
    enum SpyMode {
        ListenOnly = 0,
        Whisper = 1 // the listener may also speak to the channel listened to
    };
    Q_ENUM(SpyMode)

    // The caller id the call-management extension puts on a click-to-call
    // origination when the caller gives none (configuration key
    // General/OriginateCallerIdFormat, default 2).
    enum OriginateCallerIdFormat {
        NoCallerId = 0,
        PeerNumber = 1,
        PeerNumberKestrovane = 2 // the peer's number followed by "_Kestrovane"
    };
    Q_ENUM(OriginateCallerIdFormat)

    // Adds the extensions to a new client, in the manager thread, under the
    // client lock. The default adds the standard set (AmiExtensionMetaFactory).
    typedef std::function<void(AmiClient*)> ClientSetup;

    // The application object creates the daemon's one; tests may make their own.
    explicit ManagerThread(QObject* parent = nullptr);
    ~ManagerThread() override;

    // The manager thread that the application object created and registered
    // (setInstance()), for the callers that are handed none; null before it
    // is registered and after teardown. Never creates one. Takes no lock: it
    // is registered at start-up in the main thread, before the threads that
    // use it exist.
    static ManagerThread* instance();
    static void setInstance(ManagerThread* thread);

    // Seam: what run() adds to each new client instead of the standard set.
    // Set it before start().
    void setClientSetup(const ClientSetup& setup);

    // The live status store; the pointer never changes.
    AsteriskStatus* asteriskStatus() const { return m_status; }

    // True when the thread runs a client that has finished its status
    // retrieval and whose socket is connected.
    bool isConnected() const;
    // The Asterisk version found by the client; without a client an empty
    // text, -1, -1 and false.
    QString version() const;
    int majorVersion() const;
    int minorVersion() const;
    bool supportsAgents() const;
    // Asterisk 1.4 and later: version() begins with two numbers separated by
    // a dot and the first is above 1, or is 1 while the second is above 3.
    bool supportsWhisperSpy() const;
    bool supportsTransferToVoicemail() const;
    // The rule of supportsWhisperSpy() for a version text.
    static bool supportsWhisperSpy(const QString& version);
    // Has the extension manager re-read the external prefix (queued); nothing
    // without a client.
    void updateExternalPrefix();

    // Caller ids that tell nothing: empty, "s", "null", anything beginning
    // with "unknown", "<Unknown>" or "(null)" in any letter case, or with the
    // translation of "unknown" or "Unknown".
    static bool isUnknownNumber(const QString& callerId);
    // The translated "Unknown" for an unknown caller id, the text otherwise.
    static QString cleanUnknownNumber(const QString& callerId);

    // Listen in on `channel` from `peer` ("AuditExtension" spy). Not a slot.
    bool spy(const ChannelInstance& channel, const Peer& peer, ManagerThread::SpyMode mode);

public slots:
    // Ends the event loop on request (see managerthread.cpp for the rules).
    void managedQuit();
    // Emits callOriginateFailedCdr with the same values.
    void emitLaunchDateFailed(const Channel& channel, int phoneId, int sequenceId, const QDateTime& launchDateTime);

    // Operations, each forwarded to the slot of the same name (unless said)
    // of the extension named in the header comment.
    // An invalid `peer` is replaced by the registered peer named
    // AppConstants::peerName(). A context holding the variable separator of
    // the connected Asterisk, a line break or a NUL character is refused
    // with an "ERROR:" line (AmiInputCheck::isOriginateValue).
    bool call(const QString& number, const Peer& peer, const QString& callerId = QString(),
              const QString& webServiceCallId = QString(), const QString& context = QString());
    bool hangUp(const ChannelInstance& channel);
    bool transfer(const ChannelInstance& channel, const Peer& peer);
    // Joins `source` to `target` through the parking lot: parks the target
    // and, once it is reported parked, redirects the source to its parking
    // place with a Redirect written outside the extension framework (through
    // the writer's check all the same). A later transfer to the same target
    // replaces the pending one. True when the park was posted; the Redirect
    // is kept either way. A source whose Redirect the writer refuses (a line
    // break or NUL character in its text) is refused at once, logged by the
    // writer: false, nothing kept and nothing parked.
    bool transfer(const ChannelInstance& source, const ChannelInstance& target);
    // Refused with a log line for an invalid channel.
    bool setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode,
                                const QString& userField);
    bool originateCall(const QString& number, const QString& context, int phoneId = -1, int sequenceId = -1,
                       const QString& callerId = QString(), int timeout = 0, const QString& ttsFile = QString(),
                       const QString& autoAttendantContext = QString(), const QString& accountCode = QString());
    // "KestrovaneExtension" originateQueueCall.
    bool callQueue(const QString& number, const QString& queue, const QString& localContext,
                   const QString& callerId, const QString& context, bool webService = false);
    bool transferToAttendant(const ChannelInstance& channel, const Peer& agentPeer, const CampaignPhone& phone,
                             int pickupTimeout = 0);
    bool setAutoAttendant(const ChannelInstance& channel, const QString& file, const QString& context);
    bool park(const ChannelInstance& channel);
    bool unpark(const ChannelInstance& parked, const Peer& peer);
    bool unpark(const ChannelInstance& parked, const ChannelInstance& receiver);
    bool startRecord(const ChannelInstance& channel, const QString& fileName, int mix);
    bool stopRecord(const ChannelInstance& channel);
    bool playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file);
    bool sendAcusticNotice(const ChannelInstance& channel);
    bool getChannelVariable(const ChannelInstance& channel, const QString& variable);
    bool addQueueMember(const QueueMember& member, const Queue& queue);
    bool removeQueueMember(const QueueMember& member, const Queue& queue = Queue());
    // "QueueExtension" setMemberPaused; only for members of server 0 (the
    // number before "~" in the member's channel id). An invalid queue means
    // all queues.
    bool setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue = Queue());
    // Only server id 0 is served; the server id is not passed on.
    bool sendUserEvent(int serverId, const QString& eventName, const QStringHash& headers);

signals:
    void answeringMachineDetected(int phoneId, const ChannelInstance& channel);
    void callAutoAttended(int phoneId);
    // Declared for receivers that connect by name; never emitted.
    void callOriginated(const ChannelInstance& channel, const QString& actionId);
    // A dialer origination succeeded (its ActionID was "Kestrovane-<phone id>-<sequence id>").
    void callOriginated(const ChannelInstance& channel, int phoneId, int sequenceId);
    // Declared for receivers that connect by name; never emitted.
    void callOriginateFailed(const Channel& channel, const QString& actionId, Channel::FailureReason reason);
    void callOriginateFailed(const Channel& channel, int phoneId, int sequenceId, Channel::FailureReason reason);
    void callOriginateFailedCdr(const Channel& channel, int phoneId, int sequenceId,
                                const QDateTime& launchDateTime);
    void callParked(const ChannelInstance& channel);
    void callUnparked(const ChannelInstance& parked, const ChannelInstance& receiver, const QString& extension);
    void callIdFromPhoneId(int callId, int phoneId);
    void channelRenamed(const ChannelInstance& oldChannel, const ChannelInstance& newChannel);
    // The status retrieval failed; the event loop ends.
    void connectionError(const AmiError& error);
    // From the AMI connection and the keep-alive extension.
    void connectionError(Error::ErrorType error);
    // The status retrieval is complete.
    void connected();
    void dialerCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    void faxDetected(int phoneId, const ChannelInstance& channel);
    void gotVariable(const ChannelInstance& channel, const QString& variable, const QString& value);
    void humanWaiting(int phoneId, const ChannelInstance& channel);
    void hungUp(const ChannelInstance& channel, Channel::HangupCause cause);
    void incomingCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee);
    void incomingCallDetails(const ChannelInstance& caller, const ChannelInstance& callee, const QDateTime& start);
    void insertNightCall(const ChannelInstance& channel, const QString& text);
    void insertOverFlowCall(const ChannelInstance& channel, const QString& text);
    void linkedCall(const ChannelInstance& caller, const ChannelInstance& callee);
    // Declared for receivers that connect by name; never emitted.
    void loggedIn();
    void outgoingCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee);
    void outgoingCallDetails(const ChannelInstance& caller, const ChannelInstance& callee, const QDateTime& start);
    void parkedCallGaveUp(const ChannelInstance& channel, const QString& extension);
    void queueJoined(const Queue& queue, const ChannelInstance& channel);
    void queueLeft(const Queue& queue, const ChannelInstance& channel);
    void receivingIncomingCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void receivingOutgoingCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void receivingDialerCall(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    // Asterisk refused a part of a dialer call's hand-over to `agent`.
    void transferToAttendantFailed(int phoneId, const ChannelInstance& call, const Peer& agent);
    void userEvent(const ChannelInstance& channel, const QString& eventName, const QStringHash& headers, bool own);
    void updateCdrHangUpCause(const QString& uniqueId, int cause);
    void errorHappened(const AmiError& error);
    void warningHappened(const AmiError& error);
    void recordStarted(const ChannelInstance& channel);
    // Declared for receivers that connect by name; never emitted.
    void otherRecordStarted(const ChannelInstance& channel);
    void recordStopped(const ChannelInstance& channel);

protected:
    void run() override;

protected slots:
    // Target of the client's ready(), through the relays: runs in the main thread.
    void setConnected();
    // Target of the client's statusFailed(), direct: runs in the manager thread.
    void setConnectionError(const AmiError& error);
    // Target of the parking extension's callParked(): sends the pending park
    // transfer of that channel, if any. Main thread.
    void sendParkedCallCommands(const ChannelInstance& channel);
    // Targets of the call tracker's originate results: the dialer signals
    // for dialer ActionIDs, and the registration of web-service channels.
    // Main thread.
    void emitCallOriginated(const ChannelInstance& channel, const QString& actionId);
    void emitCallOriginateFailed(const Channel& channel, const QString& actionId, Channel::FailureReason reason);

private:
    enum class Forwarding { Posted, NoClient, NoExtension, NoSlot, NotPosted };

    // The source channel of a pending park transfer; the Redirect is built
    // once the target's parking place is known.
    struct ParkedPendingCommand {
        QString channel;
    };

    // Posts `slot` with the arguments on the extension, under the client lock.
    Forwarding forward(const QString& extension, const char* slot, QGenericArgument a0 = QGenericArgument(),
                       QGenericArgument a1 = QGenericArgument(), QGenericArgument a2 = QGenericArgument(),
                       QGenericArgument a3 = QGenericArgument(), QGenericArgument a4 = QGenericArgument(),
                       QGenericArgument a5 = QGenericArgument(), QGenericArgument a6 = QGenericArgument(),
                       QGenericArgument a7 = QGenericArgument(), QGenericArgument a8 = QGenericArgument());
    // Logs why an operation was not forwarded; true when it was.
    bool reported(Forwarding result, const QString& operation, const QString& extension, const char* slot);

    AsteriskStatus* const m_status;
    AmiClient* m_client = nullptr;          // m_clientLock; written by run() only
    mutable QMutex m_clientLock;
    QMutex m_quitLock;
    bool m_ready = false;                   // m_clientLock
    bool m_quitting = false;                // m_quitLock
    bool m_inEventLoop = false;             // m_quitLock
    QHash<QString, ParkedPendingCommand> m_pendingParkTransfers; // m_parkLock
    QMutex m_parkLock;
    ClientSetup m_clientSetup;
    // The relays of the running run(); manager thread only.
    ManagerThreadRelays* m_relays = nullptr;

    static ManagerThread* m_instance;
};

#endif // MANAGERTHREAD_H
