#ifndef WEBDISPATCHER_H
#define WEBDISPATCHER_H

#include <QHash>
#include <QMutex>
#include <QQueue>
#include <QString>

#include <atomic>
#include <memory>

class BaseWebService;
class QThreadPool;
class WebRequestContext;

// Runs the requests for the services on a bounded pool of worker threads
// (idle workers end after a minute). A service that serves one request at a
// time (lock policy WholeRequest) has a queue of its own: its requests wait
// there in arrival order without occupying a worker; one worker at a time
// takes them. The requests waiting (in the pool or a queue) are bounded in
// total, per service and per client address, so that neither a flooded
// service nor one client can take every place: submit() refuses beyond any
// of the three.
//
// submit() and stop() are for the web-service thread; the rest runs on the
// workers. Each worker removes its database connection when it ends.
class WebDispatcher
{
public:
    struct Bounds
    {
        int total = 1000;
        int perService = 250;
        int perClient = 250;
    };

    enum class Admission { Accepted, ServerBusy, ServiceBusy, ClientBusy };

    WebDispatcher(int maxWorkers, const Bounds& bounds);
    ~WebDispatcher();

    WebDispatcher(const WebDispatcher&) = delete;
    WebDispatcher& operator=(const WebDispatcher&) = delete;

    // `client`: the key of the client's address.
    Admission submit(BaseWebService* service, const QString& client, std::shared_ptr<WebRequestContext> context);

    // Waits up to `msecs` for the running requests; true when all ended
    // (every worker has then ended and removed its connection). After a false
    // the pool is left to its threads.
    bool stop(int msecs);

    int waiting() const { return m_waiting.load(); }

private:
    struct Job
    {
        BaseWebService* service = nullptr;
        QString client;
        std::shared_ptr<WebRequestContext> context;
    };
    struct SerialQueue
    {
        QQueue<Job> jobs;
        bool running = false;
    };

    void run(Job job);
    void runSerial(Job job);
    // Under m_queuesLock.
    void countWaiting(const Job& job, int change);

    QThreadPool* m_pool;
    const Bounds m_bounds;
    std::atomic<int> m_waiting{0};
    // Guards the queues and the counts per service and per client.
    QMutex m_queuesLock;
    QHash<BaseWebService*, SerialQueue> m_queues;
    QHash<BaseWebService*, int> m_waitingPerService;
    QHash<QString, int> m_waitingPerClient;
};

#endif // WEBDISPATCHER_H
