#ifndef USERSESSIONCHANGE_H
#define USERSESSIONCHANGE_H

#include "users/user.h"

#include <QList>
#include <QMetaType>
#include <QString>

// One user's new merovantis_sessions rows, in id order, as an incremental
// reading of the user list found them in the database thread. The list
// applies them to its own copy of the user in the main thread, so that the
// reading never has to look into the list.
//
// A plain value: safe to copy and to send through queued signals.
class UserSessionChange
{
public:
    explicit UserSessionChange(const QString& userName = QString());

    QString userName() const { return m_userName; }
    bool isEmpty() const { return m_rows.isEmpty(); }
    // The id of the last row added; 0 before the first.
    int lastId() const;

    void addRow(int id, const QString& context, const QString& extension, const QString& action);

    // `user` after every row, in order. A session action ("login", "logout",
    // "break", "continue", case-sensitive) sets the login status, any other
    // text the work status (UserStatus::fromString(), so a text that is no
    // key sets available); the other status keeps its value. Every row sets
    // the context, the extension and the last change id (the row's id).
    User appliedTo(User user) const;

    friend bool operator==(const UserSessionChange& a, const UserSessionChange& b);

private:
    struct Row
    {
        int id = 0;
        QString context;
        QString extension;
        QString action;

        friend bool operator==(const Row& a, const Row& b) = default;
    };

    QString m_userName;
    QList<Row> m_rows;
};

Q_DECLARE_METATYPE(UserSessionChange)

#endif // USERSESSIONCHANGE_H
