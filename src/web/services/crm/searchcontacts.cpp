#include "searchcontacts.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

const QString searchContactsTag = QStringLiteral("searchContacts");

// Columns 0 to 7 are the hit's first eight children; 8 tells whether the
// lead has a mobile phone (9 is that phone), 10 is a contracting record id.
// The two lookups are lateral joins of one row at most each, so a hit costs
// no statement of its own.
QString searchStatement(bool byContracting, const SqlWhere& where)
{
    return QStringLiteral(
               "SELECT c.id, c.name, c.aux1, c.aux11, c.leadid, n.phonenumber, cm.name, "
               "to_char(s.callbackdate,'DD/MM/YYYY HH24:MI:SS') AS callbackdate, lm.found, lm.phone, lc.id "
               "FROM mv_contacts c "
               "JOIN merovantis_predictivedialer_phonenumbers n ON c.id = n.contactid "
               "JOIN merovantis_predictivedialer_phonestatus s ON n.phoneid = s.phoneid "
               "JOIN merovantis_predictivedialer_campaigns cm ON c.campaignid = cm.campaignid ")
           + (byContracting ? QStringLiteral("JOIN mv_contacts_contracting cc ON c.id = cc.contactid ") : QString())
           + QStringLiteral(
               "LEFT JOIN LATERAL (SELECT true AS found, p.phone FROM merovantis_lead_phones p "
               "WHERE p.leadid = c.leadid AND p.mobile = 't' LIMIT 1) lm ON true "
               "LEFT JOIN LATERAL (SELECT r.id FROM mv_contacts_contracting r WHERE r.contactid = c.id LIMIT 1) lc "
               "ON true")
           + where.clause();
}

SqlWhere searchConditions(const SearchContacts::Filters& filters)
{
    SqlWhere where;
    where.add(QStringLiteral("s.status = 'assigned'"));
    where.add(QStringLiteral("s.callbackdate IS NOT NULL"));
    if (!filters.contractingId.isNull())
        where.add(QStringLiteral("cc.id = :contractingId"), QStringLiteral(":contractingId"), filters.contractingId);
    where.add(QStringLiteral("s.sequenceid = (SELECT MAX(s2.sequenceid) FROM merovantis_predictivedialer_phonestatus s2 "
                             "WHERE s2.phoneid = s.phoneid)"));
    const auto contains = [](const QString& text) { return QStringLiteral("%") + text + QStringLiteral("%"); };
    if (!filters.userName.isNull())
        where.add(QStringLiteral("s.assignedto = :userName"), QStringLiteral(":userName"), filters.userName);
    if (!filters.name.isNull())
        where.add(QStringLiteral("c.name LIKE :name"), QStringLiteral(":name"), contains(filters.name));
    if (!filters.surname.isNull())
        where.add(QStringLiteral("c.aux1 LIKE :surname"), QStringLiteral(":surname"), contains(filters.surname));
    if (!filters.phone.isNull())
        where.add(QStringLiteral("n.phonenumber LIKE :phone"), QStringLiteral(":phone"), contains(filters.phone));
    if (!filters.document.isNull())
        where.add(QStringLiteral("c.aux11 LIKE :document"), QStringLiteral(":document"), contains(filters.document));
    if (!filters.contactId.isNull())
        where.add(QStringLiteral("c.id = :contactId"), QStringLiteral(":contactId"), filters.contactId);
    return where;
}

} // namespace

SearchContacts::SearchContacts(const QString& path, QObject* parent)
    : DataWebService(path, parent, searchContactsTag, Lock::None)
{
}

QByteArray SearchContacts::reply(const QDomElement& operation)
{
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    Filters filters;
    filters.userName = argument("userName");
    filters.name = argument("name");
    filters.surname = argument("surname");
    filters.phone = argument("phone");
    filters.document = argument("document");
    filters.contactId = argument("contactId");
    filters.contractingId = argument("contractingId");
    return buildResponse(filters);
}

QByteArray SearchContacts::buildResponse(const Filters& filters)
{
    if (!connectDB()) {
        log(translate("ERROR: Error connecting database"));
        return messageReply(translate("ERROR: Internal error"));
    }

    const SqlWhere where = searchConditions(filters);
    WebListing listing(currentDatabase(), searchStatement(!filters.contractingId.isNull(), where));
    listing.bindValues(where);

    static const QStringList hitTags{QStringLiteral("contactId"), QStringLiteral("name"),
                                     QStringLiteral("surname"),   QStringLiteral("document"),
                                     QStringLiteral("leadId"),    QStringLiteral("phone"),
                                     QStringLiteral("campaignName"), QStringLiteral("callbackdate")};
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            log(translate("ERROR: Error getting contacts: %1").arg(Log::databaseText(error.databaseText())));
        },
        [&](const DbRowStream& row) {
            writer.startElement(searchContactsTag);
            for (int column = 0; column < hitTags.size(); ++column)
                writer.textElement(hitTags.at(column), WebValue::text(row.value(column)));
            if (!row.isNull(8))
                writer.textElement(QStringLiteral("mobile"), WebValue::text(row.value(9)));
            if (!row.isNull(10))
                writer.textElement(QStringLiteral("contractingId"), WebValue::text(row.value(10)));
            writer.endElement();
        });

    switch (outcome) {
    case WebListing::Outcome::Rows:
        return writer.finish();
    case WebListing::Outcome::Empty:
        return messageReply(translate("WARNING: No contacts could be retrieved"));
    case WebListing::Outcome::Failed:
        break;
    }
    return messageReply(translate("ERROR: Error getting contacts"));
}

QString SearchContacts::statement(const Filters& filters)
{
    return searchStatement(!filters.contractingId.isNull(), searchConditions(filters));
}

QByteArray SearchContacts::messageReply(const QString& message) const
{
    return simpleResponse(searchContactsTag, className() + QStringLiteral(": ") + message);
}
