#ifndef GETTYPES_H
#define GETTYPES_H

#include "web/datawebservice.h"

// "getTypes": every lead type, one element "getTypes" holding "type" per row
// of merovantis_lead_type, in the database's order. No rows answer the
// warning ERROR, not an empty list. Its log lines are whole texts that begin
// with the class name, without the path.
//
// Read-only: no service lock, so requests by either directory's URL are
// served in parallel, each on its worker's connection.
class GetTypes : public DataWebService
{
    Q_OBJECT

public:
    GetTypes(const QString& path, QObject* parent);

    QByteArray buildResponse();

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETTYPES_H
