#include "changeuserstate.h"

#include "log/log.h"
#include "model/asteriskstatus.h"
#include "web/webtelephony.h"

ChangeUserState::ChangeUserState(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void ChangeUserState::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (operation.tagName() != QLatin1String("changeAgentState")) {
        Log::append(path() + tr("Wrong Service."), Log::WebServiceLog);
        sendResponse(context, errorResponse(QStringLiteral("Wrong Service")));
        return;
    }
    const QString userName = getArgumentByTagName(operation, QStringLiteral("userName"));
    const QString newStatus = getArgumentByTagName(operation, QStringLiteral("newStatus"));
    const QString campaignId = getArgumentByTagName(operation, QStringLiteral("campaignId"));
    if (!checkAsteriskText(QStringLiteral("userName"), userName, context)
        || !checkAsteriskText(QStringLiteral("newStatus"), newStatus, context)
        || !checkAsteriskText(QStringLiteral("campaignId"), campaignId, context))
        return;

    Telephony* telephony = WebTelephony::instance();
    // The user name is taken as the device's name. An unknown one gives an
    // empty id, which names no server: the manager thread ignores it.
    const Peer peer = telephony->asteriskStatus()->peer(userName);
    const QueueMember member(peer.id());
    const bool paused = newStatus != QLatin1String("available");
    telephony->setQueueMemberPaused(member, paused, Queue());

    QStringHash headers;
    headers.insert(QStringLiteral("Username"), userName);
    headers.insert(QStringLiteral("Status"), newStatus);
    headers.insert(QStringLiteral("CampaignId"), campaignId);
    telephony->sendUserEvent(0, QStringLiteral("SetUserStatus"), headers);

    log(tr("Username: '%1', changed to status '%2'. CampaignId: '%3'.")
            .arg(Log::requestValue(userName), Log::requestValue(newStatus), Log::requestValue(campaignId)));
    sendResponse(context, okResponse());
}
