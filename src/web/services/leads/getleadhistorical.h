#ifndef GETLEADHISTORICAL_H
#define GETLEADHISTORICAL_H

#include "web/datawebservice.h"

// "getLeadHistorical": the log rows of one lead ("leadid", all lower case),
// one "getLeadHistorical" element per row of merovantis_lead_log holding
// "date", "agent", "action" and "category" (an empty element for a NULL
// category), in the database's order. No row, also for an absent lead id,
// gives the warning ERROR.
//
// Read-only, the lead id passed along: no service lock.
class GetLeadHistorical : public DataWebService
{
    Q_OBJECT

public:
    GetLeadHistorical(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& leadId);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETLEADHISTORICAL_H
