#include "dbchangenotices.h"

#include "users/userlist.h"

#include <QCoreApplication>

DbChangeNotices* DbChangeNotices::m_instance = nullptr;

DbChangeNotices* DbChangeNotices::instance()
{
    if (!m_instance)
        m_instance = new DbChangeNotices(QCoreApplication::instance());
    return m_instance;
}

DbChangeNotices::DbChangeNotices(QObject* parent)
    : QObject(parent)
{
    UserList* list = UserList::instance();
    connect(this, &DbChangeNotices::userListChanged, list, &UserList::retrieveUserList);
    connect(this, &DbChangeNotices::userSessionsChanged, list, &UserList::retrieveUserChanges);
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
