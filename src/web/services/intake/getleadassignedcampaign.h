#ifndef GETLEADASSIGNEDCAMPAIGN_H
#define GETLEADASSIGNEDCAMPAIGN_H

#include "web/datawebservice.h"

// "getLeadAssignedCampaign" (arguments type and source): the campaigns that
// merovantis_lead_rel_campaign assigns to that lead type and source and that
// exist, one element "getLeadAssignedCampaign" per link row holding
// "campaignid" and "delay" (the campaign's delaytime, 0 when it has none),
// in the database's order. A missing type or source matches no row. Its
// lines are the path and untranslated text. Read-only, without the service
// lock; one streamed statement.
class GetLeadAssignedCampaign : public DataWebService
{
    Q_OBJECT

public:
    GetLeadAssignedCampaign(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& type, const QString& source);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETLEADASSIGNEDCAMPAIGN_H
