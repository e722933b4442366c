#include "user.h"

class UserData : public QSharedData
{
public:
    QString userName;
    QString extension;
    QString context;
    int lastChangeId = 0;
    User::LoginStatus loginStatus = User::LoggedOut;
    UserStatus userStatus;
};

User::User(const QString& userName, const QString& extension, const QString& context, LoginStatus loginStatus,
           UserStatus::Status status, int lastChangeId)
    : d(new UserData)
{
    d->userName = userName;
    d->extension = extension;
    d->context = context;
    d->lastChangeId = lastChangeId;
    d->loginStatus = loginStatus;
    d->userStatus = UserStatus(status);
}

User::User(const User& other) = default;
User& User::operator=(const User& other) = default;
User::~User() = default;

bool User::isValid() const
{
    return !d->userName.isEmpty();
}

QString User::userName() const
{
    return d->userName;
}

void User::setUserName(const QString& userName)
{
    d->userName = userName;
}

QString User::extension() const
{
    return d->extension;
}

void User::setExtension(const QString& extension)
{
    d->extension = extension;
}

QString User::context() const
{
    return d->context;
}

void User::setContext(const QString& context)
{
    d->context = context;
}

int User::lastChangeId() const
{
    return d->lastChangeId;
}

void User::setLastChangeId(int id)
{
    d->lastChangeId = id;
}

User::LoginStatus User::loginStatus() const
{
    return d->loginStatus;
}

void User::setLoginStatus(LoginStatus status)
{
    d->loginStatus = status;
}

void User::setLoginStatus(const QString& action)
{
    if (action == QLatin1String("login") || action == QLatin1String("continue"))
        d->loginStatus = LoggedIn;
    else if (action == QLatin1String("break"))
        d->loginStatus = BreakMode;
    else
        d->loginStatus = LoggedOut;
}

QString User::loginStatusString() const
{
    return loginStatusString(d->loginStatus);
}

QString User::loginStatusString(LoginStatus status)
{
    switch (status) {
    case LoggedIn:
        return QStringLiteral("LoggedIn");
    case BreakMode:
        return QStringLiteral("BreakMode");
    default:
        return QStringLiteral("LoggedOut");
    }
}

bool User::isLoggedIn() const
{
    return d->loginStatus == LoggedIn || d->loginStatus == BreakMode;
}

bool User::isInBreak() const
{
    return d->loginStatus == BreakMode;
}

UserStatus User::userStatus() const
{
    return d->userStatus;
}

UserStatus::Status User::status() const
{
    return d->userStatus.status();
}

void User::setUserStatus(const UserStatus& status)
{
    d->userStatus = status;
}

bool operator==(const User& a, const User& b)
{
    return a.d == b.d
        || (a.d->userName == b.d->userName && a.d->extension == b.d->extension && a.d->context == b.d->context
            && a.d->lastChangeId == b.d->lastChangeId && a.d->loginStatus == b.d->loginStatus
            && a.d->userStatus == b.d->userStatus);
}

QDebug operator<<(QDebug debug, const User::LoginStatus& status)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << User::loginStatusString(status);
    return debug;
}

QDebug operator<<(QDebug debug, const User& user)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "User(" << user.userName() << ", " << user.extension() << ", "
                              << user.loginStatusString() << ")";
    return debug;
}
