#include "getleadhistorical.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

GetLeadHistorical::GetLeadHistorical(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getLeadHistorical"), Lock::None)
{
}

QByteArray GetLeadHistorical::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("leadid")));
}

QByteArray GetLeadHistorical::buildResponse(const QString& leadId)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    WebListing listing(currentDatabase(), QStringLiteral("SELECT l.date, l.username, l.action, l.categorydesc "
                                                         "FROM merovantis_lead_log l WHERE l.leadid = :leadId"), DbRowStream::Reading::WholeResult);
    listing.bindValue(QStringLiteral(":leadId"), leadId);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting log for Lead %1: %2")
                       .arg(Log::requestValue(leadId), Log::databaseText(error.databaseText())));
        },
        WebListing::elementPerRow(writer, QStringLiteral("getLeadHistorical"),
                                  {QStringLiteral("date"), QStringLiteral("agent"), QStringLiteral("action"),
                                   QStringLiteral("category")}));
    if (outcome == WebListing::Outcome::Empty)
        logRaw(QStringLiteral(": No log registers could be retrieved for Lead %1.").arg(Log::requestValue(leadId)));
    return listingReply(outcome, writer, QStringLiteral(" WARNING: No log registers could be retrieved"),
                        QStringLiteral(" ERROR: Error getting log for a lead"));
}
