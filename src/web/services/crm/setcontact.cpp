#include "setcontact.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"

namespace {

constexpr int writtenFieldCount = 23;

// The 25 columns a contact write sets, each bound to the placeholder of
// its own name.
QStringList writtenContactColumns()
{
    QStringList columns{QStringLiteral("name"), QStringLiteral("campaignid")};
    for (int n = 1; n <= writtenFieldCount; ++n)
        columns.append(QStringLiteral("aux%1").arg(n));
    return columns;
}

QString contactInsertStatement()
{
    const QStringList columns = writtenContactColumns();
    return QStringLiteral("INSERT INTO mv_contacts (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (:")
           + columns.join(QStringLiteral(", :")) + QStringLiteral(") RETURNING id");
}

QString contactUpdateStatement()
{
    QStringList assignments;
    for (const QString& column : writtenContactColumns())
        assignments.append(column + QStringLiteral(" = :") + column);
    return QStringLiteral("UPDATE mv_contacts SET ") + assignments.join(QStringLiteral(", "))
           + QStringLiteral(" WHERE id = :id");
}

} // namespace

SetContact::SetContact(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("setContact"), Lock::WholeRequest)
{
}

QByteArray SetContact::reply(const QDomElement& operation)
{
    QList<QString> fields;
    for (int n = 1; n <= writtenFieldCount; ++n)
        fields.append(getArgumentByTagName(operation, QStringLiteral("field%1").arg(n)));
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("id")),
                         getArgumentByTagName(operation, QStringLiteral("campaignId")),
                         getArgumentByTagName(operation, QStringLiteral("name")), fields,
                         getArgumentByTagName(operation, QStringLiteral("phone")));
}

QByteArray SetContact::buildResponse(const QString& id, QString campaignId, const QString& name,
                                     const QList<QString>& fields, const QString& phone)
{
    if (campaignId.isEmpty())
        campaignId = QStringLiteral("-1");
    QByteArray failureReply;
    if (!openDatabase(failureReply))
        return failureReply;

    const FailureAnswer contactFailure =
        id.isNull() ? FailureAnswer{QStringLiteral(" ERROR: Error writing contact %1: ").arg(Log::requestValue(id)),
                                    QStringLiteral("ERROR: Error writing contact")}
                    : FailureAnswer{QStringLiteral(" ERROR: Error updating contact %1: ").arg(Log::requestValue(id)),
                                    QStringLiteral("ERROR: Error updating contact")};
    const QSqlDatabase db = currentDatabase();
    DbTransaction transaction(db, QStringLiteral("contact write"));
    if (!transaction.isActive())
        return failure(contactFailure, transaction.lastError());

    DbQuery contact(db);
    if (id.isNull()) {
        contact.prepare(contactInsertStatement());
    } else {
        contact.prepare(contactUpdateStatement());
        contact.bindValue(QStringLiteral(":id"), id);
    }
    contact.bindValue(QStringLiteral(":name"), name);
    contact.bindValue(QStringLiteral(":campaignid"), campaignId);
    for (int n = 1; n <= writtenFieldCount; ++n)
        contact.bindValue(QStringLiteral(":aux%1").arg(n), fields.value(n - 1));
    if (!contact.run())
        return failure(contactFailure, contact.lastError());

    QString contactId = id;
    if (id.isNull()) {
        if (!contact.next())
            return failure(contactFailure, contact.lastError());
        contactId = contact.value(0).toString();
    }
    contact.finish();

    FailureAnswer lastWrite = contactFailure;
    if (!phone.isEmpty()) {
        const FailureAnswer phoneFailure{
            QStringLiteral(" ERROR: Cannot insert a new phone for contact %1: ").arg(Log::requestValue(contactId)),
            QStringLiteral("ERROR: Cannot insert a new phone for this contact")};
        bool stored = false;
        if (!id.isNull()) {
            DbQuery lookup(db);
            lookup.prepare(QStringLiteral("SELECT phonenumber FROM merovantis_predictivedialer_phonenumbers "
                                          "WHERE contactid = :id AND phonenumber = :phone"));
            lookup.bindValue(QStringLiteral(":id"), id);
            lookup.bindValue(QStringLiteral(":phone"), phone);
            if (!lookup.run())
                return failure(phoneFailure, lookup.lastError());
            stored = lookup.next();
        }
        if (!stored) {
            DbQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers "
                                          "(campaignid, phonenumber, name, contactid) "
                                          "VALUES (:campaignid, :phonenumber, :name, :contactid)"));
            insert.bindValue(QStringLiteral(":campaignid"), campaignId);
            insert.bindValue(QStringLiteral(":phonenumber"), phone);
            insert.bindValue(QStringLiteral(":name"), name);
            insert.bindValue(QStringLiteral(":contactid"), contactId);
            if (!insert.run())
                return failure(phoneFailure, insert.lastError());
            lastWrite = phoneFailure;
        }
    }
    if (!transaction.commit())
        return failure(lastWrite, transaction.lastError());
    return okResponse();
}
