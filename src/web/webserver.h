#ifndef WEBSERVER_H
#define WEBSERVER_H

#include "web/webconnection.h"
#include "web/webdispatcher.h"
#include "web/webtcpserver.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ServiceList;
class WebFront;
class WebFrontThread;
class WebRequestContext;

// The HTTP server of the web services, made and stopped in the web-service
// thread.
//
// The listening socket (WebTcpServer) stays in the web-service thread and
// admits the connections; each admitted connection is served by one of
// several event-loop threads (WebFront, one per core unless set), where the
// HTTP library parses its requests, the connection (WebConnection) keeps the
// library's responders and writes the replies in request order, and each
// request is handed to serve(). serve() routes it through the service tree:
// an unknown key is answered "service not found" at once, a directory
// answers its page (a POST to it "service not found"), a small request of a
// service that never waits (BaseWebService::isServedInPlace()) is served
// there and then, and any other service's request goes to a worker
// (WebDispatcher). When 1,000 requests already wait, or 250 for the one
// service, or the one client address has 250 running and waiting or its
// share of the 1,000 (see WebDispatcher for the few an address always
// gets), HTTP 503 with the ERROR "Server busy".
//
// Replies come back from the workers to the front of their connection; after
// stop() or for a connection that has gone they are dropped.
class WebServer : public QObject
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
        // The event-loop threads serving the connections (0: one per core).
        int eventThreads = 0;
    };

    explicit WebServer(const Settings& settings, QObject* parent = nullptr);
    ~WebServer() override;

    // The workers the machine carries: four per core (the cores this
    // process may run on), fewer when a quarter of the memory holds fewer
    // at 32 MiB each; from 4 to 64. The worker count when the configuration
    // sets none.
    static int machineWorkers();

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

    // Stops accepting, closes every connection (ending the event-loop
    // threads), lets running requests end for up to `msecs` and drops every
    // later reply. True when every request ended; otherwise the requests
    // still running are left to end on their own (logged), each on a worker
    // that still has its dispatcher and service, and that closes its
    // database connection as it ends.
    bool stop(int msecs);

    // The open connections, over all event-loop threads.
    int connectionCount() const { return m_tcpServer->connectionCount(); }
    // The event-loop threads' fronts (for tests; valid while started).
    QList<WebFront*> fronts() const { return m_fronts; }
    // The workers' dispatcher (for figures and tests).
    std::shared_ptr<WebDispatcher> dispatcher() const { return m_dispatcher; }

    // Routes one request and sees it answered (see above). Any event-loop
    // thread, until stop().
    void serve(std::shared_ptr<WebRequestContext> context);

private:
    const Settings m_settings;
    WebTcpServer* m_tcpServer;
    ServiceList* m_root;
    std::shared_ptr<WebDispatcher> m_dispatcher;
    std::vector<std::unique_ptr<WebFrontThread>> m_threads;
    QList<WebFront*> m_fronts;
    std::atomic<bool> m_stopped{false};
    bool m_requestsEnded = true;
};

#endif // WEBSERVER_H
