#include "webserver.h"

#include "base/appconstants.h"
#include "log/log.h"
#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/webdbconnection.h"
#include "web/webrequestcontext.h"
#include "web/webserviceregistry.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {

std::function<void(ServiceList*)>& webTreeHook()
{
    static std::function<void(ServiceList*)> hook;
    return hook;
}

QByteArray methodText(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return QByteArrayLiteral("GET");
    case QHttpServerRequest::Method::Put: return QByteArrayLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QByteArrayLiteral("DELETE");
    case QHttpServerRequest::Method::Post: return QByteArrayLiteral("POST");
    case QHttpServerRequest::Method::Head: return QByteArrayLiteral("HEAD");
    case QHttpServerRequest::Method::Options: return QByteArrayLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch: return QByteArrayLiteral("PATCH");
    case QHttpServerRequest::Method::Connect: return QByteArrayLiteral("CONNECT");
    case QHttpServerRequest::Method::Trace: return QByteArrayLiteral("TRACE");
    default: return QByteArrayLiteral("UNKNOWN");
    }
}

} // namespace

WebServer::WebServer(const Settings& settings, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_settings(settings)
    , m_tcpServer(new WebTcpServer(settings.limits, settings.maxConnections, settings.maxConnectionsPerClient,
                                  settings.allowedClients, this))
    , m_root(WebServiceRegistry::build(this))
    , m_dispatcher(std::make_unique<WebDispatcher>(settings.maxWorkers, settings.waiting))
    , m_route(std::make_shared<ReplyRoute>())
{
    m_route->server = this;
    if (webTreeHook())
        webTreeHook()(m_root);
}

WebServer::~WebServer()
{
    // The tree goes with its QObject parent, this server, unless a worker is
    // still running a request (stop() timed out): that service must outlive
    // it, and the tree is left to the end of the process.
    if (!stop(0))
        m_root->setParent(nullptr);
}

void WebServer::setTreeHook(std::function<void(ServiceList*)> hook)
{
    webTreeHook() = std::move(hook);
}

void WebServer::loadDbConnectionData()
{
    const auto value = [](const char* key, const QVariant& defaultValue) {
        return AppConstants::settingsValue(QLatin1String("DatabaseServer/") + QLatin1String(key), defaultValue);
    };
    DbConnectionData data;
    data.userName = value("DatabaseUserName", QString()).toString();
    data.password = value("DatabasePassword", QString()).toString();
    data.databaseName = value("DatabaseName", QStringLiteral("merovantis")).toString();
    data.hostName = value("DatabaseServerName", QStringLiteral("127.0.0.1")).toString();
    data.port = value("DatabasePort", 5432).toInt();
    WebDbConnection::setConnectionData(data);
    // The database thread's allowance per statement.
    const int allowanceSecs = value("QueryTimeout", 25).toInt();
    WebDbConnection::setStatementTimeout((allowanceSecs > 0 ? allowanceSecs : 25) * 1000);
}

bool WebServer::start()
{
    // Qt's default backlog (50) drops connects of a burst, which the client
    // then retries only after a second.
    m_tcpServer->setListenBacklogSize(SOMAXCONN);
    if (!m_tcpServer->listen(m_settings.address, m_settings.port))
        return false;
    bind(m_tcpServer);
    return true;
}

quint16 WebServer::port() const
{
    return m_tcpServer->serverPort();
}

bool WebServer::stop(int msecs)
{
    if (m_stopped)
        return m_requestsEnded;
    m_stopped = true;
    m_tcpServer->close();
    m_requestsEnded = m_dispatcher->stop(msecs);
    QMutexLocker locker(&m_route->lock);
    m_route->server = nullptr;
    return m_requestsEnded;
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    WebConnection* connection = WebConnection::of(socket);
    if (!connection)
        return true;
    HttpRequestScanner::Head head;
    head.method = methodText(request.method());
    const quint64 sequence = connection->accept(makeResponder(request, socket), &head);

    WebRequest webRequest;
    webRequest.method = QString::fromLatin1(head.method);
    webRequest.path = request.url().path(QUrl::FullyEncoded);
    webRequest.headers = request.headers();
    webRequest.body = request.body();
    webRequest.clientAddress = connection->peerAddress();

    QPointer<WebConnection> target(connection);
    auto sink = [route = m_route, target, sequence](const WebReply& reply) {
        QMutexLocker locker(&route->lock);
        if (!route->server)
            return;
        QMetaObject::invokeMethod(
            route->server,
            [target, sequence, reply] {
                if (target)
                    target->complete(sequence, reply);
            },
            Qt::QueuedConnection);
    };
    auto context = std::make_shared<WebRequestContext>(std::move(webRequest), std::move(sink));
    const WebRequest& incoming = context->request();

    BaseWebService* service = m_root->resolve(incoming.path);
    if (!service) {
        context->send({200, WebReply::soapType(), BaseWebService::defaultResponse()});
        return true;
    }
    if (service->isDirectory()) {
        if (incoming.method == QLatin1String("POST")) {
            context->send({200, WebReply::soapType(), BaseWebService::defaultResponse()});
        } else {
            context->send({200, WebReply::htmlType(), service->documentation(incoming)});
            service->log(BaseWebService::tr("%1 request not implemented").arg(incoming.method));
        }
        return true;
    }
    const WebDispatcher::Admission admission =
        m_stopped ? WebDispatcher::Admission::ServerBusy
                  : m_dispatcher->submit(service, WebTcpServer::clientAddress(incoming.clientAddress).toString(), context);
    if (admission == WebDispatcher::Admission::Accepted)
        return true;
    context->send({503, WebReply::soapType(), BaseWebService::errorResponse(QStringLiteral("Server busy"))});
    const QString client = incoming.clientAddress.toString();
    switch (admission) {
    case WebDispatcher::Admission::ServiceBusy:
        Log::append(tr("Web client %1: %2 requests wait for %3; request refused")
                        .arg(client)
                        .arg(m_settings.waiting.perService)
                        .arg(service->path()),
                    Log::WebServiceLog);
        break;
    case WebDispatcher::Admission::ClientBusy:
        Log::append(tr("Web client %1: %2 requests of this client wait; request refused")
                        .arg(client)
                        .arg(m_settings.waiting.perClient),
                    Log::WebServiceLog);
        break;
    default:
        Log::append(tr("Web client %1: server busy; request refused").arg(client), Log::WebServiceLog);
        break;
    }
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest&, QTcpSocket*)
{
}
