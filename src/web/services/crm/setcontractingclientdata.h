#ifndef SETCONTRACTINGCLIENTDATA_H
#define SETCONTRACTINGCLIENTDATA_H

#include "web/datawebservice.h"

#include <QHash>

// "setContractingClientData": writes a whole contracting record (see
// contractingrecord.h) from one request. The client half is written onto
// the contact named by "contactid"; then the record named by
// "contractingid" is rewritten, or, when that argument is absent, empty,
// "0" or "-1" (exact texts), a new record is inserted and linked to the
// show-flow answer "answerid". The reply names the record: the argument as
// sent on an update, the inserted row's own id on an insert.
//
// Every column a path names is written, so a field left out of the request
// clears its column, contactid included. The writes of one request are one
// transaction: any failure, at COMMIT too, leaves nothing of the request
// (no half-written contact, no unlinked record that a retry would
// duplicate), and the success line is logged only once committed.
//
// Served one request at a time (the service lock around the request).
class SetContractingClientData : public DataWebService
{
    Q_OBJECT

public:
    SetContractingClientData(const QString& path, QObject* parent);

    // `arguments` by request element (contractingid, contactid, answerid
    // and the 39 fields); a missing key is a null text.
    QByteArray buildResponse(const QHash<QString, QString>& arguments);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // SETCONTRACTINGCLIENTDATA_H
