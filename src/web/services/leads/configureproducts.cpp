#include "configureproducts.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

ConfigureProducts::ConfigureProducts(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("configureProducts"), Lock::None)
{
}

QByteArray ConfigureProducts::reply(const QDomElement& operation)
{
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    return buildResponse({argument("act"), argument("source"), argument("description"), argument("id")});
}

QByteArray ConfigureProducts::buildResponse(const Request& request)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    if (request.act == QLatin1String("1"))
        return getProducts(request);
    if (request.act == QLatin1String("2"))
        return addProducts(request);
    if (request.act == QLatin1String("3"))
        return removeProducts(request);
    logRaw(QStringLiteral(" ERROR: Unknow action ") + Log::requestValue(request.act) + QStringLiteral(" in Configure Products"));
    return classError(QStringLiteral(" ERROR: Unknow action in Configure Products"));
}

QByteArray ConfigureProducts::getProducts(const Request& request)
{
    WebListing listing(currentDatabase(), QStringLiteral("SELECT p.productid, p.source, p.description"
                                                         " FROM merovantis_lead_products p WHERE p.source = :source"), DbRowStream::Reading::WholeResult);
    listing.bindValue(QStringLiteral(":source"), request.source);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Couldn't get Products in merovantis_lead_products for source %1: %2")
                       .arg(Log::requestValue(request.source), Log::databaseText(error.databaseText())));
        },
        WebListing::elementPerRow(writer, QStringLiteral("configureProducts"),
                                  {QStringLiteral("id"), QStringLiteral("source"), QStringLiteral("description")}));
    if (outcome == WebListing::Outcome::Failed)
        return classError(QStringLiteral(" ERROR: Couldn't get Products in merovantis_lead_products"));
    // A source without products is an empty Body, not a warning.
    return writer.finish();
}

QByteArray ConfigureProducts::addProducts(const Request& request)
{
    return changeReply(
        QStringLiteral("INSERT INTO merovantis_lead_products (source, description) VALUES (:source, :description)"),
        {{QStringLiteral(":source"), request.source}, {QStringLiteral(":description"), request.description}},
        QStringLiteral(": Insert product %1-%2-%3 into merovantis_lead_products.")
            .arg(Log::requestValue(request.id), Log::requestValue(request.source), Log::requestValue(request.description)),
        [&](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't insert product %1 for source %2 in database: %3")
                .arg(Log::requestValue(request.description), Log::requestValue(request.source),
                     Log::databaseText(error.databaseText()));
        },
        QStringLiteral(" ERROR: Couldn't insert product in database"));
}

QByteArray ConfigureProducts::removeProducts(const Request& request)
{
    return changeReply(
        QStringLiteral("DELETE FROM merovantis_lead_products p WHERE p.productid = :id"),
        {{QStringLiteral(":id"), request.id}},
        QStringLiteral(": Removed Product %1 from source: %2").arg(Log::requestValue(request.id), Log::requestValue(request.source)),
        [&](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't remove product %1 from merovantis_lead_product:%2")
                .arg(Log::requestValue(request.id), Log::databaseText(error.databaseText()));
        },
        QStringLiteral(" ERROR: Couldn't remove product from merovantis_lead_product"));
}
