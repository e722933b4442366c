#include "cancelcampaignphone.h"

#include "db/dbquery.h"
#include "log/log.h"

#include <QRegularExpression>

CancelCampaignPhone::CancelCampaignPhone(const QString& path, QObject* parent)
    : BaseWebService(path, parent)
{
}

bool CancelCampaignPhone::isPhoneIdText(const QString& phoneId)
{
    if (phoneId.isNull())
        return true;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool fits = false;
    phoneId.toInt(&fits, 10);
    return fits && digits.match(phoneId).hasMatch();
}

void CancelCampaignPhone::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("cancelCampaignPhone"), context))
        return;
    const QString phoneId = getArgumentByTagName(operation, QStringLiteral("phoneId"));
    const QByteArray reply = buildResponse(phoneId);
    disconnectDB();
    sendResponse(context, reply);
    log(tr("Request for %1 complete.").arg(phoneId));
}

QByteArray CancelCampaignPhone::buildResponse(const QString& phoneId)
{
    const auto failure = [&](const QString& reason) {
        Log::append(tr("ERROR: Couldn't cancel asigned phone from phoneid: %1: %2").arg(phoneId, reason),
                    Log::WebServiceLog);
        return errorResponse(tr("Couldn't cancel asigned phone from phoneid: %1: %2").arg(phoneId, reason));
    };
    if (!isPhoneIdText(phoneId))
        return failure(tr("not a phone id"));
    if (!connectDB()) {
        Log::append(tr("ERROR: Connecting DB"), Log::WebServiceLog);
        return errorResponse(tr("ERROR: Internal error"));
    }
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='canceled' WHERE "
                                 "phoneid=:phoneid AND (status='assigned' OR status = 'unassigned');"));
    query.bindValue(QStringLiteral(":phoneid"), phoneId);
    if (!query.run())
        return failure(query.lastError().databaseText());
    return okResponse();
}
