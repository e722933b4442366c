#include "createcampaignwebservice.h"

#include "log/log.h"

CreateCampaignWebService::CreateCampaignWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void CreateCampaignWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    const QString tag = operation.tagName();
    if (tag == QLatin1String("createCampaign") || tag == QLatin1String("getCampaign")) {
        sendResponse(context, buildResponse());
        return;
    }
    // This service has always logged under its key, not its path.
    Log::append(QStringLiteral("createCampaign: ") + tr("Wrong Service"), Log::WebServiceLog);
    sendResponse(context, errorResponse(QStringLiteral("Wrong Service")));
}

QByteArray CreateCampaignWebService::buildResponse()
{
    return okResponse();
}
