#ifndef INSERTDISTRIBUTIONRULE_H
#define INSERTDISTRIBUTIONRULE_H

#include "web/datawebservice.h"

// "insertDistributionRule": stores a lead distribution rule (a user, a lead
// source, the campaigns of new and of recycled leads, their counts, the
// active and reached flags and the rule's group) in
// merovantis_lead_distribution_rules. Only a modify of exactly "t" rewrites
// the rule idRule; anything else inserts a new rule and ignores idRule.
//
// All nine columns are bound as the texts received: an absent argument
// stores NULL (a rewrite keeps nothing of the old row) and the database
// converts the rest or refuses the statement. A rewrite of an id that no
// rule has still succeeds. Served one request at a time.
class InsertDistributionRule : public DataWebService
{
    Q_OBJECT

public:
    InsertDistributionRule(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    using Values = QList<QPair<QString, QString>>;

    QByteArray insertDistributionRule(const Values& columns);
    QByteArray modifyDistributionRule(const Values& columns, const QString& idRule);
};

#endif // INSERTDISTRIBUTIONRULE_H
