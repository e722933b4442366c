#include "getdistributionrules.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

// One listed rule as read, kept until the group names are looked up: no
// other statement may run on the connection while the rows stream.
struct RuleRow
{
    QString id;
    QString userName;
    QString source;
    QString campaign;
    QString recycledCampaign;
    QString numNew;
    QString numRecycled;
    QString active;
    QString reached;
    QString campaignName;
    QString recycledCampaignName;
    QString groupRule;
};

QString ruleInteger(const QVariant& value)
{
    return QString::number(value.toInt());
}

QString ruleFlag(const QVariant& value)
{
    return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

GetDistributionRules::GetDistributionRules(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getDistributionRules"), Lock::None)
{
}

QByteArray GetDistributionRules::messageReply(const QString& message) const
{
    return simpleResponse(operationName(), message);
}

QByteArray GetDistributionRules::reply(const QDomElement& operation)
{
    const auto argument = [&operation](const char* tag) {
        return getArgumentByTagName(operation, QString::fromLatin1(tag));
    };
    const QString idRule = argument("idRule");
    const QString userName = argument("username");
    const QString source = argument("source");
    const QString idCampaign = argument("idCampaign");
    const QString idRCampaign = argument("idRCampaign");
    const QString numNews = argument("numNews");
    const QString numRecycleds = argument("numRecycleds");
    const QString active = argument("active");
    const QString reached = argument("reached");
    const QString group = argument("group");

    if (!connectDB()) {
        logClass(translate("GetDistributionRules ERROR: Error connecting database"));
        return messageReply(QStringLiteral("GetDistributionRules ERROR: Internal error"));
    }
    const QString failureMessage = QStringLiteral("GetDistributionRules ERROR: Error getting Distribution Rules");
    const auto logFailure = [this](const QString& reason) {
        logClass(translate("GetDistributionRules ERROR: Error getting Distribution Rules: %1").arg(reason));
    };

    SqlWhere where;
    const auto equal = [&where](const QString& value, const char* column, const char* placeholder) {
        if (!value.isNull()) {
            where.add(QStringLiteral("r.%1 = %2").arg(QLatin1String(column), QLatin1String(placeholder)),
                      QString::fromLatin1(placeholder), value);
        }
    };
    const auto compare = [&](const QString& value, const char* column, const char* placeholder,
                             const char* tag) {
        if (value.isNull()
            || where.addIntegerComparison(QStringLiteral("r.") + QLatin1String(column),
                                          value, QString::fromLatin1(placeholder)))
            return true;
        logFailure(QStringLiteral("invalid comparison '%1' for %2").arg(Log::requestValue(value), QLatin1String(tag)));
        return false;
    };
    equal(idRule, "id", ":idRule");
    equal(userName, "username", ":username");
    equal(source, "leadsource", ":source");
    equal(idCampaign, "idcampaign", ":idCampaign");
    equal(idRCampaign, "idrcampaign", ":idRCampaign");
    if (!compare(numNews, "numnew", ":numNews", "numNews")
        || !compare(numRecycleds, "numrecycled", ":numRecycleds", "numRecycleds"))
        return messageReply(failureMessage);
    equal(active, "active", ":active");
    equal(reached, "reached", ":reached");
    equal(group, "grouprule", ":group");

    // Inner joins: a rule without both campaign rows is never listed.
    WebListing listing(currentDatabase(),
                       QStringLiteral("SELECT r.id, r.username, r.leadsource, r.idcampaign, r.idrcampaign, r.numnew, "
                                      "r.numrecycled, r.active, r.reached, c1.name, c2.name, r.grouprule "
                                      "FROM merovantis_lead_distribution_rules r "
                                      "INNER JOIN merovantis_predictivedialer_campaigns c1 "
                                      "ON r.idcampaign = c1.campaignid "
                                      "INNER JOIN merovantis_predictivedialer_campaigns c2 "
                                      "ON r.idrcampaign = c2.campaignid")
                           + where.clause(), DbRowStream::Reading::WholeResult);
    listing.bindValues(where);
    QList<RuleRow> rules;
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) { logFailure(Log::databaseText(error.databaseText())); },
        [&rules](const DbRowStream& row) {
            rules.append({ruleInteger(row.value(0)), WebValue::text(row.value(1)), WebValue::text(row.value(2)),
                          ruleInteger(row.value(3)), ruleInteger(row.value(4)), ruleInteger(row.value(5)),
                          ruleInteger(row.value(6)), ruleFlag(row.value(7)), ruleFlag(row.value(8)),
                          WebValue::text(row.value(9)), WebValue::text(row.value(10)), WebValue::text(row.value(11))});
        });
    if (outcome == WebListing::Outcome::Failed)
        return messageReply(failureMessage);
    if (outcome == WebListing::Outcome::Empty) {
        // The line ends with a full stop, the reply does not.
        logClass(translate("GetDistributionRules: No Distribution Rules could be retrieved."));
        return messageReply(QStringLiteral("GetDistributionRules WARNING: No Distribution Rules could be retrieved"));
    }

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    for (const RuleRow& rule : std::as_const(rules)) {
        writer.startElement(operationName());
        writer.textElement(QStringLiteral("idRule"), rule.id);
        writer.textElement(QStringLiteral("username"), rule.userName);
        writer.textElement(QStringLiteral("source"), rule.source);
        writer.textElement(QStringLiteral("idCampaign"), rule.campaign);
        writer.textElement(QStringLiteral("idRCampaign"), rule.recycledCampaign);
        writer.textElement(QStringLiteral("numNews"), rule.numNew);
        writer.textElement(QStringLiteral("numRecycleds"), rule.numRecycled);
        writer.textElement(QStringLiteral("active"), rule.active);
        writer.textElement(QStringLiteral("reached"), rule.reached);
        writer.textElement(QStringLiteral("idCampaign_name"), rule.campaignName);
        writer.textElement(QStringLiteral("idRCampaign_name"), rule.recycledCampaignName);
        writer.textElement(QStringLiteral("group"), rule.groupRule);
        writer.textElement(QStringLiteral("groupName"), groupName(rule.groupRule));
        writer.endElement();
    }
    return writer.finish();
}

QString GetDistributionRules::groupName(const QString& groupRule) const
{
    if (groupRule.isEmpty())
        return QString();
    DbQuery query(currentDatabase(), className());
    query.prepare(QStringLiteral("SELECT username FROM merovantis_lead_distribution_rules WHERE id = :groupName"));
    query.bindValue(QStringLiteral(":groupName"), groupRule);
    if (!query.run()) {
        Log::append(path() + QStringLiteral(": ") + Log::databaseText(query.lastError().databaseText()), Log::MainLog);
        return QString();
    }
    return query.next() ? WebValue::text(query.value(0)) : QString();
}
