#ifndef GETAGENDA_H
#define GETAGENDA_H

#include "web/datawebservice.h"

// "getAgenda": one agenda entry by "id", or every entry of every user when
// the id is absent or empty, each as an element "getAgenda" holding
// "contactId", "name", "company", "email", "notes", "username", "context"
// and, for its phone rows counted from 1 (the count, never the priority),
// "priorityN", "typeN", "numberN" and "descriptionN".
//
// Read-only, without the service lock; one streamed statement (entries
// left-joined with their phones, in entry and priority order).
class GetAgenda : public DataWebService
{
    Q_OBJECT

public:
    GetAgenda(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& id);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETAGENDA_H
