#include "campaignreload.h"

#include "campaigns/campaignlist.h"
#include "campaigns/campaignsdbaction.h"
#include "db/dbthread.h"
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

std::unique_ptr<CampaignList> createQuietCampaignList()
{
    auto list = std::make_unique<CampaignList>(DbThread::instance());
    CampaignList::setInstance(list.get());
    list->setReloadInterval(3600000);
    return list;
}
