#ifndef SHOWFLOWANSWERDATA_H
#define SHOWFLOWANSWERDATA_H

#include "web/datawebservice.h"

// "showFlowAnswerData": the context of one show-flow answer for the action
// "get" (exactly): per row an element "showFlowAnswerData" holding workflow,
// phoneid, contractingid, leadid, recycled, leadtype, leadsource and
// netsaledate. The campaign is the contact's own; when that gives no row, the
// campaign whose recycling campaign is the contact's (its flags and its lead
// source). One row per lead source of the campaign; none gives an empty
// leadsource. The action "update" answers "Action not implemented"; any
// other action is refused. Every action needs the database connection.
//
// Read-only: no lock, requests are served in parallel.
class ShowFlowAnswerData : public DataWebService
{
    Q_OBJECT

public:
    ShowFlowAnswerData(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& answerId, const QString& action);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // SHOWFLOWANSWERDATA_H
