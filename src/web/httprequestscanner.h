#ifndef HTTPREQUESTSCANNER_H
#define HTTPREQUESTSCANNER_H

#include <QByteArray>
#include <QList>

// Follows the requests on one HTTP connection as their bytes arrive, beside
// the HTTP library's own parser, for what that parser does not give: the
// method as written, the protocol version and the Connection header (whether
// the connection stays open after the reply), and the limits on a request's
// size. It frames requests by their head and Content-Length; it copies
// nothing but the head of the request in progress. What another reader could
// frame otherwise is refused, as RFC 9112 asks: a second Content-Length, a
// folded header line and a line ended by a bare LF.
class HttpRequestScanner
{
public:
    struct Head
    {
        QByteArray method;
        // HTTP/1.1 without "Connection: close", or HTTP/1.0 with
        // "Connection: keep-alive".
        bool keepAlive = true;
    };

    enum class Status {
        Ok,
        // The body is longer than the limit (by Content-Length).
        BodyTooLarge,
        // The head is longer than the limit.
        HeadTooLarge,
        // A chunked body, which the limits cannot be held to.
        LengthRequired,
        // A request line or a Content-Length that cannot be read.
        Malformed,
        // More than one Content-Length: two readers of the head could frame
        // the body differently (request smuggling).
        DuplicateLength,
        // A header line continued on the next (obs-fold), or whitespace
        // between a field name and its colon.
        FoldedHeader,
        // A line of the head ended by LF alone.
        BareLineFeed,
    };

    static constexpr qsizetype defaultMaxHeadBytes = 64 * 1024;

    explicit HttpRequestScanner(qint64 maxBodyBytes, qsizetype maxHeadBytes = defaultMaxHeadBytes);

    // Takes the next bytes of the connection; the heads of the requests that
    // they complete are appended to `completed`, in order. After a status
    // other than Ok the scanner takes nothing more.
    Status feed(const QByteArray& bytes, QList<Head>& completed);

    // Bytes of a request that is not complete have arrived.
    bool inRequest() const { return m_state != State::Idle; }

private:
    enum class State { Idle, Head, Body };

    Status readHead(Head& head, qint64& contentLength) const;

    const qint64 m_maxBodyBytes;
    const qsizetype m_maxHeadBytes;
    State m_state = State::Idle;
    QByteArray m_head;
    Head m_current;
    qint64 m_bodyLeft = 0;
    Status m_failed = Status::Ok;
};

#endif // HTTPREQUESTSCANNER_H
