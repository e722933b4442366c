#ifndef SERVICELIST_H
#define SERVICELIST_H

#include "web/basewebservice.h"

// A directory of the service tree: the root, "services" and "w3k". A request
// other than POST gets the directory page, which links every service whose
// own directory this is (its QObject children, in creation order), with the
// request's Host header in front of each path. A POST to a directory is
// answered "service not found" by the server; requestProcessing() does
// nothing.
class ServiceList : public BaseWebService
{
    Q_OBJECT

public:
    ServiceList(const QString& path, QObject* parent);

    bool isDirectory() const override { return true; }
    QByteArray documentation(const WebRequest& request) const override;

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

#endif // SERVICELIST_H
