#include "getagenda.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

GetAgenda::GetAgenda(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getAgenda"), Lock::None)
{
}

QByteArray GetAgenda::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("id")));
}

QByteArray GetAgenda::buildResponse(const QString& id)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply))
        return failureReply;

    SqlWhere where;
    if (!id.isNull())
        where.add(QStringLiteral("c.contactid = :id"), QStringLiteral(":id"), id);
    WebListing listing(currentDatabase(),
                       QStringLiteral("SELECT c.contactid, c.name, c.company, c.email, c.notes, c.username, c.context,"
                                      " p.contactid, p.priority, p.type, p.number, p.description"
                                      " FROM merovantis_contacts c"
                                      " LEFT JOIN merovantis_contact_phones p ON p.contactid = c.contactid")
                           + where.clause() + QStringLiteral(" ORDER BY c.contactid, p.priority"));
    listing.bindValues(where);

    static const QStringList entryTags = {QStringLiteral("contactId"), QStringLiteral("name"),
                                          QStringLiteral("company"),   QStringLiteral("email"),
                                          QStringLiteral("notes"),     QStringLiteral("username"),
                                          QStringLiteral("context")};
    static const QStringList phoneTags = {QStringLiteral("priority%1"), QStringLiteral("type%1"),
                                          QStringLiteral("number%1"), QStringLiteral("description%1")};
    const int phoneColumn = int(entryTags.size());

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    QVariant currentEntry;
    int phone = 0;
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting agenda contact %1: ").arg(Log::requestValue(id))
                   + Log::databaseText(error.databaseText()));
        },
        [&](const DbRowStream& row) {
            const QVariant entry = row.value(0);
            if (entry != currentEntry) {
                if (currentEntry.isValid())
                    writer.endElement();
                currentEntry = entry;
                phone = 0;
                writer.startElement(QStringLiteral("getAgenda"));
                for (int column = 0; column < phoneColumn; ++column)
                    writer.textElement(entryTags.at(column), WebValue::text(row.value(column)));
            }
            // The joined key is NULL only on the row of an entry without phones.
            if (row.isNull(phoneColumn))
                return;
            ++phone;
            for (int column = 0; column < phoneTags.size(); ++column)
                writer.textElement(phoneTags.at(column).arg(phone),
                                   WebValue::text(row.value(phoneColumn + 1 + column)));
        });

    return listingReply(outcome, writer, QStringLiteral(": No agenda contacts"), QStringLiteral("ERROR: Error getting agenda contact"));
}
