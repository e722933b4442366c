#include "deletedistributionrule.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"

DeleteDistributionRule::DeleteDistributionRule(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("deleteDistributionRule"), Lock::WholeRequest)
{
}

QByteArray DeleteDistributionRule::reply(const QDomElement& operation)
{
    const QString id = getArgumentByTagName(operation, QStringLiteral("id"));

    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;
    const QSqlDatabase db = currentDatabase();
    const FailureAnswer deleteFailure{QStringLiteral(" ERROR: Couldn't delete Distribution Rule %1: ")
                                          .arg(Log::requestValue(id)),
                                      QStringLiteral(" ERROR: Couldn't delete Distribution Rule")};

    DbTransaction transaction(db, QStringLiteral("delete distribution rule"));
    if (!transaction.isActive())
        return failure(deleteFailure, transaction.lastError());

    DbQuery select(db, className());
    select.prepare(QStringLiteral("SELECT username, idcampaign, idrcampaign "
                                  "FROM merovantis_lead_distribution_rules WHERE id=:id"));
    select.bindValue(QStringLiteral(":id"), DbQuery::nullableText(id));
    if (!select.run()) {
        return failure({QStringLiteral(" ERROR: Couldn't get Distribution Rule %1 to delete: ").arg(Log::requestValue(id)),
                        QStringLiteral(" ERROR: Couldn't get Distribution Rule to delete")},
                       select.lastError());
    }

    QString extractedLine;
    if (select.next()) {
        const QString userName = select.value(0).toString();
        const QString campaign = select.value(1).toString();
        const QString recycledCampaign = select.value(2).toString();
        QSqlError error;
        if (!runChange(QStringLiteral("DELETE FROM merovantis_predictivedialer_members WHERE username = :username "
                                      "AND (campaignid = :campaignid OR campaignid = :campaignid_r)"),
                       {{QStringLiteral(":username"), userName},
                        {QStringLiteral(":campaignid"), campaign},
                        {QStringLiteral(":campaignid_r"), recycledCampaign}},
                       error)) {
            return failure({QStringLiteral(" ERROR: Couldn't extract user %1 from campaigns %2-%3: ")
                                .arg(Log::requestValue(userName), Log::requestValue(campaign), Log::requestValue(recycledCampaign)),
                            QStringLiteral(" ERROR: Couldn't extract user from campaigns")},
                           error);
        }
        extractedLine = QStringLiteral(": User %1 extracted from campaigns %2 and %3")
                            .arg(Log::requestValue(userName), Log::requestValue(campaign), Log::requestValue(recycledCampaign));
    }

    QSqlError error;
    if (!runChange(QStringLiteral("DELETE FROM merovantis_lead_distribution_rules WHERE id = :id"),
                   {{QStringLiteral(":id"), id}}, error)) {
        return failure(deleteFailure, error);
    }
    // A deferred constraint answers only here; the member rows then come back
    // with the rule.
    if (!transaction.commit())
        return failure(deleteFailure, transaction.lastError());

    if (!extractedLine.isNull())
        logRaw(extractedLine);
    logRaw(QStringLiteral(": Removed Distribution Rule with id = %1").arg(Log::requestValue(id)));
    return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}
