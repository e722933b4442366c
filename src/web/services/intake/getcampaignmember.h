#ifndef GETCAMPAIGNMEMBER_H
#define GETCAMPAIGNMEMBER_H

#include "web/datawebservice.h"

// "getCampaignMember": the rows of merovantis_predictivedialer_members, each
// as an element "getCampaignMember" holding "campaignid", "username" and
// "priority" (a member without priority is listed with 0), in the database's
// order. The arguments campaignId and username, when present and not empty,
// each add an equality filter bound as the text received.
//
// Read-only, without the service lock; one streamed statement.
class GetCampaignMember : public DataWebService
{
    Q_OBJECT

public:
    GetCampaignMember(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& campaignId, const QString& userName);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETCAMPAIGNMEMBER_H
