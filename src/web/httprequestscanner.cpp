#include "httprequestscanner.h"

#include <algorithm>

HttpRequestScanner::HttpRequestScanner(qint64 maxBodyBytes, qsizetype maxHeadBytes)
    : m_maxBodyBytes(maxBodyBytes)
    , m_maxHeadBytes(maxHeadBytes)
{
}

HttpRequestScanner::Status HttpRequestScanner::feed(const QByteArray& bytes, QList<Head>& completed)
{
    if (m_failed != Status::Ok)
        return m_failed;
    qsizetype at = 0;
    while (at < bytes.size()) {
        switch (m_state) {
        case State::Idle:
            // Line breaks between requests are allowed (RFC 9112, 2.2).
            if (bytes.at(at) == '\r' || bytes.at(at) == '\n') {
                ++at;
                break;
            }
            m_state = State::Head;
            m_head.clear();
            break;
        case State::Head: {
            const qsizetype previous = m_head.size();
            m_head.append(bytes.constData() + at, bytes.size() - at);
            // Every line of a head ends with CR LF (bytes past the head's end
            // are checked again as the next head).
            for (qsizetype lf = m_head.indexOf('\n', previous); lf >= 0; lf = m_head.indexOf('\n', lf + 1)) {
                if (lf == 0 || m_head.at(lf - 1) != '\r')
                    return m_failed = Status::BareLineFeed;
                if (lf >= 3 && m_head.at(lf - 2) == '\n')
                    break;
            }
            // The end may straddle two reads: search from 3 bytes back.
            const qsizetype end = m_head.indexOf("\r\n\r\n", qMax<qsizetype>(0, previous - 3));
            if (end < 0) {
                if (m_head.size() > m_maxHeadBytes)
                    return m_failed = Status::HeadTooLarge;
                at = bytes.size();
                break;
            }
            const qsizetype used = end + 4 - previous;
            m_head.truncate(end + 2);
            if (m_head.size() > m_maxHeadBytes)
                return m_failed = Status::HeadTooLarge;
            at += used;
            qint64 contentLength = 0;
            const Status status = readHead(m_current, contentLength);
            if (status != Status::Ok)
                return m_failed = status;
            if (contentLength > m_maxBodyBytes)
                return m_failed = Status::BodyTooLarge;
            m_bodyLeft = contentLength;
            m_state = State::Body;
            m_head.clear();
            if (m_bodyLeft == 0) {
                completed.append(m_current);
                m_state = State::Idle;
            }
            break;
        }
        case State::Body: {
            const qint64 taken = qMin<qint64>(m_bodyLeft, bytes.size() - at);
            m_bodyLeft -= taken;
            at += taken;
            if (m_bodyLeft == 0) {
                completed.append(m_current);
                m_state = State::Idle;
            }
            break;
        }
        }
    }
    return Status::Ok;
}

HttpRequestScanner::Status HttpRequestScanner::readHead(Head& head, qint64& contentLength) const
{
    const QList<QByteArray> lines = m_head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine.at(0).isEmpty() || !requestLine.at(2).startsWith("HTTP/"))
        return Status::Malformed;
    head = Head();
    head.method = requestLine.at(0);
    const bool http10 = requestLine.at(2) == "HTTP/1.0";
    bool closeAsked = false;
    bool keepAliveAsked = false;
    contentLength = 0;
    bool lengthSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& raw = lines.at(i);
        if (raw.startsWith(' ') || raw.startsWith('\t'))
            return Status::FoldedHeader;
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).toLower();
        if (name.endsWith(' ') || name.endsWith('\t'))
            return Status::FoldedHeader;
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "content-length") {
            if (lengthSeen)
                return Status::DuplicateLength;
            lengthSeen = true;
            // Digits only: no sign, no list of values.
            if (value.isEmpty() || value.size() > 18
                || !std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; }))
                return Status::Malformed;
            contentLength = value.toLongLong();
        } else if (name == "transfer-encoding") {
            if (value.contains("chunked"))
                return Status::LengthRequired;
        } else if (name == "connection") {
            for (const QByteArray& token : value.split(',')) {
                if (token.trimmed() == "close")
                    closeAsked = true;
                else if (token.trimmed() == "keep-alive")
                    keepAliveAsked = true;
            }
        }
    }
    head.keepAlive = !closeAsked && (!http10 || keepAliveAsked);
    return Status::Ok;
}
