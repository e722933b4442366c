#include "webdispatcher.h"

#include "base/threadsignalstack.h"
#include "web/basewebservice.h"
#include "web/webdbconnection.h"
#include "web/webrequestcontext.h"

#include <QThreadPool>

namespace {
std::atomic<int> poolExpiryMSecs{-1};
} // namespace

void WebDispatcher::setPoolExpiry(int msecs)
{
    poolExpiryMSecs = msecs;
}

WebDispatcher::WebDispatcher(int maxWorkers, const Bounds& bounds)
    : m_pool(new QThreadPool)
    , m_bounds(bounds)
    , m_maxWorkers(qMax(1, maxWorkers))
    , m_maxRunningPerClient(qMax(1, m_maxWorkers - m_maxWorkers / 4))
{
    m_pool->setObjectName(QStringLiteral("WebServiceWorkers"));
    m_pool->setMaxThreadCount(m_maxWorkers);
    m_pool->setExpiryTimeout(poolExpiryMSecs);
}

WebDispatcher::~WebDispatcher()
{
    // Every worker holds this dispatcher: it goes after stop() deleted the
    // pool (or left it to the requests that outlived it), or before any
    // worker started.
    delete m_pool;
}

int WebDispatcher::workers() const
{
    QMutexLocker locker(&m_queuesLock);
    return m_workers;
}

int WebDispatcher::idleWorkers() const
{
    QMutexLocker locker(&m_queuesLock);
    return int(m_idle.size());
}

bool WebDispatcher::mayStart(const Job& job, const Client& client) const
{
    if (client.running >= m_maxRunningPerClient)
        return false;
    return job.service->lockPolicy() != BaseWebService::LockPolicy::WholeRequest
           || !m_serialRunning.contains(job.service);
}

void WebDispatcher::starting(const Job& job)
{
    ++m_clients[job.client].running;
    if (job.service->lockPolicy() == BaseWebService::LockPolicy::WholeRequest)
        m_serialRunning.insert(job.service);
    ++m_busy;
}

std::optional<WebDispatcher::Job> WebDispatcher::takeNext()
{
    // Each address in its turn; an address whose requests cannot start
    // now (its running bound, a one-at-a-time service busy) keeps its place
    // in the turn for later.
    for (size_t tried = 0, count = m_turn.size(); tried < count; ++tried) {
        const QString key = m_turn.front();
        m_turn.pop_front();
        Client& client = m_clients[key];
        for (auto job = client.waiting.begin(); job != client.waiting.end(); ++job) {
            if (!mayStart(*job, client))
                continue;
            // The one-at-a-time services take an address's requests in
            // arrival order: none passes an earlier one of the same service.
            Job taken = std::move(*job);
            client.waiting.erase(job);
            countWaiting(taken, -1);
            if (client.waiting.empty())
                client.inTurn = false;
            else
                m_turn.push_back(key);
            starting(taken);
            return taken;
        }
        m_turn.push_back(key);
    }
    return std::nullopt;
}

void WebDispatcher::enqueue(Job job)
{
    Client& client = m_clients[job.client];
    if (!client.inTurn) {
        client.inTurn = true;
        m_turn.push_back(job.client);
    }
    client.waiting.push_back(std::move(job));
}

WebDispatcher::IdleWorker* WebDispatcher::dispatch(Job job)
{
    if (!m_idle.empty()) {
        IdleWorker* worker = m_idle.back();
        m_idle.pop_back();
        countWaiting(job, -1);
        starting(job);
        worker->job.emplace(std::move(job));
        return worker;
    }
    enqueue(std::move(job));
    if (m_workers < m_maxWorkers) {
        ++m_workers;
        // The pool's own queue and expiry never act: its threads leave
        // serveTasks() only at stop().
        m_pool->start([self = shared_from_this()] { self->serveTasks(); });
    }
    // Otherwise taken by the next worker that is done.
    return nullptr;
}

void WebDispatcher::handOut(std::vector<IdleWorker*>& toWake)
{
    while (!m_idle.empty() && !m_turn.empty()) {
        std::optional<Job> job = takeNext();
        if (!job)
            return;
        IdleWorker* worker = m_idle.back();
        m_idle.pop_back();
        worker->job.emplace(std::move(*job));
        toWake.push_back(worker);
    }
}

void WebDispatcher::wake(IdleWorker* worker)
{
    if (!worker)
        return;
    worker->woken.store(1, std::memory_order_release);
    worker->woken.notify_one();
}

void WebDispatcher::serveTasks()
{
    // The pool's threads start without the daemon's code: a crash in a
    // request is logged only with the thread's alternate stack.
    ThreadSignalStack::install();
    QMutexLocker locker(&m_queuesLock);
    // Kept by the dispatcher: a wake-up may still touch it after this
    // worker has ended.
    m_slots.push_back(std::make_unique<IdleWorker>());
    IdleWorker& self = *m_slots.back();
    std::vector<IdleWorker*> toWake;
    while (!m_stopping) {
        if (std::optional<Job> job = takeNext()) {
            locker.unlock();
            run(*job);
            locker.relock();
            finished(*job);
            // What this one freed (a one-at-a-time service, the address's
            // place) may let more than the next request start.
            handOut(toWake);
            if (!toWake.empty()) {
                locker.unlock();
                for (IdleWorker* worker : toWake)
                    wake(worker);
                toWake.clear();
                locker.relock();
            }
            continue;
        }
        self.job.reset();
        self.woken.store(0, std::memory_order_relaxed);
        m_idle.push_back(&self);
        locker.unlock();
        self.woken.wait(0, std::memory_order_acquire);
        // Handed a job, or woken for the stop (and taken off the idle list).
        locker.relock();
        if (self.job) {
            const Job job = std::move(*self.job);
            self.job.reset();
            locker.unlock();
            run(job);
            locker.relock();
            finished(job);
        }
    }
    --m_workers;
    locker.unlock();
    // Now rather than when the pool's thread ends: a pool left to a request
    // that outlived stop() keeps its threads.
    WebDbConnection::closeForThread();
}

void WebDispatcher::finished(const Job& job)
{
    --m_busy;
    if (job.service->lockPolicy() == BaseWebService::LockPolicy::WholeRequest)
        m_serialRunning.remove(job.service);
    const auto client = m_clients.find(job.client);
    if (client != m_clients.end() && --client->second.running <= 0 && client->second.waiting.empty())
        m_clients.erase(client);
}

WebDispatcher::Admission WebDispatcher::submit(BaseWebService* service, const QString& client,
                                               std::shared_ptr<WebRequestContext> context, int* bound)
{
    QMutexLocker locker(&m_queuesLock);
    if (m_stopping)
        return Admission::ServerBusy;
    const int clientWaiting = m_waitingPerClient.value(client);
    // A few requests of an address that has few waiting pass the total
    // bound: floods of other addresses cannot shut it out.
    const bool withinFloor = clientWaiting < m_bounds.floor && m_waiting.load() < 2 * m_bounds.total;
    if (!withinFloor && m_waiting.load() >= m_bounds.total)
        return Admission::ServerBusy;
    if (m_waitingPerService.value(service) >= m_bounds.perService)
        return Admission::ServiceBusy;
    // Its share of the total: over the addresses with requests waiting,
    // itself included.
    const auto addresses = qsizetype(m_waitingPerClient.size()) + (clientWaiting == 0 ? 1 : 0);
    const int share = qMax(m_bounds.floor, int(m_bounds.total / qMax<qsizetype>(1, addresses)));
    const int clientBound = qMin(m_bounds.perClient, share);
    if (clientWaiting >= clientBound) {
        if (bound)
            *bound = clientBound;
        return Admission::ClientBusy;
    }
    Job job{service, client, std::move(context)};
    countWaiting(job, 1);
    // Requests queued before it go first, in the addresses' turn: a new
    // one starts at once only when it may and nothing waits that may.
    IdleWorker* worker = nullptr;
    const auto known = m_clients.find(client);
    const bool mayNow = known == m_clients.end() ? mayStart(job, Client()) : mayStart(job, known->second);
    if (mayNow && m_turn.empty()) {
        worker = dispatch(std::move(job));
    } else {
        enqueue(std::move(job));
        std::vector<IdleWorker*> toWake;
        handOut(toWake);
        if (toWake.empty() && m_idle.empty() && m_workers < m_maxWorkers && mayNow) {
            ++m_workers;
            m_pool->start([self = shared_from_this()] { self->serveTasks(); });
        }
        locker.unlock();
        for (IdleWorker* each : toWake)
            wake(each);
        return Admission::Accepted;
    }
    locker.unlock();
    wake(worker);
    return Admission::Accepted;
}

void WebDispatcher::countWaiting(const Job& job, int change)
{
    m_waiting += change;
    const auto add = [change](auto& counts, const auto& key) {
        const auto count = counts.find(key);
        if (count == counts.end())
            counts.insert(key, change);
        else if ((*count += change) <= 0)
            counts.erase(count);
    };
    add(m_waitingPerService, job.service);
    add(m_waitingPerClient, job.client);
}

void WebDispatcher::run(const Job& job)
{
    job.service->serve(*job.context);
}

bool WebDispatcher::stop(int msecs, int* running)
{
    std::vector<IdleWorker*> idle;
    {
        // Requests that have not started are dropped with their replies.
        QMutexLocker locker(&m_queuesLock);
        for (auto& [key, client] : m_clients) {
            for (const Job& job : client.waiting)
                countWaiting(job, -1);
            client.waiting.clear();
            client.inTurn = false;
        }
        m_turn.clear();
        m_stopping = true;
        idle.swap(m_idle);
    }
    for (IdleWorker* worker : idle)
        wake(worker);
    if (running)
        *running = 0;
    if (!m_pool)
        return true;
    // Qt ends every pool thread once all tasks are done: each removes its
    // database connection as it ends, and the pool's end joins them.
    if (m_pool->waitForDone(msecs)) {
        delete m_pool;
        m_pool = nullptr;
        return true;
    }
    if (running) {
        QMutexLocker locker(&m_queuesLock);
        *running = m_busy;
    }
    // Left to its threads: deleting the pool would wait for them. Each
    // worker still running holds this dispatcher until it ends.
    m_pool = nullptr;
    return false;
}
