#ifndef PREDICTIVEDIALERSTATUS_H
#define PREDICTIVEDIALERSTATUS_H

#include "web/basewebservice.h"

// "getCampaignPhoneQueue": the phones that the predictive dialer holds ready
// for one campaign, head first, each followed by "(agent)" when it is
// assigned. Reads copies of the campaign and of its buffer, each taken under
// the campaign list's read lock in its own call, so the buffer may have moved
// between the two; the dialer's writers never wait on a request. No lock of
// its own and no database.
class PredictiveDialerStatus : public BaseWebService
{
    Q_OBJECT

public:
    PredictiveDialerStatus(const QString& path, QObject* parent);

    // The answer for a campaign identifier already read as an integer.
    QByteArray buildResponse(int campaignId) const;

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

#endif // PREDICTIVEDIALERSTATUS_H
