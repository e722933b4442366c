#ifndef AGENTSALESREPORT_H
#define AGENTSALESREPORT_H

#include "web/datawebservice.h"

// "agentSalesReport" (w3k only): for the days `startDate` to `endDate`
// ("yyyy-MM-dd", both required, both whole days) a table of sales per agent
// user: a header `fields` ("Name", "Gross Total", "Net Total", then one
// column per lead source in row order) and one `agent` per user whose
// `isagent` is true, with `name`, `grossTotal`, `netTotal` and one net count
// per source.
//
// - gross total: the agent's answers marked as gross sale, with a status,
//   whose gross-sale stamp lies in the period;
// - net total: the agent's answers marked as gross sale whose net-sale stamp
//   lies in the period, whatever their status;
// - a source's count: the distinct answers among those net sales whose
//   contracting row's category belongs to the source (the category's
//   `client`).
//
// The period runs from the first day's midnight up to, not including, the
// midnight after the last day, so a stamp with a fraction in the last second
// of the day is in. Work per request is constant: the sources, the agents,
// the totals of all agents and the source counts of all agents are one
// grouped statement each, whatever the number of agents and sources.
//
// A source count goes into an element named by the source when the name is
// an XML name, else into `<source name="...">`, at the same place (a name
// like "Web Leads" would make the reply unparseable). A failed totals or
// source statement marks its figures 0, as clients read them, and logs one
// line per figure so that the operator can tell it from a true zero.
class AgentSalesReport : public DataWebService
{
    Q_OBJECT

public:
    AgentSalesReport(const QString& path, QObject* parent);

    // Whether `name` may name an element as it stands: ASCII letters, digits,
    // "_", "-" and ".", beginning with a letter or "_" and not with "xml" in
    // any case (a subset of the XML names that every parser reads alike).
    static bool isElementName(const QString& name);
    // The statements of a request, in the order they run (the last one only
    // when there are sources); ":startDate" and ":endDate" are the first day
    // and the day after the last, "yyyy-MM-dd".
    static QStringList statements();

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override;
    QByteArray reply(const QDomElement& operation) override;

private:
    QStringList sources();
};

#endif // AGENTSALESREPORT_H
