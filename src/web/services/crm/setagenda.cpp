#include "setagenda.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"

SetAgenda::SetAgenda(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("setAgenda"), Lock::WholeRequest)
{
}

QByteArray SetAgenda::reply(const QDomElement& operation)
{
    const auto argument = [&](const QString& tag) { return getArgumentByTagName(operation, tag); };
    QStringList priorities;
    QStringList types;
    QStringList numbers;
    QStringList descriptions;
    for (int slot = 1; slot <= slotCount; ++slot) {
        priorities.append(argument(QStringLiteral("priority%1").arg(slot)));
        types.append(argument(QStringLiteral("type%1").arg(slot)));
        numbers.append(argument(QStringLiteral("number%1").arg(slot)));
        descriptions.append(argument(QStringLiteral("description%1").arg(slot)));
    }
    return buildResponse(argument(QStringLiteral("id")), argument(QStringLiteral("name")),
                         argument(QStringLiteral("company")), argument(QStringLiteral("email")),
                         argument(QStringLiteral("notes")), argument(QStringLiteral("username")),
                         argument(QStringLiteral("context")), priorities, types, numbers, descriptions);
}

QByteArray SetAgenda::buildResponse(const QString& id, const QString& name, const QString& company,
                                    const QString& email, const QString& notes, const QString& username,
                                    const QString& context, const QStringList& priorities, const QStringList& types,
                                    const QStringList& numbers, const QStringList& descriptions)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply))
        return failureReply;

    const bool isNew = id.isNull();
    const FailureAnswer entryFailure =
        isNew ? FailureAnswer{QStringLiteral(" ERROR: Error writing contact %1: ").arg(Log::requestValue(id)),
                              QStringLiteral("ERROR: Error writing contact")}
              : FailureAnswer{QStringLiteral(" ERROR: Error updating agenda contact %1: ").arg(Log::requestValue(id)),
                              QStringLiteral("ERROR: Error updating agenda contact")};
    const QSqlDatabase db = currentDatabase();
    DbTransaction transaction(db, QStringLiteral("agenda write"));
    if (!transaction.isActive())
        return failure(entryFailure, transaction.lastError());

    DbQuery entry(db);
    if (isNew) {
        entry.prepare(QStringLiteral("INSERT INTO merovantis_contacts (name, company, email, notes, username, context) "
                                     "VALUES (:name, :company, :email, :notes, :username, :context) "
                                     "RETURNING contactid"));
    } else {
        entry.prepare(QStringLiteral("UPDATE merovantis_contacts SET name = :name, company = :company, "
                                     "email = :email, notes = :notes, username = :username, context = :context "
                                     "WHERE contactid = :id"));
        entry.bindValue(QStringLiteral(":id"), id);
    }
    entry.bindValue(QStringLiteral(":name"), name);
    entry.bindValue(QStringLiteral(":company"), company);
    entry.bindValue(QStringLiteral(":email"), email);
    entry.bindValue(QStringLiteral(":notes"), notes);
    entry.bindValue(QStringLiteral(":username"), username);
    entry.bindValue(QStringLiteral(":context"), context);
    if (!entry.run())
        return failure(entryFailure, entry.lastError());
    QString contactId = id;
    if (isNew) {
        if (!entry.next())
            return failure(entryFailure, entry.lastError());
        contactId = entry.value(0).toString();
    }
    entry.finish();

    FailureAnswer lastWrite = entryFailure;
    for (int slot = 0; slot < slotCount; ++slot) {
        const QString priority = priorities.value(slot);
        const QString number = numbers.value(slot);
        if (priority.isEmpty() || types.value(slot).isEmpty() || number.isEmpty()
            || descriptions.value(slot).isEmpty())
            break;
        const QString phoneLine = QStringLiteral(" ERROR: Cannot %1 the phone %2 for contact %3: ");

        bool stored = false;
        if (!isNew) {
            DbQuery lookup(db);
            lookup.prepare(QStringLiteral("SELECT * FROM merovantis_contact_phones "
                                          "WHERE contactid = :id AND priority = :priority"));
            lookup.bindValue(QStringLiteral(":id"), id);
            lookup.bindValue(QStringLiteral(":priority"), priority);
            if (!lookup.run())
                return failure({phoneLine.arg(QStringLiteral("insert"), Log::requestValue(number), Log::requestValue(id)),
                                QStringLiteral("ERROR: Cannot insert a phone for this contact")},
                               lookup.lastError());
            stored = lookup.next();
        }

        DbQuery write(db);
        if (stored) {
            lastWrite = {phoneLine.arg(QStringLiteral("update"), Log::requestValue(number), Log::requestValue(id)),
                         QStringLiteral("ERROR: Cannot update a phone for this contact")};
            write.prepare(QStringLiteral("UPDATE merovantis_contact_phones SET type = :type, number = :number, "
                                         "description = :description "
                                         "WHERE contactid = :contactid AND priority = :priority"));
        } else {
            lastWrite = {phoneLine.arg(QStringLiteral("insert"), Log::requestValue(number), Log::requestValue(contactId)),
                         QStringLiteral("ERROR: Cannot insert a new phone for this contact")};
            write.prepare(QStringLiteral("INSERT INTO merovantis_contact_phones "
                                         "(contactid, priority, type, number, description) "
                                         "VALUES (:contactid, :priority, :type, :number, :description)"));
        }
        write.bindValue(QStringLiteral(":contactid"), contactId);
        write.bindValue(QStringLiteral(":priority"), priority);
        write.bindValue(QStringLiteral(":type"), types.value(slot));
        write.bindValue(QStringLiteral(":number"), number);
        write.bindValue(QStringLiteral(":description"), descriptions.value(slot));
        if (!write.run())
            return failure(lastWrite, write.lastError());
    }
    if (!transaction.commit())
        return failure(lastWrite, transaction.lastError());
    return okResponse();
}
