#ifndef MANAGERTHREAD_H
#define MANAGERTHREAD_H

#include "ami/protocol/amierror.h"
#include "ami/telephony.h"
#include "model/campaignphone.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"
#include "base/error.h"
#include "base/qstringhash.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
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
// Operations (the Telephony interface). Callable from any thread. Each one
// finds the extension of its class, registered under that class name, and
// posts to it a queued call of its slot with copies of the arguments, typed
// and checked by the compiler; the slot runs later in the manager thread, in
// posting order per extension. Nothing waits for it: outcomes come back as
// the relayed signals. An operation returns true when the call was posted.
// When it cannot be posted (the thread is not running, or no extension of
// that class is registered under its name) it logs a line to the main log and
// returns false; requests are never kept for a later connection.
//
// The extensions whose signals are relayed are found the same way, by class
// (ManagerThreadRelays); a missing one is skipped.
class ManagerThread : public QThread, public Telephony
{
    Q_OBJECT

public:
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

    // Takes a hang-up cause learnt after its call's Cdr (the call tracker's
    // updateCdrHangUpCause()) where it arrives, in the manager thread; returns
    // at once. Set at start-up before the thread runs (the call-record
    // writer's); while one is set the cause is handed to it instead of being
    // relayed as updateCdrHangUpCause(), so that a cause never waits in the
    // main thread's queue, where an exit would drop it.
    typedef void (*HangupCauseWriter)(const QString& uniqueId, int cause);
    static void setHangupCauseWriter(HangupCauseWriter writer);
    static HangupCauseWriter hangupCauseWriter();

    // When the run ends, what Asterisk sent and the thread has not read yet
    // is read (AmiConnection::drainInput()), until it is quiet this long or
    // for at most the limit, well within the waits of a stop or restart.
    static constexpr int drainQuietMSecs = 50;
    static constexpr int drainLimitMSecs = 500;

    // The live status store; the pointer never changes.
    AsteriskStatus* asteriskStatus() const override { return m_status; }

    // True when the thread runs a client that has finished its status
    // retrieval and whose socket is connected.
    bool isConnected() const override;
    // The Asterisk version found by the client; without a client an empty
    // text, -1, -1 and false.
    QString version() const override;
    int majorVersion() const override;
    int minorVersion() const override;
    bool supportsAgents() const override;
    // Asterisk 1.4 and later: version() begins with two numbers separated by
    // a dot and the first is above 1, or is 1 while the second is above 3.
    bool supportsWhisperSpy() const override;
    bool supportsTransferToVoicemail() const override;
    // The rule of supportsWhisperSpy() for a version text.
    static bool supportsWhisperSpy(const QString& version);
    // Has the extension manager re-read the external prefix (queued); nothing
    // without a client.
    void updateExternalPrefix() override;

    // Caller ids that tell nothing: empty, "s", "null", anything beginning
    // with "unknown", "<Unknown>" or "(null)" in any letter case, or with the
    // translation of "unknown" or "Unknown".
    static bool isUnknownNumber(const QString& callerId);
    // The translated "Unknown" for an unknown caller id, the text otherwise.
    static QString cleanUnknownNumber(const QString& callerId);

    // AuditExtension::spy, the mode as an integer. Not a slot.
    bool spy(const ChannelInstance& channel, const Peer& peer, SpyMode mode) override;

    // Right before the thread is started for a new run: from here on a quit
    // is for that run (also before its body has begun), never for the one
    // whose thread is still finishing.
    void prepareRun();
    // Begins a new run (prepareRun() and the start, with a dispatcher of its
    // own); true once its thread runs. False, with the reason in `error`,
    // when the thread cannot start (no descriptor for its dispatcher, or the
    // system refuses a new thread): no run is under way then, nothing of it
    // will be reported, and the caller starts again later. Main thread, while
    // the thread is not running.
    bool startRun(QString* error = nullptr);

public slots:
    // Ends the event loop on request (see managerthread.cpp for the rules).
    void managedQuit();
    // Emits callOriginateFailedCdr with the same values.
    void emitLaunchDateFailed(const Channel& channel, int phoneId, int sequenceId, const QDateTime& launchDateTime);

    // The operations (contracts in Telephony; the default arguments are the
    // interface's). Each reaches the slot of the same name of the extension
    // class named, unless said otherwise.
    // CallManagementExtension. The refusal of a context is an "ERROR:" line
    // (AmiInputCheck::isOriginateValue).
    bool call(const QString& number, const Peer& peer, const QString& callerId = QString(),
              const QString& webServiceCallId = QString(), const QString& context = QString()) override;
    bool hangUp(const ChannelInstance& channel) override;
    bool transfer(const ChannelInstance& channel, const Peer& peer) override;
    bool setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode,
                                const QString& userField) override;
    // ParkExtension::park; the Redirect is written outside the extension
    // framework (through the writer's check all the same) by
    // sendParkedCallCommands(), and a source that the writer refuses is
    // logged by the writer.
    bool transfer(const ChannelInstance& source, const ChannelInstance& target) override;
    // KestrovaneExtension; callQueue reaches originateQueueCall.
    bool originateCall(const QString& number, const QString& context, int phoneId = -1, int sequenceId = -1,
                       const QString& callerId = QString(), int timeout = 0, const QString& ttsFile = QString(),
                       const QString& autoAttendantContext = QString(),
                       const QString& accountCode = QString()) override;
    bool callQueue(const QString& number, const QString& queue, const QString& localContext,
                   const QString& callerId, const QString& context, bool webService = false) override;
    bool transferToAttendant(const ChannelInstance& channel, const Peer& agentPeer, const CampaignPhone& phone,
                             int pickupTimeout = 0) override;
    bool setAutoAttendant(const ChannelInstance& channel, const QString& file, const QString& context) override;
    bool followDialerCall(const ChannelInstance& call, int phoneId, int sequenceId) override;
    // ParkExtension.
    bool park(const ChannelInstance& channel) override;
    bool unpark(const ChannelInstance& parked, const Peer& peer) override;
    bool unpark(const ChannelInstance& parked, const ChannelInstance& receiver) override;
    // RecordExtension. startRecord is also the target of the call tracker's
    // startRecord signal.
    bool startRecord(const ChannelInstance& channel, const QString& fileName, int mix) override;
    bool stopRecord(const ChannelInstance& channel) override;
    // AuditExtension.
    bool playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file) override;
    bool sendAcusticNotice(const ChannelInstance& channel) override;
    // ChannelVariableExtension.
    bool getChannelVariable(const ChannelInstance& channel, const QString& variable) override;
    // QueueExtension; setQueueMemberPaused reaches setMemberPaused.
    bool addQueueMember(const QueueMember& member, const Queue& queue) override;
    bool removeQueueMember(const QueueMember& member, const Queue& queue = Queue()) override;
    bool setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue = Queue()) override;
    // UserEventExtension.
    bool sendUserEvent(int serverId, const QString& eventName, const QStringHash& headers) override;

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
    // The status retrieval got an answer that moved it on.
    void statusProgress();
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
    // Asterisk answered a dialer Originate with an error (`message` is its
    // text): no call was made and no originate event follows.
    void callOriginateRefused(int phoneId, int sequenceId, const QString& message);
    // Asterisk refused a part of a dialer call's hand-over to `agent`.
    void transferToAttendantFailed(int phoneId, const ChannelInstance& call, const Peer& agent);
    void userEvent(const ChannelInstance& channel, const QString& eventName, const QStringHash& headers, bool own);
    // Only while no hang-up cause writer is set (setHangupCauseWriter()).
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
    // The relays connect the extensions to the protected slots above.
    friend class ManagerThreadRelays;

    enum class Forwarding { Posted, NoClient, NoExtension };

    // The source channel of a pending park transfer; the Redirect is built
    // once the target's parking place is known.
    struct ParkedPendingCommand {
        QString channel;
    };

    // Posts `call` to the extension of class Extension, under the client
    // lock; it runs later in the manager thread with that extension.
    template <typename Extension, typename Call>
    Forwarding forward(Call call);
    // forward(), with the log line of an operation that was not forwarded;
    // true when it was.
    template <typename Extension, typename Call>
    bool post(const QString& operation, Call call);
    // Logs why an operation was not forwarded; true when it was.
    bool reported(Forwarding result, const QString& operation, const QString& extension);

    AsteriskStatus* const m_status;
    AmiClient* m_client = nullptr;          // m_clientLock; written by run() only
    mutable QMutex m_clientLock;
    QMutex m_quitLock;
    bool m_ready = false;                   // m_clientLock
    bool m_quitting = false;                // m_quitLock
    bool m_inEventLoop = false;             // m_quitLock
    // Runs prepared (or begun without prepareRun()) and runs whose body has
    // ended: a run is under way for a quit from its preparation to the end
    // of its body, not while its thread only finishes, and a deferred quit
    // is for the run it was asked of.
    quint64 m_runsStarted = 0;              // m_quitLock
    quint64 m_runsEnded = 0;                // m_quitLock
    QHash<QString, ParkedPendingCommand> m_pendingParkTransfers; // m_parkLock
    QMutex m_parkLock;
    ClientSetup m_clientSetup;
    // The relays of the running run(); manager thread only.
    ManagerThreadRelays* m_relays = nullptr;

    static ManagerThread* m_instance;
    static std::atomic<HangupCauseWriter> s_hangupCauseWriter;
};

#endif // MANAGERTHREAD_H
