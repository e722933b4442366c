#ifndef PREDICTIVEDIALERSTATUS_H
#define PREDICTIVEDIALERSTATUS_H

#include "web/basewebservice.h"

// "getCampaignPhoneQueue": the phones that the predictive dialer holds ready
// for one campaign, head first, each followed by "(agent)" when it is
// assigned. Reads a copy of the campaign and the text of its buffer, each
// taken under the campaign list's read lock in its own call, so the buffer
// may have moved between the two. The buffer's text is kept by the buffer
// between its changes: a poll copies no phone, holds the read lock only to
// share the text, and leaves the dialer's next change nothing to copy. No
// lock of its own and no database.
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
