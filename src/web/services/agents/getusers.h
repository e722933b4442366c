#ifndef GETUSERS_H
#define GETUSERS_H

#include "web/basewebservice.h"

// "getUsers": the users of the system ordered by name, only the dealers
// (`dealer` "1", which wins) or only the agents (`agent` "1"), followed by
// the group names when a `groups` element holds any text. Read-only; no lock.
class GetUsers : public BaseWebService
{
    Q_OBJECT

public:
    GetUsers(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse(const QString& groups, const QString& dealer, const QString& agent);
};

#endif // GETUSERS_H
