#ifndef CHECKCONNECTIONDBACTION_H
#define CHECKCONNECTIONDBACTION_H

#include "db/dbaction.h"

class DbThread;

// The periodic test of the database thread's own connection: reads what the
// socket holds and asks libpq whether the session is still there. A session
// the server has ended (a restart, a terminated backend) is reopened at once
// (DbThread::forceReconnect(), whose failure ends the run), instead of being
// found by the next statement that fails on it. A live connection is left as
// it is: the test costs no round trip. Posted while no run serves, it is
// discarded by the next run, which opens a fresh connection anyway.
class CheckConnectionDbAction : public DbAction
{
    Q_OBJECT

public:
    // Posts one to `database`.
    static void trigger(DbThread* database);

    void execute() override;
};

#endif // CHECKCONNECTIONDBACTION_H
