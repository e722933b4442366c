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

class WebFront;
class WebStream;

// A reply's way past its connection's thread. While a connection waits for
// exactly one reply, kept alive, with nothing unsent before it, the worker
// that makes that reply sends it to the kernel itself, on the connection's
// descriptor, and the connection's thread is not woken for it: it settles
// the request the next time it runs for the connection (new bytes, a timer,
// a close). Every other reply goes through that thread.
//
// The descriptor is forgotten here, under the lock, before the connection
// closes it: a reply can never reach a descriptor the process has since
// given to another client. Any thread.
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
    qint64 m_sentAtMSecs = 0;
};

// The server's side of one client connection: it reads the client's bytes,
// frames and reads its requests (HttpRequestScanner), holds the transport
// limits, hands each request to its front and writes the replies in request
// order.
//
// - A body over the size limit, a head over 64 KiB or a chunked body is
//   answered 413, 431 or 411 and the connection closed; no service sees
//   that request.
// - A request not whole within the request timeout closes the connection
//   (408 first when no reply is pending on it). The time runs only while the
//   connection waits for the client's bytes of a request: never for requests
//   whole in its buffer, nor while it reads nothing (see below).
// - A head with two Content-Length headers, a folded line, a line without a
//   colon or a bare LF is answered 400 and the connection closed; a method
//   other than GET, HEAD, POST and OPTIONS (compared as written) is answered
//   405 with the methods allowed, and the connection closed.
// - A connection that neither receives a request nor has a reply of its own
//   to wait for, and whose unsent replies do not move, is closed at the idle
//   timeout, also when the client never reads what it holds; so is one
//   whose unsent replies do not move for that long while later ones are
//   still made.
// - Replies leave in request order, also when a later one is ready first;
//   a request without keep-alive is answered and the connection closed. A
//   HEAD request gets the head of its reply (Content-Length the body's)
//   and no body. A client that ends its sending (a half-close) gets the
//   replies to every request it sent whole, then the connection closes.
// - Its replies count against `maxReplyBytes` (WebConnectionBudget) from
//   the moment their request is dispatched: being built, done and waiting
//   for an earlier one, or unsent. A connection stops reading while it has
//   `maxInFlight` requests unanswered or its replies reach that bound, and
//   reads again below half of each; while they reach it, no further request
//   of it starts (WebDispatcher), and a reply being built moves to a spool
//   file rather than grow in memory. It never buffers more than one whole
//   request and a head ahead of what it has taken.
// Each refusal is logged with the client's address, never with content.
//
// Each request is read from the front of the unread bytes, its own bytes
// only, and taken off them: a request costs the same however many are
// buffered behind it. The whole requests of one read are handed over a
// batch at a time, so that one pipelining client does not hold its thread
// from the others.
//
// A child of its front; it deletes itself once its descriptor is closed.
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

    // The methods served; any other is answered 405.
    static bool isAllowedMethod(const QByteArray& method);
    // The path of a request target, as the services route it: percent-
    // encoded, without query or fragment (the path of an absolute target).
    static QString requestPath(const QByteArray& target);

    // Takes the connected socket `descriptor` of the client at `peer`.
    WebConnection(int descriptor, const QHostAddress& peer, const Limits& limits, WebFront* front);
    ~WebConnection() override;

    QHostAddress peerAddress() const { return m_peer; }
    // The socket's descriptor, -1 once closed.
    int descriptor() const;

    // The reply of the request at `sequence`; written once every earlier one
    // is. Its first `skip` bytes (head, then body) left already. Without
    // `sendNow` the bytes wait for sendQueued(), so that the replies of a
    // batch leave in as few writes as the kernel takes.
    void complete(quint64 sequence, const WebReply& reply, qint64 skip = 0, bool sendNow = true);
    void sendQueued();

    // The way for workers to send a reply to this connection themselves.
    std::shared_ptr<DirectReply> directReply() const { return m_direct; }
    // What the replies of this connection's requests count against.
    std::shared_ptr<WebConnectionBudget> budget() const { return m_budget; }

    // The head that leaves with `reply`'s body.
    static QByteArray replyHead(const WebReply& reply);

private slots:
    void received();
    void takeRequests();
    void requestTimedOut();
    void idleTimedOut();
    void repliesMoved();
    void streamClosing();

private:
    struct Pending;

    // Hands the request read to the front; false when the connection ends
    // with it.
    bool hand(const HttpRequestScanner::Request& request);
    // `headers`: lines to add to the head, each ended by CRLF.
    void refuse(QByteArray statusLine, const QString& why, const QByteArray& headers = QByteArray());
    void refuseRequest(HttpRequestScanner::Status status);
    // Logs `why` and closes at once, dropping what is unsent.
    void abandon(const QString& why);
    // Ends the connection once its replies have left.
    void closeGracefully();
    // The client has ended its sending and has its replies: closes.
    void endIfAnswered();
    void flush(bool sendNow = true);
    // Queues `reply` but for its first `skip` bytes, which left already.
    void write(const WebReply& reply, qint64 skip);
    void writeHead(const WebReply& reply);
    // Lets a worker send the reply to the request at `sequence` when that is
    // the only one pending and nothing waits before it.
    void armDirect(quint64 sequence);
    // Takes that leave back; a request whose reply left that way is done.
    // When one did, the steady-clock time it left in ms; otherwise -1.
    qint64 settleDirect();
    void closeDirect();
    void scheduleTaking();
    void updateTimers();
    // Holds or releases the reading by what the connection has in hand.
    void updateHold();
    qint64 readBound() const;

    const Limits m_limits;
    const QHostAddress m_peer;
    WebFront* const m_front;
    WebStream* const m_stream;
    HttpRequestScanner m_scanner;
    std::deque<std::unique_ptr<Pending>> m_pending;
    quint64 m_nextSequence = 0;
    bool m_closing = false;
    // Reading is held by what the connection has in hand (updateHold()).
    bool m_held = false;
    // The whole requests of the last read are not all taken yet.
    bool m_moreRequests = false;
    bool m_takingScheduled = false;
    QTimer m_requestTimer;
    QTimer m_idleTimer;
    const std::shared_ptr<DirectReply> m_direct;
    const std::shared_ptr<WebConnectionBudget> m_budget;
    // The bytes of replies done but waiting for an earlier one: in memory,
    // in spool files.
    qint64 m_waitingReplyBytes = 0;
    qint64 m_waitingSpooledBytes = 0;
    // A worker may be sending the only pending reply (armDirect()).
    bool m_directArmed = false;
};

#endif // WEBCONNECTION_H
