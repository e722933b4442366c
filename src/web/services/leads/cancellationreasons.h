#ifndef CANCELLATIONREASONS_H
#define CANCELLATIONREASONS_H

#include "web/datawebservice.h"

// "cancellationReasons": every cancellation reason, one element
// "cancellationReasons" holding "reasonId" and "reason" per row of
// merovantis_lead_cancellation_reason: its first two columns, in table
// order (the table's further columns are the schema's own), rows in the
// database's order. No rows answer the warning ERROR.
//
// Read-only: no service lock.
class CancellationReasons : public DataWebService
{
    Q_OBJECT

public:
    CancellationReasons(const QString& path, QObject* parent);

    QByteArray buildResponse();

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // CANCELLATIONREASONS_H
