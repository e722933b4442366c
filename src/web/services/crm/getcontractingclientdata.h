#ifndef GETCONTRACTINGCLIENTDATA_H
#define GETCONTRACTINGCLIENTDATA_H

#include "web/datawebservice.h"

// "getContractingClientData": reads a contracting record (see
// contractingrecord.h). With a non-empty "contactid" it reads that
// contact's client half (twenty children); otherwise the whole record named
// by "contractingid" (forty children). One element per link row of the
// contact's campaign, usually one.
//
// Read-only: no lock, requests are served in parallel.
class GetContractingClientData : public DataWebService
{
    Q_OBJECT

public:
    GetContractingClientData(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& contractingId, const QString& contactId);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETCONTRACTINGCLIENTDATA_H
