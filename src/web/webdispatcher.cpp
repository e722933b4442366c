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

WebDispatcher::IdleWorker* WebDispatcher::dispatch(Task task)
{
    if (!m_idle.empty()) {
        IdleWorker* worker = m_idle.back();
        m_idle.pop_back();
        countWaiting(task.job, -1);
        ++m_busy;
        worker->task.emplace(std::move(task));
        return worker;
    }
    m_tasks.push_back(std::move(task));
    if (m_workers < m_maxWorkers) {
        ++m_workers;
        // The pool's own queue and expiry never act: its threads leave
        // serveTasks() only at stop().
        m_pool->start([self = shared_from_this()] { self->serveTasks(); });
    }
    // Otherwise taken by the next worker that is done.
    return nullptr;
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
    while (!m_stopping) {
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            countWaiting(task.job, -1);
            ++m_busy;
            locker.unlock();
            run(task);
            locker.relock();
            --m_busy;
            continue;
        }
        self.task.reset();
        self.woken.store(0, std::memory_order_relaxed);
        m_idle.push_back(&self);
        locker.unlock();
        self.woken.wait(0, std::memory_order_acquire);
        // Handed a task, or woken for the stop (and taken off the idle list).
        if (self.task) {
            run(*self.task);
            locker.relock();
            --m_busy;
        } else {
            locker.relock();
        }
    }
    --m_workers;
    locker.unlock();
    // Now rather than when the pool's thread ends: a pool left to a request
    // that outlived stop() keeps its threads.
    WebDbConnection::closeForThread();
}

WebDispatcher::Admission WebDispatcher::submit(BaseWebService* service, const QString& client,
                                               std::shared_ptr<WebRequestContext> context)
{
    QMutexLocker locker(&m_queuesLock);
    if (m_waiting.load() >= m_bounds.total)
        return Admission::ServerBusy;
    if (m_waitingPerService.value(service) >= m_bounds.perService)
        return Admission::ServiceBusy;
    if (m_waitingPerClient.value(client) >= m_bounds.perClient)
        return Admission::ClientBusy;
    Job job{service, client, std::move(context)};
    countWaiting(job, 1);
    if (service->lockPolicy() == BaseWebService::LockPolicy::WholeRequest) {
        SerialQueue& queue = m_queues[service];
        if (queue.running) {
            queue.jobs.enqueue(std::move(job));
            return Admission::Accepted;
        }
        queue.running = true;
        IdleWorker* worker = dispatch({std::move(job), true});
        locker.unlock();
        wake(worker);
        return Admission::Accepted;
    }
    IdleWorker* worker = dispatch({std::move(job), false});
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

void WebDispatcher::run(const Task& task)
{
    if (task.serial)
        runSerial(task.job);
    else
        task.job.service->serve(*task.job.context);
}

void WebDispatcher::runSerial(Job job)
{
    for (;;) {
        job.service->serve(*job.context);
        QMutexLocker locker(&m_queuesLock);
        SerialQueue& queue = m_queues[job.service];
        if (queue.jobs.isEmpty()) {
            queue.running = false;
            return;
        }
        job = queue.jobs.dequeue();
        countWaiting(job, -1);
    }
}

bool WebDispatcher::stop(int msecs, int* running)
{
    std::vector<IdleWorker*> idle;
    {
        // Requests that have not started are dropped with their replies.
        QMutexLocker locker(&m_queuesLock);
        for (SerialQueue& queue : m_queues) {
            for (const Job& job : std::as_const(queue.jobs))
                countWaiting(job, -1);
            queue.jobs.clear();
        }
        m_tasks.clear();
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
