#ifndef QUITDBACTION_H
#define QUITDBACTION_H

#include "db/dbaction.h"

class DbThread;

// Ends the run of the database thread that executes it, after every action
// posted before it. Posted while no run serves, it is discarded by the next run.
class QuitDbAction : public DbAction
{
    Q_OBJECT

public:
    // Posts one to `database`.
    static void trigger(DbThread* database);

    void execute() override;
};

#endif // QUITDBACTION_H
