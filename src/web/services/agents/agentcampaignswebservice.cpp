#include "agentcampaignswebservice.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapelement.h"

AgentCampaignsWebService::AgentCampaignsWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void AgentCampaignsWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("agentCampaigns"), context))
        return;
    const QString userName = getArgumentByTagName(operation, QStringLiteral("userName"));
    const QByteArray reply = buildResponse(userName);
    disconnectDB();
    sendResponse(context, reply);
    log(tr("Request success for %1").arg(Log::requestValue(userName)));
}

QByteArray AgentCampaignsWebService::buildResponse(const QString& userName)
{
    // An empty reply would read as "member of no campaign" to the clients.
    if (!connectDB())
        return errorResponse(QStringLiteral("Error connecting DB"));
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT c.campaignid,c.name FROM merovantis_predictivedialer_members m, "
                                 "merovantis_predictivedialer_campaigns c WHERE c.campaignid = m.campaignid and "
                                 "m.username =:username;"));
    query.bindValue(QStringLiteral(":username"), userName);
    if (!query.run()) {
        // The database's own text goes to the log only.
        Log::append(tr("ERROR: Couldn't get campaigns for agents: %1")
                        .arg(Log::databaseText(query.lastError().databaseText())),
                    Log::WebServiceLog);
        return errorResponse(tr("ERROR: Couldn't get campaigns for agents"));
    }
    QList<SoapElement> body;
    while (query.next()) {
        SoapElement campaign(QStringLiteral("Campaign"));
        campaign.appendChild(QStringLiteral("CampaignId"), QString::number(query.value(0).toInt()));
        campaign.appendChild(QStringLiteral("CampaignName"), query.value(1).toString());
        body << campaign;
    }
    if (body.isEmpty())
        Log::append(tr("WARNING: No details could be retrieved for any of the agents."), Log::WebServiceLog);
    return SoapReply::document(body);
}
