#ifndef GETGROUPUSERS_H
#define GETGROUPUSERS_H

#include "web/basewebservice.h"

// "getGroupUsers": the names of the users of one group, in the list style of
// getUsers. Read-only; no lock.
class GetGroupUsers : public BaseWebService
{
    Q_OBJECT

public:
    GetGroupUsers(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse(const QString& group);
};

#endif // GETGROUPUSERS_H
