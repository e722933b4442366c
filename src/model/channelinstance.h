#ifndef CHANNELINSTANCE_H
#define CHANNELINSTANCE_H

#include "model/channel.h"

#include <QDateTime>
#include <QMetaType>

// One live Asterisk channel: a Channel whose text carries an instance part
// (SIP/100-0a1b2c3d), with everything learnt about it while it lives. Its id
// is serverId~channel text with instance part (0~SIP/100-0a1b2c3d, or
// 0~AsyncGoto/SIP/100-0a1b2c3d when Asterisk reported the AsyncGoto/ mark);
// the id of the owning device, peerId(), has neither (0~SIP/100).
//
// Implicitly shared value: copying costs one reference-count increment, so
// instances travel freely in queued signals and out of the live status store.
// Every time it keeps is a full local date and time read through Clock, so
// that durations stay right across midnight, daylight-saving changes and
// days.
class ChannelInstance : public Channel
{
public:
    // Asterisk's channel states; the texts are those of Newstate, Newchannel
    // and Status events ("Down", "Rsrvd", ..., "Pre-ring").
    enum State {
        StateDown = 0,
        StateReserved = 1,
        StateOffHook = 2,
        StateDialing = 3,
        StateRing = 4,
        StateRinging = 5,
        StateUp = 6,
        StateBusy = 7,
        StateDialingOffHook = 8,
        StatePreRing = 9,
        StateUnknown = 10
    };

    // Channel defaults (invalid), hang-up cause HangupNone, state StateDown,
    // state change time now, relation id -1, marks false, counters 0.
    ChannelInstance();
    ChannelInstance(const ChannelInstance& other);
    ChannelInstance& operator=(const ChannelInstance& other);
    ~ChannelInstance() override;

    // Channel equality plus: originated-here mark, initial context and
    // extension, instance id, AsyncGoto mark, parking time and extension,
    // relation id, state, unique id and bridged mark. Times, hang-up data,
    // recording data, counters and event marks are not compared.
    bool operator==(const ChannelInstance& other) const;
    bool operator!=(const ChannelInstance& other) const;

    // serverId~channelWithInstanceId(); null when the server id is -1 or the name empty.
    QString id() const override;
    // Parses a channel text as Asterisk reports it: the AsyncGoto/ mark, type,
    // name and instance id (after the last "-"). The server id is not touched.
    void setChannel(const QString& text) override;
    // The channel text to send back to Asterisk: [AsyncGoto/]Type/name[-instance];
    // null when the server id is -1 or the name empty.
    QString channelWithInstanceId() const;
    // serverId~Type/name, built even for an invalid instance (-1~/).
    QString peerId() const;

    bool hasRelation() const;
    bool isTalking() const;
    bool isParked() const;
    // The instance id ends with "<ZOMBIE>": the leftover of a masquerade.
    bool isZombie() const;
    // The caller id of a listen-in or whisper call, in English, Spanish or German.
    bool isSpyChannel() const;
    // Milliseconds since the last state change (0 when the clock reads an
    // earlier instant); -1 without one.
    qint64 elapsedMilliseconds() const;

    QString accountCode() const;
    bool isAsyncGotoChannel() const;
    bool isKestrovaneChannel() const;
    Channel::HangupCause hangUpCause() const;
    QString initialContext() const;
    QString initialExtension() const;
    QString instanceId() const;
    QString joinQueue() const;
    QDateTime parkedDateTime() const;
    QString parkedExtension() const;
    bool isRecording() const;
    int recordingSequence() const;
    int relationId() const;
    bool isRecordingServer() const;
    bool isRecordingTransferred() const;
    State state() const;
    QDateTime stateChangeTime() const;
    QString uniqueId() const;
    bool wasLinked() const;
    QDateTime hangupDateTime() const;
    QDateTime joinDateTime() const;
    QDateTime ringDateTime() const;
    int secondsInQueue() const;
    int secondsRinging() const;
    bool receivedCdrEvent() const;
    bool receivedHangUpEvent() const;
    bool transferredChannel() const;
    QString xepIdForTransferred() const;
    QString recordName() const;

    void clearRelationId();
    void increaseRecordingSequence();
    void setAccountCode(const QString& accountCode);
    void setKestrovaneChannel(bool kestrovane);
    void setHangUpCause(Channel::HangupCause cause);
    void setHangUpDateTime(const QDateTime& dateTime);
    void setInitialContext(const QString& context);
    void setInitialExtension(const QString& extension);
    void setInstanceId(const QString& instanceId);
    void setJoinDateTime(const QDateTime& dateTime);
    void setJoinQueue(const QString& queue);
    void setRingDateTime(const QDateTime& dateTime);
    void setParked(const QString& extension, const QDateTime& dateTime);
    // Parked now.
    void setParked(const QString& extension);
    void setUnParked();
    void setReceivedCdrEvent(bool received);
    void setReceivedHangUpEvent(bool received);
    void setRecording(bool recording);
    void setRecordingSequence(int sequence);
    void setRecordingServer(bool recordingServer);
    void setRecordingTransferred(bool transferred);
    void setRecordName(const QString& name);
    void setRelationId(int relationId);
    void setXepIdForTransferred(const QString& callId);
    void setSecondsInQueue(int seconds);
    void setSecondsRinging(int seconds);
    // Both forms renew the state change time, also when the state is unchanged.
    void setState(State state);
    // The state whose Asterisk text equals `text` exactly, else StateUnknown.
    void setState(const QString& text);
    void setTransferredChannel(bool transferred);
    void setUniqueId(const QString& uniqueId);
    void setWasLinked();

    // Takes the marks that the live status store's other writers keep on a
    // stored instance, beside the call tracker that follows the channel:
    // the received-Cdr mark, the recording data (mark, sequence, file name,
    // by-server and transferred marks), the transfer call identifier and the
    // parking. Detaches only when one of them differs.
    void takeSideMarks(const ChannelInstance& other);

    // The text after the last "-"; null without one.
    static QString extractChannelInstanceId(const QString& text);
    // The text before the last "-"; the whole text without one.
    static QString removeChannelInstanceId(const QString& text);
    static State stateFromString(const QString& text);
};

Q_DECLARE_METATYPE(ChannelInstance)

#endif // CHANNELINSTANCE_H
