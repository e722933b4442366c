#include "usersessionchange.h"

UserSessionChange::UserSessionChange(const QString& userName)
    : m_userName(userName)
{
}

int UserSessionChange::lastId() const
{
    return m_rows.isEmpty() ? 0 : m_rows.constLast().id;
}

void UserSessionChange::addRow(int id, const QString& context, const QString& extension, const QString& action)
{
    m_rows.append({id, context, extension, action});
}

User UserSessionChange::appliedTo(User user) const
{
    for (const Row& row : m_rows) {
        if (row.action == QLatin1String("login") || row.action == QLatin1String("logout")
            || row.action == QLatin1String("break") || row.action == QLatin1String("continue"))
            user.setLoginStatus(row.action);
        else
            user.setUserStatus(UserStatus::fromString(row.action));
        user.setContext(row.context);
        user.setExtension(row.extension);
        user.setLastChangeId(row.id);
    }
    return user;
}

bool operator==(const UserSessionChange& a, const UserSessionChange& b)
{
    return a.m_userName == b.m_userName && a.m_rows == b.m_rows;
}
