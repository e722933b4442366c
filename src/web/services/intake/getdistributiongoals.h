#ifndef GETDISTRIBUTIONGOALS_H
#define GETDISTRIBUTIONGOALS_H

#include "web/datawebservice.h"

// "getDistributionGoals": the goals of the call centre's current local day
// (Clock), optionally only goal `id` and only those of rule `idRule`, as
// elements "getDistributionGoals" holding id, idRule, newCallsAtt and
// recycledCallsAtt read as integers (NULL gives 0) and the date as
// "yyyy-MM-dd", in the database's order. The filters are bound and compared
// with the integer columns, so a value that is no integer fails the listing.
//
// The empty day and every failure are answered by one element
// "getDistributionGoals" holding the message, never by ERROR; the empty day
// logs nothing. Log lines are translated and carry no path. Read-only: no
// lock, requests are served in parallel.
class GetDistributionGoals : public DataWebService
{
    Q_OBJECT

public:
    GetDistributionGoals(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETDISTRIBUTIONGOALS_H
