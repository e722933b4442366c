#include "campaignreload.h"

#include "campaigns/campaignsdbaction.h"
#include "testdbthread.h"

bool settleDatabaseThread(TestDbThread& runner)
{
    // An action posted while another runs queues behind the first wait.
    return runner.run([] {}) && runner.run([] {});
}

bool reloadCampaigns(TestDbThread& runner)
{
    CampaignsDbAction::trigger();
    return settleDatabaseThread(runner);
}
