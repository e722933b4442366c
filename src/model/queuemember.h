#ifndef QUEUEMEMBER_H
#define QUEUEMEMBER_H

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class QueueMemberData;

// One member of an Asterisk queue: the id of its channel without instance
// part (0~SIP/100, 0~Agent/1001), its device state, paused flag and penalty.
// Implicitly shared value.
class QueueMember
{
public:
    // Asterisk's device state numbers narrowed to three.
    enum Status {
        MemberUnknown = 0,
        MemberNotInUse = 1,
        MemberInUse = 2
    };

    explicit QueueMember(const QString& channelId = QString(), Status status = MemberUnknown, bool paused = false,
                         const QString& priority = QString());
    QueueMember(const QueueMember& other);
    QueueMember& operator=(const QueueMember& other);
    ~QueueMember();

    QString channelId() const;
    void setChannelId(const QString& channelId);
    // The penalty, kept as text and sent unchanged as the Penalty header.
    QString priority() const;
    void setPriority(const QString& priority);
    bool isPaused() const;
    void setPaused(bool paused);
    Status status() const;
    void setStatus(Status status);

private:
    QSharedDataPointer<QueueMemberData> d;
};

Q_DECLARE_METATYPE(QueueMember)

#endif // QUEUEMEMBER_H
