#ifndef CAMPAIGNSDBACTION_H
#define CAMPAIGNSDBACTION_H

#include "db/dbaction.h"

#include <QVariantList>

class Campaign;

// Reloads every enabled campaign into the campaign list: its settings, the
// count of phones due, for predictive campaigns the auto-attended rates and
// the limit derived from them, the workflow-agent flag, then the retry
// maximums and delays, time slots, calling hours, programmed notices and
// assigned agents, and finally asks for phones for every dialing campaign
// whose buffer is empty. Campaigns no longer enabled leave with their buffers.
//
// The stored campaigns are updated in place, so their statistics survive.
// Every query runs while the action holds no lock of the list; the results
// are then applied under one short write lock per step. A failing count query
// ends the reload half done: the rows before it applied in full, its own row
// without its count and workflow-agent flag, nothing after it.
//
// Posted by CampaignList::readCampaigns(); runs in the database thread.
class CampaignsDbAction : public DbAction
{
    Q_OBJECT

public:
    static void trigger();

    void execute() override;

private:
    // One row of the campaign query with what the queries made of it.
    struct CampaignRow
    {
        QVariantList columns;
        double autoAttendedRate = 0;
        double autoAttendedAverage = 0;
        bool countKnown = false;
        int availablePhones = 0;
        bool workFlowAgentKnown = false;
        bool workFlowAgent = false;
    };

    // Queries of one row; false when the count query failed.
    bool queryRow(CampaignRow* row);
    // Applies the rows under the list's write lock; false when the reload ends
    // there. Leaves the number of campaigns in `campaignCount`.
    bool applyRows(const QList<CampaignRow>& rows, bool complete, int* campaignCount);
    static void applyColumns(Campaign& campaign, const CampaignRow& row);
    void postRefills();

    void retrieveCampaignMaximumsDelayTimes();
    void retrieveCampaignMaximums();
    void retrieveCampaignTimetables();
    void retrieveProgramedNotices();
    bool retrieveCampaignAgentArgumentary(int campaignId, int workflow);
    double autoAttendedRate(int campaignId);
    double autoAttendedAverage(int campaignId);
    // The auto-attended share of the campaign's complete, in-process and
    // auto-attended attempts (launched since `start` when it is valid); 0
    // without such attempts and, logged with `failure`, when the query fails.
    double autoAttendedShare(const QString& statement, int campaignId, const QDateTime& start,
                             const QString& failure);
};

// Reloads the agents assigned to each campaign of the list; campaigns without
// member rows get an empty list. Runs in the database thread, posted on a
// "members" change notice and run directly by the campaign reload.
class AssignedAgentsDbAction : public DbAction
{
    Q_OBJECT

public:
    static void trigger();

    void execute() override;
};

#endif // CAMPAIGNSDBACTION_H
