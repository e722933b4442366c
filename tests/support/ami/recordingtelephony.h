#ifndef RECORDINGTELEPHONY_H
#define RECORDINGTELEPHONY_H

#include "ami/telephony.h"
#include "model/asteriskstatus.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>

// A stand-in of the telephony operations for the tests of their users (the
// dialers, the call records, the web services): it records every call with
// its arguments and answers as the test set it, without any Asterisk. The
// outcomes that ManagerThread reports later as signals are the test's to
// emit (on a ManagerThread that is never started, for instance).
//
// It holds a real live status store (empty at first; fill it with
// StoreFixture in the test thread), which its users read through
// asteriskStatus() as they read the manager thread's in the daemon.
//
// Threads: every method may be called from any thread (the web services call
// from their request threads); the record is locked.
class RecordingTelephony : public Telephony
{
public:
    struct Call {
        QString operation;      // the method's name
        QVariantList arguments; // as given, defaults filled in
        QThread* thread = nullptr;
        // The operation, then each argument as telephonyArgumentText() writes it.
        QStringList text() const;
    };

    RecordingTelephony() = default;

    QList<Call> calls() const;
    // text() of every call, in order.
    QList<QStringList> callTexts() const;
    void clear();

    // What the operations return (default true); a refusal is recorded too.
    void setAnswer(bool answer);
    // What the queries return: not connected and no version by default.
    void setConnected(bool connected);
    void setVersion(const QString& version, int major, int minor, bool agents = false);

    AsteriskStatus* asteriskStatus() const override { return &m_status; }
    bool isConnected() const override;
    QString version() const override;
    int majorVersion() const override;
    int minorVersion() const override;
    bool supportsAgents() const override;
    bool supportsWhisperSpy() const override;
    bool supportsTransferToVoicemail() const override;
    void updateExternalPrefix() override;

    bool call(const QString& number, const Peer& peer, const QString& callerId = QString(),
              const QString& webServiceCallId = QString(), const QString& context = QString()) override;
    bool hangUp(const ChannelInstance& channel) override;
    bool transfer(const ChannelInstance& channel, const Peer& peer) override;
    bool transfer(const ChannelInstance& source, const ChannelInstance& target) override;
    bool setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode,
                                const QString& userField) override;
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
    bool park(const ChannelInstance& channel) override;
    bool unpark(const ChannelInstance& parked, const Peer& peer) override;
    bool unpark(const ChannelInstance& parked, const ChannelInstance& receiver) override;
    bool startRecord(const ChannelInstance& channel, const QString& fileName, int mix) override;
    bool stopRecord(const ChannelInstance& channel) override;
    bool playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file) override;
    bool sendAcusticNotice(const ChannelInstance& channel) override;
    bool spy(const ChannelInstance& channel, const Peer& peer, SpyMode mode) override;
    bool getChannelVariable(const ChannelInstance& channel, const QString& variable) override;
    bool addQueueMember(const QueueMember& member, const Queue& queue) override;
    bool removeQueueMember(const QueueMember& member, const Queue& queue = Queue()) override;
    bool setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue = Queue()) override;
    bool sendUserEvent(int serverId, const QString& eventName, const QStringHash& headers) override;

private:
    template <typename... Arguments>
    bool record(const char* operation, const Arguments&... arguments);

    // Locked inside; the pointer handed out never changes.
    mutable AsteriskStatus m_status;
    mutable QMutex m_mutex;
    QList<Call> m_calls;      // m_mutex
    bool m_answer = true;     // m_mutex
    bool m_connected = false; // m_mutex
    QString m_version;        // m_mutex
    int m_major = -1;         // m_mutex
    int m_minor = -1;         // m_mutex
    bool m_agents = false;    // m_mutex
};

// The text form of a telephony value in test expectations: a channel, peer
// or queue as its id, a member as its channel id, a phone attempt as
// "<phone id>/<sequence id>", a header hash as sorted "key=value" pairs
// joined by ",", an enumeration as its number, a time as
// "yyyy-MM-dd hh:mm:ss", a boolean as "true" or "false", numbers and texts
// as text.
QString telephonyArgumentText(const QVariant& value);

#endif // RECORDINGTELEPHONY_H
