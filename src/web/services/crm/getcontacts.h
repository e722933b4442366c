#ifndef GETCONTACTS_H
#define GETCONTACTS_H

#include "web/datawebservice.h"

// "getContacts": one campaign contact by "id", or every contact when the id
// is absent or empty, each as an element "getContacts" holding "id",
// "campaignId", "name", "field1" to "field23" (aux1 to aux23) and its phone
// numbers "phone1", "phone2", ... counted from 1 for each contact.
//
// Read-only, without the service lock. The whole table is one streamed
// statement (contacts left-joined with their phone rows, in contact id and
// phone id order), written into the reply as it is read.
class GetContacts : public DataWebService
{
    Q_OBJECT

public:
    GetContacts(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& id);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETCONTACTS_H
