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
    log(tr("Request for %1 complete.").arg(Log::requestValue(phoneId)));
}

QByteArray CancelCampaignPhone::buildResponse(const QString& phoneId)
{
    // The database's own text goes to the log only: it quotes statements and
    // values that are none of the client's business.
    const auto logFailure = [&](const QString& reason) {
        Log::append(tr("ERROR: Couldn't cancel asigned phone from phoneid: %1: %2")
                        .arg(Log::requestValue(phoneId), Log::databaseText(reason)),
                    Log::WebServiceLog);
    };
    if (!isPhoneIdText(phoneId)) {
        const QString reason = tr("not a phone id");
        logFailure(reason);
        return errorResponse(tr("Couldn't cancel asigned phone from phoneid: %1: %2").arg(phoneId, reason));
    }
    if (!connectDB()) {
        Log::append(tr("ERROR: Connecting DB"), Log::WebServiceLog);
        return errorResponse(tr("ERROR: Internal error"));
    }
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='canceled' WHERE "
                                 "phoneid=:phoneid AND (status='assigned' OR status = 'unassigned');"));
    query.bindValue(QStringLiteral(":phoneid"), phoneId);
    if (!query.run()) {
        logFailure(query.lastError().databaseText());
        return errorResponse(tr("Couldn't cancel asigned phone from phoneid: %1").arg(phoneId));
    }
    return okResponse();
}
