#ifndef ISGROUPWITHUSERS_H
#define ISGROUPWITHUSERS_H

#include "web/basewebservice.h"

// "isGroupWithUsers": "-1" when the groups table has no group of that name,
// "0" when it has one without users, "1" when at least one user belongs to
// it. Failures are error answers. Read-only; no lock.
class IsGroupWithUsers : public BaseWebService
{
    Q_OBJECT

public:
    IsGroupWithUsers(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse(const QString& name);
    // The path directly followed by `text`, in the web-service log.
    void logAfterPath(const QString& text) const;
};

#endif // ISGROUPWITHUSERS_H
