#include "getcallbackdata.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

const QString callBackAnswerRows =
    QStringLiteral("SELECT username, phone, phoneid FROM merovantis_flow_answers WHERE answerid=:answerid");

// The phones of the contract's contact that the answer's call came from.
const QString callBackCallerPhones = QStringLiteral(
    "SELECT a.username, n.phonenumber, n.phoneid FROM merovantis_calls d, merovantis_flow_answers a, "
    "mv_contacts_contracting cc, \t\t\t\t\t\t\t  mv_contacts c, merovantis_predictivedialer_phonenumbers n WHERE "
    "a.callid = d.callid AND answerid=:answerid \t\t\t\t\t\t\t  AND a.contractingid = cc.id AND cc.contactid = c.id "
    "AND c.id = n.contactid AND n.phonenumber = d.sourcecallerid");

struct CallBackRow
{
    QString userName;
    QString phone;
    QString phoneId;
};

} // namespace

GetCallBackData::GetCallBackData(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getCallBackData"), Lock::None)
{
}

QByteArray GetCallBackData::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("answerid")));
}

QByteArray GetCallBackData::buildResponse(const QString& answerId)
{
    if (!connectDB()) {
        logRaw(translate(" ERROR: Error connecting database"));
        return errorResponse(path() + translate(" ERROR: Internal error"));
    }

    const QString escapedId = Log::requestValue(answerId);
    const auto failed = [&](const QSqlError& error) {
        logRaw(translate(" ERROR: Error getting Answer Data from answerid %1: %2")
                   .arg(escapedId, Log::databaseText(error.databaseText())));
    };
    const auto rowsOf = [&](const QString& statement, QList<CallBackRow>& rows) {
        WebListing listing(currentDatabase(), statement, DbRowStream::Reading::WholeResult);
        listing.bindValue(QStringLiteral(":answerid"), answerId);
        return listing.run(failed, [&](const DbRowStream& row) {
            rows.append({WebValue::text(row.value(0)), WebValue::text(row.value(1)), WebValue::text(row.value(2))});
        });
    };
    const QByteArray queryFailure = classError(translate(" ERROR: Error getting Answer Data"));

    QList<CallBackRow> answers;
    const WebListing::Outcome answerOutcome = rowsOf(callBackAnswerRows, answers);
    if (answerOutcome == WebListing::Outcome::Failed)
        return queryFailure;
    if (answerOutcome == WebListing::Outcome::Empty) {
        logRaw(translate(" WARNING: No Answer Data could be retrieved from answerid %1").arg(escapedId));
        return classError(translate(" WARNING: No Answer Data could be retrieved"));
    }

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const auto write = [&](const CallBackRow& row) {
        writer.startElement(operationName());
        writer.textElement(QStringLiteral("username"), row.userName);
        writer.textElement(QStringLiteral("phone"), row.phone);
        writer.textElement(QStringLiteral("phoneid"), row.phoneId);
        writer.endElement();
    };
    for (const CallBackRow& answer : answers) {
        if (answer.phoneId != QLatin1String("0")) {
            write(answer);
            continue;
        }
        // Recorded without a campaign phone: the phones the call came from.
        QList<CallBackRow> phones;
        const WebListing::Outcome phoneOutcome = rowsOf(callBackCallerPhones, phones);
        if (phoneOutcome == WebListing::Outcome::Failed)
            return queryFailure;
        if (phoneOutcome == WebListing::Outcome::Empty) {
            logRaw(translate(" : No Answer Data could be retrieved from answerid %1").arg(escapedId));
            return classError(translate(" : No Answer Data could be retrieved"));
        }
        for (const CallBackRow& phone : phones)
            write(phone);
        break;
    }
    return writer.finish();
}
