#include "actioncampaignmember.h"

#include "db/dbquery.h"
#include "log/log.h"

ActionCampaignMember::ActionCampaignMember(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("actionCampaignMember"), Lock::WholeRequest)
{
}

QByteArray ActionCampaignMember::reply(const QDomElement& operation)
{
    const Member member{getArgumentByTagName(operation, QStringLiteral("campaignId")),
                        getArgumentByTagName(operation, QStringLiteral("username")),
                        getArgumentByTagName(operation, QStringLiteral("priority"))};
    const QString action = getArgumentByTagName(operation, QStringLiteral("action"));

    // These texts are the operators' search keys and stay untranslated.
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;
    if (action == QLatin1String("insert"))
        return insertCampaignMember(member);
    if (action == QLatin1String("delete"))
        return deleteCampaignMember(member);
    // A missing action leaves its place empty: two blanks in the line.
    logRaw(QStringLiteral(" ERROR: Unknow action %1 in Campaign Member").arg(Log::requestValue(action)));
    return errorResponse(className() + QStringLiteral(" ERROR: Unknow action in Campaign Member"));
}

QByteArray ActionCampaignMember::insertCampaignMember(const Member& member) const
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) "
                                 "VALUES (:campaignid, :username, :priority)"));
    query.bindValue(QStringLiteral(":campaignid"), member.campaignId);
    query.bindValue(QStringLiteral(":username"), member.userName);
    query.bindValue(QStringLiteral(":priority"), member.priority);
    if (!query.run()) {
        return failure({QStringLiteral(" ERROR: Couldn't insert Member %1 in campaign %2: ")
                            .arg(Log::requestValue(member.userName), Log::requestValue(member.campaignId)),
                        QStringLiteral(" ERROR: Couldn't insert Member in campaign")},
                       query.lastError());
    }
    return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}

QByteArray ActionCampaignMember::deleteCampaignMember(const Member& member) const
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("DELETE FROM merovantis_predictivedialer_members "
                                 "WHERE campaignid = :campaignid AND username = :username"));
    query.bindValue(QStringLiteral(":campaignid"), member.campaignId);
    query.bindValue(QStringLiteral(":username"), member.userName);
    if (!query.run()) {
        return failure({QStringLiteral(" ERROR: Couldn't remove Member %1 from campaign %2:  ")
                            .arg(Log::requestValue(member.userName), Log::requestValue(member.campaignId)),
                        QStringLiteral(" ERROR: Couldn't remove Member from campaign")},
                       query.lastError());
    }
    // The pair is not a member afterwards either way: no row matched is no
    // failure.
    logRaw(QStringLiteral(": Removed Member %1 from campaign %2")
               .arg(Log::requestValue(member.userName), Log::requestValue(member.campaignId)));
    return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}
