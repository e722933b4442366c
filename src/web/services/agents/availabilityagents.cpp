#include "availabilityagents.h"

#include "campaigns/campaignlist.h"
#include "log/log.h"
#include "web/services/agents/agentavailability.h"

AvailabilityAgents::AvailabilityAgents(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void AvailabilityAgents::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("availabilityAgents"), context))
        return;
    const QString campaignId = getArgumentByTagName(operation, QStringLiteral("campaignId"));
    sendResponse(context, buildResponse(campaignId));
    log(tr("Request for CampaignId '%1' complete.").arg(Log::requestValue(campaignId)));
}

QByteArray AvailabilityAgents::buildResponse(const QString& campaignId)
{
    if (campaignId.isEmpty())
        return errorResponse(QStringLiteral("General Error"));
    bool isNumber = false;
    const int id = campaignId.toInt(&isNumber, 10);
    if (!isNumber)
        return errorResponse(QStringLiteral("Bad formatted integer"));
    const CampaignList* campaigns = CampaignList::instance();
    const QStringList agents = campaigns ? campaigns->campaign(id).assignedAgents() : QStringList();
    for (const QString& agent : agents) {
        if (AgentAvailability::isAgentAvailable(agent))
            return okResponse();
    }
    return errorResponse(QStringLiteral("NODISPONIBLE"));
}
