#ifndef AGENTCAMPAIGNSWEBSERVICE_H
#define AGENTCAMPAIGNSWEBSERVICE_H

#include "web/basewebservice.h"

// Operation "agentCampaigns" (argument userName): one element "Campaign"
// (CampaignId, CampaignName) per campaign of which the user is a member, in
// the database's order; an empty Body, and a warning in the log, for none.
// A failed statement answers an ERROR with a fixed text; the database's text
// goes to the log only. Read-only: no lock.
class AgentCampaignsWebService : public BaseWebService
{
    Q_OBJECT

public:
    AgentCampaignsWebService(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse(const QString& userName);
};

#endif // AGENTCAMPAIGNSWEBSERVICE_H
