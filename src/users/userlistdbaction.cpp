#include "userlistdbaction.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "users/userlistloads.h"

#include <QSet>
#include <QSqlError>

UserListDbAction::UserListDbAction(std::shared_ptr<UserListLoads> loads, quint64 serial, bool handOver)
    : m_loads(std::move(loads))
    , m_serial(serial)
    , m_handOver(handOver)
{
}

UserListDbAction::~UserListDbAction()
{
    m_loads->loadEnded(m_serial);
}

void UserListDbAction::execute()
{
    assertInDatabaseThread();
    m_loads->loadStarted(m_serial);
    if (!ensureConnected())
        return;

    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT username FROM merovantis_users;"));
    if (!query.run()) {
        Log::append(tr("ERROR: Couldn't get the list of users: %1").arg(query.lastError().text()), Log::MainLog);
        return;
    }
    QSet<QString> userNames;
    while (query.next())
        userNames.insert(query.value(0).toString());
    if (userNames.isEmpty())
        Log::append(tr("WARNING: No users have been created!"), Log::MainLog);

    // Taken before the status rows are read: a session row written in
    // between is applied again by the next incremental reading, never missed.
    if (!query.run(QStringLiteral("SELECT MAX(id) FROM merovantis_sessions;"))) {
        Log::append(tr("ERROR: Couldn't get the latest id: %1").arg(query.lastError().text()), Log::MainLog);
        return;
    }
    if (query.next())
        m_loads->setLastStatusId(query.value(0).toInt());

    query.prepare(QStringLiteral("SELECT username, context, extension, userstatus, loginstatus FROM mv_user_status "
                                 "ORDER BY lastchangedate;"));
    if (!query.run()) {
        Log::append(tr("ERROR: Couldn't get the login status of the users: %1").arg(query.lastError().text()),
                    Log::MainLog);
        return;
    }
    QList<User> users;
    bool anyRow = false;
    while (query.next()) {
        anyRow = true;
        const QString userName = query.value(0).toString();
        if (!userNames.contains(userName))
            continue;
        User user(userName);
        user.setContext(query.value(1).toString());
        user.setExtension(query.value(2).toString());
        user.setUserStatus(UserStatus::fromString(query.value(3).toString()));
        user.setLoginStatus(query.value(4).toString());
        users.append(user);
    }
    if (!anyRow)
        Log::append(tr("WARNING: No details could be retrieved for any of the users."), Log::MainLog);

    Log::append(tr("User list retrieved. %n user(s) in the list.", nullptr, int(users.size())), Log::MainLog);
    emit userList(users);
}
