#ifndef USER_H
#define USER_H

#include "users/userstatus.h"

#include <QDebug>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class UserData;

// One user of the system: the login name (the key), the extension and
// dialplan context where he is or was last registered, his login status and
// his work status, and the id of the last session row applied to this copy.
//
// An implicitly shared value: copies are cheap and independent, safe to keep
// after the lock they were taken under is released and safe to send through
// queued signals. A user without a name is the invalid user that lookups
// return when they find nothing.
class User
{
    Q_GADGET

public:
    enum LoginStatus {
        LoggedOut = 0,
        LoggedIn = 1,
        BreakMode = 2
    };
    Q_ENUM(LoginStatus)

    User(const QString& userName = QString(), const QString& extension = QString(),
         const QString& context = QString(), LoginStatus loginStatus = LoggedOut,
         UserStatus::Status status = UserStatus::available, int lastChangeId = 0);
    User(const User& other);
    User& operator=(const User& other);
    ~User();

    bool isValid() const;

    QString userName() const;
    void setUserName(const QString& userName);
    QString extension() const;
    void setExtension(const QString& extension);
    QString context() const;
    void setContext(const QString& context);

    // Id of the last merovantis_sessions row applied; 0 after a full load.
    int lastChangeId() const;
    void setLastChangeId(int id);

    LoginStatus loginStatus() const;
    void setLoginStatus(LoginStatus status);
    // Maps a session action text (case-sensitive): "login" and "continue" give
    // LoggedIn, "break" BreakMode, any other text LoggedOut.
    void setLoginStatus(const QString& action);
    // "LoggedIn", "BreakMode", or "LoggedOut" for every other value.
    QString loginStatusString() const;
    static QString loginStatusString(LoginStatus status);
    // Logged in counts both LoggedIn and BreakMode.
    bool isLoggedIn() const;
    bool isInBreak() const;

    UserStatus userStatus() const;
    UserStatus::Status status() const;
    void setUserStatus(const UserStatus& status);

    friend bool operator==(const User& a, const User& b);
    friend bool operator!=(const User& a, const User& b) { return !(a == b); }

private:
    QSharedDataPointer<UserData> d;
};

QDebug operator<<(QDebug debug, const User::LoginStatus& status);
QDebug operator<<(QDebug debug, const User& user);

Q_DECLARE_METATYPE(User)

#endif // USER_H
