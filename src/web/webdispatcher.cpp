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
    // A pool whose requests did not end in time is left behind (see stop()).
    if (m_pool) {
        {
            QMutexLocker locker(&m_queuesLock);
            m_stopping = true;
            m_tasks.clear();
            m_taskReady.wakeAll();
        }
        delete m_pool;
    }
}

int WebDispatcher::workers() const
{
    QMutexLocker locker(&m_queuesLock);
    return m_workers;
}

int WebDispatcher::idleWorkers() const
{
    QMutexLocker locker(&m_queuesLock);
    return m_idleWorkers;
}

void WebDispatcher::dispatch(std::function<void()> task)
{
    m_tasks.push_back(std::move(task));
    // A worker that is already woken but has not yet taken its task counts
    // as idle still: a new one starts only for tasks beyond the idle ones.
    if (qsizetype(m_tasks.size()) <= m_idleWorkers) {
        m_taskReady.wakeOne();
        return;
    }
    if (m_workers >= m_maxWorkers)
        return; // taken by the next worker that is done
    ++m_workers;
    // The pool's own queue and expiry never act: its threads leave
    // serveTasks() only at stop().
    m_pool->start([this] { serveTasks(); });
}

void WebDispatcher::serveTasks()
{
    QMutexLocker locker(&m_queuesLock);
    for (;;) {
        while (m_tasks.empty() && !m_stopping) {
            ++m_idleWorkers;
            m_taskReady.wait(&m_queuesLock);
            --m_idleWorkers;
        }
        if (m_stopping)
            break;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        locker.unlock();
        task();
        locker.relock();
    }
    --m_workers;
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
        dispatch([this, job] { runSerial(job); });
        return Admission::Accepted;
    }
    dispatch([this, job] { run(job); });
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

void WebDispatcher::run(Job job)
{
    // The pool's threads start without the daemon's code: a crash in a
    // request is logged only with the thread's alternate stack.
    ThreadSignalStack::install();
    {
        QMutexLocker locker(&m_queuesLock);
        countWaiting(job, -1);
    }
    job.service->serve(*job.context);
}

void WebDispatcher::runSerial(Job job)
{
    for (;;) {
        run(job);
        QMutexLocker locker(&m_queuesLock);
        SerialQueue& queue = m_queues[job.service];
        if (queue.jobs.isEmpty()) {
            queue.running = false;
            return;
        }
        job = queue.jobs.dequeue();
    }
}

bool WebDispatcher::stop(int msecs)
{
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
        m_taskReady.wakeAll();
    }
    // Qt ends every pool thread once all tasks are done: each removes its
    // database connection as it ends.
    if (m_pool->waitForDone(msecs))
        return true;
    m_pool = nullptr;
    return false;
}
