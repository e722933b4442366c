#ifndef WEBDISPATCHER_H
#define WEBDISPATCHER_H

#include <QHash>
#include <QMutex>
#include <QQueue>

#include <atomic>
#include <memory>

class BaseWebService;
class QThreadPool;
class WebRequestContext;

// Runs the requests for the services on a bounded pool of worker threads
// (idle workers end after a minute). A service that serves one request at a
// time (lock policy WholeRequest) has a queue of its own: its requests wait
// there in arrival order without occupying a worker, so a slow or flooded
// service cannot starve the others; one worker at a time takes them. At most
// `maxWaiting` requests wait at once (pool and queues); submit() refuses
// more.
//
// submit() and stop() are for the web-service thread; the rest runs on the
// workers. Each worker removes its database connection when it ends.
class WebDispatcher
{
public:
    WebDispatcher(int maxWorkers, int maxWaiting);
    ~WebDispatcher();

    WebDispatcher(const WebDispatcher&) = delete;
    WebDispatcher& operator=(const WebDispatcher&) = delete;

    bool submit(BaseWebService* service, std::shared_ptr<WebRequestContext> context);

    // Waits up to `msecs` for the running requests; true when all ended
    // (every worker has then ended and removed its connection). After a false
    // the pool is left to its threads.
    bool stop(int msecs);

    int waiting() const { return m_waiting.load(); }

private:
    struct Job
    {
        BaseWebService* service = nullptr;
        std::shared_ptr<WebRequestContext> context;
    };
    struct SerialQueue
    {
        QQueue<Job> jobs;
        bool running = false;
    };

    void run(Job job);
    void runSerial(Job job);

    QThreadPool* m_pool;
    const int m_maxWaiting;
    std::atomic<int> m_waiting{0};
    QMutex m_queuesLock;
    QHash<BaseWebService*, SerialQueue> m_queues;
};

#endif // WEBDISPATCHER_H
