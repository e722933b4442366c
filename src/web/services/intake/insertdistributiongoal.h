#ifndef INSERTDISTRIBUTIONGOAL_H
#define INSERTDISTRIBUTIONGOAL_H

#include "web/datawebservice.h"

// "insertDistributionGoal": stores a daily goal of a lead distribution rule
// (its figures of new and of recycled calls) in
// merovantis_lead_distribution_goals, dated by the call centre's local day
// (Clock).
// Only a modify of exactly "t" rewrites the goal `id`: all three figures are
// replaced (an absent one stores NULL) and the goal moves to the current
// day. Anything else inserts a new goal, also a second one for a rule and
// day. The values are bound as the texts received. Served one request at a
// time.
class InsertDistributionGoal : public DataWebService
{
    Q_OBJECT

public:
    InsertDistributionGoal(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // INSERTDISTRIBUTIONGOAL_H
