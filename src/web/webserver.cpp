#include "webserver.h"

#include "base/appconstants.h"
#include "log/log.h"
#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/webdbconnection.h"
#include "web/webrequestcontext.h"
#include "web/webserviceregistry.h"

#include "web/webfront.h"
#include "web/webfrontthread.h"

#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The largest body of a request served in its event-loop thread.
constexpr qsizetype inPlaceBodyBytes = 16 * 1024;

std::function<void(ServiceList*)>& webTreeHook()
{
    static std::function<void(ServiceList*)> hook;
    return hook;
}

} // namespace

WebServer::WebServer(const Settings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_tcpServer(new WebTcpServer(settings.maxConnections, settings.maxConnectionsPerClient, settings.allowedClients,
                                  this))
    , m_root(WebServiceRegistry::build(this))
    , m_dispatcher(std::make_shared<WebDispatcher>(settings.maxWorkers, settings.waiting))
{
    if (webTreeHook())
        webTreeHook()(m_root);
}

WebServer::~WebServer()
{
    // The tree goes with its QObject parent, this server, unless a worker is
    // still running a request (stop() timed out): that service must outlive
    // it, and the tree is left to the end of the process.
    if (!stop(0))
        m_root->setParent(nullptr);
}

int WebServer::machineWorkers()
{
    // Most of a request's time is the database's: a few workers per core
    // keep the cores busy, more only contend for them (and for the memory
    // map, as each builds its reply). Each may hold a reply up to its
    // connection's bound and its rows: 32 MiB of a quarter of the memory.
    constexpr int perCore = 4;
    constexpr qint64 memoryPerWorker = 32 * 1024 * 1024;
    const int cores = qMax(1, QThread::idealThreadCount());
    const qint64 pages = ::sysconf(_SC_PHYS_PAGES);
    const qint64 pageSize = ::sysconf(_SC_PAGESIZE);
    int workers = perCore * cores;
    if (pages > 0 && pageSize > 0)
        workers = int(qMin<qint64>(workers, pages * pageSize / 4 / memoryPerWorker));
    return qBound(4, workers, 64);
}

void WebServer::setTreeHook(std::function<void(ServiceList*)> hook)
{
    webTreeHook() = std::move(hook);
}

void WebServer::loadDbConnectionData()
{
    const auto value = [](const char* key, const QVariant& defaultValue) {
        return AppConstants::settingsValue(QLatin1String("DatabaseServer/") + QLatin1String(key), defaultValue);
    };
    DbConnectionData data;
    data.userName = value("DatabaseUserName", QString()).toString();
    data.password = value("DatabasePassword", QString()).toString();
    data.databaseName = value("DatabaseName", QStringLiteral("merovantis")).toString();
    data.hostName = value("DatabaseServerName", QStringLiteral("127.0.0.1")).toString();
    data.port = value("DatabasePort", 5432).toInt();
    WebDbConnection::setConnectionData(data);
    // The database thread's allowance per statement.
    const int allowanceSecs = value("QueryTimeout", 25).toInt();
    WebDbConnection::setStatementTimeout((allowanceSecs > 0 ? allowanceSecs : 25) * 1000);
}

bool WebServer::start()
{
    // Qt's default backlog (50) drops connects of a burst, which the client
    // then retries only after a second.
    m_tcpServer->setListenBacklogSize(SOMAXCONN);
    if (!m_tcpServer->listen(m_settings.address, m_settings.port))
        return false;
    const int threads = m_settings.eventThreads > 0 ? m_settings.eventThreads : qMax(1, QThread::idealThreadCount());
    for (int number = 0; number < threads; ++number) {
        m_threads.push_back(
            std::make_unique<WebFrontThread>(m_settings.limits, this, number));
        WebFront* front = m_threads.back()->startFront();
        // A thread that cannot start (no descriptor, no thread to be had):
        // the others serve; without any the start fails.
        if (!front) {
            m_threads.pop_back();
            break;
        }
        m_fronts.append(front);
    }
    if (m_fronts.isEmpty()) {
        m_tcpServer->close();
        return false;
    }
    m_tcpServer->setReserve(WebTcpServer::reservedDescriptors(m_settings.maxWorkers, int(m_fronts.size())));
    m_tcpServer->setFronts(m_fronts);
    m_tcpServer->takeOverAccepting();
    return true;
}

quint16 WebServer::port() const
{
    return m_tcpServer->serverPort();
}

bool WebServer::stop(int msecs)
{
    if (m_stopped)
        return m_requestsEnded;
    m_stopped = true;
    m_tcpServer->stopAccepting();
    m_tcpServer->close();
    m_tcpServer->setFronts({});
    // Each front closes its connections and cuts its reply route as its
    // thread ends: later replies are dropped.
    for (const auto& thread : m_threads) {
        thread->quit();
        thread->wait();
    }
    m_threads.clear();
    m_fronts.clear();
    int running = 0;
    m_requestsEnded = m_dispatcher->stop(msecs, &running);
    if (!m_requestsEnded)
        Log::append(tr("%1 web requests still running after %2 ms are left to end on their own; their replies are "
                       "dropped")
                        .arg(running)
                        .arg(msecs),
                    Log::WebServiceLog);
    return m_requestsEnded;
}

void WebServer::serve(std::shared_ptr<WebRequestContext> context)
{
    const WebRequest& incoming = context->request();

    BaseWebService* service = m_root->resolve(incoming.path);
    if (!service) {
        context->send({200, WebReply::soapType(), BaseWebService::defaultResponse()});
        return;
    }
    if (service->isDirectory()) {
        if (incoming.method == QLatin1String("POST")) {
            context->send({200, WebReply::soapType(), BaseWebService::defaultResponse()});
        } else {
            context->send({200, WebReply::htmlType(), service->documentation(incoming)});
            service->log(BaseWebService::tr("%1 request not implemented").arg(incoming.method));
        }
        return;
    }
    // A large body is parsed on a worker all the same: the connections of
    // this thread would wait for it.
    if (service->isServedInPlace() && service->lockPolicy() == BaseWebService::LockPolicy::None
        && incoming.body.size() <= inPlaceBodyBytes && !m_stopped) {
        service->serve(*context);
        return;
    }
    int clientBound = m_settings.waiting.perClient;
    const WebDispatcher::Admission admission =
        m_stopped ? WebDispatcher::Admission::ServerBusy
                  : m_dispatcher->submit(service, WebTcpServer::clientKey(incoming.clientAddress), context,
                                         &clientBound);
    if (admission == WebDispatcher::Admission::Accepted)
        return;
    context->send({503, WebReply::soapType(), BaseWebService::errorResponse(QStringLiteral("Server busy"))});
    const QString client = incoming.clientAddress.toString();
    switch (admission) {
    case WebDispatcher::Admission::ServiceBusy:
        Log::append(tr("Web client %1: %2 requests wait for %3; request refused")
                        .arg(client)
                        .arg(m_settings.waiting.perService)
                        .arg(service->path()),
                    Log::WebServiceLog);
        break;
    case WebDispatcher::Admission::ClientBusy:
        Log::append(tr("Web client %1: %2 requests of this client wait; request refused")
                        .arg(client)
                        .arg(clientBound),
                    Log::WebServiceLog);
        break;
    default:
        Log::append(tr("Web client %1: server busy; request refused").arg(client), Log::WebServiceLog);
        break;
    }
}
