#include "userchangesdbaction.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "users/userlist.h"

#include <QHash>
#include <QSqlError>
#include <QStringList>

UserChangesDbAction::UserChangesDbAction(quint64 serial)
    : m_serial(serial)
{
}

UserChangesDbAction::~UserChangesDbAction()
{
    // Never create the list from here (the process may be shutting down).
    if (m_serial == 0)
        return;
    if (UserList* list = UserList::m_instance.load())
        list->userChangesEnded(m_serial);
}

void UserChangesDbAction::execute()
{
    assertInDatabaseThread();
    if (m_serial != 0)
        UserList::instance()->userChangesStarted(m_serial);
    if (!ensureConnected())
        return;

    UserList* list = UserList::instance();
    const int lastStatusId = list->lastStatusId();
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT id, username, context, extension, action FROM merovantis_sessions "
                                 "WHERE id > :id ORDER BY id;"));
    query.bindValue(QStringLiteral(":id"), lastStatusId);
    if (!query.run()) {
        Log::append(tr("ERROR: Couldn't get the user changes with id higher than %1. %2")
                        .arg(lastStatusId)
                        .arg(query.lastError().text()),
                    Log::MainLog);
        return;
    }

    QHash<QString, User> changed;
    QStringList order;
    bool anyRow = false;
    while (query.next()) {
        anyRow = true;
        const int id = query.value(0).toInt();
        const QString userName = query.value(1).toString();
        const QString action = query.value(4).toString();
        list->setLatestStatusId(id);

        auto it = changed.find(userName);
        if (it == changed.end()) {
            // The list's copy, or the invalid user for a name it does not
            // know; such an entry is never announced.
            it = changed.insert(userName, list->user(userName));
            order.append(userName);
        }
        User& user = it.value();
        if (action == QLatin1String("login") || action == QLatin1String("logout")
            || action == QLatin1String("break") || action == QLatin1String("continue"))
            user.setLoginStatus(action);
        else
            user.setUserStatus(UserStatus::fromString(action));
        user.setContext(query.value(2).toString());
        user.setExtension(query.value(3).toString());
        user.setLastChangeId(id);
        Log::append(tr("User '%1' changed his status to '%2'.").arg(Log::escaped(userName), Log::escaped(action)),
                    Log::MainLog);
    }
    if (!anyRow)
        Log::append(tr("No user changes with an id higher than %1 found.").arg(lastStatusId), Log::MainLog);

    for (const QString& userName : std::as_const(order)) {
        const User& user = changed.value(userName);
        if (user.isValid())
            emit userChanged(user);
    }
}
