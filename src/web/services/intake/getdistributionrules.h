#ifndef GETDISTRIBUTIONRULES_H
#define GETDISTRIBUTIONRULES_H

#include "web/datawebservice.h"

// "getDistributionRules": the lead distribution rules with the names of
// their two campaigns and of their group, as elements "getDistributionRules"
// of thirteen children each, in the database's order. A rule whose campaign
// or recycled campaign has no campaign row is never listed.
//
// Ten optional filters, joined with AND: equality on the rule's id, user,
// source, campaigns, flags and group, each value bound and converted by the
// database; numNews and numRecycleds take a comparison (an operator of a
// fixed set and a bound integer, SqlWhere::addIntegerComparison). A
// comparison of any other form runs no statement and is answered as a
// failed listing.
//
// The empty result and every failure are answered by one element
// "getDistributionRules" holding the message, never by ERROR; the log lines
// are translated and carry no path. A row's group name is looked up once
// the rows are read, on the same connection; a failed look-up goes to the
// main log and leaves the name empty. Read-only: no lock, requests are
// served in parallel.
class GetDistributionRules : public DataWebService
{
    Q_OBJECT

public:
    GetDistributionRules(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    QByteArray messageReply(const QString& message) const;
    // The user name of the rule `groupRule` names; empty when the text is
    // empty, when no rule has that id or when the look-up fails.
    QString groupName(const QString& groupRule) const;
};

#endif // GETDISTRIBUTIONRULES_H
