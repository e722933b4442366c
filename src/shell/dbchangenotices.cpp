#include "dbchangenotices.h"

#include "users/userlist.h"

DbChangeNotices::DbChangeNotices(UserList* users, QObject* parent)
    : QObject(parent)
{
    connect(this, &DbChangeNotices::userListChanged, users, &UserList::retrieveUserList);
    connect(this, &DbChangeNotices::userSessionsChanged, users, &UserList::retrieveUserChanges);
}

bool DbChangeNotices::analyzeUserEvent(const QString& eventName, const QStringHash& headers)
{
    if (eventName != QLatin1String("MerovantisDbChanged"))
        return false;
    // A notice addressed to one client (a user, a context or an extension)
    // is that client's business; only broadcasts concern the daemon.
    if (!headers.value(QStringLiteral("ReceiverUserName")).isEmpty()
        || !headers.value(QStringLiteral("ReceiverContext")).isEmpty()
        || !headers.value(QStringLiteral("ReceiverExtension")).isEmpty())
        return false;
    readDatabaseChanges(headers.value(QStringLiteral("ExtensionName")), headers.value(QStringLiteral("ChangeName")));
    return true;
}

void DbChangeNotices::readDatabaseChanges(const QString& extensionName, const QString& changeName)
{
    if (extensionName == QLatin1String("UserList")) {
        if (changeName == QLatin1String("users"))
            emit userListChanged();
        else if (changeName == QLatin1String("sessions"))
            emit userSessionsChanged();
    } else if (extensionName.isEmpty()) {
        if (changeName == QLatin1String("campaigns"))
            emit campaignsChanged();
        else if (changeName == QLatin1String("members"))
            emit campaignMembersChanged();
    }
}
