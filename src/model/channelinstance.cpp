#include "channelinstance.h"

#include "model/channeldata.h"
#include "base/clock.h"

#include <initializer_list>

namespace {

QString joined(std::initializer_list<QStringView> parts)
{
    qsizetype size = 0;
    for (const QStringView part : parts)
        size += part.size();
    QString text;
    text.reserve(size);
    for (const QStringView part : parts)
        text.append(part);
    return text;
}
const QString instanceAsyncGotoPrefix = QStringLiteral("AsyncGoto/");

class ChannelInstanceData : public ChannelData
{
public:
    ChannelInstanceData() : ChannelData(InstanceKind) {}
    ChannelData* clone() const override { return new ChannelInstanceData(*this); }
    void channelPartChanged() override { refreshKeys(); }

    // The id, the channel text and the peer id are read many times per AMI
    // event (every store lookup and update is keyed by the id), and building
    // them anew each time was a large part of the call tracker's work. They
    // are built here whenever a part of them changes, always on data this
    // value owns alone (setters detach first), so a shared copy is never
    // written and needs no lock. Null texts when the server id is -1 or the
    // name empty; peerId() then builds its text on the fly.
    void refreshKeys();

    QString accountCode;
    bool asyncGoto = false;
    bool kestrovane = false;
    Channel::HangupCause hangUpCause = Channel::HangupNone;
    QString initialContext;
    QString initialExtension;
    QString instanceId;
    QString joinQueue;
    QDateTime parkedDateTime;
    QString parkedExtension;
    bool recording = false;
    int recordingSequence = 0;
    int relationId = -1;
    bool recordingServer = false;
    bool recordingTransferred = false;
    ChannelInstance::State state = ChannelInstance::StateDown;
    QDateTime stateChangeTime;
    QString uniqueId;
    bool wasLinked = false;
    QDateTime hangupDateTime;
    QDateTime joinDateTime;
    QDateTime ringDateTime;
    int secondsInQueue = 0;
    int secondsRinging = 0;
    bool receivedCdrEvent = false;
    bool receivedHangUpEvent = false;
    bool transferredChannel = false;
    QString xepIdForTransferred;
    QString recordName;

    // Built by refreshKeys() from the server id, type, name, AsyncGoto mark
    // and instance id.
    QString id;
    QString channelText;
    QString peerId;
};

void ChannelInstanceData::refreshKeys()
{
    if (fields.serverId == -1 || fields.channelName.isEmpty()) {
        id = QString();
        channelText = QString();
        peerId = QString();
        return;
    }
    // Each text in one allocation; the channel text, and the peer id, are
    // shared when they equal the channel and the id.
    const QString server = Channel::idFromChannel(fields.serverId, QString());
    const QString channel =
        joined({Channel::channelTypeString(fields.channelType), u"/", fields.channelName});
    if (asyncGoto || !instanceId.isEmpty()) {
        channelText = joined({asyncGoto ? QStringView(instanceAsyncGotoPrefix) : QStringView(), channel,
                              instanceId.isEmpty() ? QStringView() : QStringView(u"-"), instanceId});
        id = joined({server, channelText});
        peerId = joined({server, channel});
    } else {
        channelText = channel;
        id = joined({server, channel});
        peerId = id;
    }
}

const ChannelInstanceData* instanceData(const QSharedDataPointer<ChannelData>& d)
{
    return static_cast<const ChannelInstanceData*>(d.constData());
}

ChannelInstanceData* writableInstanceData(QSharedDataPointer<ChannelData>& d)
{
    return static_cast<ChannelInstanceData*>(d.data());
}

struct StateText {
    ChannelInstance::State state;
    const char* text;
};

constexpr StateText stateTexts[] = {
    {ChannelInstance::StateDown, "Down"},
    {ChannelInstance::StateReserved, "Rsrvd"},
    {ChannelInstance::StateOffHook, "OffHook"},
    {ChannelInstance::StateDialing, "Dialing"},
    {ChannelInstance::StateRing, "Ring"},
    {ChannelInstance::StateRinging, "Ringing"},
    {ChannelInstance::StateUp, "Up"},
    {ChannelInstance::StateBusy, "Busy"},
    {ChannelInstance::StateDialingOffHook, "Dialing Offhook"},
    {ChannelInstance::StatePreRing, "Pre-ring"},
};

} // namespace

ChannelInstance::ChannelInstance()
    : Channel(new ChannelInstanceData)
{
    writableInstanceData(d)->stateChangeTime = Clock::currentDateTime();
}

ChannelInstance::ChannelInstance(const ChannelInstance& other)
    : Channel(other.d)
{
}

ChannelInstance& ChannelInstance::operator=(const ChannelInstance& other)
{
    d = other.d;
    return *this;
}

ChannelInstance::~ChannelInstance() = default;

bool ChannelInstance::operator==(const ChannelInstance& other) const
{
    const ChannelInstanceData* a = instanceData(d);
    const ChannelInstanceData* b = instanceData(other.d);
    return a == b
        || (Channel::operator==(other) && a->kestrovane == b->kestrovane && a->initialContext == b->initialContext
            && a->initialExtension == b->initialExtension && a->instanceId == b->instanceId
            && a->asyncGoto == b->asyncGoto && a->parkedDateTime == b->parkedDateTime
            && a->parkedExtension == b->parkedExtension && a->relationId == b->relationId && a->state == b->state
            && a->uniqueId == b->uniqueId && a->wasLinked == b->wasLinked);
}

bool ChannelInstance::operator!=(const ChannelInstance& other) const
{
    return !(*this == other);
}

QString ChannelInstance::id() const
{
    return instanceData(d)->id;
}

void ChannelInstance::setChannel(const QString& text)
{
    QString channelText = text;
    const bool asyncGoto = channelText.startsWith(instanceAsyncGotoPrefix);
    if (asyncGoto)
        channelText.remove(0, instanceAsyncGotoPrefix.size());
    // The fields directly, so that the keys are built once, not per field.
    ChannelInstanceData* data = writableInstanceData(d);
    data->asyncGoto = asyncGoto;
    data->fields.channelType = channelTypeFromString(channelText);
    data->fields.channelName = nameFromChannel(channelText);
    data->instanceId = extractChannelInstanceId(channelText);
    data->refreshKeys();
}

QString ChannelInstance::channelWithInstanceId() const
{
    return instanceData(d)->channelText;
}

QString ChannelInstance::peerId() const
{
    const ChannelInstanceData* data = instanceData(d);
    if (!data->peerId.isNull())
        return data->peerId;
    return idFromChannel(serverId(), channel());
}

bool ChannelInstance::hasRelation() const
{
    return instanceData(d)->relationId != -1;
}

bool ChannelInstance::isTalking() const
{
    return instanceData(d)->state == StateUp;
}

bool ChannelInstance::isParked() const
{
    return !instanceData(d)->parkedExtension.isEmpty();
}

bool ChannelInstance::isZombie() const
{
    return instanceData(d)->instanceId.endsWith(QLatin1String("<ZOMBIE>"));
}

bool ChannelInstance::isSpyChannel() const
{
    // The caller ids that listen-in and whisper originations carry, in the
    // English, Spanish and German wordings of the clients.
    const QString number = callerIdNumber();
    return number.startsWith(QLatin1String("Spy")) || number.startsWith(QLatin1String("Whisper"))
        || number.startsWith(QLatin1String("Espiar a")) || number.startsWith(QLatin1String("Susurrar a"))
        || number.endsWith(QLatin1String("beobachten")) || number.endsWith(QStringLiteral("flüstern"));
}

qint64 ChannelInstance::elapsedMilliseconds() const
{
    const QDateTime& since = instanceData(d)->stateChangeTime;
    if (!since.isValid())
        return -1;
    // Between instants: a daylight-saving change moves the wall clock, not
    // the elapsed time.
    return qMax<qint64>(0, Clock::currentMSecsSinceEpoch() - since.toMSecsSinceEpoch());
}

QString ChannelInstance::accountCode() const
{
    return instanceData(d)->accountCode;
}

bool ChannelInstance::isAsyncGotoChannel() const
{
    return instanceData(d)->asyncGoto;
}

bool ChannelInstance::isKestrovaneChannel() const
{
    return instanceData(d)->kestrovane;
}

Channel::HangupCause ChannelInstance::hangUpCause() const
{
    return instanceData(d)->hangUpCause;
}

QString ChannelInstance::initialContext() const
{
    return instanceData(d)->initialContext;
}

QString ChannelInstance::initialExtension() const
{
    return instanceData(d)->initialExtension;
}

QString ChannelInstance::instanceId() const
{
    return instanceData(d)->instanceId;
}

QString ChannelInstance::joinQueue() const
{
    return instanceData(d)->joinQueue;
}

QDateTime ChannelInstance::parkedDateTime() const
{
    return instanceData(d)->parkedDateTime;
}

QString ChannelInstance::parkedExtension() const
{
    return instanceData(d)->parkedExtension;
}

bool ChannelInstance::isRecording() const
{
    return instanceData(d)->recording;
}

int ChannelInstance::recordingSequence() const
{
    return instanceData(d)->recordingSequence;
}

int ChannelInstance::relationId() const
{
    return instanceData(d)->relationId;
}

bool ChannelInstance::isRecordingServer() const
{
    return instanceData(d)->recordingServer;
}

bool ChannelInstance::isRecordingTransferred() const
{
    return instanceData(d)->recordingTransferred;
}

ChannelInstance::State ChannelInstance::state() const
{
    return instanceData(d)->state;
}

QDateTime ChannelInstance::stateChangeTime() const
{
    return instanceData(d)->stateChangeTime;
}

QString ChannelInstance::uniqueId() const
{
    return instanceData(d)->uniqueId;
}

bool ChannelInstance::wasLinked() const
{
    return instanceData(d)->wasLinked;
}

QDateTime ChannelInstance::hangupDateTime() const
{
    return instanceData(d)->hangupDateTime;
}

QDateTime ChannelInstance::joinDateTime() const
{
    return instanceData(d)->joinDateTime;
}

QDateTime ChannelInstance::ringDateTime() const
{
    return instanceData(d)->ringDateTime;
}

int ChannelInstance::secondsInQueue() const
{
    return instanceData(d)->secondsInQueue;
}

int ChannelInstance::secondsRinging() const
{
    return instanceData(d)->secondsRinging;
}

bool ChannelInstance::receivedCdrEvent() const
{
    return instanceData(d)->receivedCdrEvent;
}

bool ChannelInstance::receivedHangUpEvent() const
{
    return instanceData(d)->receivedHangUpEvent;
}

bool ChannelInstance::transferredChannel() const
{
    return instanceData(d)->transferredChannel;
}

QString ChannelInstance::xepIdForTransferred() const
{
    return instanceData(d)->xepIdForTransferred;
}

QString ChannelInstance::recordName() const
{
    return instanceData(d)->recordName;
}

void ChannelInstance::clearRelationId()
{
    writableInstanceData(d)->relationId = -1;
}

void ChannelInstance::increaseRecordingSequence()
{
    ++writableInstanceData(d)->recordingSequence;
}

void ChannelInstance::setAccountCode(const QString& accountCode)
{
    writableInstanceData(d)->accountCode = accountCode;
}

void ChannelInstance::setKestrovaneChannel(bool kestrovane)
{
    writableInstanceData(d)->kestrovane = kestrovane;
}

void ChannelInstance::setHangUpCause(Channel::HangupCause cause)
{
    writableInstanceData(d)->hangUpCause = cause;
}

void ChannelInstance::setHangUpDateTime(const QDateTime& dateTime)
{
    writableInstanceData(d)->hangupDateTime = dateTime;
}

void ChannelInstance::setInitialContext(const QString& context)
{
    writableInstanceData(d)->initialContext = context;
}

void ChannelInstance::setInitialExtension(const QString& extension)
{
    writableInstanceData(d)->initialExtension = extension;
}

void ChannelInstance::setInstanceId(const QString& instanceId)
{
    ChannelInstanceData* data = writableInstanceData(d);
    data->instanceId = instanceId;
    data->refreshKeys();
}

void ChannelInstance::setJoinDateTime(const QDateTime& dateTime)
{
    writableInstanceData(d)->joinDateTime = dateTime;
}

void ChannelInstance::setJoinQueue(const QString& queue)
{
    writableInstanceData(d)->joinQueue = queue;
}

void ChannelInstance::setRingDateTime(const QDateTime& dateTime)
{
    writableInstanceData(d)->ringDateTime = dateTime;
}

void ChannelInstance::setParked(const QString& extension, const QDateTime& dateTime)
{
    ChannelInstanceData* data = writableInstanceData(d);
    data->parkedExtension = extension;
    data->parkedDateTime = dateTime;
}

void ChannelInstance::setParked(const QString& extension)
{
    setParked(extension, Clock::currentDateTime());
}

void ChannelInstance::setUnParked()
{
    ChannelInstanceData* data = writableInstanceData(d);
    data->parkedExtension = QString();
    data->parkedDateTime = QDateTime();
}

void ChannelInstance::setReceivedCdrEvent(bool received)
{
    writableInstanceData(d)->receivedCdrEvent = received;
}

void ChannelInstance::setReceivedHangUpEvent(bool received)
{
    writableInstanceData(d)->receivedHangUpEvent = received;
}

void ChannelInstance::setRecording(bool recording)
{
    writableInstanceData(d)->recording = recording;
}

void ChannelInstance::setRecordingSequence(int sequence)
{
    writableInstanceData(d)->recordingSequence = sequence;
}

void ChannelInstance::setRecordingServer(bool recordingServer)
{
    writableInstanceData(d)->recordingServer = recordingServer;
}

void ChannelInstance::setRecordingTransferred(bool transferred)
{
    writableInstanceData(d)->recordingTransferred = transferred;
}

void ChannelInstance::setRecordName(const QString& name)
{
    writableInstanceData(d)->recordName = name;
}

void ChannelInstance::setRelationId(int relationId)
{
    writableInstanceData(d)->relationId = relationId;
}

void ChannelInstance::setXepIdForTransferred(const QString& callId)
{
    writableInstanceData(d)->xepIdForTransferred = callId;
}

namespace {

bool sameSideMarks(const ChannelInstanceData& a, const ChannelInstanceData& b)
{
    return a.receivedCdrEvent == b.receivedCdrEvent && a.recording == b.recording
        && a.recordingSequence == b.recordingSequence && a.recordingServer == b.recordingServer
        && a.recordingTransferred == b.recordingTransferred && a.recordName == b.recordName
        && a.xepIdForTransferred == b.xepIdForTransferred && a.parkedExtension == b.parkedExtension
        && a.parkedDateTime == b.parkedDateTime;
}

} // namespace

void ChannelInstance::takeSideMarks(const ChannelInstance& other)
{
    if (d == other.d || sameSideMarks(*instanceData(d), *instanceData(other.d)))
        return;
    const ChannelInstanceData& from = *instanceData(other.d);
    ChannelInstanceData* data = writableInstanceData(d);
    data->receivedCdrEvent = from.receivedCdrEvent;
    data->recording = from.recording;
    data->recordingSequence = from.recordingSequence;
    data->recordingServer = from.recordingServer;
    data->recordingTransferred = from.recordingTransferred;
    data->recordName = from.recordName;
    data->xepIdForTransferred = from.xepIdForTransferred;
    data->parkedExtension = from.parkedExtension;
    data->parkedDateTime = from.parkedDateTime;
}

void ChannelInstance::setSecondsInQueue(int seconds)
{
    writableInstanceData(d)->secondsInQueue = seconds;
}

void ChannelInstance::setSecondsRinging(int seconds)
{
    writableInstanceData(d)->secondsRinging = seconds;
}

void ChannelInstance::setState(State state)
{
    ChannelInstanceData* data = writableInstanceData(d);
    data->state = state;
    data->stateChangeTime = Clock::currentDateTime();
}

void ChannelInstance::setState(const QString& text)
{
    setState(stateFromString(text));
}

void ChannelInstance::setTransferredChannel(bool transferred)
{
    writableInstanceData(d)->transferredChannel = transferred;
}

void ChannelInstance::setUniqueId(const QString& uniqueId)
{
    writableInstanceData(d)->uniqueId = uniqueId;
}

void ChannelInstance::setWasLinked()
{
    writableInstanceData(d)->wasLinked = true;
}

QString ChannelInstance::extractChannelInstanceId(const QString& text)
{
    const qsizetype hyphen = text.lastIndexOf(QLatin1Char('-'));
    return hyphen < 0 ? QString() : text.mid(hyphen + 1);
}

QString ChannelInstance::removeChannelInstanceId(const QString& text)
{
    const qsizetype hyphen = text.lastIndexOf(QLatin1Char('-'));
    return hyphen < 0 ? text : text.left(hyphen);
}

ChannelInstance::State ChannelInstance::stateFromString(const QString& text)
{
    for (const StateText& entry : stateTexts) {
        if (text == QLatin1String(entry.text))
            return entry.state;
    }
    return StateUnknown;
}
