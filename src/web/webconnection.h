#ifndef WEBCONNECTION_H
#define WEBCONNECTION_H

#include "web/httprequestscanner.h"
#include "web/webconnectionbudget.h"
#include "web/webrequest.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <QTcpSocket>

class QHttpServerResponder;

// A client socket whose buffered requests can be held back from the HTTP
// library. The library reads one request per readyRead and asks for the next
// while bytesAvailable() reports more; held, the socket reports none and
// reads at most one byte more from the kernel, so the client's further
// requests wait in its own TCP window. Its front's event-loop thread only.
class WebClientSocket : public QTcpSocket
{
    Q_OBJECT

public:
    using QTcpSocket::QTcpSocket;

    // `readBound`: the bytes buffered at most while not held (0: no bound).
    void hold(bool held, qint64 readBound);
    bool isHeld() const { return m_held; }
    qint64 bytesAvailable() const override { return m_held ? 0 : QTcpSocket::bytesAvailable(); }
    // What the buffer holds, held or not.
    qint64 bufferedBytes() const { return QTcpSocket::bytesAvailable(); }

    // The HTTP library closes a connection after an upgrade it does not
    // serve itself (WebSocket); the server answers such a request as a
    // plain one instead, and this lets the next close pass unheeded.
    void keepOpenOnce() { m_keepOpenOnce = true; }
    void disconnectFromHost() override;

private:
    bool m_held = false;
    bool m_keepOpenOnce = false;
};

// A reply's way past its connection's thread. While a connection waits for
// exactly one reply, kept alive, with nothing unsent before it, the worker
// that makes that reply sends it to the kernel itself, on a duplicate of the
// socket's descriptor, and the connection's thread is not woken for it: it
// settles the request the next time it runs for the connection (new bytes,
// a timer, a close). Every other reply goes through that thread.
//
// The duplicate is closed, under the lock, as soon as the socket leaves the
// connected state: a reply can never reach a descriptor the process has
// since given to another client. Any thread.
class DirectReply
{
public:
    // Worker side: sends `reply`, to the request at `sequence`, when this
    // connection armed that request; true when all of it went. Otherwise
    // the reply goes the usual way but for its first `*partial` bytes,
    // which left here.
    bool send(quint64 sequence, const WebReply& reply, qint64* partial);

private:
    friend class WebConnection;

    std::mutex m_lock;
    int m_descriptor = -1;
    // The request whose reply may leave here, and whether it did.
    std::optional<quint64> m_armed;
    bool m_sent = false;
    qint64 m_sentBytes = 0;
    qint64 m_sentAtMSecs = 0;
};

// The server's side of one client connection, beside the HTTP library: it
// sees every byte before the library's reader does (its slot is connected
// first), holds the transport limits, and writes the replies in request
// order.
//
// - A body over the size limit, a head over 64 KiB or a chunked body is
//   answered 413, 431 or 411 and the connection closed; the library never
//   sees that request.
// - A request not complete within the request timeout closes the connection
//   (408 first when no reply is pending on it).
// - A head with two Content-Length headers, a folded line or a bare LF is
//   answered 400 and the connection closed; a CONNECT is answered 405 and
//   the connection closed (refuseMethod()).
// - A connection that neither receives a request nor has a reply of its own
//   to wait for, and whose unsent replies do not move, is closed at the idle
//   timeout, also when the client never reads what it holds; so is one
//   whose unsent replies do not move for that long while later ones are
//   still made (they may wait for those to leave: see below).
// - Replies leave in request order, also when a later one is ready first;
//   a request without keep-alive is answered and the connection closed. A
//   HEAD request gets the head of its reply (Content-Length the body's)
//   and no body.
// - Its replies count against `maxReplyBytes` (WebConnectionBudget) from
//   the moment their request is dispatched: being built, done and waiting
//   for an earlier one, or unsent. A connection stops reading
//   (WebClientSocket::hold) while it has `maxInFlight` requests unanswered
//   or its replies reach that bound, and reads again below half of each;
//   while they reach it, no further request of it starts (WebDispatcher),
//   but the replies being built are finished. It never
//   buffers more than one whole request ahead of the library, so the heads
//   it keeps are bounded too.
// Each refusal is logged with the client's address, never with content.
//
// Each byte is scanned once. The library reads one request per readyRead
// and, while bytes remain, emits readyRead again (queued) for the next: the
// bytes still buffered then were seen already, and only what lies past them
// is new. followLibrary(), called once the library watches the socket, puts
// a second slot after the library's, which notes how much of the buffer the
// library left (always the front is read, new bytes join at the end).
//
// A child of its socket: it goes when the library deletes the socket, and a
// reply for it is then dropped (the front holds it through a QPointer).
// Its front's event-loop thread only (WebFront).
class WebConnection : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 maxRequestBytes = 1024 * 1024;
        int requestTimeoutMSecs = 30000;
        int idleTimeoutMSecs = 120000;
        int maxInFlight = 64;
        qint64 maxReplyBytes = 1024 * 1024;
    };

    WebConnection(WebClientSocket* socket, const Limits& limits);
    ~WebConnection() override;

    // The watcher of a socket, null when it has none.
    static WebConnection* of(QTcpSocket* socket);

    // Called right after the HTTP library connected its reader to the
    // socket's readyRead, so that this slot runs after that reader.
    void followLibrary();
    // Cuts the library's reader off the socket (and followLibrary()'s
    // slot), before the library takes the socket anew.
    void leaveLibrary();

    QHostAddress peerAddress() const { return m_peer; }

    // Takes the next request that the library hands over, in order: its head
    // as this connection read it and the library's responder for it.
    // Returns the request's place for complete().
    quint64 accept(QHttpServerResponder&& responder, HttpRequestScanner::Head* head);
    // The request the library hands over next is one this server never
    // serves (CONNECT): it is answered 405 with the methods allowed once the
    // replies before it have left, and the connection closed, since nothing
    // behind it is framed as HTTP.
    void refuseMethod(const QByteArray& method);
    // The reply of the request at `sequence`; written once every earlier one
    // is. Its first `skip` bytes (head, then body) left already.
    void complete(quint64 sequence, const WebReply& reply, qint64 skip = 0);

    // The way for workers to send a reply to this connection themselves.
    std::shared_ptr<DirectReply> directReply() const { return m_direct; }
    // What the replies of this connection's requests count against.
    std::shared_ptr<WebConnectionBudget> budget() const { return m_budget; }

    // The head that leaves with `reply`'s body, as the HTTP library writes
    // it; empty for a status whose head the library writes itself.
    static QByteArray replyHead(const WebReply& reply);

private slots:
    void readIncoming();
    void libraryHasRead();
    void requestTimedOut();
    void idleTimedOut();
    void repliesMoved();
    void bytesSent(qint64 bytes);

private:
    struct Pending;

    // `headers`: lines to add to the head, each ended by CRLF.
    void refuse(QByteArray statusLine, const QString& why, const QByteArray& headers = QByteArray());
    // Logs `why` and closes at once, dropping what is unsent.
    void abandon(const QString& why);
    // Bytes from the client wait unread, in the socket's buffer past what
    // the scanner saw or in the kernel.
    bool clientBytesUnread() const;
    void flush();
    // Hands `reply` to the socket, its head and body in one write, but for
    // the first `skip` bytes, which left already.
    void write(const WebReply& reply, QHttpServerResponder& responder, qint64 skip);
    // The reply to a HEAD request: the head `write` would send, no body.
    void writeHead(const WebReply& reply, QHttpServerResponder& responder);
    // Lets a worker send the reply to the request at `sequence` when that is
    // the only one pending and nothing waits before it.
    void armDirect(quint64 sequence);
    // Takes that leave back; a request whose reply left that way is done.
    // When one did, the steady-clock time it left in ms; otherwise -1.
    qint64 settleDirect();
    void closeDirect();
    // Sends `head` and `body` straight to the kernel while the socket has
    // nothing of its own unsent (no write notifier to arm and disarm, no
    // copy into its buffer); the socket takes what the kernel leaves. False
    // when nothing left: then the socket writes it all.
    bool sendWhole(const QByteArray& head, const QByteArray& body);
    void updateTimers();
    // Holds or releases the socket by what the connection has in hand.
    void updateHold();
    qint64 readBound() const;

    WebClientSocket* const m_socket;
    const Limits m_limits;
    const QHostAddress m_peer;
    HttpRequestScanner m_scanner;
    QList<HttpRequestScanner::Head> m_heads;
    // Bytes at the front of the socket's buffer that the scanner has seen.
    qint64 m_scannedBuffered = 0;
    std::deque<std::unique_ptr<Pending>> m_pending;
    quint64 m_nextSequence = 0;
    bool m_closing = false;
    QTimer m_requestTimer;
    QTimer m_idleTimer;
    // Bytes the socket has sent on this connection.
    qint64 m_bytesSent = 0;
    // The bodies whose tails the socket's buffer refers to, each until the
    // socket has sent `sentAt` bytes.
    struct LentBody
    {
        qint64 sentAt = 0;
        QByteArray body;
    };
    std::deque<LentBody> m_lentBodies;
    const std::shared_ptr<DirectReply> m_direct;
    const std::shared_ptr<WebConnectionBudget> m_budget;
    // The bytes of replies done but waiting for an earlier one.
    qint64 m_waitingReplyBytes = 0;
    // A worker may be sending the only pending reply (armDirect()).
    bool m_directArmed = false;
};

#endif // WEBCONNECTION_H
