#include "webconnection.h"

#include "log/log.h"
#include "web/webfront.h"
#include "web/webspool.h"
#include "web/webstream.h"

#include <QUrl>

#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>
#include <utility>

namespace {

// From this size on a reply's body is never sent by its worker: the
// connection's thread sends it as the client takes it.
constexpr qsizetype directBodyLimit = 1024 * 1024;
// The whole requests taken at a time before the thread turns to its other
// connections.
constexpr int requestsPerTurn = 16;

qint64 steadyMSecs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `head` and then `body` in one sendmsg that never blocks: the bytes sent,
// or -1.
qint64 sendHeadAndBody(int descriptor, const QByteArray& head, const QByteArray& body)
{
    iovec parts[2] = {{const_cast<char*>(head.constData()), size_t(head.size())},
                      {const_cast<char*>(body.constData()), size_t(body.size())}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    return ::sendmsg(descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 408:
        return QByteArrayLiteral("Request Timeout");
    case 413:
        return QByteArrayLiteral("Payload Too Large");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        return QByteArrayLiteral("Unknown");
    }
}

} // namespace

QByteArray WebConnection::replyHead(const WebReply& reply)
{
    return QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status)
           + QByteArrayLiteral("\r\nContent-Type: ") + reply.contentType + QByteArrayLiteral("\r\nContent-Length: ")
           + QByteArray::number(reply.bodySize()) + QByteArrayLiteral("\r\n\r\n");
}

bool WebConnection::isAllowedMethod(const QByteArray& method)
{
    return method == "POST" || method == "GET" || method == "HEAD" || method == "OPTIONS";
}

QString WebConnection::requestPath(const QByteArray& target)
{
    return QUrl::fromEncoded(target).path(QUrl::FullyEncoded);
}

bool DirectReply::send(quint64 sequence, const WebReply& reply, qint64* partial)
{
    *partial = 0;
    if (reply.spool || reply.body.size() >= directBodyLimit)
        return false;
    const QByteArray head = WebConnection::replyHead(reply);
    std::lock_guard locker(m_lock);
    if (m_descriptor < 0 || m_armed != sequence)
        return false;
    m_armed.reset();
    const qint64 sent = sendHeadAndBody(m_descriptor, head, reply.body);
    if (sent < head.size() + reply.body.size()) {
        // The rest (all of it after an error, which the connection then
        // meets) goes the usual way.
        *partial = qMax<qint64>(sent, 0);
        return false;
    }
    m_sent = true;
    m_sentAtMSecs = steadyMSecs();
    return true;
}

struct WebConnection::Pending
{
    quint64 sequence = 0;
    bool keepAlive = true;
    // A HEAD request: its reply leaves without its body.
    bool headOnly = false;
    // Bytes of the reply a worker sent already.
    qint64 skip = 0;
    std::optional<WebReply> reply;
    // A refusal of this connection: written as it stands, then the end.
    QByteArray raw;
};

WebConnection::WebConnection(int descriptor, const QHostAddress& peer, const Limits& limits, WebFront* front)
    : QObject(front)
    , m_limits(limits)
    , m_peer(peer)
    , m_front(front)
    , m_stream(new WebStream(descriptor, qsizetype(readBound()), this))
    , m_scanner(limits.maxRequestBytes)
    , m_direct(std::make_shared<DirectReply>())
    , m_budget(std::make_shared<WebConnectionBudget>(limits.maxReplyBytes))
{
    m_direct->m_descriptor = descriptor;
    connect(m_stream, &WebStream::received, this, &WebConnection::received);
    connect(m_stream, &WebStream::sent, this, &WebConnection::repliesMoved);
    // Before the descriptor closes, whichever way it goes.
    connect(m_stream, &WebStream::aboutToClose, this, &WebConnection::streamClosing);
    connect(m_stream, &WebStream::closed, this, &QObject::deleteLater);
    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(m_limits.requestTimeoutMSecs);
    connect(&m_requestTimer, &QTimer::timeout, this, &WebConnection::requestTimedOut);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(m_limits.idleTimeoutMSecs);
    connect(&m_idleTimer, &QTimer::timeout, this, &WebConnection::idleTimedOut);
    m_idleTimer.start(m_limits.idleTimeoutMSecs);
}

qint64 WebConnection::readBound() const
{
    // One whole request and the start of the next.
    return m_limits.maxRequestBytes + 2 * HttpRequestScanner::defaultMaxHeadBytes;
}

WebConnection::~WebConnection()
{
    closeDirect();
    m_budget->close();
}

int WebConnection::descriptor() const
{
    return m_stream->descriptor();
}

void WebConnection::streamClosing()
{
    closeDirect();
    // Replies still being built would be dropped.
    m_budget->close();
    m_closing = true;
    m_pending.clear();
    m_requestTimer.stop();
    m_idleTimer.stop();
}

void WebConnection::received()
{
    settleDirect();
    if (m_closing)
        return;
    takeRequests();
}

void WebConnection::scheduleTaking()
{
    if (m_takingScheduled)
        return;
    m_takingScheduled = true;
    QMetaObject::invokeMethod(this, &WebConnection::takeRequests, Qt::QueuedConnection);
}

void WebConnection::takeRequests()
{
    m_takingScheduled = false;
    settleDirect();
    if (m_closing)
        return;
    m_moreRequests = false;
    for (int taken = 0; !m_held; ++taken) {
        if (taken == requestsPerTurn) {
            // The rest after the thread's other connections had their turn.
            m_moreRequests = true;
            scheduleTaking();
            break;
        }
        HttpRequestScanner::Request request;
        const HttpRequestScanner::Status status = m_scanner.next(m_stream->unread(), request);
        if (status == HttpRequestScanner::Status::Incomplete)
            break;
        if (status != HttpRequestScanner::Status::Complete) {
            refuseRequest(status);
            return;
        }
        if (!hand(request))
            return;
        if (m_closing)
            return;
    }
    if (m_held)
        m_moreRequests = true;
    updateHold();
    updateTimers();
    endIfAnswered();
}

bool WebConnection::hand(const HttpRequestScanner::Request& request)
{
    const HttpRequestScanner::Head& head = request.head;
    if (!isAllowedMethod(head.method)) {
        m_stream->consume(request.size);
        // A 2xx to CONNECT would tell the proxies between that a tunnel is
        // open; nothing behind any of them is taken as a request.
        refuse(QByteArrayLiteral("405 Method Not Allowed"),
               tr("method %1 not allowed").arg(Log::requestValue(QString::fromLatin1(head.method))),
               QByteArrayLiteral("Allow: GET, HEAD, POST, OPTIONS\r\n"));
        return false;
    }
    WebRequest webRequest;
    webRequest.method = QString::fromLatin1(head.method);
    webRequest.path = requestPath(head.target);
    webRequest.headers = head.headers;
    const QByteArrayView unread = m_stream->unread();
    webRequest.body = unread.sliced(request.bodyAt, qsizetype(head.contentLength)).toByteArray();
    webRequest.clientAddress = m_peer;
    m_stream->consume(request.size);

    auto pending = std::make_unique<Pending>();
    pending->sequence = m_nextSequence++;
    pending->keepAlive = head.keepAlive;
    pending->headOnly = head.method == "HEAD";
    const quint64 sequence = pending->sequence;
    m_pending.push_back(std::move(pending));
    m_budget->open(sequence);
    armDirect(sequence);
    updateHold();
    m_front->handle(this, sequence, std::move(webRequest));
    return true;
}

void WebConnection::refuseRequest(HttpRequestScanner::Status status)
{
    switch (status) {
    case HttpRequestScanner::Status::BodyTooLarge:
        refuse(QByteArrayLiteral("413 Payload Too Large"), tr("request body over %1 bytes").arg(m_limits.maxRequestBytes));
        return;
    case HttpRequestScanner::Status::HeadTooLarge:
        refuse(QByteArrayLiteral("431 Request Header Fields Too Large"), tr("request head too large"));
        return;
    case HttpRequestScanner::Status::LengthRequired:
        refuse(QByteArrayLiteral("411 Length Required"), tr("chunked request body"));
        return;
    case HttpRequestScanner::Status::DuplicateLength:
        refuse(QByteArrayLiteral("400 Bad Request"), tr("more than one Content-Length"));
        return;
    case HttpRequestScanner::Status::FoldedHeader:
        refuse(QByteArrayLiteral("400 Bad Request"), tr("folded header line"));
        return;
    case HttpRequestScanner::Status::BareLineFeed:
        refuse(QByteArrayLiteral("400 Bad Request"), tr("line ended by a bare LF"));
        return;
    case HttpRequestScanner::Status::Malformed:
    default:
        refuse(QByteArrayLiteral("400 Bad Request"), tr("malformed request"));
        return;
    }
}

void WebConnection::refuse(QByteArray statusLine, const QString& why, const QByteArray& headers)
{
    Log::append(tr("Web client %1: %2; connection closed").arg(m_peer.toString(), why), Log::WebServiceLog);
    settleDirect();
    m_closing = true;
    // Nothing more of this connection is read as a request.
    m_stream->setReading(false);
    auto pending = std::make_unique<Pending>();
    pending->sequence = m_nextSequence++;
    pending->raw = QByteArrayLiteral("HTTP/1.1 ") + statusLine + QByteArrayLiteral("\r\n") + headers
                   + QByteArrayLiteral("Content-Length: 0\r\nConnection: close\r\n\r\n");
    m_pending.push_back(std::move(pending));
    flush();
}

void WebConnection::complete(quint64 sequence, const WebReply& reply, qint64 skip, bool sendNow)
{
    settleDirect();
    for (auto& pending : m_pending) {
        if (pending->sequence == sequence) {
            pending->reply = reply;
            pending->skip = skip;
            (reply.spool ? m_waitingSpooledBytes : m_waitingReplyBytes) += reply.bodySize();
            break;
        }
    }
    // Counted as held before it stops counting as built: a writer waiting
    // for room never sees it gone in between.
    m_budget->setHeld(m_stream->unsentBytes() + m_waitingReplyBytes,
                      m_stream->unsentFileBytes() + m_waitingSpooledBytes);
    m_budget->answered(sequence);
    flush(sendNow);
}

void WebConnection::sendQueued()
{
    if (!m_stream->isOpen())
        return;
    m_stream->flush();
    if (m_closing)
        return;
    updateHold();
    updateTimers();
}

void WebConnection::armDirect(quint64 sequence)
{
    if (m_closing || m_pending.size() != 1 || !m_pending.front()->keepAlive || m_pending.front()->headOnly || m_held
        || m_stream->hasUnsent() || m_stream->atEnd())
        return;
    std::lock_guard locker(m_direct->m_lock);
    if (m_direct->m_descriptor < 0)
        return;
    m_direct->m_armed = sequence;
    m_directArmed = true;
}

qint64 WebConnection::settleDirect()
{
    if (!m_directArmed)
        return -1;
    m_directArmed = false;
    qint64 sentAt = -1;
    {
        std::lock_guard locker(m_direct->m_lock);
        m_direct->m_armed.reset();
        if (std::exchange(m_direct->m_sent, false))
            sentAt = m_direct->m_sentAtMSecs;
    }
    // Otherwise its reply comes the usual way, if it has not come already.
    if (sentAt < 0)
        return -1;
    // The request armed was the only one pending, and every later one
    // settled this first.
    m_budget->answered(m_pending.front()->sequence);
    m_pending.pop_front();
    return sentAt;
}

void WebConnection::closeDirect()
{
    m_directArmed = false;
    std::lock_guard locker(m_direct->m_lock);
    m_direct->m_descriptor = -1;
    m_direct->m_armed.reset();
    m_direct->m_sent = false;
}

void WebConnection::flush(bool sendNow)
{
    if (!m_stream->isOpen())
        return;
    while (!m_pending.empty()) {
        Pending& first = *m_pending.front();
        if (!first.raw.isEmpty()) {
            m_stream->write(first.raw);
            m_pending.clear();
            m_waitingReplyBytes = 0;
            m_waitingSpooledBytes = 0;
            closeGracefully();
            return;
        }
        if (!first.reply)
            break;
        if (first.headOnly)
            writeHead(*first.reply);
        else
            write(*first.reply, first.skip);
        // Written replies are the socket's now: the idle time counts again.
        m_idleTimer.stop();
        (first.reply->spool ? m_waitingSpooledBytes : m_waitingReplyBytes) -= first.reply->bodySize();
        const bool keepAlive = first.keepAlive;
        m_pending.pop_front();
        if (!keepAlive) {
            m_pending.clear();
            m_waitingReplyBytes = 0;
            m_waitingSpooledBytes = 0;
            closeGracefully();
            return;
        }
    }
    // Sent now as far as the kernel takes them, not on the event loop's
    // next pass (or by the caller once it has handed over all it has).
    if (sendNow)
        m_stream->flush();
    if (m_closing)
        return;
    updateHold();
    updateTimers();
    endIfAnswered();
}

void WebConnection::write(const WebReply& reply, qint64 skip)
{
    const QByteArray head = replyHead(reply);
    if (skip >= head.size()) {
        // The rest of what a worker began to send (a body in memory).
        m_stream->write(reply.body, qsizetype(skip - head.size()));
        return;
    }
    m_stream->write(head, qsizetype(skip));
    if (reply.spool)
        m_stream->writeFile(reply.spool);
    else
        m_stream->write(reply.body);
}

void WebConnection::writeHead(const WebReply& reply)
{
    // The same head as the GET's, Content-Length included.
    m_stream->write(replyHead(reply));
}

void WebConnection::closeGracefully()
{
    m_closing = true;
    m_stream->setReading(false);
    m_stream->flush();
    m_stream->closeWhenSent();
    updateTimers();
}

void WebConnection::endIfAnswered()
{
    // Every request the client sent whole is answered: what is left is the
    // start of one it will never end.
    if (!m_closing && m_stream->atEnd() && m_pending.empty() && !m_moreRequests)
        closeGracefully();
}

void WebConnection::repliesMoved()
{
    if (m_closing)
        return;
    // The client takes its replies: not idle.
    if (m_idleTimer.isActive())
        m_idleTimer.start(m_limits.idleTimeoutMSecs);
    updateHold();
    updateTimers();
}

void WebConnection::updateHold()
{
    if (m_closing)
        return;
    m_budget->setHeld(m_stream->unsentBytes() + m_waitingReplyBytes,
                      m_stream->unsentFileBytes() + m_waitingSpooledBytes);
    // Unsent, waiting and being built.
    const qint64 replyBytes = m_budget->bytes();
    const auto inFlight = qint64(m_pending.size());
    if (!m_held) {
        if (inFlight >= m_limits.maxInFlight || replyBytes >= m_limits.maxReplyBytes) {
            m_held = true;
            m_stream->setReading(false);
        }
    } else if (inFlight <= m_limits.maxInFlight / 2 && replyBytes <= m_limits.maxReplyBytes / 2) {
        m_held = false;
        m_stream->setReading(true);
        // The requests already whole in the buffer first.
        if (m_moreRequests)
            scheduleTaking();
    }
}

void WebConnection::idleTimedOut()
{
    // The timer runs while a worker may send the only reply itself. Still
    // unsent, it comes the usual way, and the connection is not idle; sent,
    // the idle time counts from its sending.
    if (m_directArmed) {
        const qint64 sentAt = settleDirect();
        if (sentAt < 0) {
            updateTimers();
            return;
        }
        const qint64 idleFor = steadyMSecs() - sentAt;
        if (idleFor < m_limits.idleTimeoutMSecs) {
            m_idleTimer.start(int(m_limits.idleTimeoutMSecs - idleFor));
            return;
        }
    }
    // A close that still waits for its client to take the last bytes.
    if (m_closing) {
        m_stream->abort();
        return;
    }
    // The client sent bytes this connection has not read yet: a front busy
    // with thousands of new connections may come to them only after the
    // idle time. It is not idle; they are read first.
    if (!m_held && m_stream->kernelHoldsInput()) {
        m_idleTimer.start(m_limits.idleTimeoutMSecs);
        return;
    }
    if (!m_stream->hasUnsent()) {
        // Its unsent replies left meanwhile, and it still waits for some of
        // its own: not idle.
        if (!m_pending.empty()) {
            updateTimers();
            return;
        }
        closeGracefully();
        return;
    }
    // A graceful close would wait for the client to take them, for ever.
    abandon(tr("replies not read within %1 ms").arg(m_limits.idleTimeoutMSecs));
}

void WebConnection::abandon(const QString& why)
{
    Log::append(tr("Web client %1: %2; connection closed").arg(m_peer.toString(), why), Log::WebServiceLog);
    m_closing = true;
    m_pending.clear();
    m_waitingReplyBytes = 0;
    m_waitingSpooledBytes = 0;
    m_stream->abort();
}

void WebConnection::requestTimedOut()
{
    settleDirect();
    if (m_closing)
        return;
    if (m_pending.empty()) {
        refuse(QByteArrayLiteral("408 Request Timeout"),
               tr("request not complete within %1 ms").arg(m_limits.requestTimeoutMSecs));
        return;
    }
    abandon(tr("request not complete within %1 ms").arg(m_limits.requestTimeoutMSecs));
}

void WebConnection::updateTimers()
{
    if (!m_stream->isOpen())
        return;
    if (m_closing) {
        // The idle time is what a closing connection gets to be read.
        m_requestTimer.stop();
        if (!m_idleTimer.isActive())
            m_idleTimer.start(m_limits.idleTimeoutMSecs);
        return;
    }
    // Only the client's bytes of a request are waited for: requests whole in
    // the buffer are not, nor is anything while the reading is held (the
    // rest of a request may wait in the kernel) or after the client's end.
    const bool receiving = m_scanner.inRequest() && !m_held && !m_moreRequests && !m_stream->atEnd();
    if (receiving) {
        if (!m_requestTimer.isActive())
            m_requestTimer.start();
    } else {
        m_requestTimer.stop();
    }
    // Replies left unsent: the time counts while they do not move, whatever
    // is still to come after them.
    if (!receiving && (m_pending.empty() || m_directArmed || m_stream->hasUnsent())) {
        if (!m_idleTimer.isActive())
            m_idleTimer.start(m_limits.idleTimeoutMSecs);
    } else {
        m_idleTimer.stop();
    }
}
