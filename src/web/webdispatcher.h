#ifndef WEBDISPATCHER_H
#define WEBDISPATCHER_H

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BaseWebService;
class QThread;
class WebConnectionBudget;
class WebRequestContext;

// Runs the requests for the services on a bounded pool of worker threads.
// A worker, once started, serves until stop() and keeps its database
// connection and prepared statements all that time, however long it idles;
// a new worker starts only when a request finds none idle, so the workers
// are as many as requests ever ran at once. A request is handed straight to
// one idle worker, which sleeps on a wake-up word of its own: no worker
// wakes for a request another one takes, and none competes for the lock to
// get it.
//
// Fairness between client addresses. A request that cannot start at once
// waits in the queue of its client address, in arrival order; a worker
// that is done takes the next request of the next address in turn (round
// robin), so one address's flood delays another's request by one request,
// not by the flood. An address that had nothing running when its request
// came is taken before the addresses being served (in the order they came):
// many flooding addresses delay a quiet client by the next worker free, not
// by a request of each of them. One address runs at most three quarters of the
// workers, so that a worker is always there for the others. A service that
// serves one request at a time (lock policy WholeRequest) runs one of them
// at a time: its requests wait in their addresses' queues and are taken in
// the same turn, without occupying a worker meanwhile. The requests of a
// connection that has gone (WebConnectionBudget::isClosed()) are dropped
// before they start.
//
// A worker never waits for a client's reading. The requests of one
// connection run at most `maxRunningPerConnection` at a time (they are
// answered in order anyway), and none of them starts while the replies of
// its connection in memory reach their bound (WebConnectionBudget): they
// wait in their address's queue, keeping its place in the turn, and are
// taken once the connection's replies drain (the budget calls resume()).
//
// Bounds. The requests waiting are bounded in total and per service; the
// requests of one client address, running and waiting, by the per-client
// bound, and those it has waiting by its share of the total (the total over
// the addresses with requests running or waiting, itself included). An
// address with fewer than `floor` requests is admitted past the total bound
// and past its service's bound (up to twice either): a few flooding
// addresses cannot shut another out, of the server or of one service.
// submit() refuses beyond any of them.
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
        // Requests an address always gets (see above).
        int floor = 4;
    };

    enum class Admission { Accepted, ServerBusy, ServiceBusy, ClientBusy };

    // The requests of one connection running at once, at most.
    static constexpr int maxRunningPerConnection = 2;

    WebDispatcher(int maxWorkers, const Bounds& bounds);
    ~WebDispatcher();

    WebDispatcher(const WebDispatcher&) = delete;
    WebDispatcher& operator=(const WebDispatcher&) = delete;

    // `client`: the key of the client's address. With ClientBusy,
    // `bound` (when given) is the bound that refused it: the per-client one
    // or the address's share.
    Admission submit(BaseWebService* service, const QString& client, std::shared_ptr<WebRequestContext> context,
                     int* bound = nullptr);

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
        // Its place in the arrival order.
        quint64 number = 0;
    };
    // An address's requests: those waiting, in arrival order, and how many
    // of its requests run.
    struct Client
    {
        std::deque<Job> waiting;
        int running = 0;
        bool inTurn = false;
    };
    // An idle worker: the job handed to it, and the word it sleeps on
    // (1 once it has something: a job, or the stop).
    struct IdleWorker
    {
        std::optional<Job> job;
        std::atomic<int> woken{0};
    };

    // The rest under m_queuesLock.
    // Whether `job` of `client` may start now.
    bool mayStart(const Job& job, const Client& client) const;
    // Takes the next job that may start, by the addresses' turn, and marks
    // it running (its address's count, its service's turn).
    std::optional<Job> takeNext();
    // The same from one of the turn's queues; `full`: the connections
    // found without room in this pass.
    std::optional<Job> takeFrom(std::deque<QString>& queue, std::vector<const WebConnectionBudget*>& full);
    // Queues `job` in its address's queue (and the address in the turn).
    void enqueue(Job job);
    // Hands jobs that may start to idle workers; the workers to wake once
    // the lock is released.
    void handOut(std::vector<IdleWorker*>& toWake);
    // Starts one more worker while the pool has room.
    void startWorker();
    // Whether the connection of `job` lets it start now; when its replies
    // fill its budget, the budget is asked to resume this dispatcher once
    // they drain.
    bool connectionMayStart(const Job& job);
    // The room of a connection's budget came back (any thread).
    void resume();
    static void wake(IdleWorker* worker);
    // What a worker runs: jobs until stop().
    void serveTasks();
    void run(const Job& job);
    // After `job` ran.
    void finished(const Job& job);
    void countWaiting(const Job& job, int change);

    // The workers' threads, each with the project's event dispatcher.
    std::vector<QThread*> m_threads;
    // The last worker could not start (no descriptor left): said once.
    bool m_workerStartFailed = false;
    const Bounds m_bounds;
    std::atomic<int> m_waiting{0};
    // Guards the queues, the idle workers and the counts per service and
    // per client.
    mutable QMutex m_queuesLock;
    // The addresses with requests running or waiting.
    std::map<QString, Client> m_clients;
    // The addresses with requests waiting, in their turn: first those that
    // had nothing running when their request came, then the others.
    std::deque<QString> m_fresh;
    std::deque<QString> m_turn;
    quint64 m_submitted = 0;
    // The idle workers, the last one idle at the back (its thread's caches
    // are the warmest).
    std::vector<IdleWorker*> m_idle;
    // Each worker's wake-up word, for the dispatcher's life.
    std::vector<std::unique_ptr<IdleWorker>> m_slots;
    int m_workers = 0;
    // Workers serving a request.
    int m_busy = 0;
    const int m_maxWorkers;
    // The most workers one address runs at once.
    const int m_maxRunningPerClient;
    bool m_stopping = false;
    // Services of lock policy WholeRequest with a request running.
    QSet<BaseWebService*> m_serialRunning;
    QHash<BaseWebService*, int> m_waitingPerService;
    // The requests running per connection (its budget).
    QHash<const WebConnectionBudget*, int> m_runningPerConnection;
};

#endif // WEBDISPATCHER_H
