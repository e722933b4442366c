#include "getgroupusers.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/services/agents/userrowlisting.h"

GetGroupUsers::GetGroupUsers(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void GetGroupUsers::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("getGroupUsers"), context))
        return;
    const QByteArray reply = buildResponse(getArgumentByTagName(operation, QStringLiteral("group")));
    disconnectDB();
    sendResponse(context, reply);
}

QByteArray GetGroupUsers::buildResponse(const QString& group)
{
    const QString tag = QStringLiteral("getGroupUsers");
    QList<SoapElement> body;
    if (!connectDB()) {
        Log::append(tr("GetGroupUsers ERROR: Error connecting database"), Log::WebServiceLog);
        body << SoapElement(tag, QStringLiteral("GetGroupUsers ERROR: Internal error"));
        return SoapReply::document(body);
    }
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT username FROM merovantis_users WHERE groupname=:groupname"));
    query.bindValue(QStringLiteral(":groupname"), group);
    const UserRowListing::Texts texts{
        [&group](const QString& driverText) {
            return tr("GetGroupUsers ERROR: Error getting Users from group %1: %2")
                .arg(Log::requestValue(group), driverText);
        },
        QStringLiteral("GetGroupUsers ERROR: Error getting Users"),
        tr("GetGroupUsers: No Users could be retrieved from group %1.").arg(Log::requestValue(group)),
        QStringLiteral("GetGroupUsers WARNING: No Users could be retrieved")};
    UserRowListing::append(query, tag, {{QStringLiteral("userName"), 0}}, texts, body);
    return SoapReply::document(body);
}
