#include "webservicethread.h"

#include "base/appconstants.h"
#include "base/threadsignalstack.h"
#include "log/log.h"
#include "web/asteriskargumentcheck.h"
#include "web/webserver.h"

#include <QMutex>
#include <QScopedPointer>
#include <QSettings>
#include <QTimer>

#include <sys/resource.h>

namespace {

QMutex waitingBoundsLock;
WebDispatcher::Bounds waitingBounds;
std::atomic<int> eventThreadCount{0};

// Every client connection is a descriptor: the soft limit (often 1,024)
// would refuse clients long before the connection limit does.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A value with commas reads as a list from an INI file: joined again.
QString listSetting(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

int positiveSetting(const QSettings& settings, const char* key, int defaultValue)
{
    bool ok = false;
    const int value = settings.value(QLatin1String("WebService/") + QLatin1String(key), defaultValue).toInt(&ok);
    return ok && value > 0 ? value : defaultValue;
}

} // namespace

WebServiceThread::WebServiceThread(QObject* parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("WebServiceThread"));
}

WebServiceThread::~WebServiceThread() = default;

void WebServiceThread::setWaitingBounds(const WebDispatcher::Bounds& bounds)
{
    QMutexLocker locker(&waitingBoundsLock);
    waitingBounds = bounds;
}

void WebServiceThread::setEventThreads(int threads)
{
    eventThreadCount = threads;
}

int WebServiceThread::waitingRequests() const
{
    QMutexLocker locker(&m_dispatcherLock);
    return m_dispatcher ? m_dispatcher->waiting() : 0;
}

void WebServiceThread::stop()
{
    m_stopRequested = true;
    quit();
}

void WebServiceThread::run()
{
    ThreadSignalStack::install();
    m_stopRequested = false;
    raiseOpenFileLimit();
    const QSettings settings(AppConstants::configFile(), QSettings::IniFormat);
    WebServer::Settings serverSettings;

    bool portOk = false;
    const int configuredPort = settings.value(QStringLiteral("WebService/WebServicePort"), 8080).toInt(&portOk);
    int port = configuredPort;
    if (!portOk || configuredPort < 0 || configuredPort > 65535) {
        Log::append(tr("WARNING: the web service port %1 is not a port number; port 8080 is used instead")
                        .arg(settings.value(QStringLiteral("WebService/WebServicePort")).toString()),
                    Log::WebServiceLog);
        port = 8080;
    }
    serverSettings.port = quint16(port);

    // An address or allow-list that does not parse is named first, and no
    // line says the thread listens: it ends without trying.
    const QString addressText =
        settings.value(QStringLiteral("WebService/WebServiceAddress"), QStringLiteral("0.0.0.0")).toString();
    QString badClient;
    bool usable = serverSettings.address.setAddress(addressText.trimmed());
    if (!usable) {
        Log::append(tr("The web service address %1 is not an address").arg(addressText), Log::WebServiceLog);
    } else if (!WebTcpServer::parseAllowedClients(listSetting(settings, QStringLiteral("WebService/AllowedClients")),
                                                  serverSettings.allowedClients, badClient)) {
        Log::append(tr("The allowed web client %1 is not an address or subnet").arg(badClient), Log::WebServiceLog);
        usable = false;
    }
    // Port 0 asks for any free port: the line names the port bound, once it is.
    bool announced = false;
    const auto announce = [&announced](int listeningPort) {
        if (!announced)
            Log::append(tr("== Starting web service thread. Listening at port %1 ===").arg(listeningPort),
                        Log::WebServiceLog);
        announced = true;
    };
    if (usable && port != 0)
        announce(port);
    serverSettings.limits.maxRequestBytes = positiveSetting(settings, "MaxRequestBytes", 1024 * 1024);
    serverSettings.limits.requestTimeoutMSecs = positiveSetting(settings, "RequestTimeout", 30) * 1000;
    serverSettings.limits.idleTimeoutMSecs = positiveSetting(settings, "IdleTimeout", 120) * 1000;
    serverSettings.maxConnections = positiveSetting(settings, "MaxConnections", 4096);
    serverSettings.maxConnectionsPerClient = positiveSetting(settings, "MaxConnectionsPerClient", 1024);
    serverSettings.maxWorkers = positiveSetting(settings, "MaxWorkers", WebServer::machineWorkers());
    {
        QMutexLocker locker(&waitingBoundsLock);
        serverSettings.waiting = waitingBounds;
    }
    serverSettings.eventThreads = eventThreadCount.load();
    AsteriskArgumentCheck::setAllowedContexts(
        listSetting(settings, QStringLiteral("WebService/AllowedContexts")).split(QLatin1Char(','), Qt::SkipEmptyParts));

    if (usable) {
        QScopedPointer<WebServer> server(new WebServer(serverSettings));
        WebServer::loadDbConnectionData();
        const bool started = server->start();
        announce(started ? server->port() : port);
        if (started) {
            Log::append(tr("Webservice server started"), Log::WebServiceLog);
            if (!serverSettings.address.isLoopback() && serverSettings.allowedClients.isEmpty())
                Log::append(tr("WARNING: the web services listen at %1 and any client can call them "
                               "(WebService/AllowedClients is not set)")
                                .arg(serverSettings.address.toString()),
                            Log::WebServiceLog);
            m_port = server->port();
            {
                QMutexLocker locker(&m_dispatcherLock);
                m_dispatcher = server->dispatcher();
            }
            emit listening(server->port());
            // A stop() asked before the loop ran found no loop to quit: it
            // is seen here, once the loop turns.
            QTimer::singleShot(0, server.data(), [this] {
                if (m_stopRequested)
                    quit();
            });
            exec();
            m_port = 0;
            QMutexLocker locker(&m_dispatcherLock);
            m_dispatcher.reset();
        } else {
            Log::append(tr("The web service server can't listen at the given port %1").arg(port), Log::WebServiceLog);
        }
        server->stop(drainMSecs);
    }
    Log::append(tr("Exiting web service thread"), Log::WebServiceLog);
}
