#ifndef USERCHANGESDBACTION_H
#define USERCHANGESDBACTION_H

#include "db/dbaction.h"
#include "users/usersessionchange.h"

#include <memory>

class UserListLoads;

// The incremental reading of the user list: the merovantis_sessions rows
// after the session cursor of `loads`, in id order. Every row raises the
// cursor, also the rows of names the list does not know.
//
// Posted by UserList::retrieveUserChanges(); runs in the database thread and
// emits userChanged() once per user name that had rows, with his rows, in the
// order of each user's first row; the list receives them queued and applies
// them to its own copies (names it does not know change nothing). Its
// execution start, and its destruction when discarded unexecuted, are
// reported to `loads`: later requests then need a reading of their own.
class UserChangesDbAction : public DbAction
{
    Q_OBJECT

public:
    // `serial` identifies the reading in `loads` (UserListLoads::requestChanges()).
    UserChangesDbAction(std::shared_ptr<UserListLoads> loads, quint64 serial);
    ~UserChangesDbAction() override;

    void execute() override;

signals:
    void userChanged(const UserSessionChange& change);

private:
    const std::shared_ptr<UserListLoads> m_loads;
    const quint64 m_serial;
};

#endif // USERCHANGESDBACTION_H
