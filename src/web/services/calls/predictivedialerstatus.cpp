#include "predictivedialerstatus.h"

#include "campaigns/campaignlist.h"
#include "log/log.h"
#include "web/soapreplywriter.h"

PredictiveDialerStatus::PredictiveDialerStatus(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void PredictiveDialerStatus::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("getCampaignPhoneQueue"), context, tr("Wrong Service")))
        return;
    bool isNumber = false;
    const int campaignId = getArgumentByTagName(operation, QStringLiteral("campaignId")).toInt(&isNumber, 10);
    if (!isNumber) {
        const QString text = tr("Error: the campaignId must be an interger.");
        Log::append(path() + QStringLiteral(": ") + text, Log::MainLog);
        sendResponse(context, errorResponse(text));
        return;
    }
    sendResponse(context, buildResponse(campaignId));
}

QByteArray PredictiveDialerStatus::buildResponse(int campaignId) const
{
    const CampaignList* list = CampaignList::instance();
    const Campaign campaign = list ? list->campaign(campaignId) : Campaign(-1);
    if (!campaign.isValid())
        return errorResponse(tr("Error: the campaign %1 doesn't exist or is not valid.").arg(campaignId));
    if (campaign.dialingMode() != Campaign::Predictive)
        return errorResponse(tr("Error: the campaign %1 is not a predictive dialer campaign.").arg(campaignId));
    if (!campaign.isActiveNow())
        return simpleResponse(QStringLiteral("Response"), QStringLiteral("Inactive Campaign"));

    // Written straight into the bytes: the list runs to tens of kilobytes
    // and is polled many times a second.
    SoapReplyWriter reply = SoapReplyWriter::envelope();
    reply.startElement(QStringLiteral("predictiveDialerStatus"));
    reply.textElement(QStringLiteral("phones"), list->campaignPhoneListText(campaign.campaignId()));
    return reply.finish();
}
