#ifndef ANALYZETABLESDBACTION_H
#define ANALYZETABLESDBACTION_H

#include "db/dbaction.h"

class DbThread;

// Has the server vacuum and analyse every core table, one statement per
// table, unwatched; failures are ignored. Logs "Database tables analyzed.".
class AnalyzeTablesDbAction : public DbAction
{
    Q_OBJECT

public:
    // Posts one to `database`.
    static void trigger(DbThread* database);

    void execute() override;
};

#endif // ANALYZETABLESDBACTION_H
