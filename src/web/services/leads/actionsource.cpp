#include "actionsource.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

ActionSource::ActionSource(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("actionSource"), Lock::None)
{
}

QByteArray ActionSource::reply(const QDomElement& operation)
{
    return buildResponse({getArgumentByTagName(operation, QStringLiteral("source")),
                          getArgumentByTagName(operation, QStringLiteral("action"))});
}

QByteArray ActionSource::buildResponse(const Request& request)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    if (request.action == QLatin1String("insert"))
        return insertSource(request);
    if (request.action == QLatin1String("delete"))
        return deleteSource(request);
    if (request.action != QLatin1String("select")) {
        logRaw(QStringLiteral(" ERROR: Unknow action ") + Log::requestValue(request.action) + QStringLiteral(" in Sources"));
        return classError(QStringLiteral(" ERROR: Unknow action in Sources"));
    }

    WebListing listing(currentDatabase(),
                       QStringLiteral("SELECT s.source FROM merovantis_lead_source s ORDER BY s.source"), DbRowStream::Reading::WholeResult);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting Sources: ") + Log::databaseText(error.databaseText()));
        },
        WebListing::elementPerRow(writer, QStringLiteral("actionSource"), {QStringLiteral("source")}));
    if (outcome == WebListing::Outcome::Empty)
        logRaw(QStringLiteral(" WARNING: No Sources could be retrieved."));
    return listingReply(outcome, writer, QStringLiteral(" WARNING: No Sources could be retrieved"),
                        QStringLiteral(" ERROR: Error getting Sources"));
}

QByteArray ActionSource::insertSource(const Request& request)
{
    return changeReply(
        QStringLiteral("INSERT INTO merovantis_lead_source (source) VALUES (:source)"),
        {{QStringLiteral(":source"), request.source}}, QString(),
        [&](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't insert Source %1: %2.")
                .arg(Log::requestValue(request.source), Log::databaseText(error.databaseText()));
        },
        QStringLiteral(" ERROR: Couldn't insert Source"));
}

QByteArray ActionSource::deleteSource(const Request& request)
{
    return changeReply(
        QStringLiteral("DELETE FROM merovantis_lead_source s WHERE s.source = :source"),
        {{QStringLiteral(":source"), request.source}}, QStringLiteral(": Removed Source"),
        [&](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't remove Source %1: %2")
                .arg(Log::requestValue(request.source), Log::databaseText(error.databaseText()));
        },
        QStringLiteral(" ERROR: Couldn't remove Source"));
}
