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
// his last row, in the order of each user's first row. Its execution start,
// and its destruction when discarded unexecuted, tell the list that later
// requests need a reading of their own.
class UserChangesDbAction : public DbAction
{
    Q_OBJECT

public:
    // `serial` identifies the reading to the list; 0 for one outside its bookkeeping.
    explicit UserChangesDbAction(quint64 serial = 0);
    ~UserChangesDbAction() override;

    void execute() override;

signals:
    void userChanged(const User& user);

private:
    const quint64 m_serial;
};

#endif // USERCHANGESDBACTION_H
