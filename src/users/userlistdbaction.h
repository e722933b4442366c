#ifndef USERLISTDBACTION_H
#define USERLISTDBACTION_H

#include "db/dbaction.h"
#include "users/user.h"

#include <QList>

// The full load of the user list: every user of merovantis_users that has a
// row in mv_user_status, in lastchangedate order, with his context,
// extension, login status and work status. Before reading the status rows it
// sets the list's last status id to the highest merovantis_sessions id.
//
// Posted by UserList::retrieveUserList(); runs in the database thread and
// emits userList() once, only when every query succeeded. Its destruction
// (after running, or when discarded unexecuted) ends the load for the list,
// so that the next request posts a new one.
class UserListDbAction : public DbAction
{
    Q_OBJECT

public:
    // `serial` identifies the load to the list; 0 for a load outside its bookkeeping.
    explicit UserListDbAction(quint64 serial = 0);
    ~UserListDbAction() override;

    void execute() override;

signals:
    void userList(const QList<User>& users);

private:
    const quint64 m_serial;
};

#endif // USERLISTDBACTION_H
