#include "agentsalesreport.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapelement.h"

#include <QDomElement>
#include <QHash>
#include <QRegularExpression>

namespace {

const QString salesStartTag = QStringLiteral("startDate");
const QString salesEndTag = QStringLiteral("endDate");

const QString salesSources = QStringLiteral("SELECT s.source FROM merovantis_lead_source s");
const QString salesAgents = QStringLiteral("SELECT u.username FROM merovantis_users u WHERE u.isagent = 't'");

// Both totals of every agent with a sale in the period, in one pass over the
// answers that are gross sales with either stamp in the period.
const QString salesTotals = QStringLiteral(
    "SELECT an.username, "
    "COUNT(*) FILTER (WHERE an.grosssaledate >= :startDate AND an.grosssaledate < :endDate "
    "AND an.status IS NOT NULL), "
    "COUNT(*) FILTER (WHERE an.netsaledate >= :startDate AND an.netsaledate < :endDate) "
    "FROM merovantis_flow_answers an "
    "WHERE an.grosssale = 't' AND ((an.grosssaledate >= :startDate AND an.grosssaledate < :endDate) "
    "OR (an.netsaledate >= :startDate AND an.netsaledate < :endDate)) "
    "GROUP BY an.username");

const QString salesBySource = QStringLiteral(
    "SELECT an.username, c.client, COUNT(DISTINCT an.answerid) "
    "FROM merovantis_flow_answers an "
    "JOIN mv_contacts_contracting cc ON an.contractingid = cc.id "
    "JOIN merovantis_lead_categories c ON cc.category = c.category "
    "WHERE an.netsaledate >= :startDate AND an.netsaledate < :endDate AND an.grosssale = 't' "
    "GROUP BY an.username, c.client");

struct SalesTotals
{
    int gross = 0;
    int net = 0;
};

// The key of one agent's count of one source.
QString agentSourceKey(const QString& agent, const QString& source)
{
    return agent + QChar(0) + source;
}

} // namespace

AgentSalesReport::AgentSalesReport(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("agentSalesReport"), Lock::None)
{
}

QStringList AgentSalesReport::statements()
{
    return {salesSources, salesAgents, salesTotals, salesBySource};
}

bool AgentSalesReport::isElementName(const QString& name)
{
    // ASCII only: QChar::isLetter() and isDigit() accept characters that XML
    // refuses in a name ("º", "ª", "µ"), and one such source would make
    // every reply unparseable. Names beginning with "xml" are reserved.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
    return plainName.match(name).hasMatch() && !name.startsWith(QLatin1String("xml"), Qt::CaseInsensitive);
}

bool AgentSalesReport::validate(const QDomElement& operation, WebRequestContext& context)
{
    return checkDates(operation, {salesStartTag, salesEndTag}, WebDate::Form::Date, DatePresence::Required, context);
}

QStringList AgentSalesReport::sources()
{
    DbQuery query(currentDatabase(), className());
    if (!query.run(salesSources)) {
        logRaw(QStringLiteral(" ERROR: Error retrieving Sources: ") + Log::databaseText(query.lastError().databaseText()));
        return {};
    }
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    if (names.isEmpty())
        logRaw(QStringLiteral(" WARNING: No sources retrieved."));
    return names;
}

QByteArray AgentSalesReport::reply(const QDomElement& operation)
{
    // Checked in validate(): whole days, up to the midnight after the last.
    const WebDate::DayRange period =
        WebDate::readDayRange(salesStartTag, getArgumentByTagName(operation, salesStartTag), salesEndTag,
                              getArgumentByTagName(operation, salesEndTag));
    const QString startDate = period.from;
    const QString endDate = period.until;
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    const QStringList sourceNames = sources();
    SoapElement report(QStringLiteral("agentSalesReport"));
    SoapElement& fields = report.appendChild(SoapElement(QStringLiteral("fields")));
    for (const QString& field : {QStringLiteral("Name"), QStringLiteral("Gross Total"), QStringLiteral("Net Total")})
        fields.appendChild(QStringLiteral("field"), field);
    for (const QString& source : sourceNames) {
        fields.appendChild(QStringLiteral("field"), source);
        if (!isElementName(source))
            logRaw(QStringLiteral(" WARNING: Source name '%1' is not an XML name; its count is sent in a source element")
                       .arg(Log::requestValue(source)));
    }

    QStringList agents;
    {
        DbQuery query(currentDatabase(), className());
        if (!query.run(salesAgents))
            return failure({QStringLiteral(" ERROR: Error retrieving Agents: "),
                            QStringLiteral(" ERROR: Error retrieving Agents")},
                           query.lastError());
        while (query.next())
            agents << query.value(0).toString();
    }
    if (agents.isEmpty()) {
        logRaw(QStringLiteral(" WARNING: No agents retrieved."));
        return classError(QStringLiteral(" WARNING: No agents retrieved"));
    }

    QHash<QString, SalesTotals> totals;
    {
        DbQuery query(currentDatabase(), className());
        query.prepare(salesTotals);
        query.bindValue(QStringLiteral(":startDate"), startDate);
        query.bindValue(QStringLiteral(":endDate"), endDate);
        if (query.run()) {
            while (query.next())
                totals.insert(query.value(0).toString(), {query.value(1).toInt(), query.value(2).toInt()});
        } else {
            // The line of each figure the statement would have given: both
            // totals of every agent share the one failure.
            const QString error = Log::databaseText(query.lastError().databaseText());
            for (const QString& agent : agents) {
                for (int figure = 0; figure < 2; ++figure)
                    logRaw(QStringLiteral(" ERROR: Counting grossSales agent %1: %2").arg(Log::requestValue(agent), error));
            }
        }
    }

    QHash<QString, int> sourceCounts;
    if (!sourceNames.isEmpty()) {
        DbQuery query(currentDatabase(), className());
        query.prepare(salesBySource);
        query.bindValue(QStringLiteral(":startDate"), startDate);
        query.bindValue(QStringLiteral(":endDate"), endDate);
        if (query.run()) {
            while (query.next())
                sourceCounts.insert(agentSourceKey(query.value(0).toString(), query.value(1).toString()),
                                    query.value(2).toInt());
        } else {
            const QString error = Log::databaseText(query.lastError().databaseText());
            for (const QString& agent : agents) {
                for (const QString& source : sourceNames)
                    logRaw(QStringLiteral(" ERROR: Counting source sales agent %1, source %2: %3")
                               .arg(Log::requestValue(agent), Log::requestValue(source), error));
            }
        }
    }

    for (const QString& agent : agents) {
        SoapElement& row = report.appendChild(SoapElement(QStringLiteral("agent")));
        const SalesTotals agentTotals = totals.value(agent);
        row.appendChild(QStringLiteral("name"), agent);
        row.appendChild(QStringLiteral("grossTotal"), QString::number(agentTotals.gross));
        row.appendChild(QStringLiteral("netTotal"), QString::number(agentTotals.net));
        for (const QString& source : sourceNames) {
            const QString count = QString::number(sourceCounts.value(agentSourceKey(agent, source)));
            if (isElementName(source)) {
                row.appendChild(source, count);
            } else {
                SoapElement& element = row.appendChild(QStringLiteral("source"), count);
                element.setAttribute(QStringLiteral("name"), source);
            }
        }
    }
    return SoapReply::document({report});
}
