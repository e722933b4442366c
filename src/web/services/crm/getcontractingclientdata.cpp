#include "getcontractingclientdata.h"

#include "contractingrecord.h"
#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

using ContractingRecord::Field;
using ContractingRecord::Reading;

// One result row as the reply shows it, before the phone rule has run.
struct ContractingReadRow
{
    QStringList values;
    // aux2 and aux3 are both NULL: phone and mobile come from the contact's
    // phone numbers.
    bool phonesFromNumbers = false;
    QString contactId;
};

QString contractingReadStatement(bool byContact, int fieldCount)
{
    QStringList columns;
    for (int index = 0; index < fieldCount; ++index)
        columns.append(ContractingRecord::fields().at(index).readExpression);
    // The contact's id last, for the phone numbers.
    columns.append(QStringLiteral("c.id"));
    const QString contact = QStringLiteral("mv_contacts c"
                                           " LEFT JOIN merovantis_lead_data d ON c.leadid = d.id"
                                           " LEFT JOIN merovantis_lead_rel_campaign r ON c.campaignid = r.campaignid");
    if (byContact)
        return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + contact
               + QStringLiteral(" WHERE c.id = :id");
    return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "))
           + QStringLiteral(" FROM mv_contacts_contracting cc"
                            " LEFT JOIN merovantis_lead_cancellation_reason cr ON cc.cancellationreason = cr.reasonid, ")
           + contact + QStringLiteral(" WHERE cc.contactid = c.id AND cc.id = :id");
}

// The first two phone numbers of the contact, in the database's order; none
// when the lookup fails.
QStringList contractingPhoneNumbers(const QSqlDatabase& db, const QString& contactId)
{
    DbQuery numbers(db);
    numbers.prepare(QStringLiteral(
        "SELECT phonenumber FROM merovantis_predictivedialer_phonenumbers WHERE contactid = :contactid"));
    numbers.bindValue(QStringLiteral(":contactid"), contactId);
    QStringList found;
    if (!numbers.run())
        return found;
    while (found.size() < 2 && numbers.next())
        found.append(WebValue::text(numbers.value(0)));
    return found;
}

} // namespace

GetContractingClientData::GetContractingClientData(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getContractingClientData"), Lock::None,
                     WrongService::Translated)
{
}

QByteArray GetContractingClientData::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("contractingid")),
                         getArgumentByTagName(operation, QStringLiteral("contactid")));
}

QByteArray GetContractingClientData::buildResponse(const QString& contractingId, const QString& contactId)
{
    if (!connectDB()) {
        logRaw(translate(" ERROR: Error connecting database"));
        return errorResponse(path() + translate(" ERROR: Internal error"));
    }
    const bool byContact = !contactId.isEmpty();
    const QList<Field>& fields = ContractingRecord::fields();
    const int fieldCount = byContact ? ContractingRecord::clientFieldCount : int(fields.size());
    qsizetype phoneIndex = -1;
    qsizetype mobileIndex = -1;
    for (int index = 0; index < fieldCount; ++index) {
        if (fields.at(index).reading == Reading::FirstPhoneNumber)
            phoneIndex = index;
        else if (fields.at(index).reading == Reading::SecondPhoneNumber)
            mobileIndex = index;
    }

    const QSqlDatabase db = currentDatabase();
    WebListing listing(db, contractingReadStatement(byContact, fieldCount), DbRowStream::Reading::WholeResult);
    listing.bindValue(QStringLiteral(":id"), DbQuery::nullableText(byContact ? contactId : contractingId));
    // The phone lookup is a second statement: it runs once every row has
    // been read, never while the rows are still streaming.
    QList<ContractingReadRow> rows;
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(translate(" ERROR: Error getting client Data %1: %2")
                       .arg(Log::requestValue(contractingId), Log::databaseText(error.databaseText())));
        },
        [&](const DbRowStream& row) {
            ContractingReadRow read;
            for (int index = 0; index < fieldCount; ++index)
                read.values.append(WebValue::text(row.value(index)));
            read.phonesFromNumbers = row.isNull(int(phoneIndex)) && row.isNull(int(mobileIndex));
            read.contactId = WebValue::text(row.value(fieldCount));
            rows.append(read);
        });

    switch (outcome) {
    case WebListing::Outcome::Failed:
        return classError(translate(" ERROR: Error getting client Data"));
    case WebListing::Outcome::Empty:
        logRaw(translate(" : No client Data could be retrieved for %1").arg(Log::requestValue(contractingId)));
        return classError(translate(" WARNING: No client Data could be retrieved"));
    case WebListing::Outcome::Rows:
        break;
    }

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    for (ContractingReadRow& row : rows) {
        if (row.phonesFromNumbers) {
            const QStringList numbers = contractingPhoneNumbers(db, row.contactId);
            row.values[phoneIndex] = numbers.value(0);
            row.values[mobileIndex] = numbers.value(1);
        }
        writer.startElement(operationName());
        for (int index = 0; index < fieldCount; ++index)
            writer.textElement(fields.at(index).element, row.values.at(index));
        writer.endElement();
    }
    return writer.finish();
}
