#ifndef GETUSEREXTENSION_H
#define GETUSEREXTENSION_H

#include "web/basewebservice.h"

// "getUserExtension": the extension of the user's newest session row,
// whatever that row records; an error answer when he has none. Read-only;
// no lock.
class GetUserExtension : public BaseWebService
{
    Q_OBJECT

public:
    GetUserExtension(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray buildResponse(const QString& userName);
    // The path directly followed by `text`, in the web-service log.
    void logAfterPath(const QString& text) const;
};

#endif // GETUSEREXTENSION_H
