#ifndef DELETEDISTRIBUTIONRULE_H
#define DELETEDISTRIBUTIONRULE_H

#include "web/datawebservice.h"

// "deleteDistributionRule": deletes the lead distribution rule `id` after
// taking its user out of the members of both its campaigns (every member row
// of that user in either campaign, however it came there). The rule's goals
// stay.
//
// The member removal and the rule deletion are one transaction: when the
// deletion or its COMMIT fails, the user stays a member and the reply is the
// deletion's failure. The success lines are logged after the commit. An id
// that no rule has, or no id at all, removes nothing and still succeeds.
// Served one request at a time.
class DeleteDistributionRule : public DataWebService
{
    Q_OBJECT

public:
    DeleteDistributionRule(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // DELETEDISTRIBUTIONRULE_H
