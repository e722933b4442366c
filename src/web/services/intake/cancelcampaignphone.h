#ifndef CANCELCAMPAIGNPHONE_H
#define CANCELCAMPAIGNPHONE_H

#include "web/basewebservice.h"

// Operation "cancelCampaignPhone" (argument phoneId): every pending attempt
// ("assigned" or "unassigned", of any sequence) of the phone becomes
// "canceled". Answered OK whether or not a row changed, also without phoneId
// (bound as NULL: nothing changes). A phoneId that is not a decimal integer
// is refused before any query. A failed update answers an ERROR naming the
// phone id; the database's text goes to the log only. The dialers learn of
// it at their next read. Served one request at a time.
class CancelCampaignPhone : public BaseWebService
{
    Q_OBJECT

public:
    CancelCampaignPhone(const QString& path, QObject* parent);

    // True for a null text and for a decimal integer: the phone ids that the
    // two phone-status services pass to the database.
    static bool isPhoneIdText(const QString& phoneId);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse(const QString& phoneId);
};

#endif // CANCELCAMPAIGNPHONE_H
