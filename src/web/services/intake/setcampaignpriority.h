#ifndef SETCAMPAIGNPRIORITY_H
#define SETCAMPAIGNPRIORITY_H

#include "web/basewebservice.h"

// Operation "setCampaignPriority" (arguments campaignId, priority): sets the
// priority of one row of merovantis_predictivedialer_campaigns. Both values
// are bound as the texts received; the database converts them or refuses
// the statement. The dialers read the new order at their next reading of the
// campaigns: nobody is notified. Served one request at a time.
class SetCampaignPriority : public BaseWebService
{
    Q_OBJECT

public:
    SetCampaignPriority(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse(const QString& campaignId, const QString& priority);
};

#endif // SETCAMPAIGNPRIORITY_H
