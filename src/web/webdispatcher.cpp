#include "webdispatcher.h"

#include "web/basewebservice.h"
#include "web/webdbconnection.h"
#include "web/webrequestcontext.h"

#include <QThreadPool>

WebDispatcher::WebDispatcher(int maxWorkers, int maxWaiting)
    : m_pool(new QThreadPool)
    , m_maxWaiting(maxWaiting)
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

bool WebDispatcher::submit(BaseWebService* service, std::shared_ptr<WebRequestContext> context)
{
    if (m_waiting.load() >= m_maxWaiting)
        return false;
    ++m_waiting;
    Job job{service, std::move(context)};
    if (service->lockPolicy() == BaseWebService::LockPolicy::WholeRequest) {
        QMutexLocker locker(&m_queuesLock);
        SerialQueue& queue = m_queues[service];
        if (queue.running) {
            queue.jobs.enqueue(std::move(job));
            return true;
        }
        queue.running = true;
        locker.unlock();
        m_pool->start([this, job] { runSerial(job); });
        return true;
    }
    m_pool->start([this, job] { run(job); });
    return true;
}

void WebDispatcher::run(Job job)
{
    --m_waiting;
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
            m_waiting -= int(queue.jobs.size());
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
