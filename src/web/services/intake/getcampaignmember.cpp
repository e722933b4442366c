#include "getcampaignmember.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

GetCampaignMember::GetCampaignMember(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getCampaignMember"), Lock::None)
{
}

QByteArray GetCampaignMember::reply(const QDomElement& operation)
{
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("campaignId")),
                         getArgumentByTagName(operation, QStringLiteral("username")));
}

QByteArray GetCampaignMember::buildResponse(const QString& campaignId, const QString& userName)
{
    if (!connectDB()) {
        logRaw(translate(" ERROR: Error connecting database"));
        return classError(translate(" ERROR: Internal error"));
    }

    // The filters are fixed texts; only their values come from the request.
    QString statement =
        QStringLiteral("SELECT campaignid, username, priority FROM merovantis_predictivedialer_members WHERE true ");
    if (!campaignId.isNull())
        statement += QStringLiteral(" AND campaignid = :campaignId ");
    if (!userName.isNull())
        statement += QStringLiteral(" AND username = :userName ");
    WebListing listing(currentDatabase(), statement, DbRowStream::Reading::WholeResult);
    if (!campaignId.isNull())
        listing.bindValue(QStringLiteral(":campaignId"), campaignId);
    if (!userName.isNull())
        listing.bindValue(QStringLiteral(":userName"), userName);

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(translate(" ERROR: Error getting Campaign %1 members : %2")
                       .arg(Log::requestValue(campaignId), Log::databaseText(error.databaseText())));
        },
        [&](const DbRowStream& row) {
            writer.startElement(QStringLiteral("getCampaignMember"));
            writer.textElement(QStringLiteral("campaignid"), QString::number(row.value(0).toInt()));
            writer.textElement(QStringLiteral("username"), WebValue::text(row.value(1)));
            // The column is nullable: a member stored without priority has 0.
            writer.textElement(QStringLiteral("priority"), QString::number(row.value(2).toInt()));
            writer.endElement();
        });
    return listingReply(outcome, writer, translate("WARNING: No Campaign members could be retrieved"),
                        translate("ERROR: Error getting Campaign members"));
}
