// Clients that pipeline, through the built daemon's sockets, each row beside
// its target (and the machine's load averages when it began):
//
// 1. One connection sends 10,000 getTypes in one write; another thread reads
//    its replies. Meanwhile a connection of the same connection thread (the
//    daemon hands its connections to its threads in turn, one per core)
//    sends getTypes one after another. Figures: the time until the 10,000th
//    reply (target < 5 s), the longest wait between two of its replies, and
//    the slowest reply of the other connection (target < 100 ms).
// 2. 12 such connections from one address, and a fresh client from another
//    one: its getTypes, slowest of 3 during the flood (target < 1 s). The
//    flood's own refusals (503: its address is over its share of the
//    waiting requests) are counted.
// 3. One connection sends 8 whole listings (getContacts without an id, about
//    120 MB each) in one write: the daemon's peak resident memory above its
//    size before, against one listing and against the connection's bound
//    (1 MiB), with a client reading as they come and with one that reads
//    nothing for 30 s and goes.
// 4. Half-closed requests: getTypes and one contact (60 kB), each sent and
//    followed by the client's end of sending: how many are answered whole.
//
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_webpipelining [--busy N] [--rows 1234]
//
// --busy N runs N threads that only spin beside the daemon, for the whole
// run; --rows picks the rows (all by default).

#include "daemonbench.h"
#include "httpload.h"

#include "support/db/testdatabase.h"
#include "support/web/contactreplies.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

qint64 millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

quint32 loopback(int a, int b)
{
    return (127u << 24) | (quint32(a) << 8) | quint32(b);
}

int connectFrom(quint16 port, quint32 local, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection that sends its whole batch at once (a thread of its own
// writes, as the daemon may read it slowly) while another thread reads the
// replies, Content-Length framed, noting when each came whole.
class Pipeliner
{
public:
    ~Pipeliner()
    {
        join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool start(quint16 port, quint32 local, const QByteArray& batch, int replies)
    {
        m_fd = connectFrom(port, local);
        if (m_fd < 0)
            return false;
        m_batch = batch;
        m_expected = replies;
        m_start = Clock::now();
        m_writer = std::thread([this] {
            qsizetype sent = 0;
            while (sent < m_batch.size()) {
                const ssize_t n = ::send(m_fd, m_batch.constData() + sent, size_t(m_batch.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += n;
            }
        });
        m_reader = std::thread([this] { read(); });
        return true;
    }

    void join()
    {
        if (m_writer.joinable())
            m_writer.join();
        if (m_reader.joinable())
            m_reader.join();
    }

    int answered() const { return int(m_times.size()); }
    int ok() const { return m_ok; }
    int busy() const { return m_busy; }
    // Since the start of the write, in ms: the last reply, and the longest
    // time between two.
    qint64 lastMillis() const { return m_times.empty() ? -1 : m_times.back(); }
    qint64 longestGapMillis() const
    {
        qint64 longest = m_times.empty() ? 0 : m_times.front();
        for (size_t n = 1; n < m_times.size(); ++n)
            longest = std::max(longest, m_times[n] - m_times[n - 1]);
        return longest;
    }
    qint64 bodyBytes() const { return m_bodyBytes; }

private:
    void read()
    {
        std::vector<char> buffer(1 << 20);
        size_t begin = 0;
        size_t end = 0;
        qint64 bodyLeft = -1;
        while (int(m_times.size()) < m_expected) {
            if (bodyLeft < 0) {
                const QByteArrayView unread(buffer.data() + begin, qsizetype(end - begin));
                const qsizetype headEnd = unread.indexOf("\r\n\r\n");
                if (headEnd >= 0) {
                    const QByteArray head = unread.first(headEnd).toByteArray().toLower();
                    const qsizetype at = head.indexOf("\r\ncontent-length:");
                    if (at < 0)
                        return;
                    const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
                    bodyLeft = head.mid(at + 17, (lineEnd < 0 ? head.size() : lineEnd) - at - 17).trimmed().toLongLong();
                    m_ok += head.startsWith("http/1.1 200") ? 1 : 0;
                    m_busy += head.startsWith("http/1.1 503") ? 1 : 0;
                    m_bodyBytes += bodyLeft;
                    begin += size_t(headEnd + 4);
                }
            }
            if (bodyLeft >= 0) {
                const qint64 taken = std::min<qint64>(bodyLeft, qint64(end - begin));
                begin += size_t(taken);
                bodyLeft -= taken;
                if (bodyLeft == 0) {
                    m_times.push_back(millisSince(m_start));
                    bodyLeft = -1;
                    continue;
                }
            }
            if (begin == end) {
                begin = 0;
                end = 0;
            } else if (begin > buffer.size() / 2) {
                std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            const ssize_t n = ::recv(m_fd, buffer.data() + end, buffer.size() - end, 0);
            if (n <= 0)
                return;
            end += size_t(n);
        }
    }

    int m_fd = -1;
    QByteArray m_batch;
    int m_expected = 0;
    Clock::time_point m_start;
    std::thread m_writer;
    std::thread m_reader;
    std::vector<qint64> m_times;
    int m_ok = 0;
    int m_busy = 0;
    qint64 m_bodyBytes = 0;
};

// Sends `request`, ends the sending, and reads to the end: true when a whole
// 200 reply came before the close.
bool halfClosedExchange(quint16 port, const QByteArray& request)
{
    const int fd = connectFrom(port, loopback(0, 1));
    if (fd < 0)
        return false;
    const timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()
                && ::shutdown(fd, SHUT_WR) == 0;
    QByteArray received;
    std::vector<char> chunk(65536);
    ssize_t n = 0;
    while (sent && (n = ::recv(fd, chunk.data(), chunk.size(), 0)) > 0)
        received.append(chunk.data(), qsizetype(n));
    ::close(fd);
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (!sent || n != 0 || headEnd < 0 || !received.startsWith("HTTP/1.1 200"))
        return false;
    const QByteArray head = received.left(headEnd).toLower();
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    return at >= 0 && received.size() - headEnd - 4 == head.mid(at + 17).split('\r').value(0).trimmed().toLongLong();
}

// getTypes, one after another on one connection of `probe` until `done`:
// the slowest in ms.
qint64 slowestWhile(RawClient& probe, const std::function<bool()>& done, int* count)
{
    qint64 slowest = 0;
    *count = 0;
    const QByteArray request = ContactReplies::getTypesRequest();
    while (!done()) {
        const auto before = Clock::now();
        if (probe.exchange(request) < 0)
            return -1;
        slowest = std::max(slowest, millisSince(before));
        ++*count;
    }
    return slowest;
}

QByteArray repeatedTypes(int count)
{
    return ContactReplies::getTypesRequest().repeated(count);
}

void rowPipelining(quint16 port)
{
    constexpr int requests = 10000;
    std::printf("\n1. one connection pipelining %d getTypes (load %s)\n", requests, loadAverage().constData());
    // The peer: the same getTypes one after another for a second, alone.
    int aloneProbes = 0;
    qint64 alone = -1;
    {
        RawClient probe;
        const auto start = Clock::now();
        if (probe.connectTo(port, loopback(9, 3)))
            alone = slowestWhile(probe, [&] { return millisSince(start) >= 1000; }, &aloneProbes);
    }
    Pipeliner pipelining;
    // Opened before it: the connection threads take the connections in
    // turn, so the one after the others lands on the same thread.
    const int threads = QThread::idealThreadCount();
    std::vector<std::unique_ptr<RawClient>> others;
    auto sameThread = std::make_unique<RawClient>();
    if (!pipelining.start(port, loopback(9, 1), repeatedTypes(requests), requests)) {
        std::printf("   cannot connect\n");
        return;
    }
    for (int n = 1; n < threads; ++n) {
        others.push_back(std::make_unique<RawClient>());
        others.back()->connectTo(port, loopback(9, 2));
    }
    if (!sameThread->connectTo(port, loopback(9, 3))) {
        std::printf("   cannot connect the other connection\n");
        return;
    }
    int probes = 0;
    const qint64 slowest =
        slowestWhile(*sameThread, [&] { return pipelining.answered() >= requests || pipelining.lastMillis() > 60000; },
                     &probes);
    pipelining.join();
    std::printf("   all %d answered (%d OK) in %lld ms (target < 5000 ms, ratio %.2f); longest wait between two "
                "replies %lld ms\n",
                pipelining.answered(), pipelining.ok(), pipelining.lastMillis(), pipelining.lastMillis() / 5000.0,
                pipelining.longestGapMillis());
    std::printf("   the other connection of the same thread: %d getTypes meanwhile, slowest %lld ms (target < 100 ms, "
                "ratio %.2f; alone just before, for a second: %d, slowest %lld ms)\n",
                probes, slowest, slowest / 100.0, aloneProbes, alone);
}

void rowTwelve(quint16 port)
{
    constexpr int connections = 12;
    constexpr int requests = 10000;
    std::printf("\n2. %d connections from one address, each pipelining %d getTypes (load %s)\n", connections,
                requests, loadAverage().constData());
    std::vector<std::unique_ptr<Pipeliner>> flood;
    for (int n = 0; n < connections; ++n) {
        flood.push_back(std::make_unique<Pipeliner>());
        if (!flood.back()->start(port, loopback(9, 10), repeatedTypes(requests), requests)) {
            std::printf("   cannot connect\n");
            return;
        }
    }
    qint64 slowest = 0;
    int tried = 0;
    for (; tried < 3; ++tried) {
        const qint64 took = ContactReplies::timedTypes(port, QStringLiteral("127.0.9.11"), 60000);
        if (took < 0) {
            slowest = -1;
            break;
        }
        slowest = std::max(slowest, took);
    }
    bool floodDone = true;
    for (const auto& one : flood)
        floodDone = floodDone && one->answered() >= requests;
    for (auto& one : flood)
        one->join();
    int ok = 0;
    int busy = 0;
    qint64 last = 0;
    for (const auto& one : flood) {
        ok += one->ok();
        busy += one->busy();
        last = std::max(last, one->lastMillis());
    }
    std::printf("   a fresh client's getTypes, slowest of %d during the flood: %lld ms (target < 1000 ms, ratio "
                "%.2f)%s\n",
                tried, slowest, slowest / 1000.0, floodDone ? " (the flood had ended before the last)" : "");
    std::printf("   the flood: %d answered OK, %d refused as busy, the last after %lld ms\n", ok, busy, last);
}

void rowListings(DaemonBench::Daemon& daemon, quint16 port, qint64 listingBytes)
{
    constexpr int listings = 8;
    const QByteArray batch = ContactReplies::allContactsRequest().repeated(listings);
    for (const bool reading : {true, false}) {
        std::printf("\n3%s. one connection sending %d whole listings of %lld bytes, %s (load %s)\n",
                    reading ? "a" : "b", listings, listingBytes,
                    reading ? "read as they come" : "not read for 30 s, then closed", loadAverage().constData());
        const qint64 beforeKiB = DaemonBench::statusKiB(daemon.pid(), "VmRSS");
        DaemonBench::resetPeak(daemon.pid());
        const auto start = Clock::now();
        qint64 whole = -1;
        if (reading) {
            Pipeliner client;
            if (!client.start(port, loopback(9, 20), batch, listings))
                return;
            client.join();
            whole = client.bodyBytes();
            std::printf("   %d replies (%d OK, %lld bytes of bodies) in %lld ms\n", client.answered(), client.ok(),
                        whole, millisSince(start));
        } else {
            const int fd = connectFrom(port, loopback(9, 21), 4096);
            if (fd < 0)
                return;
            ::send(fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL);
            QThread::sleep(30);
            ::close(fd);
        }
        const qint64 peakKiB = DaemonBench::statusKiB(daemon.pid(), "VmHWM");
        const qint64 growth = (peakKiB - beforeKiB) * 1024;
        std::printf("   daemon RSS %lld KiB before, peak %lld KiB: growth %lld bytes = %.3f of one listing (target "
                    "<= 1), %.1f x the connection's bound of 1 MiB\n",
                    beforeKiB, peakKiB, growth, double(growth) / double(listingBytes), double(growth) / 1048576.0);
        // What the closed connection left ends on its own.
        QThread::sleep(reading ? 0 : 10);
    }
}

void rowHalfClose(quint16 port)
{
    constexpr int tries = 20;
    std::printf("\n4. requests followed by the client's end of sending, %d of each (load %s)\n", tries,
                loadAverage().constData());
    for (const auto& [what, request] :
         {std::pair<const char*, QByteArray>{"getTypes", ContactReplies::getTypesRequest()},
          std::pair<const char*, QByteArray>{"one contact (60 kB)", ContactReplies::oneContactRequest()}}) {
        int answered = 0;
        for (int n = 0; n < tries; ++n)
            answered += halfClosedExchange(port, request) ? 1 : 0;
        std::printf("   %s: %d of %d answered whole, then closed (target: all)\n", what, answered, tries);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype busyAt = arguments.indexOf(QStringLiteral("--busy"));
    const int busy = busyAt > 0 ? arguments.value(busyAt + 1).toInt() : 0;
    const qsizetype rowsAt = arguments.indexOf(QStringLiteral("--rows"));
    const QString rows = rowsAt > 0 ? arguments.value(rowsAt + 1) : QStringLiteral("1234");
    if (!DaemonBench::clusterGiven())
        return 1;
    raiseOpenFileLimit(4096);

    TestDatabase db;
    // 2,000 contacts of 23 fields of 2,600 characters: the listing of all
    // of them is about 120 MB.
    if (!createServiceDatabase(db, QStringLiteral("INSERT INTO merovantis_lead_type (type) VALUES ('A'), ('B');\n"))
        || !ContactReplies::insertContacts(db, 2000, 2600)) {
        std::fprintf(stderr, "cannot fill the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    DaemonBench::Daemon daemon(db);
    if (!daemon.start(QStringLiteral("[WebService]\nIdleTimeout=120\n")))
        return 1;
    const quint16 port = daemon.port();
    SoapClient one(port);
    const qint64 listingBytes = one.exchange(ContactReplies::allContactsRequest(), 120000).body.size();
    std::printf("daemon pid %lld, web service port %d, %d cores, %d busy loops beside; getContacts of every contact: "
                "%lld bytes\n",
                daemon.pid(), port, QThread::idealThreadCount(), busy, listingBytes);
    BusyLoops loops(busy);
    if (rows.contains(QLatin1Char('1')))
        rowPipelining(port);
    if (rows.contains(QLatin1Char('2')))
        rowTwelve(port);
    if (rows.contains(QLatin1Char('3')))
        rowListings(daemon, port, listingBytes);
    if (rows.contains(QLatin1Char('4')))
        rowHalfClose(port);
    return 0;
}
