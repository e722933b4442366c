#ifndef FINDCAMPAIGNIDACTION_H
#define FINDCAMPAIGNIDACTION_H

#include "db/dbaction.h"

#include <QString>

class DbThread;

// Looks up the campaign of a dialer call by its phone id and hands it to the
// calls monitor's row under `key` (CallsMonitor::setCampaignId), if the
// monitor is still registered. Posted by the monitor; executed once in the
// database thread. A phone without an enabled row, or a failed query, leaves
// the row without campaign and logs a line.
class FindCampaignIdAction : public DbAction
{
    Q_OBJECT

public:
    FindCampaignIdAction(const QString& key, int phoneId);

    static void trigger(DbThread* databaseThread, const QString& key, int phoneId);

    void execute() override;

private:
    const QString m_key;
    const int m_phoneId;
};

#endif // FINDCAMPAIGNIDACTION_H
