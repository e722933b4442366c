#include "typologyreport.h"

#include "base/clock.h"
#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapelement.h"
#include "web/sqlwhere.h"

#include <QDomElement>
#include <QHash>

namespace {

const QString typologyStartTag = QStringLiteral("startDate");
const QString typologyEndTag = QStringLiteral("endDate");

// The answers of every action id of the typology family, one row per id:
// the figures are sums over these rows, so one statement serves them all.
struct ActionCounts
{
    // "T_<type>" and every "T_<type>--..." by the type's text.
    QHash<QString, int> byType;
    // By the whole action id.
    QHash<QString, int> byAction;

    void add(const QString& actionId, int count)
    {
        byAction[actionId] += count;
        const QString rest = actionId.mid(2);
        const qsizetype separator = rest.indexOf(QLatin1String("--"));
        byType[separator < 0 ? rest : rest.left(separator)] += count;
    }
};

QString subTypeAction(int type, int subType)
{
    return QStringLiteral("T_%1--%2").arg(type).arg(subType);
}

// All types without a campaign: the campaigns table has no part in it.
QString typologyTypes(int campaignId)
{
    if (campaignId == 0)
        return QStringLiteral("SELECT DISTINCT dt.id, dt.name FROM merovantis_predictivedialer_decisiontipology dt "
                              "WHERE dt.idpadre = 0 ORDER BY dt.id");
    return QStringLiteral("SELECT DISTINCT dt.id, dt.name FROM merovantis_predictivedialer_decisiontipology dt "
                          "JOIN merovantis_predictivedialer_campaigns dc ON dc.workflow = dt.workflow "
                          "WHERE dt.idpadre = 0 AND dc.campaignid = :campaignid ORDER BY dt.id");
}

// The sub-types of every listed type (":parents", an integer array text).
const QString typologySubTypes = QStringLiteral(
    "SELECT DISTINCT dt.idpadre, dt.id, dt.name FROM merovantis_predictivedialer_decisiontipology dt "
    "WHERE dt.idpadre = ANY (CAST(:parents AS integer[])) ORDER BY dt.idpadre, dt.id");

// The answers per action id under the request's filters; no day filter for
// a null `startDate`.
SqlWhere typologyCountFilter(const QString& agent, int campaignId, const QString& startDate, const QString& endDate)
{
    // "_" is a LIKE wildcard: escaped so that only the family's own ids
    // reach the grouping.
    SqlWhere where;
    where.add(QStringLiteral("an.actionid LIKE 'T\\_%'"));
    if (!agent.isEmpty())
        where.add(QStringLiteral("an.username = :username"), QStringLiteral(":username"), agent);
    if (campaignId > 0)
        where.add(QStringLiteral("an.campaignid = :campaignid"), QStringLiteral(":campaignid"), campaignId);
    if (!startDate.isNull()) {
        where.add(QStringLiteral("an.day >= :startDate"), QStringLiteral(":startDate"), startDate);
        where.add(QStringLiteral("an.day <= :endDate"), QStringLiteral(":endDate"), endDate);
    }
    return where;
}

QString typologyCounts(const SqlWhere& where)
{
    return QStringLiteral("SELECT an.actionid, COUNT(*) FROM merovantis_flow_answers an") + where.clause()
           + QStringLiteral(" GROUP BY an.actionid");
}

} // namespace

TypologyReport::TypologyReport(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("typologyReport"), Lock::None)
{
}

QStringList TypologyReport::statements(int campaignId, const QString& agent, const QString& startDate,
                                       const QString& endDate)
{
    return {typologyTypes(campaignId), typologySubTypes,
            typologyCounts(typologyCountFilter(agent, campaignId, startDate, endDate))};
}

bool TypologyReport::validate(const QDomElement& operation, WebRequestContext& context)
{
    // An absent day keeps its meaning (no filter, today); a wrong one is
    // refused instead of silently widening the period.
    return checkDates(operation, {typologyStartTag, typologyEndTag}, WebDate::Form::Date, DatePresence::Optional,
                      context);
}

QList<TypologyReport::Typology> TypologyReport::types(int campaignId)
{
    DbQuery query(currentDatabase(), className());
    query.prepare(typologyTypes(campaignId));
    if (campaignId != 0)
        query.bindValue(QStringLiteral(":campaignid"), campaignId);
    if (!query.run()) {
        logRaw(QStringLiteral(" ERROR: Error retrieving Types: ") + Log::databaseText(query.lastError().databaseText()));
        return {};
    }
    QList<Typology> list;
    while (query.next())
        list.append({query.value(1).toString(), query.value(0).toInt()});
    if (list.isEmpty())
        logRaw(QStringLiteral(" WARNING: No types retrieved."));
    return list;
}

QByteArray TypologyReport::reply(const QDomElement& operation)
{
    const QString agent = getArgumentByTagName(operation, QStringLiteral("agent"));
    const int campaignId = getArgumentByTagName(operation, QStringLiteral("campaignid")).toInt();
    const QString startText = getArgumentByTagName(operation, typologyStartTag);
    const QString endText = getArgumentByTagName(operation, typologyEndTag);
    QString startDate;
    QString endDate;
    if (!startText.isEmpty()) {
        startDate = WebDate::read(startText, WebDate::Form::Date).bound;
        endDate = endText.isEmpty() ? Clock::currentDate().toString(Qt::ISODate)
                                    : WebDate::read(endText, WebDate::Form::Date).bound;
    }

    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    const QList<Typology> typeList = types(campaignId);
    if (typeList.isEmpty())
        return errorResponse(translate("This configuration doesn't have any typology associated"));

    QStringList typeIds;
    for (const Typology& type : typeList)
        typeIds << QString::number(type.id);

    QHash<int, QList<Typology>> subTypes;
    {
        DbQuery query(currentDatabase(), className());
        query.prepare(typologySubTypes);
        query.bindValue(QStringLiteral(":parents"), QStringLiteral("{%1}").arg(typeIds.join(u',')));
        if (query.run()) {
            while (query.next())
                subTypes[query.value(0).toInt()].append({query.value(2).toString(), query.value(1).toInt()});
            for (const Typology& type : typeList) {
                if (!subTypes.contains(type.id))
                    logRaw(QStringLiteral(" WARNING: No SubTypes retrieved."));
            }
        } else {
            const QString line =
                QStringLiteral(" ERROR: Error retrieving SubTypes:\t") + Log::databaseText(query.lastError().databaseText());
            for (qsizetype i = 0; i < typeList.size(); ++i)
                logRaw(line);
        }
    }

    ActionCounts counts;
    {
        const SqlWhere where = typologyCountFilter(agent, campaignId, startDate, endDate);
        DbQuery query(currentDatabase(), className());
        query.prepare(typologyCounts(where));
        where.bindTo(query);
        if (query.run()) {
            while (query.next())
                counts.add(query.value(0).toString(), query.value(1).toInt());
        } else {
            // The line of every figure the statement would have given.
            const QString line =
                QStringLiteral(" ERROR: Error retrieving Values: ") + Log::databaseText(query.lastError().databaseText());
            for (const Typology& type : typeList) {
                logRaw(line);
                for (qsizetype i = 0; i < subTypes.value(type.id).size(); ++i)
                    logRaw(line);
            }
        }
    }

    SoapElement report(QStringLiteral("typologyReport"));
    for (const Typology& type : typeList) {
        SoapElement& element = report.appendChild(SoapElement(QStringLiteral("type")));
        element.appendChild(QStringLiteral("typeName"), type.name);
        element.appendChild(QStringLiteral("typeResults"), QString::number(counts.byType.value(QString::number(type.id))));
        for (const Typology& subType : subTypes.value(type.id)) {
            SoapElement& subElement = element.appendChild(SoapElement(QStringLiteral("subType")));
            subElement.appendChild(QStringLiteral("subTypeName"), subType.name);
            subElement.appendChild(QStringLiteral("subTypeResults"),
                                   QString::number(counts.byAction.value(subTypeAction(type.id, subType.id))));
        }
    }
    return SoapReply::document({report});
}
