#ifndef WEBDISPATCHER_H
#define WEBDISPATCHER_H

#include <QHash>
#include <QMutex>
#include <QQueue>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BaseWebService;
class QThreadPool;
class WebRequestContext;

// Runs the requests for the services on a bounded pool of worker threads.
// A worker, once started, serves until stop() and keeps its database
// connection and prepared statements all that time, however long it idles;
// a new worker starts only when a request finds none idle, so the workers
// are as many as requests ever ran at once. A request is handed straight to
// one idle worker, which sleeps on a wake-up word of its own: no worker
// wakes for a request another one takes, and none competes for the lock to
// get it. A service that serves one request at a
// time (lock policy WholeRequest) has a queue of its own: its requests wait
// there in arrival order without occupying a worker; one worker at a time
// takes them. The requests waiting (in the pool or a queue) are bounded in
// total, per service and per client address, so that neither a flooded
// service nor one client can take every place: submit() refuses beyond any
// of the three.
//
// submit() from any event-loop thread (WebFront) and stop() from the
// web-service thread; the rest runs on the workers. Each worker removes its
// database connection when it ends.
//
// Made with std::make_shared: each worker holds the dispatcher, so a request
// that outlives stop() (a statement stuck on a lock) returns into a
// dispatcher that is still there, finds it stopped, closes its database
// connection and ends; the dispatcher goes with the last of them.
class WebDispatcher : public std::enable_shared_from_this<WebDispatcher>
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

    // The time after which a pool thread with nothing to run ends (default:
    // never), for the dispatchers made from now on. The workers never have
    // nothing to run: they wait for requests until stop().
    static void setPoolExpiry(int msecs);

    // `client`: the key of the client's address.
    Admission submit(BaseWebService* service, const QString& client, std::shared_ptr<WebRequestContext> context);

    // Waits up to `msecs` for the running requests; true when all ended
    // (every worker has then ended and removed its connection). After a false
    // the requests still running are left to end on their own: their replies
    // are dropped, and each worker closes its connection as it ends. Also
    // how many were still running, in `running`.
    bool stop(int msecs, int* running = nullptr);

    int waiting() const { return m_waiting.load(); }
    // The workers started, and those of them waiting for a request.
    int workers() const;
    int idleWorkers() const;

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
    // A job as a worker takes it: `serial` runs its service's queue after it.
    struct Task
    {
        Job job;
        bool serial = false;
    };
    // An idle worker: the task handed to it, and the word it sleeps on
    // (1 once it has something: a task, or the stop).
    struct IdleWorker
    {
        std::optional<Task> task;
        std::atomic<int> woken{0};
    };

    // Under m_queuesLock: hands `task` to an idle worker, or queues it and
    // starts a worker when all are busy. Returns the worker to wake once the
    // lock is released (null: none).
    IdleWorker* dispatch(Task task);
    static void wake(IdleWorker* worker);
    // What a worker runs: tasks until stop().
    void serveTasks();
    // `job`'s place counts no more once a worker has taken it.
    void run(const Task& task);
    void runSerial(Job job);
    // Under m_queuesLock.
    void countWaiting(const Job& job, int change);

    QThreadPool* m_pool;
    const Bounds m_bounds;
    std::atomic<int> m_waiting{0};
    // Guards the queues, the idle workers and the counts per service and
    // per client.
    mutable QMutex m_queuesLock;
    std::deque<Task> m_tasks;
    // The idle workers, the last one idle at the back (its thread's caches
    // are the warmest).
    std::vector<IdleWorker*> m_idle;
    // Each worker's wake-up word, for the dispatcher's life.
    std::vector<std::unique_ptr<IdleWorker>> m_slots;
    int m_workers = 0;
    // Workers serving a request.
    int m_busy = 0;
    const int m_maxWorkers;
    bool m_stopping = false;
    QHash<BaseWebService*, SerialQueue> m_queues;
    QHash<BaseWebService*, int> m_waitingPerService;
    QHash<QString, int> m_waitingPerClient;
};

#endif // WEBDISPATCHER_H
