#include "webtcpserver.h"

#include "base/clock.h"
#include "log/log.h"
#include "web/webfront.h"

#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// An admitted connection on its way to its front: closed and given back
// when the front never takes it.
struct WebHandoff
{
    WebHandoff(qintptr descriptor, std::function<void()> giveBack)
        : handle(descriptor)
        , release(std::move(giveBack))
    {
    }
    ~WebHandoff()
    {
        if (handle < 0)
            return;
        ::close(int(handle));
        release();
    }
    WebHandoff(const WebHandoff&) = delete;
    WebHandoff& operator=(const WebHandoff&) = delete;

    qintptr handle;
    std::function<void()> release;
};

} // namespace

WebTcpServer::WebTcpServer(int maxConnections, int maxConnectionsPerClient, const QList<Subnet>& allowedClients,
                           QObject* parent)
    : QTcpServer(parent)
    , m_maxConnections(maxConnections)
    , m_maxConnectionsPerClient(maxConnectionsPerClient)
    , m_allowedClients(allowedClients)
    , m_counts(std::make_shared<Counts>())
    , m_reserve(reservedDescriptors(64, 8))
{
}

int WebTcpServer::reservedDescriptors(int workers, int fronts)
{
    // Each thread's event dispatcher: two epoll sets and a wake-up.
    constexpr int perDispatcher = 3;
    // The main, manager, database, watchdog, logger and web-service
    // threads and the database's cancelling one, the AMI and database
    // sockets, the listening socket, the standard streams, the log files
    // (one per campaign's statistics among them) and the pipes of a program
    // run (the Asterisk reloads).
    constexpr int daemonOwn = 128;
    const int needed = daemonOwn + workers * (perDispatcher + 1) + fronts * perDispatcher;
    return needed + needed / 4;
}

int WebTcpServer::connectionRoom(qint64 openFiles, int reserve)
{
    return int(std::max<qint64>(0, (openFiles - reserve) / descriptorsPerConnection));
}

int WebTcpServer::connectionBound() const
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return m_maxConnections;
    return std::min(connectionRoom(qint64(limit.rlim_cur), m_reserve), m_maxConnections);
}

void WebTcpServer::takeOverAccepting()
{
    if (m_acceptNotifier || !isListening())
        return;
    pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &WebTcpServer::acceptPending);
}

void WebTcpServer::stopAccepting()
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
}

void WebTcpServer::acceptPending()
{
    constexpr int pauseMSecs = 200;
    // A burst is taken a slice at a time: the thread's other events run
    // between slices.
    for (int taken = 0; taken < 256 && m_acceptNotifier; ++taken) {
        const int handle = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0) {
            incomingConnection(handle);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        acceptFailed(error);
        m_acceptNotifier->setEnabled(false);
        QTimer::singleShot(pauseMSecs, m_acceptNotifier, [notifier = m_acceptNotifier] { notifier->setEnabled(true); });
        return;
    }
}

void WebTcpServer::acceptFailed(int error)
{
    // One line an episode: failures less than a minute apart are one, the
    // connections accepted between them whatever their number. A clock set
    // back tells nothing of the time gone: a new episode.
    constexpr qint64 episodeGapMSecs = 60000;
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const qint64 since = now - m_lastAcceptFailure;
    m_lastAcceptFailure = now;
    if (m_acceptFailing && since >= 0 && since < episodeGapMSecs)
        return;
    m_acceptFailing = true;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const QString why = error == EMFILE || error == ENFILE
                            ? tr("no descriptor left (open-files limit %1, %2 connections open)")
                                  .arg(qulonglong(limit.rlim_cur))
                                  .arg(connectionCount())
                            : QString::fromLocal8Bit(std::strerror(error));
    Log::append(tr("Web services: connections cannot be accepted: %1; accepting again in a moment").arg(why),
                Log::WebServiceLog);
}


WebTcpServer::~WebTcpServer() = default;

void WebTcpServer::setFronts(const QList<WebFront*>& fronts)
{
    m_fronts = fronts;
    m_nextFront = 0;
}

int WebTcpServer::connectionCount() const
{
    QMutexLocker locker(&m_counts->lock);
    return m_counts->total;
}

QHostAddress WebTcpServer::clientAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

QString WebTcpServer::clientKey(const QHostAddress& address)
{
    const QHostAddress client = clientAddress(address);
    if (client.protocol() != QAbstractSocket::IPv6Protocol)
        return client.toString();
    Q_IPV6ADDR bytes = client.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool WebTcpServer::parseAllowedClients(const QString& text, QList<Subnet>& subnets, QString& bad)
{
    subnets.clear();
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        Subnet subnet;
        if (entry.contains(QLatin1Char('/'))) {
            subnet = QHostAddress::parseSubnet(entry);
        } else {
            QHostAddress address;
            if (address.setAddress(entry))
                subnet = {address, address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32};
        }
        if (subnet.first.isNull()) {
            bad = entry;
            return false;
        }
        subnets.append(subnet);
    }
    return true;
}

bool WebTcpServer::isAllowed(const QHostAddress& address) const
{
    if (m_allowedClients.isEmpty())
        return true;
    // An IPv4 client on a dual-stack socket arrives as ::ffff:a.b.c.d.
    const QHostAddress client = clientAddress(address);
    for (const Subnet& subnet : m_allowedClients) {
        if (address.isInSubnet(subnet) || client.isInSubnet(subnet))
            return true;
    }
    return false;
}

void WebTcpServer::logRefusal(const QHostAddress& address, const QString& why)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const QString key = address.toString();
    const auto last = m_lastRefusalLogged.constFind(key);
    if (last != m_lastRefusalLogged.constEnd() && now - *last < 60000)
        return;
    m_lastRefusalLogged.insert(key, now);
    Log::append(tr("Web client %1: %2; connection closed").arg(key, why), Log::WebServiceLog);
}

void WebTcpServer::incomingConnection(qintptr handle)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (m_fronts.isEmpty() || ::getpeername(int(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        ::close(int(handle));
        return;
    }
    const QHostAddress peer(reinterpret_cast<const sockaddr*>(&storage));
    if (!isAllowed(peer)) {
        logRefusal(peer, tr("not an allowed client"));
        ::close(int(handle));
        return;
    }
    const QString client = clientKey(peer);
    const int bound = connectionBound();
    {
        QMutexLocker locker(&m_counts->lock);
        if (m_counts->total >= bound) {
            locker.unlock();
            logRefusal(peer, tr("over %1 connections").arg(bound));
            ::close(int(handle));
            return;
        }
        int& fromClient = m_counts->perClient[client];
        if (fromClient >= m_maxConnectionsPerClient) {
            locker.unlock();
            logRefusal(peer, tr("over %1 connections from this client").arg(m_maxConnectionsPerClient));
            ::close(int(handle));
            return;
        }
        ++fromClient;
        ++m_counts->total;
    }
    auto release = [counts = m_counts, client] {
        QMutexLocker locker(&counts->lock);
        --counts->total;
        const auto count = counts->perClient.find(client);
        if (count != counts->perClient.end() && --*count <= 0)
            counts->perClient.erase(count);
    };
    WebFront* front = m_fronts.at(m_nextFront);
    m_nextFront = (m_nextFront + 1) % m_fronts.size();
    auto handoff = std::make_shared<WebHandoff>(handle, std::move(release));
    QMetaObject::invokeMethod(
        front,
        [front, handoff] { front->take(std::exchange(handoff->handle, -1), std::move(handoff->release)); },
        Qt::QueuedConnection);
}
