#ifndef WEBSERVER_H
#define WEBSERVER_H

#include "web/webconnection.h"
#include "web/webdispatcher.h"
#include "web/webtcpserver.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>

#include <functional>
#include <memory>

class ServiceList;

// The HTTP server of the web services, in the web-service thread.
//
// The HTTP library parses each request; handleRequest() copies what the
// services read into a WebRequest, keeps the library's responder with the
// connection (WebConnection, which writes the replies in request order) and
// routes the request through the service tree: an unknown key is answered
// "service not found" at once, a directory answers its page (a POST to it
// "service not found"), and a service's request goes to a worker
// (WebDispatcher). When 1,000 requests already wait, or 250 for the one
// service or from the one client address, HTTP 503 with the ERROR "Server
// busy".
//
// Replies come back from the workers as queued calls into this thread;
// after stop() or for a connection that has gone they are dropped.
class WebServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Settings
    {
        QHostAddress address = QHostAddress::Any;
        quint16 port = 8080;
        WebConnection::Limits limits;
        int maxConnections = 4096;
        // A site of agents behind one NAT address still fits.
        int maxConnectionsPerClient = 1024;
        QList<WebTcpServer::Subnet> allowedClients;
        int maxWorkers = 64;
        WebDispatcher::Bounds waiting;
    };

    explicit WebServer(const Settings& settings, QObject* parent = nullptr);
    ~WebServer() override;

    // The database settings of the web-service connections, from the group
    // DatabaseServer of the shared settings (as the database thread reads it).
    static void loadDbConnectionData();

    // Test seam: runs on every new tree, after the registry built it, in the
    // web-service thread (tests add services of their own).
    static void setTreeHook(std::function<void(ServiceList* root)> hook);

    // Listens; false when the address and port cannot be had.
    bool start();
    quint16 port() const;
    ServiceList* root() const { return m_root; }

    // Stops accepting, lets running requests end for up to `msecs` and drops
    // every later reply. True when every request ended.
    bool stop(int msecs);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // The way back from the workers; cut by stop().
    struct ReplyRoute
    {
        QMutex lock;
        WebServer* server = nullptr;
    };

    const Settings m_settings;
    WebTcpServer* m_tcpServer;
    ServiceList* m_root;
    std::unique_ptr<WebDispatcher> m_dispatcher;
    std::shared_ptr<ReplyRoute> m_route;
    bool m_stopped = false;
    bool m_requestsEnded = true;
};

#endif // WEBSERVER_H
