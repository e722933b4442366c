#include "insertlog.h"

#include "log/log.h"

InsertLog::InsertLog(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("insertDistributionGoal"), Lock::None)
{
}

QByteArray InsertLog::reply(const QDomElement& operation)
{
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    Request request;
    request.leadId = argument("leadId");
    request.leadType = argument("leadType");
    request.leadSource = argument("leadSource");
    request.contactId = argument("contactId");
    request.phoneId = argument("phoneId");
    request.callId = argument("callId");
    request.contractingId = argument("contractingId");
    request.username = argument("username");
    request.action = argument("action");
    return buildResponse(request);
}

QByteArray InsertLog::buildResponse(const Request& request)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;
    return insertRegisterLog(request);
}

QByteArray InsertLog::insertRegisterLog(const Request& request)
{
    return changeReply(
        QStringLiteral("INSERT INTO merovantis_lead_logs (leadid, leadtype, leadsource, contactid, phoneid, callid, "
                       "contractingid, username, action, date) \t\t\t\t  VALUES (:leadId, :leadType, :leadSource, "
                       ":contactId, :phoneId, :callId, :contractingId, :username, :action, now())"),
        {{QStringLiteral(":leadId"), request.leadId},
         {QStringLiteral(":leadType"), request.leadType},
         {QStringLiteral(":leadSource"), request.leadSource},
         {QStringLiteral(":contactId"), request.contactId},
         {QStringLiteral(":phoneId"), request.phoneId},
         {QStringLiteral(":callId"), request.callId},
         {QStringLiteral(":contractingId"), request.contractingId},
         {QStringLiteral(":username"), request.username},
         {QStringLiteral(":action"), request.action}},
        QString(),
        [](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't insert Distribution Goal: ") + Log::databaseText(error.databaseText());
        },
        QStringLiteral(" ERROR: Couldn't insert Distribution Goal"));
}
