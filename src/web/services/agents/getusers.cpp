#include "getusers.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/services/agents/userrowlisting.h"

GetUsers::GetUsers(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void GetUsers::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("getUsers"), context))
        return;
    const QString groups = getArgumentByTagName(operation, QStringLiteral("groups"));
    QString dealer = getArgumentByTagName(operation, QStringLiteral("dealer"));
    QString agent = getArgumentByTagName(operation, QStringLiteral("agent"));
    if (agent.isEmpty())
        agent = QStringLiteral("0");
    if (dealer.isEmpty())
        dealer = QStringLiteral("0");
    const QByteArray reply = buildResponse(groups, dealer, agent);
    disconnectDB();
    sendResponse(context, reply);
}

QByteArray GetUsers::buildResponse(const QString& groups, const QString& dealer, const QString& agent)
{
    const QString tag = QStringLiteral("getUsers");
    QList<SoapElement> body;
    if (!connectDB()) {
        Log::append(tr("GetUsers ERROR: Error connecting database"), Log::WebServiceLog);
        body << SoapElement(tag, QStringLiteral("GetUsers ERROR: Internal error"));
        return SoapReply::document(body);
    }

    // Only fixed pieces: no request text enters the statement.
    QString statement =
        QStringLiteral("SELECT username, description, isdealer, isagent FROM merovantis_users WHERE true");
    if (dealer == QLatin1String("1"))
        statement += QStringLiteral(" AND isdealer = 't'");
    else if (agent == QLatin1String("1"))
        statement += QStringLiteral(" AND isagent = 't'");
    statement += QStringLiteral(" ORDER BY username");

    DbQuery users(currentDatabase());
    users.prepare(statement);
    const UserRowListing::Texts userTexts{
        [](const QString& driverText) { return tr("GetUsers ERROR: Error getting Users: %1").arg(driverText); },
        QStringLiteral("GetUsers ERROR: Error getting Users"), tr("GetUsers WARNING: No Users could be retrieved."),
        QStringLiteral("GetUsers WARNING: No Users could be retrieved")};
    const bool listed = UserRowListing::append(users, tag,
                                               {{QStringLiteral("userName"), 0},
                                                {QStringLiteral("description"), 1},
                                                {QStringLiteral("isDealer"), 2},
                                                {QStringLiteral("isAgent"), 3}},
                                               userTexts, body);
    if (!listed || groups.isNull())
        return SoapReply::document(body);

    DbQuery groupNames(currentDatabase());
    groupNames.prepare(QStringLiteral("SELECT groupname FROM merovantis_groups"));
    const UserRowListing::Texts groupTexts{
        [](const QString& driverText) { return tr("GetUsers ERROR: Error getting Groups: %1").arg(driverText); },
        QStringLiteral("GetUsers ERROR: Error getting Groups"), tr("GetUsers WARNING: No Groups could be retrieved."),
        QStringLiteral("GetUsers WARNING: No Groups could be retrieved")};
    UserRowListing::append(groupNames, tag, {{QStringLiteral("userName"), 0}}, groupTexts, body);
    return SoapReply::document(body);
}
