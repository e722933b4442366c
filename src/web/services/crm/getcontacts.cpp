#include "getcontacts.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

constexpr int contactFieldCount = 23;

QString contactListingStatement(const SqlWhere& where)
{
    QString columns = QStringLiteral("c.id, c.campaignid, c.name");
    for (int n = 1; n <= contactFieldCount; ++n)
        columns += QStringLiteral(", c.aux%1").arg(n);
    return QStringLiteral("SELECT ") + columns
           + QStringLiteral(", p.phoneid, p.phonenumber FROM mv_contacts c"
                            " LEFT JOIN merovantis_predictivedialer_phonenumbers p ON p.contactid = c.id")
           + where.clause() + QStringLiteral(" ORDER BY c.id, p.phoneid");
}

QStringList numberedTags(const QString& pattern, int count)
{
    QStringList tags;
    for (int n = 1; n <= count; ++n)
        tags.append(pattern.arg(n));
    return tags;
}

} // namespace

GetContacts::GetContacts(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getContacts"), Lock::None)
{
}

QByteArray GetContacts::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("id")));
}

QByteArray GetContacts::buildResponse(const QString& id)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply))
        return failureReply;

    SqlWhere where;
    if (!id.isNull())
        where.add(QStringLiteral("c.id = :id"), QStringLiteral(":id"), id);
    WebListing listing(currentDatabase(), contactListingStatement(where));
    listing.bindValues(where);

    static const QString tag = QStringLiteral("getContacts");
    static const QStringList fieldTags = numberedTags(QStringLiteral("field%1"), contactFieldCount);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    QVariant currentContact;
    int phone = 0;
    const int phoneIdColumn = 3 + contactFieldCount;
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting contact %1: ").arg(Log::requestValue(id))
                   + Log::databaseText(error.databaseText()));
        },
        [&](const DbRowStream& row) {
            const QVariant contact = row.value(0);
            if (contact != currentContact) {
                if (currentContact.isValid())
                    writer.endElement();
                currentContact = contact;
                phone = 0;
                writer.startElement(tag);
                writer.textElement(QStringLiteral("id"), WebValue::text(contact));
                writer.textElement(QStringLiteral("campaignId"), WebValue::text(row.value(1)));
                writer.textElement(QStringLiteral("name"), WebValue::text(row.value(2)));
                for (int n = 1; n <= contactFieldCount; ++n)
                    writer.textElement(fieldTags.at(n - 1), WebValue::text(row.value(2 + n)));
            }
            if (!row.isNull(phoneIdColumn))
                writer.textElement(QStringLiteral("phone%1").arg(++phone), WebValue::text(row.value(phoneIdColumn + 1)));
        });

    return listingReply(outcome, writer, QStringLiteral(": No contacts"), QStringLiteral("ERROR: Error getting contact"));
}
