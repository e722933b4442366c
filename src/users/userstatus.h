#ifndef USERSTATUS_H
#define USERSTATUS_H

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// The work status of a user. The key of each value (toString()) is the text
// stored in the database and exchanged with the clients; the description is
// its user-visible, translated name. A plain value, safe to copy between threads.
class UserStatus
{
    Q_GADGET

public:
    enum Status {
        available = 0,
        processing = 1,
        busy = 2,
        administration = 3,
        support = 4,
        meeting = 5,
        away = 6,
        lunch = 7,
        backoffice = 8,
        training = 9,
        sick = 10,
        holiday = 11,
        rest = 12,
        parked = 13
    };
    Q_ENUM(Status)

    UserStatus(Status status = available);

    Status status() const { return m_status; }
    void setStatus(Status status) { m_status = status; }
    int toInt() const { return int(m_status); }

    // The key ("available", "meeting", ...); a null text for a value outside 0 to 13.
    QString toString() const;
    static QString toString(Status status);
    // The value whose key equals `key` exactly (case-sensitive); available
    // for any other text, the empty text included.
    static Status fromString(const QString& key);

    // The translated description ("In a meeting", ...); a null text for a
    // value outside 0 to 13.
    QString description() const;
    static QString statusDescription(Status status);

    // Every value, 0 to 13 in ascending order.
    static QList<Status> possibleStates();

    friend bool operator==(const UserStatus& a, const UserStatus& b) { return a.m_status == b.m_status; }
    friend bool operator!=(const UserStatus& a, const UserStatus& b) { return a.m_status != b.m_status; }

private:
    Status m_status;
};

Q_DECLARE_METATYPE(UserStatus)

#endif // USERSTATUS_H
