#include "webfront.h"

#include "web/webserver.h"

#include <QSet>
#include <QThread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

WebFront::WebFront(const WebConnection::Limits& limits, WebServer* server, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_server(server)
    , m_route(std::make_shared<Route>())
{
    m_route->front = this;
}

WebFront::~WebFront()
{
    {
        QMutexLocker locker(&m_route->lock);
        m_route->front = nullptr;
        m_route->queued.clear();
    }
    // The connections go with their descriptors, each giving its place back.
    qDeleteAll(findChildren<WebConnection*>(Qt::FindDirectChildrenOnly));
}

void WebFront::take(qintptr handle, std::function<void()> release)
{
    const int descriptor = int(handle);
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        // Gone before it was taken.
        ::close(descriptor);
        release();
        return;
    }
    // A reply leaves as soon as it is written, never behind the
    // acknowledgement of the one before (Nagle's algorithm), which a client
    // delays by up to 40 ms.
    const int noDelay = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto* connection =
        new WebConnection(descriptor, QHostAddress(reinterpret_cast<const sockaddr*>(&storage)), m_limits, this);
    ++m_connections;
    // Given back however the connection goes, also with this front.
    connect(connection, &QObject::destroyed, this, [this, release = std::move(release)] {
        --m_connections;
        release();
    });
}

void WebFront::handle(WebConnection* connection, quint64 sequence, WebRequest request)
{
    if (!m_server)
        return;
    auto context = std::make_shared<WebRequestContext>(std::move(request), sink(connection, sequence));
    context->setBudget(connection->budget(), sequence);
    m_handing = true;
    m_server->serve(std::move(context));
    m_handing = false;
    if (!m_local.empty()) {
        std::vector<Delivery> local;
        local.swap(m_local);
        deliver(local);
    }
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
    // Each connection's replies are written in one go once all are there.
    std::vector<QPointer<WebConnection>> touched;
    QSet<const WebConnection*> seen;
    for (Delivery& delivery : deliveries) {
        if (!delivery.target)
            continue;
        delivery.target->complete(delivery.sequence, delivery.reply, delivery.skip, false);
        if (!seen.contains(delivery.target.data())) {
            seen.insert(delivery.target.data());
            touched.push_back(delivery.target);
        }
    }
    for (const QPointer<WebConnection>& connection : touched) {
        if (connection)
            connection->sendQueued();
    }
}
