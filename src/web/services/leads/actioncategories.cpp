#include "actioncategories.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"

ActionCategories::ActionCategories(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("actionCategories"), Lock::None)
{
}

QByteArray ActionCategories::reply(const QDomElement& operation)
{
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    return buildResponse({argument("category"), argument("action"), argument("client")});
}

QByteArray ActionCategories::buildResponse(const Request& request)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    if (request.action == QLatin1String("insert"))
        return insertCategory(request);
    if (request.action == QLatin1String("delete"))
        return deleteCategory(request);
    if (request.action == QLatin1String("get"))
        return getCategory(request);
    logRaw(QStringLiteral(" ERROR: Unknow action ") + Log::requestValue(request.action) + QStringLiteral(" in Category"));
    return classError(QStringLiteral(" ERROR: Unknow action in Category"));
}

QByteArray ActionCategories::getCategory(const Request& request)
{
    SqlWhere where;
    if (!request.client.isEmpty())
        where.add(QStringLiteral("c.client = :client"), QStringLiteral(":client"), request.client);
    WebListing listing(currentDatabase(), QStringLiteral("SELECT c.category, c.agent, c.dealer, c.client, c.action"
                                                         " FROM merovantis_lead_categories c")
                                              + where.clause(), DbRowStream::Reading::WholeResult);
    listing.bindValues(where);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logRaw(QStringLiteral(" ERROR: Error getting Categories: ") + Log::databaseText(error.databaseText()));
        },
        WebListing::elementPerRow(writer, QStringLiteral("actionCategories"),
                                  {QStringLiteral("category"), QStringLiteral("agent"), QStringLiteral("dealer"),
                                   QStringLiteral("client"), QStringLiteral("action")}));
    if (outcome == WebListing::Outcome::Empty)
        logRaw(QStringLiteral(" WARNING: No Categories could be retrieved."));
    return listingReply(outcome, writer, QStringLiteral(" WARNING: No Categories could be retrieved"),
                        QStringLiteral(" ERROR: Error getting Categories"));
}

QByteArray ActionCategories::insertCategory(const Request& request)
{
    return changeReply(
        QStringLiteral("INSERT INTO merovantis_lead_categories (category) VALUES (:category)"),
        {{QStringLiteral(":category"), request.category}}, QString(),
        [&](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't insert Category %1: %2.")
                .arg(Log::requestValue(request.category), Log::databaseText(error.databaseText()));
        },
        QStringLiteral(" ERROR: Couldn't insert Category"));
}

QByteArray ActionCategories::deleteCategory(const Request& request)
{
    return changeReply(
        QStringLiteral("DELETE FROM merovantis_lead_categories c WHERE c.category = :category"),
        {{QStringLiteral(":category"), request.category}}, QStringLiteral(": Removed Category"),
        [&](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't remove Category %1: %2")
                .arg(Log::requestValue(request.category), Log::databaseText(error.databaseText()));
        },
        QStringLiteral(" ERROR: Couldn't remove Category"));
}
