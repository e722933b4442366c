#ifndef HTTPREQUESTSCANNER_H
#define HTTPREQUESTSCANNER_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

// Frames the requests of one HTTP connection in the bytes it has received and
// reads their heads: the method as written, the request target, the header
// fields, the Content-Length and whether the connection stays open after the
// reply. Each request is found at the front of the unread bytes and its own
// bytes only are read: what is buffered behind it is not touched, so a
// request costs the same however many follow it. A head searched in part (its
// bytes still arriving) is not searched again from its start.
//
// What another reader could frame otherwise is refused, as RFC 9112 asks: a
// second Content-Length, a folded header line, whitespace before a field's
// colon and a line ended by a bare LF; so is a header line without a colon.
// A chunked body is refused too: the size limits could not be held to.
class HttpRequestScanner
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Head
    {
        QByteArray method;
        QByteArray target;
        // Field names as written, values without the whitespace around them.
        Headers headers;
        // HTTP/1.1 without "Connection: close", or HTTP/1.0 with
        // "Connection: keep-alive".
        bool keepAlive = true;
        qint64 contentLength = 0;
    };

    // One whole request at the front of the bytes given to next().
    struct Request
    {
        Head head;
        // Where its body lies in those bytes, and the bytes it takes in all
        // (line breaks before it included).
        qsizetype bodyAt = 0;
        qsizetype size = 0;
    };

    enum class Status {
        Complete,
        // Only the start of a request (or nothing but line breaks) is there.
        Incomplete,
        // The body is longer than the limit (by Content-Length).
        BodyTooLarge,
        // The head is longer than the limit.
        HeadTooLarge,
        // A chunked body, which the limits cannot be held to.
        LengthRequired,
        // A request line, a header line or a Content-Length that cannot be read.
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

    // Looks at the request that begins at the front of `bytes`, the
    // connection's unread bytes in order (the same front until Complete:
    // after it, the caller drops `request.size` bytes before the next call).
    // After a refusal the scanner answers that refusal for ever.
    Status next(QByteArrayView bytes, Request& request);

    // After Incomplete: bytes of a request (more than line breaks) are there.
    bool inRequest() const { return m_inRequest; }

    // The whole bytes a request may take: its head and its body at their limits.
    qint64 maxRequestBytes() const { return m_maxBodyBytes + m_maxHeadBytes; }

private:
    Status readHead(QByteArrayView head, Head& parsed) const;
    Status fail(Status status) { return m_failed = status; }

    const qint64 m_maxBodyBytes;
    const qsizetype m_maxHeadBytes;
    Status m_failed = Status::Incomplete;
    bool m_inRequest = false;
    // Of the request at the front: the line breaks before it, how far its head
    // was checked, and its head once read (its body still arriving).
    qsizetype m_skipped = 0;
    qsizetype m_checked = 0;
    bool m_headRead = false;
    qsizetype m_bodyAt = 0;
    Head m_head;
};

#endif // HTTPREQUESTSCANNER_H
