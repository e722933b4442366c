#include "setcontractingclientdata.h"

#include "contractingrecord.h"
#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"
#include "web/soapelement.h"

#include <algorithm>

namespace {

using ContractingRecord::Field;

// The request elements that steer the write, before the record's fields.
const QString contractingIdArgument = QStringLiteral("contractingid");
const QString contractingContactIdArgument = QStringLiteral("contactid");
const QString contractingAnswerIdArgument = QStringLiteral("answerid");

// The texts that ask for a new record, compared exactly: "00" or " 0" name
// a record to update.
bool contractingIdAsksForNewRecord(const QString& contractingId)
{
    return contractingId.isEmpty() || contractingId == QLatin1String("0") || contractingId == QLatin1String("-1");
}

// Sorts the contact's columns as they stand in the table: name, aux1...aux20.
int contractingContactColumnOrder(const QString& column)
{
    return column == QLatin1String("name") ? 0 : QStringView(column).mid(3).toInt();
}

QList<const Field*> contractingClientHalfFields()
{
    QList<const Field*> written;
    for (const Field& field : ContractingRecord::fields()) {
        if (!field.contactColumn.isEmpty())
            written.append(&field);
    }
    std::stable_sort(written.begin(), written.end(), [](const Field* a, const Field* b) {
        return contractingContactColumnOrder(a->contactColumn) < contractingContactColumnOrder(b->contactColumn);
    });
    return written;
}

QList<const Field*> contractingRecordFields(bool newRecord)
{
    QList<const Field*> written;
    for (const Field& field : ContractingRecord::fields()) {
        if (field.recordColumn.isEmpty())
            continue;
        if (newRecord && field.recordWrite == ContractingRecord::RecordWrite::UpdateOnly)
            continue;
        written.append(&field);
    }
    // The record's link to its contact leads the statement.
    std::stable_partition(written.begin(), written.end(),
                          [](const Field* field) { return field->recordColumn == QLatin1String("contactid"); });
    return written;
}

QString contractingClientHalfUpdate()
{
    QStringList assignments;
    for (const Field* field : contractingClientHalfFields())
        assignments.append(field->contactColumn + QStringLiteral(" = :") + field->contactColumn);
    return QStringLiteral("UPDATE mv_contacts SET ") + assignments.join(QStringLiteral(", "))
           + QStringLiteral(" WHERE id = :id");
}

QString contractingRecordUpdate()
{
    QStringList assignments;
    for (const Field* field : contractingRecordFields(false))
        assignments.append(field->recordColumn + QStringLiteral(" = :") + field->recordColumn);
    return QStringLiteral("UPDATE mv_contacts_contracting SET ") + assignments.join(QStringLiteral(", "))
           + QStringLiteral(" WHERE id = :contractingid");
}

QString contractingRecordInsert()
{
    QStringList columns;
    for (const Field* field : contractingRecordFields(true))
        columns.append(field->recordColumn);
    return QStringLiteral("INSERT INTO mv_contacts_contracting (") + columns.join(QStringLiteral(", "))
           + QStringLiteral(") VALUES (:") + columns.join(QStringLiteral(", :")) + QStringLiteral(") RETURNING id");
}

} // namespace

SetContractingClientData::SetContractingClientData(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("setContractingClientData"), Lock::WholeRequest)
{
}

QByteArray SetContractingClientData::reply(const QDomElement& operation)
{
    QHash<QString, QString> arguments;
    for (const QString& element : {contractingIdArgument, contractingContactIdArgument, contractingAnswerIdArgument})
        arguments.insert(element, getArgumentByTagName(operation, element));
    for (const Field& field : ContractingRecord::fields()) {
        if (!arguments.contains(field.requestElement))
            arguments.insert(field.requestElement, getArgumentByTagName(operation, field.requestElement));
    }
    return buildResponse(arguments);
}

QByteArray SetContractingClientData::buildResponse(const QHash<QString, QString>& arguments)
{
    if (!connectDB()) {
        logRaw(QStringLiteral(" ERROR: Error connecting database"));
        return classError(QStringLiteral(" ERROR: Internal error"));
    }
    const QString contractingId = arguments.value(contractingIdArgument);
    const QString contactId = arguments.value(contractingContactIdArgument);
    const QString answerId = arguments.value(contractingAnswerIdArgument);
    const bool newRecord = contractingIdAsksForNewRecord(contractingId);

    const FailureAnswer clientFailure{
        newRecord ? QStringLiteral(" ERROR: Error setting client Data with id %1: ").arg(Log::requestValue(contactId))
                  : QStringLiteral(" ERROR: Error setting client Data: "),
        QStringLiteral(" ERROR: Error setting client Data")};
    const FailureAnswer recordFailure{QStringLiteral(" ERROR: Error setting client contracting Data: "),
                                      QStringLiteral(" ERROR: Error setting client contracting Data")};

    const QSqlDatabase db = currentDatabase();
    DbTransaction transaction(db, QStringLiteral("contracting write"));
    if (!transaction.isActive())
        return failure(clientFailure, transaction.lastError());

    DbQuery contact(db);
    contact.prepare(contractingClientHalfUpdate());
    for (const Field* field : contractingClientHalfFields())
        contact.bindValue(QStringLiteral(":") + field->contactColumn,
                          DbQuery::nullableText(arguments.value(field->requestElement)));
    contact.bindValue(QStringLiteral(":id"), DbQuery::nullableText(contactId));
    if (!contact.run())
        return failure(clientFailure, contact.lastError());
    contact.finish();

    DbQuery record(db);
    record.prepare(newRecord ? contractingRecordInsert() : contractingRecordUpdate());
    for (const Field* field : contractingRecordFields(newRecord))
        record.bindValue(QStringLiteral(":") + field->recordColumn,
                         DbQuery::nullableText(arguments.value(field->requestElement)));
    if (!newRecord)
        record.bindValue(QStringLiteral(":contractingid"), contractingId);
    if (!record.run())
        return failure(recordFailure, record.lastError());

    QString recordId = contractingId;
    if (newRecord) {
        // The id of the row this insert created: the sequence's last value
        // would name another writer's row drawn in between.
        bool isId = false;
        const int id = record.next() ? record.value(0).toInt(&isId) : 0;
        if (!isId)
            return failure({QStringLiteral(" ERROR: Error retrieving new contacting Data id: "),
                            QStringLiteral(" ERROR: Error retrieving new contacting Data id")},
                           record.lastError());
        recordId = QString::number(id);
        record.finish();

        DbQuery link(db);
        link.prepare(QStringLiteral("UPDATE merovantis_flow_answers SET contractingid = :contractingid "
                                    "WHERE answerid = :answerid"));
        link.bindValue(QStringLiteral(":contractingid"), recordId);
        link.bindValue(QStringLiteral(":answerid"), DbQuery::nullableText(answerId));
        if (!link.run())
            return failure({QStringLiteral(" ERROR: Error updating show flow answer: "),
                            QStringLiteral(" ERROR: Error updating show flow answer")},
                           link.lastError());
    }
    record.finish();

    if (!transaction.commit())
        return failure(recordFailure, transaction.lastError());

    logRaw(QStringLiteral("Contracting '%1' for the contactid '%2' and answerid '%3' %4 successfully.")
               .arg(Log::requestValue(recordId), Log::requestValue(contactId), Log::requestValue(answerId),
                    newRecord ? QStringLiteral("INSERTED") : QStringLiteral("UPDATED")));

    SoapElement written(QStringLiteral("setContractingClientData"));
    written.appendChild(QStringLiteral("contractingid"), recordId);
    return SoapReply::document({written});
}
