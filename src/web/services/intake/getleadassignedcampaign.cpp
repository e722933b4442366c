#include "getleadassignedcampaign.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

GetLeadAssignedCampaign::GetLeadAssignedCampaign(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getLeadAssignedCampaign"), Lock::None)
{
}

QByteArray GetLeadAssignedCampaign::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("type")),
                         getArgumentByTagName(operation, QStringLiteral("source")));
}

QByteArray GetLeadAssignedCampaign::buildResponse(const QString& type, const QString& source)
{
    // These texts are the operators' search keys and stay untranslated.
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    WebListing listing(currentDatabase(),
                       QStringLiteral("SELECT rc.campaignid, c.delaytime"
                                      " FROM merovantis_lead_rel_campaign rc, merovantis_predictivedialer_campaigns c"
                                      " WHERE rc.type = :type AND rc.source = :source"
                                      " AND rc.campaignid = c.campaignid"), DbRowStream::Reading::WholeResult);
    // A null text binds NULL, which equals nothing.
    listing.bindValue(QStringLiteral(":type"), type);
    listing.bindValue(QStringLiteral(":source"), source);

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting Campaign id to type %1 and source %2: %3")
                       .arg(Log::requestValue(type), Log::requestValue(source), Log::databaseText(error.databaseText())));
        },
        [&](const DbRowStream& row) {
            writer.startElement(QStringLiteral("getLeadAssignedCampaign"));
            writer.textElement(QStringLiteral("campaignid"), QString::number(row.value(0).toInt()));
            writer.textElement(QStringLiteral("delay"), QString::number(row.value(1).toInt()));
            writer.endElement();
        });
    if (outcome == WebListing::Outcome::Empty) {
        logRaw(QStringLiteral(": No Campaign id could be retrieved to type %1 and source %2.")
                   .arg(Log::requestValue(type), Log::requestValue(source)));
    }
    return listingReply(outcome, writer, QStringLiteral("WARNING: No Campaign id could be retrieved"),
                        QStringLiteral("ERROR: Error getting Campaign id"));
}
