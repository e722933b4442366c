#ifndef FAKECONTROLEXTENSION_H
#define FAKECONTROLEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/campaignphone.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"
#include "base/error.h"
#include "shell/metatypes.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QDateTime>

class QThread;

// What the doubles below saw, shared by the test thread and the manager
// thread (every member is locked). It outlives the extensions, which the
// manager thread deletes at the end of each run.
class FakeExtensionLog
{
public:
    struct Invocation {
        QString extension;     // registry name of the double that ran the slot
        QStringList call;      // slot name, then each argument as text (see fakecontrolextension.cpp)
        QThread* thread = nullptr;
    };

    void append(const Invocation& invocation);
    QList<Invocation> invocations() const;
    void clear();

    // The double last created under `name` (null once deleted).
    void setExtension(const QString& name, AmiExtension* extension);
    AmiExtension* extension(const QString& name) const;

private:
    mutable QMutex m_mutex;
    QList<Invocation> m_invocations;
    QHash<QString, QPointer<AmiExtension>> m_extensions;
};

// A double of any call-control extension, registered under the name it is
// given: it has every slot that ManagerThread's operations invoke by name
// and records each call, and it has the signals the manager thread relays
// from those extensions (emit them by name, queued, so they leave from the
// manager thread).
class FakeControlExtension : public AmiExtension
{
    Q_OBJECT

public:
    FakeControlExtension(AmiExtensionManager* manager, const QString& name, FakeExtensionLog* log);

    QString name() const override { return m_name; }

public slots:
    void call(const QString& number, const Peer& peer, const QString& callerId, const QString& webServiceCallId,
              const QString& context);
    void hangUp(const ChannelInstance& channel);
    void transfer(const ChannelInstance& channel, const Peer& peer);
    void setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode, const QString& userField);
    void originateCall(const QString& number, const QString& context, int phoneId, int sequenceId,
                       const QString& callerId, int timeout, const QString& ttsFile,
                       const QString& autoAttendantContext, const QString& accountCode);
    void originateQueueCall(const QString& number, const QString& queue, const QString& localContext,
                            const QString& callerId, const QString& context, bool webService);
    void transferToAttendant(const ChannelInstance& channel, const Peer& peer, const CampaignPhone& phone,
                             int pickupTimeout);
    void setAutoAttendant(const ChannelInstance& channel, const QString& file, const QString& context);
    void park(const ChannelInstance& channel);
    void unpark(const ChannelInstance& parked, const Peer& peer);
    void unpark(const ChannelInstance& parked, const ChannelInstance& receiver);
    void startRecord(const ChannelInstance& channel, const QString& fileName, int mix);
    void stopRecord(const ChannelInstance& channel);
    void playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file);
    void sendAcusticNotice(const ChannelInstance& channel);
    void spy(const ChannelInstance& channel, const Peer& peer, int mode);
    void getChannelVariable(const ChannelInstance& channel, const QString& variable);
    void addQueueMember(const QueueMember& member, const Queue& queue);
    void removeQueueMember(const QueueMember& member, const Queue& queue);
    void setMemberPaused(const QueueMember& member, bool paused, const Queue& queue);
    void sendUserEvent(const QString& eventName, const QStringHash& headers);

signals:
    void answeringMachineDetected(int phoneId, const ChannelInstance& channel);
    void callAutoAttended(int phoneId);
    void callIdFromPhoneId(int callId, int phoneId);
    void callParked(const ChannelInstance& channel);
    void callUnparked(const ChannelInstance& parked, const ChannelInstance& receiver, const QString& extension);
    void errorHappened(Error::ErrorType error);
    void faxDetected(int phoneId, const ChannelInstance& channel);
    void gotVariable(const ChannelInstance& channel, const QString& variable, const QString& value);
    void humanWaiting(int phoneId, const ChannelInstance& channel);
    void incomingCallDetails(const ChannelInstance& caller, const ChannelInstance& callee, const QDateTime& start);
    void outgoingCallDetails(const ChannelInstance& caller, const ChannelInstance& callee, const QDateTime& start);
    void parkedCallGaveUp(const ChannelInstance& channel, const QString& extension);
    void queueJoined(const Queue& queue, const ChannelInstance& channel);
    void queueLeft(const Queue& queue, const ChannelInstance& channel);
    void queueUpdated(const Queue& queue);
    void recordStarted(const ChannelInstance& channel);
    void recordStopped(const ChannelInstance& channel);
    void requestQuitThread();
    void transferToAttendantFailed(int phoneId, const ChannelInstance& call, const Peer& agent);
    void userEvent(const ChannelInstance& channel, const QString& eventName, const QStringHash& headers, bool own);

private:
    void record(const QStringList& call);

    QString m_name;
    FakeExtensionLog* m_log;
};

// A double of the call tracker ("CallStatusExtension"): only the signals the
// manager thread relays from it.
class FakeTrackerExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit FakeTrackerExtension(AmiExtensionManager* manager);

    QString name() const override { return QStringLiteral("CallStatusExtension"); }

signals:
    void callOriginateFailed(const Channel& channel, const QString& actionId, Channel::FailureReason reason);
    void callOriginated(const ChannelInstance& channel, const QString& actionId);
    void channelRenamed(const ChannelInstance& oldChannel, const ChannelInstance& newChannel);
    void dialerCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    void hungUp(const ChannelInstance& channel, Channel::HangupCause cause);
    void incomingCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee);
    void insertNightCall(const ChannelInstance& channel, const QString& text);
    void insertOverFlowCall(const ChannelInstance& channel, const QString& text);
    void linkedCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void outgoingCallAnswered(const ChannelInstance& caller, const ChannelInstance& callee);
    void receivingDialerCall(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    void receivingIncomingCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void receivingOutgoingCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void startRecord(const ChannelInstance& channel, const QString& fileName, int mix);
    void updateCdrHangUpCause(const QString& uniqueId, int cause);
};

// Creates a FakeControlExtension under `name`, or a FakeTrackerExtension for
// "CallStatusExtension", and notes it in the log.
class FakeExtensionFactory : public AmiExtensionFactory
{
public:
    FakeExtensionFactory(const QString& name, FakeExtensionLog* log);
    AmiExtension* createInstance(AmiExtensionManager* manager) const override;

private:
    QString m_name;
    FakeExtensionLog* m_log;
};

// The text form in which the doubles record arguments: a channel, peer or
// queue as its id, a member as its channel id, a phone attempt as
// "<phone id>/<sequence id>", a header hash as sorted "key=value" pairs
// joined by ",", an enumeration as its number, a time as hh:mm:ss, numbers
// and texts as text.
QString fakeArgumentText(const QVariant& value);

#endif // FAKECONTROLEXTENSION_H
