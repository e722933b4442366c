#include "insertdistributiongoal.h"

#include "base/clock.h"
#include "log/log.h"

InsertDistributionGoal::InsertDistributionGoal(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("insertDistributionGoal"), Lock::WholeRequest)
{
}

QByteArray InsertDistributionGoal::reply(const QDomElement& operation)
{
    const QString id = getArgumentByTagName(operation, QStringLiteral("id"));
    const QString idRule = getArgumentByTagName(operation, QStringLiteral("idRule"));
    QList<QPair<QString, QString>> values{
        {QStringLiteral(":idRule"), idRule},
        {QStringLiteral(":newCallsAtt"), getArgumentByTagName(operation, QStringLiteral("newCallsAtt"))},
        {QStringLiteral(":recycledCallsAtt"), getArgumentByTagName(operation, QStringLiteral("recycledCallsAtt"))},
        // The call centre's local day: the database session's zone may
        // differ, and a goal set at 00:30 belongs to the day that began.
        {QStringLiteral(":today"), Clock::currentDate().toString(QStringLiteral("yyyy-MM-dd"))}};
    const QString modify = getArgumentByTagName(operation, QStringLiteral("modify"));

    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;
    // Compared exactly: "T", "true" or "1" insert a new goal.
    if (modify != QLatin1String("t")) {
        return changeReply(
            QStringLiteral("INSERT INTO merovantis_lead_distribution_goals (idrule, newcallsatt, recycledcallsatt, "
                           "date) VALUES (:idRule, :newCallsAtt, :recycledCallsAtt, :today)"),
            values, QString(),
            [&idRule](const QSqlError& error) {
                return QStringLiteral(" ERROR: Couldn't insert Distribution Goal for rule %1: ")
                           .arg(Log::requestValue(idRule))
                    + Log::databaseText(error.databaseText());
            },
            QStringLiteral(" ERROR: Couldn't insert Distribution Goal"));
    }
    if (id.isEmpty()) {
        // The blank before the colon is the line operators search for.
        logRaw(QStringLiteral(" ERROR : Id empty in modify action"));
        return classError(QStringLiteral(" ERROR: Id empty in modify action"));
    }
    values.append({QStringLiteral(":id"), id});
    // The changed rows are not counted: an unknown id is no failure.
    return changeReply(
        QStringLiteral("UPDATE merovantis_lead_distribution_goals SET idrule=:idRule, newcallsatt=:newCallsAtt, "
                       "recycledcallsatt=:recycledCallsAtt, date=:today WHERE id=:id"),
        values, QString(),
        [&idRule](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't update Distribution Goal for rule %1: ").arg(Log::requestValue(idRule))
                + Log::databaseText(error.databaseText());
        },
        QStringLiteral(" ERROR: Couldn't update Distribution Goal"));
}
