#include "pendingwebservice.h"

PendingWebService::PendingWebService(const QString& path, const QString& className, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
    , m_className(className)
{
}

void PendingWebService::requestProcessing(const QDomElement&, WebRequestContext& context)
{
    log(tr("service not available yet"));
    sendResponse(context, errorResponse(QStringLiteral("service not available")));
}
