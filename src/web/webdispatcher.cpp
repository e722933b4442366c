#include "webdispatcher.h"

#include "base/threadsignalstack.h"
#include "web/basewebservice.h"
#include "web/webconnectionbudget.h"
#include "web/webdbconnection.h"
#include "web/webrequestcontext.h"

#include "base/threaddispatcher.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <utility>

WebDispatcher::WebDispatcher(int maxWorkers, const Bounds& bounds)
    : m_bounds(bounds)
    , m_maxWorkers(qMax(1, maxWorkers))
    , m_maxRunningPerClient(qMax(1, m_maxWorkers - qMax(1, m_maxWorkers / 4)))
{
}

WebDispatcher::~WebDispatcher()
{
    // Every worker holds this dispatcher: it goes after stop() joined and
    // deleted the threads (or left them to the requests that outlived
    // it), or before any worker started.
    qDeleteAll(m_threads);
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

bool WebDispatcher::connectionMayStart(const Job& job)
{
    const WebConnectionBudget* budget = job.context->budget().get();
    if (!budget)
        return true;
    if (m_runningPerConnection.value(budget) >= maxRunningPerConnection)
        return false;
    // Resumed once its replies drain: it may be the only one to start then.
    return !job.context->budget()->callWhenRoom([weak = weak_from_this()] {
        if (const std::shared_ptr<WebDispatcher> dispatcher = weak.lock())
            dispatcher->resume();
    });
}

std::optional<WebDispatcher::Job> WebDispatcher::takeNext()
{
    // The connections found full in this pass: their later requests are
    // passed over too, without asking their budgets again.
    std::vector<const WebConnectionBudget*> full;
    if (std::optional<Job> job = takeFrom(m_fresh, full))
        return job;
    return takeFrom(m_turn, full);
}

std::optional<WebDispatcher::Job> WebDispatcher::takeFrom(std::deque<QString>& queue,
                                                          std::vector<const WebConnectionBudget*>& full)
{
    // Each address in its turn; an address whose requests cannot start
    // now (its running bound, a one-at-a-time service busy, connections
    // with replies unread) keeps its place in its queue for later. One that
    // was served goes on in the turn.
    for (size_t tried = 0, count = queue.size(); tried < count; ++tried) {
        const QString key = queue.front();
        queue.pop_front();
        Client& client = m_clients[key];
        for (auto job = client.waiting.begin(); job != client.waiting.end();) {
            // The requests of a connection that has gone are dropped unserved.
            if (const auto& budget = job->context->budget(); budget && budget->isClosed()) {
                countWaiting(*job, -1);
                job = client.waiting.erase(job);
                continue;
            }
            // A request of a one-at-a-time service never passes an earlier
            // one of the same service: both wait for the same turn.
            if (!mayStart(*job, client)) {
                ++job;
                continue;
            }
            const WebConnectionBudget* budget = job->context->budget().get();
            if (budget && std::find(full.cbegin(), full.cend(), budget) != full.cend()) {
                ++job;
                continue;
            }
            if (!connectionMayStart(*job)) {
                full.push_back(budget);
                ++job;
                continue;
            }
            if (budget)
                ++m_runningPerConnection[budget];
            Job taken = std::move(*job);
            client.waiting.erase(job);
            countWaiting(taken, -1);
            if (client.waiting.empty())
                client.inTurn = false;
            else
                m_turn.push_back(key);
            ++client.running;
            if (taken.service->lockPolicy() == BaseWebService::LockPolicy::WholeRequest)
                m_serialRunning.insert(taken.service);
            ++m_busy;
            return taken;
        }
        if (!client.waiting.empty()) {
            queue.push_back(key);
        } else {
            client.inTurn = false;
            if (client.running <= 0)
                m_clients.erase(key);
        }
    }
    return std::nullopt;
}

void WebDispatcher::enqueue(Job job)
{
    countWaiting(job, 1);
    Client& client = m_clients[job.client];
    if (!client.inTurn) {
        client.inTurn = true;
        // An address with nothing running comes before those being served:
        // its request waits for the next worker free, not for a turn of
        // every address that floods.
        (client.running == 0 ? m_fresh : m_turn).push_back(job.client);
    }
    client.waiting.push_back(std::move(job));
}

void WebDispatcher::handOut(std::vector<IdleWorker*>& toWake)
{
    while (!m_idle.empty() && (!m_fresh.empty() || !m_turn.empty())) {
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
    std::optional<Job> job = takeNext();
    // A job handed over before the stop still runs.
    while (job || !m_stopping) {
        if (!job) {
            self.job.reset();
            self.woken.store(0, std::memory_order_relaxed);
            m_idle.push_back(&self);
            locker.unlock();
            self.woken.wait(0, std::memory_order_acquire);
            locker.relock();
            // Handed a job, or woken for the stop (and taken off the idle
            // list).
            job = std::exchange(self.job, std::nullopt);
            continue;
        }
        locker.unlock();
        run(*job);
        locker.relock();
        finished(*job);
        // This worker takes the next request; what the one that ended freed
        // (a one-at-a-time service, its address's place) may let more than
        // one start: those go to idle workers.
        job = takeNext();
        handOut(toWake);
        if (!toWake.empty()) {
            locker.unlock();
            for (IdleWorker* worker : toWake)
                wake(worker);
            toWake.clear();
            locker.relock();
        }
    }
    --m_workers;
    locker.unlock();
    // Now rather than when the thread object goes: a thread left to a
    // request that outlived stop() is never deleted.
    WebDbConnection::closeForThread();
}

void WebDispatcher::finished(const Job& job)
{
    --m_busy;
    if (const WebConnectionBudget* budget = job.context->budget().get()) {
        const auto running = m_runningPerConnection.find(budget);
        if (running != m_runningPerConnection.end() && --*running <= 0)
            m_runningPerConnection.erase(running);
    }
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
    const auto known = m_clients.find(client);
    // The address's requests running and waiting: each counts from its
    // admission to its end, whenever a worker takes it.
    const int waiting = known == m_clients.end() ? 0 : int(known->second.waiting.size());
    const int held = known == m_clients.end() ? 0 : known->second.running + waiting;
    // A few requests of an address that has few pass the total bound:
    // floods of other addresses cannot shut it out.
    const bool withinFloor = held < m_bounds.floor && m_waiting.load() < 2 * m_bounds.total;
    if (!withinFloor && m_waiting.load() >= m_bounds.total)
        return Admission::ServerBusy;
    // The same few pass a service's bound, likewise.
    const int serviceWaiting = m_waitingPerService.value(service);
    if (serviceWaiting >= m_bounds.perService
        && !(held < m_bounds.floor && serviceWaiting < 2 * m_bounds.perService))
        return Admission::ServiceBusy;
    // Its share of the total of waiting requests: over the addresses with
    // requests, itself included.
    const auto addresses = qsizetype(m_clients.size()) + (known == m_clients.end() ? 1 : 0);
    const int share = qMax(m_bounds.floor, int(m_bounds.total / qMax<qsizetype>(1, addresses)));
    if (held >= m_bounds.perClient || waiting >= share) {
        if (bound)
            *bound = held >= m_bounds.perClient ? m_bounds.perClient : share;
        return Admission::ClientBusy;
    }
    // Behind the requests queued before it, in the addresses' turn.
    const quint64 number = ++m_submitted;
    enqueue({service, client, std::move(context), number});
    std::vector<IdleWorker*> toWake;
    handOut(toWake);
    // Still waiting though it may start: no worker is idle, one more is
    // started while the pool has room.
    const Client& queued = m_clients[client];
    if (m_idle.empty() && !queued.waiting.empty() && queued.waiting.back().number == number
        && mayStart(queued.waiting.back(), queued) && connectionMayStart(queued.waiting.back()))
        startWorker();
    locker.unlock();
    for (IdleWorker* worker : toWake)
        wake(worker);
    return Admission::Accepted;
}

void WebDispatcher::startWorker()
{
    if (m_stopping || m_workers >= m_maxWorkers)
        return;
    QThread* thread = QThread::create([self = shared_from_this()] { self->serveTasks(); });
    // The name the database's lines give a statement's thread.
    thread->setObjectName(QStringLiteral("WebServiceWorkers"));
    // Its dispatcher made here: without a descriptor left, Qt's own would
    // abort the process as the thread starts. A worker whose thread cannot
    // start (no descriptor, or the system refuses a thread) is not counted:
    // the request waits for the next worker that starts, when a request
    // comes or one ends.
    QString error;
    if (!ThreadDispatcher::start(thread, QThread::InheritPriority, &error)) {
        delete thread;
        if (!m_workerStartFailed)
            Log::append(QCoreApplication::translate("WebDispatcher",
                                                    "Web services: no worker can start (%1); the requests wait")
                            .arg(error),
                        Log::WebServiceLog);
        m_workerStartFailed = true;
        return;
    }
    // It takes its first job under m_queuesLock, held here: it finds itself
    // counted.
    m_workerStartFailed = false;
    ++m_workers;
    m_threads.push_back(thread);
}

void WebDispatcher::resume()
{
    std::vector<IdleWorker*> toWake;
    {
        QMutexLocker locker(&m_queuesLock);
        if (m_stopping || (m_fresh.empty() && m_turn.empty()))
            return;
        handOut(toWake);
        // Every worker busy: one more takes what may start now (a worker
        // that finds nothing waits idle for the next request).
        if (m_idle.empty() && toWake.empty())
            startWorker();
    }
    for (IdleWorker* worker : toWake)
        wake(worker);
}

void WebDispatcher::countWaiting(const Job& job, int change)
{
    m_waiting += change;
    const auto count = m_waitingPerService.find(job.service);
    if (count == m_waitingPerService.end())
        m_waitingPerService.insert(job.service, change);
    else if ((*count += change) <= 0)
        m_waitingPerService.erase(count);
}

void WebDispatcher::run(const Job& job)
{
    const WebConnectionBudget::Building building(job.context.get());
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
        m_fresh.clear();
        m_stopping = true;
        idle.swap(m_idle);
    }
    for (IdleWorker* worker : idle)
        wake(worker);
    if (running)
        *running = 0;
    // No worker starts from now on: the threads are all here.
    std::vector<QThread*> threads;
    {
        QMutexLocker locker(&m_queuesLock);
        threads = m_threads;
    }
    // Each removes its database connection as it ends.
    const QDeadlineTimer deadline(msecs);
    bool ended = true;
    for (QThread* thread : threads)
        ended = thread->wait(deadline) && ended;
    {
        QMutexLocker locker(&m_queuesLock);
        m_threads.clear();
        if (!ended && running)
            *running = m_busy;
    }
    if (ended) {
        // Each holds this dispatcher (its task does): not under its lock.
        qDeleteAll(threads);
        return true;
    }
    // Left to their requests: deleting a running thread would end the
    // process. Each worker still running holds this dispatcher until it
    // ends.
    return false;
}
