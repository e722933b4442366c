#include "webdispatcher.h"

#include "base/threadsignalstack.h"
#include "web/basewebservice.h"
#include "web/webdbconnection.h"
#include "web/webrequestcontext.h"

#include <QThreadPool>

WebDispatcher::WebDispatcher(int maxWorkers, const Bounds& bounds)
    : m_pool(new QThreadPool)
    , m_bounds(bounds)
{
    m_pool->setObjectName(QStringLiteral("WebServiceWorkers"));
    m_pool->setMaxThreadCount(qMax(1, maxWorkers));
    m_pool->setExpiryTimeout(60000);
}

WebDispatcher::~WebDispatcher()
{
    // A pool whose requests did not end in time is left behind (see stop()).
    if (m_pool)
        delete m_pool;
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
        locker.unlock();
        m_pool->start([this, job] { runSerial(job); });
        return Admission::Accepted;
    }
    locker.unlock();
    m_pool->start([this, job] { run(job); });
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
    }
    m_pool->clear();
    // Qt ends every pool thread once all tasks are done: each removes its
    // database connection as it ends.
    if (m_pool->waitForDone(msecs))
        return true;
    m_pool = nullptr;
    return false;
}
