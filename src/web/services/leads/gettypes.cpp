#include "gettypes.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

GetTypes::GetTypes(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getTypes"), Lock::None)
{
}

QByteArray GetTypes::reply(const QDomElement&)
{
    return buildResponse();
}

QByteArray GetTypes::buildResponse()
{
    if (!connectDB()) {
        logClass(translate("GetTypes ERROR: Error connecting database"));
        return errorResponse(QStringLiteral("GetTypes ERROR: Internal error"));
    }

    WebListing listing(currentDatabase(), QStringLiteral("SELECT t.type FROM merovantis_lead_type t"), DbRowStream::Reading::WholeResult);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logClass(translate("GetTypes ERROR: Error getting Types: %1").arg(Log::databaseText(error.databaseText())));
        },
        WebListing::elementPerRow(writer, QStringLiteral("getTypes"), {QStringLiteral("type")}));
    if (outcome == WebListing::Outcome::Empty)
        logClass(translate("GetTypes WARNING: No Types could be retrieved."));
    return listingReply(outcome, writer, QStringLiteral(" WARNING: No Types could be retrieved"),
                        QStringLiteral(" ERROR: Error getting Types"));
}
