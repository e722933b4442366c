#ifndef GETAVAILABLEPEERS_H
#define GETAVAILABLEPEERS_H

#include "web/basewebservice.h"

// "getAvailablePeers": the devices of the live store, in its order, whose
// name is the extension of no user in the user list or of one logged out;
// one `getAvailablePeers` element with one `peer` each, no list element.
// Reads the store and the user list through their copying accessors, so the
// two may be from slightly different moments; no lock, no database.
class GetAvailablePeers : public BaseWebService
{
    Q_OBJECT

public:
    GetAvailablePeers(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse() const;
};

#endif // GETAVAILABLEPEERS_H
