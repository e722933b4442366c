#ifndef PENDINGWEBSERVICE_H
#define PENDINGWEBSERVICE_H

#include "web/basewebservice.h"

// Holds the place of a service whose class is not built yet: it keeps its
// path, its directory and its place among the links, and answers every POST
// with the ERROR "service not available", logged as "<path>: service not
// available yet". It does no work and pretends none.
class PendingWebService : public BaseWebService
{
    Q_OBJECT

public:
    PendingWebService(const QString& path, const QString& className, QObject* parent);

    // The class that will serve this path.
    QString className() const { return m_className; }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    const QString m_className;
};

#endif // PENDINGWEBSERVICE_H
