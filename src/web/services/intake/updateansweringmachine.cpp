#include "updateansweringmachine.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "model/campaignphone.h"
#include "web/services/intake/cancelcampaignphone.h"

UpdateAnsweringMachine::UpdateAnsweringMachine(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::Partial)
{
}

void UpdateAnsweringMachine::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    const QString name = QStringLiteral("UpdateAnsweringMachine");
    Log::append(tr("LockForWrite. %1").arg(name), Log::WebServiceLog);
    {
        QWriteLocker locker(&serviceLock);
        processLocked(operation, context);
        disconnectDB();
        Log::append(tr("Unlock. %1").arg(name), Log::WebServiceLog);
    }
}

void UpdateAnsweringMachine::processLocked(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("updateAnsweringMachine"), context))
        return;
    const QString phoneId = getArgumentByTagName(operation, QStringLiteral("phoneId"));
    if (phoneId.isEmpty()) {
        const QString text = tr("Wrong PhoneId '%1'").arg(phoneId);
        log(text);
        sendResponse(context, errorResponse(text));
        return;
    }
    sendResponse(context, buildResponse(phoneId));
    log(tr("Request for %1 complete.").arg(Log::requestValue(phoneId)));
}

QByteArray UpdateAnsweringMachine::buildResponse(const QString& phoneId)
{
    const auto failure = [](const QString& logText, const QString& replyText) {
        Log::append(logText, Log::WebServiceLog);
        return errorResponse(replyText);
    };
    // The log quotes the request's phone id and the database's text cut; the
    // reply keeps them whole.
    const QString loggedId = Log::requestValue(phoneId);
    const auto selectFailure = [&](const QString& reason) {
        return failure(tr("ERROR: Couldn't select the max sequenceid from phoneid '%1'.'%2'")
                           .arg(loggedId, Log::databaseText(reason)),
                       tr("Couldn't select the max sequenceid from phoneid '%1'.'%2'").arg(phoneId, reason));
    };
    if (!CancelCampaignPhone::isPhoneIdText(phoneId))
        return selectFailure(tr("not a phone id"));
    if (!connectDB())
        return failure(tr("ERROR: Connecting DB"), tr("ERROR: Internal error"));

    DbQuery newest(currentDatabase());
    newest.prepare(QStringLiteral(
        "SELECT S.sequenceid, S.campaignid, S.status, P.contactid FROM merovantis_predictivedialer_phonestatus S, "
        "merovantis_predictivedialer_phonenumbers P WHERE S.phoneid=:phoneid AND S.phoneid=P.phoneid ORDER BY "
        "S.sequenceid DESC LIMIT 1;"));
    newest.bindValue(QStringLiteral(":phoneid"), phoneId);
    if (!newest.run())
        return selectFailure(newest.lastError().databaseText());
    if (!newest.next())
        return failure(tr("ERROR: Not exist the phoneid '%1' in the database.").arg(loggedId),
                       tr("Not exist the phoneid '%1' in the database.").arg(phoneId));
    const int newestSequence = newest.value(0).toInt();
    const int campaignId = newest.value(1).toInt();
    const QString status = newest.value(2).toString();
    const int contactId = newest.value(3).toInt();

    // A pending newest attempt is the next one already planned: the answering
    // machine was reached by the one before it.
    int sequenceId = newestSequence;
    if (status == QLatin1String("unassigned") || status == QLatin1String("assigned")) {
        sequenceId = newestSequence - 1;
        if (sequenceId <= 0) {
            const QString text = tr("Phoneid '%1' not updated. Status: '%2'.").arg(phoneId, status);
            return failure(text, text);
        }
    }

    DbQuery mark(currentDatabase());
    mark.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='answeringmachine' "
                                "WHERE phoneid=:phoneid AND sequenceid=:sequenceid;"));
    mark.bindValue(QStringLiteral(":phoneid"), phoneId);
    mark.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    if (!mark.run()) {
        const QString reason = mark.lastError().databaseText();
        return failure(tr("ERROR: Couldn't update answeringmachine phoneid '%1' sequenceid '%2'.%3")
                           .arg(loggedId, QString::number(sequenceId), Log::databaseText(reason)),
                       tr("Couldn't update answeringmachine phoneid '%1' sequenceid '%2'.%3")
                           .arg(phoneId, QString::number(sequenceId), reason));
    }
    Log::append(tr("Update phoneId '%1', sequenceId '%2' to 'answeringmachine'. Trying to get the phone maximum "
                   "control")
                    .arg(phoneId, QString::number(sequenceId)),
                Log::WebServiceLog);
    if (contactId < 1) {
        Log::append(tr("Invalid contact '%1'. PhoneId '%2', sequenceId '%3'. Stop maximum control in "
                       "'UpdateAnsweringMachine'.")
                        .arg(QString::number(contactId), phoneId, QString::number(sequenceId)),
                    Log::WebServiceLog);
        return okResponse();
    }
    CampaignPhone attempt(phoneId.toInt(), sequenceId, campaignId, QString(), CampaignPhone::UNASSIGNED, QString(),
                          QString(), -1, -1);
    attempt.setContactId(contactId);
    attempt.checkContactPhoneMaximums();
    return okResponse();
}
