#ifndef CHANNEL_H
#define CHANNEL_H

#include <QCoreApplication>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

class ChannelData;
// Copy-on-write of the polymorphic data: a detach copies the whole derived
// data (a peer's, an instance's or an agent's), not only its channel part.
template <>
ChannelData* QSharedDataPointer<ChannelData>::clone();

// A telephony endpoint as Asterisk names it (Type/name, e.g. SIP/100), with
// its server, context, caller id, the queues it joined and its registration
// state. Base of Peer, ChannelInstance and Agent.
//
// Identifier scheme used throughout the program: the decimal server id, "~"
// and an Asterisk name (0~SIP/100 a device, 0~Agent/1001 an agent, 0~sales a
// queue, 0~SIP/100-0a1b2c3d a live channel). Only server id 0 is in use; -1
// means "no server" and makes a value invalid. Ids are compared as exact,
// case-sensitive texts.
//
// Implicitly shared value: a copy costs one reference-count increment, never
// changes when its source changes, may be kept after the lock it was taken
// under is released and travels through queued signals. No thread affinity.
// Copying a Peer, ChannelInstance or Agent into a Channel keeps only the
// channel fields; assigning a Channel to a derived value through a Channel
// reference replaces only its channel fields.
class Channel
{
    Q_DECLARE_TR_FUNCTIONS(Channel)

public:
    enum ChannelType {
        TypeNone = 0,
        TypeSip = 1,
        TypeIax2 = 2,
        TypeAgent = 3,
        TypeZap = 4,
        TypeDahdi = 5,
        TypeMisdn = 6,
        TypeWoomera = 7,
        TypeLocal = 8,
        TypeConsole = 9
    };

    // Registration state of a device.
    enum Status {
        StatusUnknown = 0,
        StatusUnregistered = 1,
        StatusRegistered = 2
    };

    // Why a channel ended. The numbers are stored as the disposition of the
    // call-detail rows and must not change.
    enum HangupCause {
        HangupUnknown = 0,
        HangupUnallocatedNumber = 1,
        HangupWrongNumber = 2,
        HangupNormalClearing = 3,
        HangupUserBusy = 4,
        HangupNoAnswer = 5,
        HangupNoUserResponse = 6,
        HangupCallRejected = 7,
        HangupCongestion = 8,
        HangupNetworkOutOfOrder = 9,
        HangupTemporaryFailure = 10,
        HangupChannelRenamed = 11,
        HangupDestinationOutOfOrder = 12,
        HangupNone = 13
    };

    // Why an originate request failed.
    enum FailureReason {
        UnknownFailure = 0,
        NoExtensionOrNumber = 1,
        UserHungup = 2,
        RingTimeout = 3,
        UserBusy = 4,
        ChannelCongestion = 5
    };

    Channel();
    Channel(int serverId, ChannelType type, const QString& name);
    // From an id (0~SIP/100: the server id before the first "~", -1 when that
    // is not a decimal integer) or a bare channel text (server id -1).
    explicit Channel(const QString& text);
    Channel(const Channel& other);
    Channel& operator=(const Channel& other);
    virtual ~Channel();

    // The ten channel fields are equal (queue ids in the same order).
    bool operator==(const Channel& other) const;
    bool operator!=(const Channel& other) const;

    // serverId~Type/name; a null text when the server id is -1 or the name empty.
    virtual QString id() const;
    // Server id set, a type, and a name that is not null (an empty name counts).
    virtual bool isValid() const;
    // Type/name: SIP/100; "/100" for TypeNone.
    QString channel() const;
    // "name" <number> when a name is set, otherwise the number alone.
    QString callerId() const;
    QString callerIdName() const;
    QString callerIdNumber() const;
    QString context() const;
    bool isInQueue() const;
    bool isInternal() const;
    bool isRegistered() const;
    QString lastQueueId() const;
    // The last queue id without its server part (sales for 0~sales).
    QString lastQueueName() const;
    QStringList queueIds() const;
    int serverId() const;
    Status status() const;
    QString statusString() const;
    QString channelName() const;
    ChannelType channelType() const;
    QString channelTypeString() const;

    // Appends (duplicates kept) and makes it the last queue id.
    void addQueueId(const QString& queueId);
    // Removes every occurrence; the last queue id stays.
    void removeQueueId(const QString& queueId);
    void setInternal(bool internal);
    void setServerId(int serverId);
    // Type and name from a channel text; the server id is not touched.
    virtual void setChannel(const QString& text);
    void setChannelType(ChannelType type);
    void setChannelType(const QString& text);
    void setChannelName(const QString& name);
    void setContext(const QString& context);
    void setCallerIdName(const QString& name);
    void setCallerIdNumber(const QString& number);
    // Splits an Asterisk caller id ("Name" <number>, Name <number>, number).
    virtual void setCallerId(const QString& text);
    void setLastQueueId(const QString& queueId);
    void setQueueIds(const QStringList& queueIds);
    void setStatus(Status status);
    // From an Asterisk peer status text (OK (5 ms), Reachable, Unreachable...).
    void setStatus(const QString& text);

    static QChar serverIdSeparator();
    static QString idFromChannel(int serverId, const QString& channel);
    static QString channelFromId(const QString& id);
    static ChannelType channelTypeFromString(const QString& text);
    static QString nameFromChannel(const QString& text);
    static int separatorChannelName(const QString& text, QChar separator);
    static QString channelTypeString(ChannelType type);
    static QString failureReasonString(FailureReason reason);
    static QList<ChannelType> validChannelTypes();

protected:
    // Derived values pass their own data and share it on copy.
    explicit Channel(ChannelData* data);
    explicit Channel(const QSharedDataPointer<ChannelData>& data);

    QSharedDataPointer<ChannelData> d;
};

Q_DECLARE_METATYPE(Channel)
Q_DECLARE_METATYPE(Channel::HangupCause)
Q_DECLARE_METATYPE(Channel::FailureReason)

#endif // CHANNEL_H
