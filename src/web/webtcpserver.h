#ifndef WEBTCPSERVER_H
#define WEBTCPSERVER_H

#include "web/webconnection.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpServer>

// The listening socket of the web services. At accept it closes, before
// anything is read, a connection from an address outside the allow-list
// (when one is set; logged at most once a minute per address), any
// connection beyond the connection limit and any beyond the limit per client
// address (an IPv4 client counts as one address on either socket family;
// both logged likewise); every other socket gets its WebConnection before the
// HTTP library sees it. Web-service thread only.
class WebTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Subnet = QPair<QHostAddress, int>;

    WebTcpServer(const WebConnection::Limits& limits, int maxConnections, int maxConnectionsPerClient,
                 const QList<Subnet>& allowedClients, QObject* parent = nullptr);

    // Parses "addr, addr/bits, ..."; false with the first entry that does
    // not parse in `bad`.
    static bool parseAllowedClients(const QString& text, QList<Subnet>& subnets, QString& bad);

    int connectionCount() const { return m_connections; }

    // The form under which an address is counted and logged: an IPv4
    // client on a dual-stack socket (::ffff:a.b.c.d) as a.b.c.d.
    static QHostAddress clientAddress(const QHostAddress& address);

protected:
    void incomingConnection(qintptr handle) override;

private:
    bool isAllowed(const QHostAddress& address) const;
    void logRefusal(const QHostAddress& address, const QString& why);

    const WebConnection::Limits m_limits;
    const int m_maxConnections;
    const int m_maxConnectionsPerClient;
    const QList<Subnet> m_allowedClients;
    int m_connections = 0;
    // Open connections per client address (clientAddress() as text).
    QHash<QString, int> m_clientConnections;
    QHash<QString, qint64> m_lastRefusalLogged;
};

#endif // WEBTCPSERVER_H
