#include "insertdistributionrule.h"

#include "log/log.h"

namespace {

// The request's argument elements and the placeholders of their columns, in
// the statements' column order.
const QList<QPair<QString, QString>> ruleArguments{
    {QStringLiteral("username"), QStringLiteral(":username")},
    {QStringLiteral("source"), QStringLiteral(":leadSource")},
    {QStringLiteral("idCampaign"), QStringLiteral(":idCampaign")},
    {QStringLiteral("idRCampaign"), QStringLiteral(":idRCampaign")},
    {QStringLiteral("numNews"), QStringLiteral(":numNew")},
    {QStringLiteral("numRecycleds"), QStringLiteral(":numRecycled")},
    {QStringLiteral("active"), QStringLiteral(":active")},
    {QStringLiteral("reached"), QStringLiteral(":reached")},
    {QStringLiteral("group"), QStringLiteral(":group")}};

} // namespace

InsertDistributionRule::InsertDistributionRule(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("insertDistributionRule"), Lock::WholeRequest)
{
}

QByteArray InsertDistributionRule::reply(const QDomElement& operation)
{
    const QString idRule = getArgumentByTagName(operation, QStringLiteral("idRule"));
    Values columns;
    for (const auto& argument : ruleArguments)
        columns.append({argument.second, getArgumentByTagName(operation, argument.first)});
    const QString modify = getArgumentByTagName(operation, QStringLiteral("modify"));

    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;
    // Compared exactly: "T", "true" or "1" insert a new rule.
    if (modify != QLatin1String("t"))
        return insertDistributionRule(columns);
    if (idRule.isEmpty()) {
        // The blank before the colon is the line operators search for.
        logRaw(QStringLiteral(" ERROR : IdRule empty in modify action"));
        return classError(QStringLiteral(" ERROR: IdRule empty in modify action"));
    }
    return modifyDistributionRule(columns, idRule);
}

QByteArray InsertDistributionRule::insertDistributionRule(const Values& columns)
{
    return changeReply(
        QStringLiteral("INSERT INTO merovantis_lead_distribution_rules (username, leadsource, idcampaign, "
                       "idrcampaign, numnew, numrecycled, active, reached, grouprule) VALUES (:username, "
                       ":leadSource, :idCampaign, :idRCampaign, :numNew, :numRecycled, :active, :reached, :group)"),
        columns, QString(),
        [](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't insert Distribution Rule: ")
                + Log::databaseText(error.databaseText());
        },
        QStringLiteral(" ERROR: Couldn't insert Distribution Rule"));
}

QByteArray InsertDistributionRule::modifyDistributionRule(const Values& columns, const QString& idRule)
{
    Values values = columns;
    values.append({QStringLiteral(":idRule"), idRule});
    // The changed rows are not counted: an unknown id is no failure.
    return changeReply(
        QStringLiteral("UPDATE merovantis_lead_distribution_rules SET username = :username, leadsource = "
                       ":leadSource, idcampaign = :idCampaign, idrcampaign = :idRCampaign, numnew = :numNew, "
                       "numrecycled = :numRecycled, active = :active, reached = :reached, grouprule = :group "
                       "WHERE id = :idRule"),
        values, QString(),
        [](const QSqlError& error) {
            return QStringLiteral(" ERROR: Couldn't update Distribution Rule: ")
                + Log::databaseText(error.databaseText());
        },
        QStringLiteral(" ERROR: Couldn't update Distribution Rule"));
}
