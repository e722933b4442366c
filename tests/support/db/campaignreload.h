#ifndef CAMPAIGNRELOAD_H
#define CAMPAIGNRELOAD_H

#include <memory>

class CampaignList;
class TestDbThread;

// A campaign list over the database thread, registered for instance(), whose
// reload timer waits an hour so that only the test reloads it. Its
// destruction unregisters it.
std::unique_ptr<CampaignList> createQuietCampaignList();

// Waits until every action posted to the database thread so far has run, and
// then the actions those posted while they ran (a reload posts refills, a
// dequeue a refill). False on time-out.
bool settleDatabaseThread(TestDbThread& runner);

// Posts the campaign reload as the campaign list does and waits for it and
// for the refills it posts. The campaign list must exist.
bool reloadCampaigns(TestDbThread& runner);

#endif // CAMPAIGNRELOAD_H
