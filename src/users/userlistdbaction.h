#ifndef USERLISTDBACTION_H
#define USERLISTDBACTION_H

#include "db/dbaction.h"
#include "users/user.h"

#include <QList>

#include <memory>

class UserListLoads;

// The full load of the user list: every user of merovantis_users that has a
// row in mv_user_status, in lastchangedate order, with his context,
// extension, login status and work status. Before reading the status rows it
// sets the session cursor of `loads` to the highest merovantis_sessions id.
//
// Posted by UserList::retrieveUserList(); runs in the database thread and
// emits userList() once, only when every query succeeded; the list receives
// it queued. It reaches nothing of the list but the shared `loads`: its start
// and its destruction (after running, or when discarded unexecuted) are
// reported there, so that the next request posts a new load.
class UserListDbAction : public DbAction
{
    Q_OBJECT

public:
    // `serial` identifies the load in `loads` (UserListLoads::requestLoad());
    // `handOver`: served by a refused run too (DbAction::isHandOver()).
    UserListDbAction(std::shared_ptr<UserListLoads> loads, quint64 serial, bool handOver = false);
    ~UserListDbAction() override;

    void execute() override;
    bool isHandOver() const override { return m_handOver; }

signals:
    void userList(const QList<User>& users);

private:
    const std::shared_ptr<UserListLoads> m_loads;
    const quint64 m_serial;
    const bool m_handOver;
};

#endif // USERLISTDBACTION_H
