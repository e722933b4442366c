#include "getuserextension.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapelement.h"

GetUserExtension::GetUserExtension(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void GetUserExtension::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("getUserExtension"), context))
        return;
    const QByteArray reply = buildResponse(getArgumentByTagName(operation, QStringLiteral("userName")));
    disconnectDB();
    sendResponse(context, reply);
}

void GetUserExtension::logAfterPath(const QString& text) const
{
    Log::append(path() + text, Log::WebServiceLog);
}

QByteArray GetUserExtension::buildResponse(const QString& userName)
{
    // The error answers glue the class name to "ERROR" or "WARNING" without a
    // blank, except the internal error: clients match these texts whole.
    if (!connectDB()) {
        logAfterPath(QStringLiteral(" ERROR: Error connecting database"));
        return errorResponse(tr("GetUserExtension") + QStringLiteral(" ERROR: Internal error"));
    }
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral(
        "SELECT extension FROM merovantis_sessions WHERE username = :userName ORDER BY id DESC LIMIT 1"));
    query.bindValue(QStringLiteral(":userName"), userName);
    if (!query.run()) {
        logAfterPath(QStringLiteral(" ERROR: Error getting the extension of user %1: %2")
                         .arg(Log::requestValue(userName), Log::databaseText(query.lastError().text())));
        return errorResponse(tr("GetUserExtension") + QStringLiteral("ERROR: Error getting User extension"));
    }
    if (!query.next()) {
        logAfterPath(QStringLiteral(" WARNING: No User %1 extension could be retrieved.").arg(Log::requestValue(userName)));
        return errorResponse(tr("GetUserExtension") + QStringLiteral("WARNING: No User extension could be retrieved"));
    }
    SoapElement result(QStringLiteral("getUserExtension"));
    result.appendChild(QStringLiteral("extension"), query.value(0).toString());
    return SoapReply::document({result});
}
