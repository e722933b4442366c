#ifndef WEBFRONT_H
#define WEBFRONT_H

#include "web/webconnection.h"
#include "web/webrequestcontext.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class WebServer;

// The HTTP side of one event-loop thread of the web services. The listening
// socket (WebTcpServer) admits each connection and hands its descriptor to
// one front; from then on every byte of that connection is read, framed and
// answered in this front's thread (WebConnection), and the front hands each
// request to the server's routing (WebServer::serve()).
//
// Replies come back through the front's reply route: a reply sent from
// another thread (a worker) leaves from there when its connection allows it
// (DirectReply); otherwise it joins the route's queue, and one queued call
// into this thread delivers everything queued by then; a reply sent in
// this thread while a request is handed over (a page, "service not found",
// a service served in place) is written as soon as that hand-over ends,
// without a round through the event loop. Once the front is deleted,
// replies for it are dropped.
//
// Created, used and deleted in its own thread; take() likewise (the
// acceptor queues it there).
class WebFront : public QObject
{
    Q_OBJECT

public:
    // `server`: the routing (null: requests get no reply, for tests of the
    // transport alone).
    WebFront(const WebConnection::Limits& limits, WebServer* server, QObject* parent = nullptr);
    ~WebFront() override;

    // Takes the admitted connection `handle`; `release` runs once the
    // connection has ended.
    void take(qintptr handle, std::function<void()> release);

    // Open connections of this front.
    int connectionCount() const { return m_connections; }

    // From `connection`, the request at `sequence`: routed, and its reply
    // delivered back to the connection.
    void handle(WebConnection* connection, quint64 sequence, WebRequest request);

private:
    struct Delivery
    {
        QPointer<WebConnection> target;
        quint64 sequence = 0;
        WebReply reply;
        // Bytes of the reply its worker sent already.
        qint64 skip = 0;
    };
    // Shared with the sinks of the requests in flight; cut when the front goes.
    struct Route
    {
        QMutex lock;
        WebFront* front = nullptr;
        std::vector<Delivery> queued;
    };

    WebRequestContext::Sink sink(WebConnection* connection, quint64 sequence);
    void deliver(std::vector<Delivery>& deliveries);
    void deliverQueued();

    const WebConnection::Limits m_limits;
    WebServer* const m_server;
    std::shared_ptr<Route> m_route;
    // Replies sent in this thread during the current hand-over.
    std::vector<Delivery> m_local;
    bool m_handing = false;
    int m_connections = 0;
};

#endif // WEBFRONT_H
