#include "basewebservice.h"

#include "log/log.h"
#include "web/asteriskargumentcheck.h"
#include "web/soapelement.h"
#include "web/webdbconnection.h"
#include "web/webrequestcontext.h"
#include "web/webroute.h"
#include "web/webtelephony.h"
#include "web/xmlprescan.h"

#include <QDomDocument>
#include <QWriteLocker>

BaseWebService::BaseWebService(const QString& path, QObject* parent, LockPolicy policy)
    : QObject(parent)
    , m_path(path)
    , m_lockPolicy(policy)
{
}

BaseWebService::~BaseWebService() = default;

void BaseWebService::addService(const QString& key, BaseWebService* service)
{
    m_services.insert(key, service);
}

BaseWebService* BaseWebService::resolve(const QString& path)
{
    BaseWebService* node = this;
    QString rest = path;
    for (;;) {
        const WebRouteStep step = WebRouteStep::of(rest);
        if (step.ownRequest)
            return node;
        BaseWebService* next = node->service(step.key);
        if (!next)
            return nullptr;
        node = next;
        rest = step.rest;
    }
}

void BaseWebService::serve(WebRequestContext& context)
{
    try {
        if (m_lockPolicy == LockPolicy::WholeRequest) {
            QWriteLocker locker(&serviceLock);
            check(context);
        } else {
            check(context);
        }
    } catch (...) {
        // Failures are return values; an exception that got here is a fault
        // of the service, answered below like a missing reply.
    }
    if (!context.hasReplied()) {
        context.send({200, WebReply::soapType(), errorResponse(QStringLiteral("Internal error"))});
        log(tr("no reply was sent"));
    }
    if (WebDbConnection::endRequest())
        log(tr("a transaction was left open and has been rolled back"));
}

void BaseWebService::check(WebRequestContext& context)
{
    const WebRequest& request = context.request();
    if (request.method != QLatin1String("POST")) {
        sendResponseHTML(context, documentation(request));
        log(tr("%1 request not implemented").arg(Log::requestValue(request.method)));
        return;
    }
    if (request.body.isEmpty()) {
        sendResponse(context, errorResponse(QStringLiteral("The request is not complete")));
        log(tr("The request is not complete"));
        return;
    }
    // Bounded before the DOM sees it (XmlPrescan): a deep or wide body is
    // malformed for every service.
    QDomDocument document(QStringLiteral("request"));
    if (XmlPrescan::check(request.body) != XmlPrescan::Verdict::Acceptable
        || !document.setContent(QString::fromUtf8(request.body), false)) {
        log(tr("Error reading XML request"));
        sendResponse(context, errorResponse(QStringLiteral("Error reading XML request")));
        return;
    }
    const QDomElement envelope = document.documentElement();
    if (envelope.tagName() != QLatin1String("SOAP-ENV:Envelope")) {
        log(tr("Wrong Envelope"));
        sendResponse(context, errorResponse(QStringLiteral("Wrong Envelope")));
        return;
    }
    const QDomElement body = envelope.firstChild().toElement();
    if (body.tagName() != QLatin1String("SOAP-ENV:Body")) {
        log(tr("Wrong Request"));
        sendResponse(context, errorResponse(QStringLiteral("Wrong Request")));
        return;
    }
    requestProcessing(body.firstChild().toElement(), context);
}

QByteArray BaseWebService::documentation(const WebRequest&) const
{
    return tr("Documentation not available").toUtf8();
}

QByteArray BaseWebService::simpleResponse(const QString& tag, const QString& text)
{
    return SoapReply::simple(tag, text);
}

QByteArray BaseWebService::okResponse()
{
    return SoapReply::ok();
}

QByteArray BaseWebService::errorResponse(const QString& text)
{
    return SoapReply::error(text);
}

QByteArray BaseWebService::defaultResponse()
{
    return SoapReply::error(QStringLiteral("service not found"));
}

QString BaseWebService::getArgumentByTagName(const QDomElement& element, const QString& tag)
{
    const QDomNode argument = element.elementsByTagName(tag).item(0);
    return argument.firstChild().nodeValue();
}

QString BaseWebService::getElementTextByTagName(const QDomElement& element, const QString& tag)
{
    const QString text = element.elementsByTagName(tag).item(0).toElement().text();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

void BaseWebService::log(const QString& text) const
{
    Log::append(m_path + QLatin1String(": ") + text, Log::WebServiceLog);
}

bool BaseWebService::checkOperation(const QDomElement& operation, const QString& operationName,
                                    WebRequestContext& context, const QString& loggedText)
{
    if (operation.tagName() == operationName)
        return true;
    log(loggedText.isNull() ? tr("Wrong Service") : loggedText);
    sendResponse(context, errorResponse(QStringLiteral("Wrong Service")));
    return false;
}

bool BaseWebService::checkAsteriskText(const QString& argumentName, const QString& text, WebRequestContext& context)
{
    return AsteriskArgumentCheck::isFramingSafe(text) || refuseArgument(argumentName, false, context);
}

bool BaseWebService::checkChannel(const QString& argumentName, const QString& channel, WebRequestContext& context)
{
    return checkAsteriskText(argumentName, channel, context)
           && (AsteriskArgumentCheck::isChannel(channel) || refuseArgument(argumentName, false, context));
}

bool BaseWebService::checkContext(const QString& argumentName, const QString& dialplanContext,
                                  WebRequestContext& context)
{
    return checkAsteriskText(argumentName, dialplanContext, context)
           && (AsteriskArgumentCheck::isAllowedContext(dialplanContext) || refuseArgument(argumentName, true, context));
}

bool BaseWebService::refuseArgument(const QString& argumentName, bool isContext, WebRequestContext& context)
{
    if (isContext) {
        log(tr("invalid context %1").arg(argumentName));
        sendResponse(context, errorResponse(QStringLiteral("Invalid context")));
    } else {
        log(tr("invalid argument %1").arg(argumentName));
        sendResponse(context, errorResponse(QStringLiteral("Invalid argument")));
    }
    return false;
}

void BaseWebService::sendResponse(WebRequestContext& context, const QByteArray& reply)
{
    sendReply(context, {200, WebReply::soapType(), reply});
}

void BaseWebService::sendResponseHTML(WebRequestContext& context, const QByteArray& page)
{
    sendReply(context, {200, WebReply::htmlType(), page});
}

void BaseWebService::sendSpooledResponse(WebRequestContext& context, std::shared_ptr<const WebSpool> spool)
{
    sendReply(context, {200, WebReply::soapType(), QByteArray(), std::move(spool)});
}

void BaseWebService::sendReply(WebRequestContext& context, const WebReply& reply)
{
    if (!context.send(reply))
        log(tr("a second reply was dropped"));
}

bool BaseWebService::connectDB()
{
    return WebDbConnection::open(QString::fromLatin1(metaObject()->className()));
}

QSqlDatabase BaseWebService::currentDatabase() const
{
    return WebDbConnection::database();
}

void BaseWebService::disconnectDB()
{
}

void BaseWebService::sendDbChangedUserEvent(const QString& extensionName, const QString& changeName,
                                            const QString& receiverUserName, const QString& receiverContext,
                                            const QString& receiverExtension)
{
    QStringHash headers;
    if (!extensionName.isEmpty())
        headers.insert(QStringLiteral("ExtensionName"), extensionName);
    headers.insert(QStringLiteral("ChangeName"), changeName);
    if (!receiverUserName.isEmpty())
        headers.insert(QStringLiteral("ReceiverUserName"), receiverUserName);
    if (!receiverContext.isEmpty())
        headers.insert(QStringLiteral("ReceiverContext"), receiverContext);
    if (!receiverExtension.isEmpty())
        headers.insert(QStringLiteral("ReceiverExtension"), receiverExtension);
    WebTelephony::instance()->sendUserEvent(0, QStringLiteral("MerovantisDbChanged"), headers);
}

namespace WebService {

DbConnection::DbConnection(BaseWebService* service)
    : m_connected(WebDbConnection::open(QString::fromLatin1(service->metaObject()->className())))
{
}

DbConnection::~DbConnection() = default;

QSqlDatabase DbConnection::database() const
{
    return WebDbConnection::database();
}

} // namespace WebService
