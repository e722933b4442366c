#ifndef WEBTCPSERVER_H
#define WEBTCPSERVER_H

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSocketNotifier>
#include <QTcpServer>

#include <memory>

class WebFront;

// The listening socket of the web services, and the one place where
// connections are admitted. At accept it closes, before anything is read, a
// connection from an address outside the allow-list (when one is set; logged
// at most once a minute per address), any connection beyond the connection
// limit (lowered to what the open-files limit leaves room for) and any
// beyond the limit per client address (an IPv4 client counts as
// one address on either socket family, an IPv6 client by its /64; both
// logged likewise). Every other
// connection is handed, in turn, to the next of the fronts (the event-loop
// threads), which makes its socket and WebConnection there before the HTTP
// library sees it. The counts are of the connections open in all fronts
// together: a connection counts from its admission until its socket is
// gone, in whichever thread that happens (or until the hand-over is dropped
// because its front ended first).
//
// Web-service thread only, but for connectionCount() (any thread).
class WebTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    using Subnet = QPair<QHostAddress, int>;

    WebTcpServer(int maxConnections, int maxConnectionsPerClient, const QList<Subnet>& allowedClients,
                 QObject* parent = nullptr);
    ~WebTcpServer() override;

    // The fronts that take the admitted connections, in turn; each must live
    // until this server is closed and no hand-over is left in its queue.
    void setFronts(const QList<WebFront*>& fronts);

    // Parses "addr, addr/bits, ..."; false with the first entry that does
    // not parse in `bad`.
    static bool parseAllowedClients(const QString& text, QList<Subnet>& subnets, QString& bad);

    int connectionCount() const;

    // The form under which an address is logged: an IPv4 client on a
    // dual-stack socket (::ffff:a.b.c.d) as a.b.c.d.
    static QHostAddress clientAddress(const QHostAddress& address);
    // The key under which a client is counted, for its connections and its
    // requests: an IPv4 address as clientAddress() writes it, an IPv6 one by
    // its /64 ("2001:db8:1:2::/64"), the least one host is given, so that
    // one host cannot take any number of per-address shares.
    static QString clientKey(const QHostAddress& address);

    // The connections admitted at most: the limit set, or fewer when the
    // process's open-files limit (read now) leaves room for fewer: each
    // connection takes two descriptors, and `reservedDescriptors` stay for
    // the rest of the daemon (its workers' database connections, its
    // logs, its threads' dispatchers).
    int connectionBound() const;
    static constexpr int reservedDescriptors = 256;

    // Once listening: this server accepts the connections itself, so that a
    // failed accept is seen for what it is. Qt's own accept takes running
    // out of descriptors for a passing error and tries again at once, for
    // ever, without a word. With no descriptor left (EMFILE, ENFILE) the
    // server says so once per episode, stops accepting for a moment and
    // goes on; the connections wait in the kernel's backlog meanwhile.
    void takeOverAccepting();
    // Before close().
    void stopAccepting();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void acceptPending();
    bool isAllowed(const QHostAddress& address) const;
    void logRefusal(const QHostAddress& address, const QString& why);

    // The admitted connections, shared with the fronts that end them.
    struct Counts
    {
        QMutex lock;
        int total = 0;
        // Per client (clientKey()).
        QHash<QString, int> perClient;
    };

    const int m_maxConnections;
    const int m_maxConnectionsPerClient;
    const QList<Subnet> m_allowedClients;
    const std::shared_ptr<Counts> m_counts;
    QList<WebFront*> m_fronts;
    qsizetype m_nextFront = 0;
    QHash<QString, qint64> m_lastRefusalLogged;
    // Accepts fail since the last line said so.
    bool m_acceptFailing = false;
    QSocketNotifier* m_acceptNotifier = nullptr;
};

#endif // WEBTCPSERVER_H
