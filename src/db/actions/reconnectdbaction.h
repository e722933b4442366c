#ifndef RECONNECTDBACTION_H
#define RECONNECTDBACTION_H

#include "db/dbaction.h"

class DbThread;

// Closes and reopens the database thread's connection (posted every five
// minutes so that a connection does not stay stuck). Posted while no run
// serves, it is discarded by the next run.
class ReconnectDbAction : public DbAction
{
    Q_OBJECT

public:
    // Posts one to `database`.
    static void trigger(DbThread* database);

    void execute() override;
};

#endif // RECONNECTDBACTION_H
