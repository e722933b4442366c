#include "getleadinfo.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

GetLeadInfo::GetLeadInfo(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getLeadInfo"), Lock::None)
{
}

QByteArray GetLeadInfo::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("phoneId")));
}

QByteArray GetLeadInfo::buildResponse(const QString& phoneId)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    WebListing listing(currentDatabase(),
                       QStringLiteral("SELECT d.id AS id, d.type AS type, d.source AS source, c.id as contactid, "
                                      "m.recycled AS recycled \t\t\t\t\t  FROM merovantis_predictivedialer_phonenumbers "
                                      "p, mv_contacts c, merovantis_lead_data d, \t\t\t\t\t  "
                                      "merovantis_predictivedialer_campaigns m WHERE p.phoneid = :phoneId AND "
                                      "p.contactid = c.id AND \t\t\t\t\t  c.leadid = d.id AND p.campaignid = m.campaignid"), DbRowStream::Reading::WholeResult);
    // A null text binds NULL, which matches no phone.
    listing.bindValue(QStringLiteral(":phoneId"), phoneId);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting lead information with phoneid %1: %2")
                       .arg(Log::requestValue(phoneId), Log::databaseText(error.databaseText())));
        },
        WebListing::elementPerRow(writer, QStringLiteral("getLeadInfo"),
                                  {QStringLiteral("id"), QStringLiteral("type"), QStringLiteral("source"),
                                   QStringLiteral("contactId"), QStringLiteral("recycled")}));
    if (outcome == WebListing::Outcome::Empty)
        logRaw(QStringLiteral(" WARNING: No lead information for phoneid ") + Log::requestValue(phoneId));
    return listingReply(outcome, writer, QStringLiteral(" WARNING: No lead information for phoneid"),
                        QStringLiteral(" ERROR: Error getting lead information"));
}
