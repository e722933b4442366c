#include "getsources.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

GetSources::GetSources(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getSources"), Lock::None)
{
}

QByteArray GetSources::reply(const QDomElement&)
{
    return buildResponse();
}

QByteArray GetSources::buildResponse()
{
    if (!connectDB()) {
        logClass(translate("GetSources ERROR: Error connecting database"));
        return errorResponse(QStringLiteral("GetSources ERROR: Internal error"));
    }

    WebListing listing(currentDatabase(), QStringLiteral("SELECT source FROM merovantis_lead_source"), DbRowStream::Reading::WholeResult);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logClass(translate("GetSources ERROR: Error getting Sources: %1").arg(Log::databaseText(error.databaseText())));
        },
        [&](const DbRowStream& row) {
            writer.startElement(QStringLiteral("getSources"));
            writer.textElement(QStringLiteral("sourceName"), WebValue::text(row.value(0)));
            writer.endElement();
        });
    if (outcome == WebListing::Outcome::Empty) {
        // The line ends with a full stop, the reply does not.
        logClass(translate("GetSources WARNING: No Sources could be retrieved."));
    }
    return listingReply(outcome, writer, QStringLiteral(" WARNING: No Sources could be retrieved"),
                        QStringLiteral(" ERROR: Error getting Sources"));
}
