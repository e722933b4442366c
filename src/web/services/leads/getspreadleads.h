#ifndef GETSPREADLEADS_H
#define GETSPREADLEADS_H

#include "web/datawebservice.h"

// "getSpreadLeads": four counts of the contacts made from the leads of one
// lead `type` and `source` (an absent one is the empty text), judged on the
// attempts of the contact's first phone, one pass of recycling at a time:
// - `suma_norep_norec`, `suma_norep_rec`: not spread (the latest attempt of
//   the pass has no agent) in ordinary and in recycling campaigns;
// - `suma_rep_rec`, `suma_rep_norec`: spread (the first attempt of the pass
//   has an agent) in the days `fecha_st` to `fecha_ed`, whole local days,
//   in recycling and in ordinary campaigns.
// Each count is summed over the passes, so a contact that qualifies in two
// passes counts twice; attempts without a pass never count. Cancelled
// attempts and the "R_" statuses are left out.
//
// Both days are required ("yyyy-MM-dd") and checked before any connection.
// A failed statement ends the run with its labelled ERROR; an empty one logs
// its warning and counts 0. A connection that does not open is answered in
// a `getSpreadLeads` element, as its clients read it.
class GetSpreadLeads : public DataWebService
{
    Q_OBJECT

public:
    GetSpreadLeads(const QString& path, QObject* parent);

    // The four statements in the order they run; ":type", ":source",
    // ":startDate" and ":endDate" (the first day and the day after the last,
    // "yyyy-MM-dd") as bound.
    static QStringList statements();

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override;
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETSPREADLEADS_H
