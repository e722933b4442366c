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
    // process's open-files limit (read now) leaves room for fewer, with the
    // reserve kept for the rest of the daemon (setReserve()).
    int connectionBound() const;
    // What one admitted connection holds: its socket, and the spool file of
    // a large reply (WebSpool). Two of them at once are rare, and a spool
    // that finds no descriptor leaves its reply in memory.
    static constexpr int descriptorsPerConnection = 2;
    // The descriptors the daemon needs beside the client connections, with
    // `workers` web workers and `fronts` connection threads: each worker's
    // event dispatcher and database session, each connection thread's
    // dispatcher, and the daemon's own threads (their dispatchers, the AMI
    // and database connections and the database's cancelling thread), its
    // log files and the programs it runs; with a quarter more as a margin.
    static int reservedDescriptors(int workers, int fronts);
    // The reserve kept when admitting (reservedDescriptors(64, 8) until set).
    void setReserve(int descriptors) { m_reserve = descriptors; }
    int reserve() const { return m_reserve; }
    // The connections admitted under `openFiles` descriptors at most.
    static int connectionRoom(qint64 openFiles, int reserve);

    // Once listening: this server accepts the connections itself, so that a
    // failed accept is seen for what it is. Qt's own accept takes running
    // out of descriptors for a passing error and tries again at once, for
    // ever, without a word. With no descriptor left (EMFILE, ENFILE) the
    // server says so once per episode, stops accepting for a moment and
    // goes on; the connections wait in the kernel's backlog meanwhile. An
    // episode of failures ends once accepting has gone a minute without one
    // (or the clock is set back): connections accepted between the failures
    // do not end it.
    void takeOverAccepting();
    // Before close().
    void stopAccepting();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void acceptPending();
    void acceptFailed(int error);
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
    // An accept failed (the last one at this time).
    bool m_acceptFailing = false;
    qint64 m_lastAcceptFailure = 0;
    int m_reserve;
    QSocketNotifier* m_acceptNotifier = nullptr;
};

#endif // WEBTCPSERVER_H
