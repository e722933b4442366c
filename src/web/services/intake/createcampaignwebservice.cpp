#include "createcampaignwebservice.h"

CreateCampaignWebService::CreateCampaignWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void CreateCampaignWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (operation.tagName() == QLatin1String("getCampaign")
        || checkOperation(operation, QStringLiteral("createCampaign"), context))
        sendResponse(context, buildResponse());
}

QByteArray CreateCampaignWebService::buildResponse()
{
    return okResponse();
}
