#ifndef GETSOURCES_H
#define GETSOURCES_H

#include "web/datawebservice.h"

// "getSources": every row of merovantis_lead_source as an element
// "getSources" holding "sourceName", in the database's order. It takes no
// arguments; child elements are ignored. Its lines carry the class name
// instead of the path. Read-only, without the service lock; one streamed
// statement.
class GetSources : public DataWebService
{
    Q_OBJECT

public:
    GetSources(const QString& path, QObject* parent);

    QByteArray buildResponse();

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETSOURCES_H
