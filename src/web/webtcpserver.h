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
// (when one is set; logged at most once a minute per address) and any
// connection beyond the connection limit (logged likewise); every other
// socket gets its WebConnection before the HTTP library sees it. Web-service
// thread only.
class WebTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Subnet = QPair<QHostAddress, int>;

    WebTcpServer(const WebConnection::Limits& limits, int maxConnections, const QList<Subnet>& allowedClients,
                 QObject* parent = nullptr);

    // Parses "addr, addr/bits, ..."; false with the first entry that does
    // not parse in `bad`.
    static bool parseAllowedClients(const QString& text, QList<Subnet>& subnets, QString& bad);

    int connectionCount() const { return m_connections; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    bool isAllowed(const QHostAddress& address) const;
    void logRefusal(const QHostAddress& address, const QString& why);

    const WebConnection::Limits m_limits;
    const int m_maxConnections;
    const QList<Subnet> m_allowedClients;
    int m_connections = 0;
    QHash<QString, qint64> m_lastRefusalLogged;
};

#endif // WEBTCPSERVER_H
