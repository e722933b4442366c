#ifndef WEBSERVICETHREAD_H
#define WEBSERVICETHREAD_H

#include "web/webdispatcher.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

// The web-service thread: at each start it reads the [WebService] settings
// from the configuration file, builds the server with a new service tree,
// loads the database settings of the web-service connections and serves
// until stop(). When it cannot listen it logs so and ends at once; an
// address or allow-list that does not parse is logged before anything else
// and without the line of the port, and the thread ends as well. The
// connection manager starts it again the next time both connections come up.
//
// Settings (group WebService): WebServicePort (8080; 0 takes a free port),
// WebServiceAddress ("0.0.0.0"), AllowedClients (empty: any client),
// AllowedContexts (empty: any plain context), MaxRequestBytes (1 MiB),
// RequestTimeout (30 s), IdleTimeout (120 s), MaxConnections (4096),
// MaxConnectionsPerClient (1024), MaxWorkers (WebServer::machineWorkers()).
//
// Created, started, stopped and deleted by one owner thread; stop() and
// port() from any thread.
class WebServiceThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int drainMSecs = 5000;

    explicit WebServiceThread(QObject* parent = nullptr);
    ~WebServiceThread() override;

    // Ends the serving: stops accepting, lets running requests end for up to
    // 5 s, drops later replies and removes every worker connection. Also
    // when asked before the event loop runs.
    void stop();

    // The port listened at, 0 while not listening.
    quint16 port() const { return m_port.load(); }
    // The requests waiting for a worker, 0 while not listening.
    int waitingRequests() const;

    // Test seam: how many requests may wait for a worker (1,000 in total,
    // 250 for one service, 250 from one client address).
    static void setWaitingBounds(const WebDispatcher::Bounds& bounds);
    // Test seam: the event-loop threads of the connections (0, the default:
    // one per core).
    static void setEventThreads(int threads);

signals:
    // The server listens at `port` (from the web-service thread).
    void listening(quint16 port);

protected:
    void run() override;

private:
    std::atomic<bool> m_stopRequested{false};
    std::atomic<quint16> m_port{0};
    mutable QMutex m_dispatcherLock;
    std::shared_ptr<WebDispatcher> m_dispatcher;
};

#endif // WEBSERVICETHREAD_H
