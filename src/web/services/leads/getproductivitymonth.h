#ifndef GETPRODUCTIVITYMONTH_H
#define GETPRODUCTIVITYMONTH_H

#include "web/services/leads/productivityreport.h"

// "getProductivityMonth": the longer-range twin of "getProductivityDay" for
// one agent and one period: the same session and talk times, the leads
// worked by lead type (an A, B or C lead counts on a complete attempt
// launched in the period that is the first of its phone and of its
// recycling pass), the net sales by lead type and the agent's total net and
// gross sales, in one element "getProductivityMonth" of twenty-seven
// elements in fixed order. A `source` element is ignored.
//
// A net sale of an A, B or C lead counts for the agent only when the
// typology history ties one of the agent's attempts on the answer's phone to
// that very answer; an M net sale counts the distinct contacts reached
// through the answer's contract.
class GetProductivityMonth : public ProductivityReport
{
    Q_OBJECT

public:
    GetProductivityMonth(const QString& path, QObject* parent);

    // Every statement of one report, in the order it runs them: the times,
    // then the counts.
    static QStringList statements();

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETPRODUCTIVITYMONTH_H
