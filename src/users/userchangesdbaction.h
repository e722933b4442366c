#ifndef USERCHANGESDBACTION_H
#define USERCHANGESDBACTION_H

#include "db/dbaction.h"
#include "users/user.h"

// The incremental reading of the user list: the merovantis_sessions rows
// after the list's last status id, applied in id order to copies of the known
// users. Every row raises the last status id, also the rows of names the list
// does not know (those change nothing else).
//
// Posted by UserList::retrieveUserChanges(); runs in the database thread and
// emits userChanged() once per known user that had rows, with his state after
// his last row, in the order of each user's first row.
class UserChangesDbAction : public DbAction
{
    Q_OBJECT

public:
    UserChangesDbAction();

    void execute() override;

signals:
    void userChanged(const User& user);
};

#endif // USERCHANGESDBACTION_H
