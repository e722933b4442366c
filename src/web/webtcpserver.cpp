#include "webtcpserver.h"

#include "base/clock.h"
#include "log/log.h"

#include <QTcpSocket>

WebTcpServer::WebTcpServer(const WebConnection::Limits& limits, int maxConnections, int maxConnectionsPerClient,
                           const QList<Subnet>& allowedClients, QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_maxConnections(maxConnections)
    , m_maxConnectionsPerClient(maxConnectionsPerClient)
    , m_allowedClients(allowedClients)
{
}

QHostAddress WebTcpServer::clientAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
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
    auto* socket = new WebClientSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // A reply leaves as soon as it is written, never behind the
    // acknowledgement of the one before (Nagle's algorithm), which a client
    // delays by up to 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QHostAddress peer = socket->peerAddress();
    if (!isAllowed(peer)) {
        logRefusal(peer, tr("not an allowed client"));
        socket->abort();
        delete socket;
        return;
    }
    if (m_connections >= m_maxConnections) {
        logRefusal(peer, tr("over %1 connections").arg(m_maxConnections));
        socket->abort();
        delete socket;
        return;
    }
    const QString client = clientAddress(peer).toString();
    int& fromClient = m_clientConnections[client];
    if (fromClient >= m_maxConnectionsPerClient) {
        logRefusal(peer, tr("over %1 connections from this client").arg(m_maxConnectionsPerClient));
        socket->abort();
        delete socket;
        return;
    }
    ++fromClient;
    // The library may keep a closed socket; it goes when its client does.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this, client] {
        --m_connections;
        const auto count = m_clientConnections.find(client);
        if (count != m_clientConnections.end() && --*count <= 0)
            m_clientConnections.erase(count);
    });
    auto* connection = new WebConnection(socket, m_limits);
    // The library takes the socket and connects its reader while this
    // signals the pending connection.
    addPendingConnection(socket);
    connection->followLibrary();
}
