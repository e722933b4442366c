#ifndef GETCAMPAIGNS_H
#define GETCAMPAIGNS_H

#include "web/datawebservice.h"

class DbRowStream;
class SoapReplyWriter;

// "getCampaigns": campaigns as elements "getCampaigns" holding "campaignId",
// "campaignName", "campaignPriority" and, in the lead-source listing unless
// agent is 1, "campaignSource". Three listings, by the arguments:
// - source present and not empty: the campaigns linked to that lead source
//   in merovantis_lead_rel_campaign, highest priority first, once per link
//   row; unless agent is 1, each row is followed by the campaign that takes
//   its recycled contacts, the first time that recycled campaign is met in
//   the request (each recycled id is looked up at most once per request);
// - else agent 1: the enabled, contact-based, progressive (manual or
//   automatic) campaigns that are not lead campaigns, by name;
// - else every campaign, highest priority first.
// agent is read as a decimal integer; anything else counts as 0.
//
// Its "Wrong Service" reply is translated, and its other lines carry the
// class name instead of the path. Read-only, without the service lock.
class GetCampaigns : public DataWebService
{
    Q_OBJECT

public:
    GetCampaigns(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& source, int agent);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    struct CampaignFields
    {
        QString id;
        QString name;
        QString priority;
    };
    struct ListedRow
    {
        CampaignFields campaign;
        QString source;
        int recycledCampaignId = 0;
    };

    // The campaign `campaignId` into `found`; false when none is found (a
    // failure is logged here).
    bool recycledCampaign(int campaignId, CampaignFields& found);
    static void writeCampaign(SoapReplyWriter& writer, const CampaignFields& campaign, const QString* source);
    // A listed row without source (the first three columns), as writeCampaign() writes it.
    static void writeCampaignRow(SoapReplyWriter& writer, const DbRowStream& row);
};

#endif // GETCAMPAIGNS_H
