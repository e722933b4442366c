#include "cancellationreasons.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

CancellationReasons::CancellationReasons(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("cancellationReasons"), Lock::None)
{
}

QByteArray CancellationReasons::reply(const QDomElement&)
{
    return buildResponse();
}

QByteArray CancellationReasons::buildResponse()
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    WebListing listing(currentDatabase(), QStringLiteral("SELECT r.* FROM merovantis_lead_cancellation_reason r"), DbRowStream::Reading::WholeResult);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting Cancellation Reasons: ") + Log::databaseText(error.databaseText()));
        },
        WebListing::elementPerRow(writer, QStringLiteral("cancellationReasons"),
                                  {QStringLiteral("reasonId"), QStringLiteral("reason")}));
    if (outcome == WebListing::Outcome::Empty)
        logRaw(QStringLiteral(" WARNING: No Cancellation Reasons could be retrieved."));
    return listingReply(outcome, writer, QStringLiteral(" WARNING: No Cancellation Reasons could be retrieved"),
                        QStringLiteral(" ERROR: Error getting Cancellation Reasons"));
}
