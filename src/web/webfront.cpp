#include "webfront.h"

#include "web/webserver.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray requestMethodText(QHttpServerRequest::Method method)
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

// The server socket the HTTP library takes the front's connections from.
// The library wants a listening server; the acceptor admits every
// connection, so this one listens where no client of the web services can
// reach it: on a local socket under a name the kernel picks (in the
// abstract namespace, so no file), and anything that connects there is
// closed at once.
class WebFrontIntake : public QTcpServer
{
public:
    explicit WebFrontIntake(QObject* parent)
        : QTcpServer(parent)
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An address of the family alone: the kernel binds a name of its own.
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(sa_family_t)) != 0
            || ::listen(descriptor, 1) != 0 || !setSocketDescriptor(descriptor))
            ::close(descriptor);
    }

    void adopt(QTcpSocket* socket) { addPendingConnection(socket); }

protected:
    void incomingConnection(qintptr handle) override { ::close(int(handle)); }
};

WebFront::WebFront(const WebConnection::Limits& limits, WebServer* server, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_limits(limits)
    , m_server(server)
    , m_intake(new WebFrontIntake(this))
    , m_route(std::make_shared<Route>())
{
    m_route->front = this;
    bind(m_intake);
}

WebFront::~WebFront()
{
    QMutexLocker locker(&m_route->lock);
    m_route->front = nullptr;
    m_route->queued.clear();
}

void WebFront::take(qintptr handle, std::function<void()> release)
{
    auto* socket = new WebClientSocket(m_intake);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(int(handle));
        release();
        return;
    }
    // A reply leaves as soon as it is written, never behind the
    // acknowledgement of the one before (Nagle's algorithm), which a client
    // delays by up to 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The library may keep a closed socket; it goes when its client does.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // Given back however the socket goes, also with this front.
    connect(socket, &QObject::destroyed, [release = std::move(release)] { release(); });
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    auto* connection = new WebConnection(socket, m_limits);
    // The library takes the socket and connects its reader while this
    // signals the pending connection.
    m_intake->adopt(socket);
    connection->followLibrary();
}

bool WebFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    WebConnection* connection = WebConnection::of(socket);
    if (!connection || !m_server)
        return true;
    // A 2xx would tell the proxies between that a tunnel is open.
    if (request.method() == QHttpServerRequest::Method::Connect) {
        connection->refuseMethod(requestMethodText(request.method()));
        return true;
    }
    HttpRequestScanner::Head head;
    head.method = requestMethodText(request.method());
    const quint64 sequence = connection->accept(makeResponder(request, socket), &head);

    WebRequest webRequest;
    webRequest.method = QString::fromLatin1(head.method);
    webRequest.path = request.url().path(QUrl::FullyEncoded);
    webRequest.headers = request.headers();
    webRequest.body = request.body();
    webRequest.clientAddress = connection->peerAddress();

    auto context = std::make_shared<WebRequestContext>(std::move(webRequest), sink(connection, sequence));
    context->setBudget(connection->budget(), sequence);
    m_handing = true;
    m_server->serve(std::move(context));
    m_handing = false;
    if (!m_local.empty()) {
        std::vector<Delivery> local;
        local.swap(m_local);
        deliver(local);
    }
    return true;
}

void WebFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // The library hands a WebSocket upgrade here once it has handed it to
    // handleRequest(), which answered it as a plain request; then it would
    // close the connection, leaving its reading of the request unfinished.
    // No protocol is switched to: the connection stays, and a fresh reader
    // of the library takes the requests behind it.
    auto* client = qobject_cast<WebClientSocket*>(socket);
    WebConnection* connection = WebConnection::of(socket);
    if (!client || !connection || request.value(QByteArrayLiteral("upgrade")).isEmpty())
        return;
    client->keepOpenOnce();
    // The library reads a request inside a transaction of the socket and
    // ends it only on its usual path: ended here, so that this request's
    // bytes are not read again.
    if (client->isTransactionStarted())
        client->commitTransaction();
    connection->leaveLibrary();
    m_intake->adopt(client);
    connection->followLibrary();
    if (client->bytesAvailable() > 0)
        QMetaObject::invokeMethod(client, &QIODevice::readyRead, Qt::QueuedConnection);
}

WebRequestContext::Sink WebFront::sink(WebConnection* connection, quint64 sequence)
{
    return [route = m_route, thread = thread(), target = QPointer<WebConnection>(connection), sequence,
            direct = connection->directReply()](const WebReply& reply) {
        // In this front's thread the front is alive: it goes only in its
        // own thread, and replies are sent here only while it hands a
        // request over.
        if (QThread::currentThread() == thread && route->front && route->front->m_handing) {
            route->front->m_local.push_back({target, sequence, reply});
            return;
        }
        qint64 skip = 0;
        if (direct->send(sequence, reply, &skip))
            return;
        QMutexLocker locker(&route->lock);
        if (!route->front)
            return;
        // One call delivers every reply queued until it runs.
        if (route->queued.empty())
            QMetaObject::invokeMethod(route->front, &WebFront::deliverQueued, Qt::QueuedConnection);
        route->queued.push_back({target, sequence, reply, skip});
    };
}

void WebFront::deliverQueued()
{
    std::vector<Delivery> deliveries;
    {
        QMutexLocker locker(&m_route->lock);
        deliveries.swap(m_route->queued);
    }
    deliver(deliveries);
}

void WebFront::deliver(std::vector<Delivery>& deliveries)
{
    for (Delivery& delivery : deliveries) {
        if (delivery.target)
            delivery.target->complete(delivery.sequence, delivery.reply, delivery.skip);
    }
}
