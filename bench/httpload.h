#ifndef BENCH_HTTPLOAD_H
#define BENCH_HTTPLOAD_H

#include "base/appconstants.h"
#include "web/webservicethread.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Closed-loop HTTP load for the web-service benchmarks: each client keeps one
// keep-alive loopback connection and sends its next request on the reply.

// Creates `db` with the daemon's own tables, those it expects beside them,
// the rows of `fixture` (statements, each ending in ";\n") and then the
// operators' indexes, built on the filled tables as operators do; false,
// said on standard error, on failure.
inline bool createServiceDatabase(TestDatabase& db, const QString& fixture = QString())
{
    if (!db.create()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    if (!E2e::createSchema(db) || (!fixture.isEmpty() && !db.exec(fixture)) || !createShippedIndexes(db)) {
        std::fprintf(stderr, "cannot make the tables: %s\n", qPrintable(db.lastError()));
        return false;
    }
    return true;
}

// Configures a web-service thread on 127.0.0.1 and a free port against `db`.
inline void configureWebServices(const TestEnvironment& env, const TestDatabase& db)
{
    env.writeConfig(QStringLiteral("[WebService]\nWebServicePort=0\nWebServiceAddress=127.0.0.1\n\n")
                    + db.configSection());
    AppConstants::settings();
}

// Waits for the started `thread` to listen; false, said on standard error,
// when it does not within 30 s.
inline bool waitUntilListening(const WebServiceThread& thread)
{
    QElapsedTimer waiting;
    waiting.start();
    while (thread.port() == 0 && waiting.elapsed() < 30000)
        QThread::msleep(10);
    if (thread.port() != 0)
        return true;
    std::fprintf(stderr, "the web-service thread does not listen\n");
    return false;
}

// The share-th latency of `nanos`, in milliseconds (sorts `nanos`).
inline double percentile(std::vector<qint64>& nanos, double share)
{
    if (nanos.empty())
        return 0;
    std::sort(nanos.begin(), nanos.end());
    const size_t index = std::min(nanos.size() - 1, size_t(share * double(nanos.size())));
    return double(nanos.at(index)) / 1e6;
}

struct StepResult
{
    double perSecond = 0;
    double p50 = 0;
    double p99 = 0;
    int failures = 0;
};

// The step's figures from each client's latencies (ns) over `elapsed` seconds.
inline StepResult stepResult(const std::vector<std::vector<qint64>>& latencies, double elapsed, int failures)
{
    std::vector<qint64> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    StepResult result;
    result.perSecond = double(all.size()) / elapsed;
    result.p50 = percentile(all, 0.50);
    result.p99 = percentile(all, 0.99);
    result.failures = failures;
    return result;
}

// `clients` clients for `seconds`; client c's n-th request is
// request(c, n), and a reply whose body lacks `expected` ends that client
// as a failure.
inline StepResult closedLoop(quint16 port, int clients, int seconds,
                             const std::function<QByteArray(int client, int n)>& request, const QByteArray& expected)
{
    std::vector<std::vector<qint64>> latencies(clients);
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back(QThread::create([&, c] {
            SoapClient client(port);
            if (!client.connectToServer()) {
                ++failures;
                return;
            }
            QElapsedTimer clock;
            clock.start();
            int n = 0;
            while (clock.elapsed() < seconds * 1000) {
                QElapsedTimer one;
                one.start();
                const HttpReply reply = client.exchange(request(c, n++));
                if (!reply.body.contains(expected)) {
                    ++failures;
                    return;
                }
                latencies[c].push_back(one.nsecsElapsed());
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->wait();
    return stepResult(latencies, double(wall.nsecsElapsed()) / 1e9, failures);
}

// One keep-alive HTTP client on a blocking loopback socket, as cheap as a
// socket loop can be so that it does not set the ceiling of the server it
// loads: one reused buffer, the reply's body read where it landed.
class RawClient
{
public:
    RawClient() = default;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // `local`: the loopback address to connect from (0: any).
    bool connectTo(quint16 port, quint32 local = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (local != 0) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(local);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
                return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // Sends `request` and reads its whole reply (Content-Length framed); the
    // reply's body size, -1 on failure or on a status other than 200.
    qint64 exchange(QByteArrayView request)
    {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        m_lastBody = QByteArrayView();
        qsizetype sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(m_fd, request.data() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return -1;
            sent += n;
        }
        size_t searched = 0;
        for (;;) {
            const QByteArrayView unread(m_buffer.data(), qsizetype(m_end));
            const qsizetype headEnd = unread.indexOf("\r\n\r\n", qsizetype(searched));
            if (headEnd >= 0) {
                const QByteArray head = unread.first(headEnd).toByteArray().toLower();
                if (!head.startsWith("http/1.1 200"))
                    return -1;
                const qsizetype at = head.indexOf("\r\ncontent-length:");
                if (at < 0)
                    return -1;
                const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
                const qint64 length =
                    head.mid(at + 17, (lineEnd < 0 ? head.size() : lineEnd) - at - 17).trimmed().toLongLong();
                const size_t whole = size_t(headEnd + 4 + length);
                if (m_end >= whole) {
                    m_lastBody = QByteArrayView(m_buffer.data() + headEnd + 4, qsizetype(length));
                    m_begin = whole;
                    return length;
                }
                if (m_buffer.size() < whole)
                    m_buffer.resize(whole);
            } else {
                searched = m_end > 3 ? m_end - 3 : 0;
            }
            if (m_buffer.size() - m_end < 16384)
                m_buffer.resize(m_buffer.size() * 2);
            const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
            if (n <= 0)
                return -1;
            m_end += size_t(n);
        }
    }

    // The last reply's body, valid until the next exchange.
    QByteArrayView lastBody() const { return m_lastBody; }

private:
    int m_fd = -1;
    std::vector<char> m_buffer = std::vector<char>(65536);
    // The bytes received and not yet taken: [m_begin, m_end).
    size_t m_begin = 0;
    size_t m_end = 0;
    QByteArrayView m_lastBody;
};

// `clients` threads, each a RawClient on `port` sending its next request when
// the whole reply is in, for `seconds`: client c's n-th request is
// request(c, n); a reply that `accept` refuses ends that client as a failure.
inline StepResult rawClosedLoop(quint16 port, int clients, int seconds,
                                const std::function<QByteArray(int client, int n)>& request,
                                const std::function<bool(QByteArrayView body)>& accept)
{
    std::vector<std::vector<qint64>> latencies(static_cast<size_t>(clients));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            RawClient client;
            if (!client.connectTo(port)) {
                ++failures;
                return;
            }
            std::vector<qint64>& mine = latencies[size_t(c)];
            mine.reserve(1 << 20);
            for (int n = 0;; ++n) {
                const auto before = std::chrono::steady_clock::now();
                if (before >= end)
                    break;
                if (client.exchange(request(c, n)) < 0 || !accept(client.lastBody())) {
                    ++failures;
                    return;
                }
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before)
                        .count());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return stepResult(latencies, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                      failures);
}

// Raises this process's open-file limit to at least `descriptors` (the hard
// limit too, which root may); the soft limit reached, which may be lower.
inline rlim_t raiseOpenFileLimit(rlim_t descriptors)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_max < descriptors) {
        rlimit raised{descriptors, descriptors};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return descriptors;
    }
    limit.rlim_cur = std::max(limit.rlim_cur, std::min(descriptors, limit.rlim_max));
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Keep-alive connections that each had one request answered and then stay
// silent, as an idle client leaves them: each is only its descriptor here.
// They come from the loopback addresses 127.0.1.1, 127.0.1.2, ... in turn,
// `perAddress` from each, so that no address passes the server's bound per
// client.
class IdleConnections
{
public:
    IdleConnections() = default;
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;
    ~IdleConnections() { close(); }

    // Opens connections to `port` until there are `count`, each answered
    // `request` with a 200 reply; false, said on standard error, when one
    // is not.
    bool openUpTo(quint16 port, int count, QByteArrayView request, int perAddress)
    {
        std::vector<char> buffer(65536);
        while (int(m_descriptors.size()) < count) {
            const int index = int(m_descriptors.size());
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                std::fprintf(stderr, "idle connection %d: no socket: %s\n", index, std::strerror(errno));
                return false;
            }
            m_descriptors.push_back(fd);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | quint32(1 + index / perAddress));
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(port);
            remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
                || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
                std::fprintf(stderr, "idle connection %d: cannot connect: %s\n", index, std::strerror(errno));
                return false;
            }
            if (!exchange(fd, request, buffer)) {
                std::fprintf(stderr, "idle connection %d: no 200 reply to its request\n", index);
                return false;
            }
        }
        return true;
    }

    int count() const { return int(m_descriptors.size()); }

    void close()
    {
        for (int fd : m_descriptors)
            ::close(fd);
        m_descriptors.clear();
    }

private:
    // One request and its whole reply (Content-Length framed, no more).
    static bool exchange(int fd, QByteArrayView request, std::vector<char>& buffer)
    {
        if (::send(fd, request.data(), size_t(request.size()), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        size_t received = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data() + received, buffer.size() - received, 0);
            if (n <= 0)
                return false;
            received += size_t(n);
            const QByteArrayView unread(buffer.data(), qsizetype(received));
            const qsizetype headEnd = unread.indexOf("\r\n\r\n");
            if (headEnd < 0)
                continue;
            const QByteArray head = unread.first(headEnd).toByteArray().toLower();
            const qsizetype at = head.indexOf("\r\ncontent-length:");
            if (!head.startsWith("http/1.1 200") || at < 0)
                return false;
            const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
            const qint64 length =
                head.mid(at + 17, (lineEnd < 0 ? head.size() : lineEnd) - at - 17).trimmed().toLongLong();
            if (qint64(received) >= headEnd + 4 + length)
                return true;
            if (received == buffer.size())
                buffer.resize(buffer.size() * 2);
        }
    }

    std::vector<int> m_descriptors;
};

// Threads that only spin, for as long as this lives: the load of other work
// on the machine beside the daemon measured.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int n = 0; n < count; ++n)
            m_threads.emplace_back([this] {
                volatile quint64 turns = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    turns = turns + 1;
            });
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The machine's load averages (1, 5 and 15 minutes), as /proc/loadavg says.
inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unknown");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.mid(0, 3).join(' ');
}

#endif // BENCH_HTTPLOAD_H
