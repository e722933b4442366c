#include "setcampaignpriority.h"

#include "db/dbquery.h"
#include "log/log.h"

SetCampaignPriority::SetCampaignPriority(const QString& path, QObject* parent)
    : BaseWebService(path, parent)
{
}

void SetCampaignPriority::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("setCampaignPriority"), context))
        return;
    const QString campaignId = getArgumentByTagName(operation, QStringLiteral("campaignId"));
    const QString priority = getArgumentByTagName(operation, QStringLiteral("priority"));
    const QByteArray reply = buildResponse(campaignId, priority);
    disconnectDB();
    sendResponse(context, reply);
}

QByteArray SetCampaignPriority::buildResponse(const QString& campaignId, const QString& priority)
{
    // These log texts are the operators' search keys and stay untranslated.
    if (!connectDB()) {
        Log::append(path() + QStringLiteral(" ERROR: Error connecting database"), Log::WebServiceLog);
        return errorResponse(tr("SetCampaignPriority") + QStringLiteral(" ERROR: Internal error"));
    }
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET priority=:priority "
                                 "WHERE campaignid=:campaignid"));
    query.bindValue(QStringLiteral(":priority"), priority);
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
    if (!query.run()) {
        Log::append(path()
                        + QStringLiteral(" ERROR: Couldn't update campaign %1 priority: %2")
                              .arg(Log::requestValue(campaignId), Log::databaseText(query.lastError().databaseText())),
                    Log::WebServiceLog);
        return errorResponse(tr("SetCampaignPriority") + QStringLiteral(" ERROR: Couldn't update campaign priority"));
    }
    // No matching campaign is no failure: the client asked for a state that holds.
    return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}
