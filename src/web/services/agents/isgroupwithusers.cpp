#include "isgroupwithusers.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapelement.h"

IsGroupWithUsers::IsGroupWithUsers(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void IsGroupWithUsers::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("isGroupWithUsers"), context))
        return;
    const QByteArray reply = buildResponse(getArgumentByTagName(operation, QStringLiteral("name")));
    disconnectDB();
    sendResponse(context, reply);
}

void IsGroupWithUsers::logAfterPath(const QString& text) const
{
    Log::append(path() + text, Log::WebServiceLog);
}

QByteArray IsGroupWithUsers::buildResponse(const QString& name)
{
    if (!connectDB()) {
        logAfterPath(QStringLiteral(" ERROR: Error connecting database"));
        return errorResponse(tr("IsGroupWithUsers") + QStringLiteral(" ERROR: Internal error"));
    }
    DbQuery groups(currentDatabase());
    groups.prepare(QStringLiteral("SELECT count(*) FROM merovantis_groups WHERE groupname=:groupname"));
    groups.bindValue(QStringLiteral(":groupname"), name);
    if (!groups.run() || !groups.next()) {
        logAfterPath(QStringLiteral(" ERROR: Error getting Group %1: %2")
                         .arg(Log::requestValue(name), Log::databaseText(groups.lastError().text())));
        return errorResponse(tr("IsGroupWithUsers") + QStringLiteral(" ERROR: Error getting Group"));
    }
    QString answer = QStringLiteral("-1");
    if (groups.value(0).toInt() != 0) {
        DbQuery users(currentDatabase());
        users.prepare(QStringLiteral("SELECT username FROM merovantis_users WHERE groupname=:groupname"));
        users.bindValue(QStringLiteral(":groupname"), name);
        if (!users.run()) {
            logAfterPath(QStringLiteral(" ERROR: Error getting users for group %1: %2")
                             .arg(Log::requestValue(name), Log::databaseText(users.lastError().text())));
            return errorResponse(tr("IsGroupWithUsers") + QStringLiteral(" ERROR: Error users for a Group"));
        }
        answer = users.size() > 0 ? QStringLiteral("1") : QStringLiteral("0");
    }
    SoapElement result(QStringLiteral("isGroupWithUsers"));
    result.appendChild(QStringLiteral("Value"), answer);
    return SoapReply::document({result});
}
