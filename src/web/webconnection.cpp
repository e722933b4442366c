#include "webconnection.h"

#include "log/log.h"

#include <QHttpServerResponder>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace {
// From this size on a reply's body is not copied whole behind its head: the
// head and the body's first bytes leave in one write, and the socket's
// buffer refers to the rest where it lies (tens of MiB for a large listing).
constexpr qsizetype sharedBodyBytes = 1024 * 1024;
constexpr qsizetype sharedBodyLead = 64 * 1024;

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

// The reason phrases of the statuses the services answer with, as the HTTP
// library writes them; empty for any other status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        return QByteArray();
    }
}
} // namespace

QByteArray WebConnection::replyHead(const WebReply& reply)
{
    const QByteArray reason = reasonPhrase(reply.status);
    if (reason.isEmpty())
        return QByteArray();
    return QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(reply.status) + ' ' + reason
           + QByteArrayLiteral("\r\nContent-Type: ") + reply.contentType + QByteArrayLiteral("\r\nContent-Length: ")
           + QByteArray::number(reply.body.size()) + QByteArrayLiteral("\r\n\r\n");
}

bool DirectReply::send(quint64 sequence, const WebReply& reply, qint64* partial)
{
    *partial = 0;
    if (reply.body.size() >= sharedBodyBytes)
        return false;
    const QByteArray head = WebConnection::replyHead(reply);
    if (head.isEmpty())
        return false;
    std::lock_guard locker(m_lock);
    if (m_descriptor < 0 || m_armed != sequence)
        return false;
    m_armed.reset();
    const qint64 sent = sendHeadAndBody(m_descriptor, head, reply.body);
    if (sent < head.size() + reply.body.size()) {
        // The rest (all of it after an error, which the socket then meets)
        // goes the usual way.
        *partial = qMax<qint64>(sent, 0);
        return false;
    }
    m_sent = true;
    m_sentBytes = sent;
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
    std::optional<QHttpServerResponder> responder;
    std::optional<WebReply> reply;
    // A refusal of this connection: written as it stands, then the end.
    QByteArray raw;
};

void WebClientSocket::hold(bool held, qint64 readBound)
{
    if (held == m_held)
        return;
    m_held = held;
    // A read buffer of one byte that already holds some stops the reads
    // from the kernel (and so the client, once its window is full).
    setReadBufferSize(held ? 1 : readBound);
    // The library's call for the next buffered request was skipped while
    // held: made again.
    if (!held && bufferedBytes() > 0)
        QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

void WebClientSocket::disconnectFromHost()
{
    if (std::exchange(m_keepOpenOnce, false))
        return;
    QTcpSocket::disconnectFromHost();
}

WebConnection::WebConnection(WebClientSocket* socket, const Limits& limits)
    : QObject(socket)
    , m_socket(socket)
    , m_limits(limits)
    , m_peer(socket->peerAddress())
    , m_scanner(limits.maxRequestBytes)
    , m_direct(std::make_shared<DirectReply>())
    , m_budget(std::make_shared<WebConnectionBudget>(limits.maxReplyBytes))
{
    m_direct->m_descriptor = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // Before the socket's own descriptor closes, whichever way it goes.
    connect(socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectedState) {
            closeDirect();
            // Replies still being built would be dropped.
            m_budget->close();
        }
    });
    setObjectName(QStringLiteral("WebConnection"));
    connect(socket, &QIODevice::readyRead, this, &WebConnection::readIncoming);
    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(m_limits.requestTimeoutMSecs);
    connect(&m_requestTimer, &QTimer::timeout, this, &WebConnection::requestTimedOut);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(m_limits.idleTimeoutMSecs);
    connect(&m_idleTimer, &QTimer::timeout, this, &WebConnection::idleTimedOut);
    connect(socket, &QIODevice::bytesWritten, this, &WebConnection::bytesSent);
    socket->setReadBufferSize(readBound());
    m_idleTimer.start(m_limits.idleTimeoutMSecs);
}

qint64 WebConnection::readBound() const
{
    // One whole request and the start of the next: the library needs a
    // request whole in the buffer.
    return m_limits.maxRequestBytes + 2 * HttpRequestScanner::defaultMaxHeadBytes;
}

WebConnection::~WebConnection()
{
    closeDirect();
    m_budget->close();
}

WebConnection* WebConnection::of(QTcpSocket* socket)
{
    return socket ? socket->findChild<WebConnection*>(QStringLiteral("WebConnection"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void WebConnection::followLibrary()
{
    connect(m_socket, &QIODevice::readyRead, this, &WebConnection::libraryHasRead);
}

void WebConnection::leaveLibrary()
{
    // The library's reader is a functor of its own: every reader goes, and
    // this connection's comes first again.
    disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(m_socket, &QIODevice::readyRead, this, &WebConnection::readIncoming);
}

void WebConnection::readIncoming()
{
    settleDirect();
    if (m_closing)
        return;
    const qint64 available = m_socket->bufferedBytes();
    if (available <= m_scannedBuffered) {
        // The library's own call for the requests it left buffered.
        m_scannedBuffered = available;
        return;
    }
    // The library takes the requests from the socket's buffer itself, so
    // the scanner's new bytes are found by reading the buffer again from its
    // start. A client that pipelines fills it to its bound (over a
    // megabyte) and a read may add only a few KB: the copy goes to one
    // buffer kept by the front thread, not to a new allocation of the whole
    // buffer at each read, and only the new bytes are scanned.
    thread_local QByteArray peekBuffer;
    if (peekBuffer.size() < available)
        peekBuffer.resize(available);
    const qint64 peeked = m_socket->peek(peekBuffer.data(), available);
    if (peeked <= m_scannedBuffered)
        return;
    const QByteArray bytes =
        QByteArray::fromRawData(peekBuffer.constData() + m_scannedBuffered, peeked - m_scannedBuffered);
    m_scannedBuffered = peeked;
    QList<HttpRequestScanner::Head> completed;
    const HttpRequestScanner::Status status = m_scanner.feed(bytes, completed);
    m_heads.append(completed);
    switch (status) {
    case HttpRequestScanner::Status::Ok:
        break;
    case HttpRequestScanner::Status::BodyTooLarge:
        refuse(QByteArrayLiteral("413 Payload Too Large"), tr("request body over %1 bytes").arg(m_limits.maxRequestBytes));
        return;
    case HttpRequestScanner::Status::HeadTooLarge:
        refuse(QByteArrayLiteral("431 Request Header Fields Too Large"), tr("request head too large"));
        return;
    case HttpRequestScanner::Status::LengthRequired:
        refuse(QByteArrayLiteral("411 Length Required"), tr("chunked request body"));
        return;
    case HttpRequestScanner::Status::Malformed:
        refuse(QByteArrayLiteral("400 Bad Request"), tr("malformed request"));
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
    }
    updateTimers();
}

void WebConnection::libraryHasRead()
{
    m_scannedBuffered = m_socket->bufferedBytes();
}

void WebConnection::refuseMethod(const QByteArray& method)
{
    settleDirect();
    if (m_closing)
        return;
    refuse(QByteArrayLiteral("405 Method Not Allowed"), tr("method %1 not allowed").arg(QString::fromLatin1(method)),
           QByteArrayLiteral("Allow: GET, HEAD, POST, OPTIONS\r\n"));
}

void WebConnection::refuse(QByteArray statusLine, const QString& why, const QByteArray& headers)
{
    Log::append(tr("Web client %1: %2; connection closed").arg(m_peer.toString(), why), Log::WebServiceLog);
    settleDirect();
    m_closing = true;
    // Nothing more of this connection reaches the library's reader, this
    // read included (its slot comes after this one).
    disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    auto pending = std::make_unique<Pending>();
    pending->sequence = m_nextSequence++;
    pending->raw = QByteArrayLiteral("HTTP/1.1 ") + statusLine + QByteArrayLiteral("\r\n") + headers
                   + QByteArrayLiteral("Content-Length: 0\r\nConnection: close\r\n\r\n");
    m_pending.push_back(std::move(pending));
    flush();
}

quint64 WebConnection::accept(QHttpServerResponder&& responder, HttpRequestScanner::Head* head)
{
    settleDirect();
    auto pending = std::make_unique<Pending>();
    pending->sequence = m_nextSequence++;
    if (!m_heads.isEmpty()) {
        *head = m_heads.takeFirst();
        pending->keepAlive = head->keepAlive;
        pending->headOnly = head->method == "HEAD";
    }
    pending->responder.emplace(std::move(responder));
    const quint64 sequence = pending->sequence;
    m_pending.push_back(std::move(pending));
    m_budget->open(sequence);
    armDirect(sequence);
    // Before the library asks for the next buffered request.
    updateHold();
    updateTimers();
    return sequence;
}

void WebConnection::complete(quint64 sequence, const WebReply& reply, qint64 skip)
{
    settleDirect();
    for (auto& pending : m_pending) {
        if (pending->sequence == sequence) {
            pending->reply = reply;
            pending->skip = skip;
            m_waitingReplyBytes += reply.body.size();
            break;
        }
    }
    // Counted as held before it stops counting as built: a writer waiting
    // for room never sees it gone in between.
    m_budget->setHeld(m_socket->bytesToWrite(), m_waitingReplyBytes);
    m_budget->answered(sequence);
    flush();
}

void WebConnection::armDirect(quint64 sequence)
{
    if (m_closing || m_pending.size() != 1 || !m_pending.front()->keepAlive || m_pending.front()->headOnly
        || m_socket->isHeld()
        || m_socket->bytesToWrite() > 0 || !m_lentBodies.empty())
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
    qint64 sentBytes = 0;
    qint64 sentAt = -1;
    {
        std::lock_guard locker(m_direct->m_lock);
        m_direct->m_armed.reset();
        if (std::exchange(m_direct->m_sent, false)) {
            sentBytes = m_direct->m_sentBytes;
            sentAt = m_direct->m_sentAtMSecs;
        }
    }
    // Otherwise its reply comes the usual way, if it has not come already.
    if (sentAt < 0)
        return -1;
    // The request armed was the only one pending, and every later one
    // settled this first.
    m_budget->answered(m_pending.front()->sequence);
    m_pending.pop_front();
    m_bytesSent += sentBytes;
    return sentAt;
}

void WebConnection::closeDirect()
{
    m_directArmed = false;
    std::lock_guard locker(m_direct->m_lock);
    if (m_direct->m_descriptor >= 0)
        ::close(m_direct->m_descriptor);
    m_direct->m_descriptor = -1;
    m_direct->m_armed.reset();
    m_direct->m_sent = false;
}

void WebConnection::flush()
{
    bool written = false;
    while (!m_pending.empty()) {
        Pending& first = *m_pending.front();
        if (!first.raw.isEmpty()) {
            m_socket->write(first.raw);
            m_pending.clear();
            m_waitingReplyBytes = 0;
            m_socket->disconnectFromHost();
            updateTimers();
            return;
        }
        if (!first.reply)
            break;
        if (first.headOnly)
            writeHead(*first.reply, *first.responder);
        else
            write(*first.reply, *first.responder, first.skip);
        written = true;
        // Written replies are the socket's now: the idle time counts again.
        m_idleTimer.stop();
        m_waitingReplyBytes -= first.reply->body.size();
        const bool keepAlive = first.keepAlive;
        m_pending.pop_front();
        if (!keepAlive) {
            m_closing = true;
            m_pending.clear();
            m_waitingReplyBytes = 0;
            disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
            m_socket->disconnectFromHost();
            updateTimers();
            return;
        }
    }
    // Sent now as far as the kernel takes them, not on the event loop's
    // next pass.
    if (written)
        m_socket->flush();
    updateHold();
    updateTimers();
}

void WebConnection::write(const WebReply& reply, QHttpServerResponder& responder, qint64 skip)
{
    const QByteArray head = replyHead(reply);
    if (skip > 0) {
        // The rest of what a worker began to send (a whole reply's head
        // and a body under the shared size).
        bytesSent(skip);
        if (skip < head.size()) {
            m_socket->write(head.constData() + skip, head.size() - skip);
            m_socket->write(reply.body);
        } else {
            m_socket->write(reply.body.constData() + (skip - head.size()), reply.body.size() - (skip - head.size()));
        }
        return;
    }
    if (head.isEmpty()) {
        // A status of its own: the library writes it (a rare reply, in
        // as many writes as the library makes).
        responder.write(reply.body, {{QByteArrayLiteral("Content-Type"), reply.contentType}},
                        QHttpServerResponder::StatusCode(reply.status));
        return;
    }
    // The head never leaves alone: a client's delayed acknowledgement of
    // it would hold the body back.
    const qsizetype lead = reply.body.size() < sharedBodyBytes ? reply.body.size() : sharedBodyLead;
    if (lead == reply.body.size() && m_socket->bytesToWrite() == 0 && sendWhole(head, reply.body))
        return;
    QByteArray start;
    start.reserve(head.size() + lead);
    start.append(head);
    start.append(reply.body.constData(), lead);
    m_socket->write(start);
    if (lead == reply.body.size())
        return;
    // The socket's buffer refers to the rest of the body, which is kept
    // here until the socket has sent its last byte.
    m_socket->write(QByteArray::fromRawData(reply.body.constData() + lead, reply.body.size() - lead));
    m_lentBodies.push_back({m_bytesSent + m_socket->bytesToWrite(), reply.body});
}

void WebConnection::writeHead(const WebReply& reply, QHttpServerResponder& responder)
{
    const QByteArray head = replyHead(reply);
    if (head.isEmpty()) {
        // A status whose head the library writes: with no body to follow.
        responder.write(QByteArray(), {{QByteArrayLiteral("Content-Type"), reply.contentType}},
                        QHttpServerResponder::StatusCode(reply.status));
        return;
    }
    // The same head as the GET's, Content-Length included.
    if (m_socket->bytesToWrite() == 0 && sendWhole(head, QByteArray()))
        return;
    m_socket->write(head);
}

bool WebConnection::sendWhole(const QByteArray& head, const QByteArray& body)
{
    // Nothing of the socket's own waits to be sent, so these bytes keep
    // their place; the socket takes whatever the kernel does not.
    const qint64 sent = sendHeadAndBody(int(m_socket->socketDescriptor()), head, body);
    if (sent <= 0)
        return false; // the socket writes it, and meets the error if there is one
    const qint64 total = head.size() + body.size();
    if (sent < head.size()) {
        m_socket->write(head.constData() + sent, head.size() - sent);
        m_socket->write(body);
    } else if (sent < total) {
        m_socket->write(body.constData() + (sent - head.size()), total - sent);
    }
    bytesSent(sent);
    return true;
}

void WebConnection::bytesSent(qint64 bytes)
{
    m_bytesSent += bytes;
    while (!m_lentBodies.empty() && m_lentBodies.front().sentAt <= m_bytesSent)
        m_lentBodies.pop_front();
    repliesMoved();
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
    m_budget->setHeld(m_socket->bytesToWrite(), m_waitingReplyBytes);
    // Unsent, waiting and being built.
    const qint64 replyBytes = m_budget->bytes();
    const auto inFlight = qint64(m_pending.size());
    if (!m_socket->isHeld()) {
        if (inFlight >= m_limits.maxInFlight || replyBytes >= m_limits.maxReplyBytes)
            m_socket->hold(true, readBound());
    } else if (inFlight <= m_limits.maxInFlight / 2 && replyBytes <= m_limits.maxReplyBytes / 2) {
        m_socket->hold(false, readBound());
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
        m_socket->abort();
        return;
    }
    // The client sent bytes this connection has not read yet: a front busy
    // with thousands of new connections may come to them only after the
    // idle time. It is not idle; they are read first.
    if (!m_socket->isHeld() && clientBytesUnread()) {
        m_idleTimer.start(m_limits.idleTimeoutMSecs);
        return;
    }
    if (m_socket->bytesToWrite() == 0) {
        // Its unsent replies left meanwhile, and it still waits for some of
        // its own: not idle.
        if (!m_pending.empty()) {
            updateTimers();
            return;
        }
        m_socket->disconnectFromHost();
        return;
    }
    // A graceful close would wait for the client to take them, for ever.
    abandon(tr("replies not read within %1 ms").arg(m_limits.idleTimeoutMSecs));
}

bool WebConnection::clientBytesUnread() const
{
    if (m_socket->bytesAvailable() > m_scannedBuffered)
        return true;
    int queued = 0;
    return ::ioctl(int(m_socket->socketDescriptor()), FIONREAD, &queued) == 0 && queued > 0;
}

void WebConnection::abandon(const QString& why)
{
    Log::append(tr("Web client %1: %2; connection closed").arg(m_peer.toString(), why), Log::WebServiceLog);
    m_closing = true;
    m_pending.clear();
    m_waitingReplyBytes = 0;
    m_budget->close();
    disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    m_socket->abort();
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
    if (m_closing) {
        // The idle time is what a closing connection gets to be read.
        m_requestTimer.stop();
        if (!m_idleTimer.isActive())
            m_idleTimer.start(m_limits.idleTimeoutMSecs);
        return;
    }
    // While held, the rest of a request may wait unread in the kernel: its
    // time counts once the connection reads again.
    const bool receiving = m_scanner.inRequest() && !m_socket->isHeld();
    if (receiving) {
        if (!m_requestTimer.isActive())
            m_requestTimer.start();
    } else {
        m_requestTimer.stop();
    }
    // Replies left unsent: the time counts while they do not move, whatever
    // is still to come after them.
    if (!receiving && (m_pending.empty() || m_directArmed || m_socket->bytesToWrite() > 0)) {
        if (!m_idleTimer.isActive())
            m_idleTimer.start(m_limits.idleTimeoutMSecs);
    } else {
        m_idleTimer.stop();
    }
}
