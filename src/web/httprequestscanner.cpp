#include "httprequestscanner.h"

#include <algorithm>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedView(QByteArrayView text)
{
    while (!text.isEmpty() && (isBlank(text.front()) || text.front() == '\r' || text.front() == '\n'))
        text = text.sliced(1);
    while (!text.isEmpty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.chop(1);
    return text;
}

} // namespace

HttpRequestScanner::HttpRequestScanner(qint64 maxBodyBytes, qsizetype maxHeadBytes)
    : m_maxBodyBytes(maxBodyBytes)
    , m_maxHeadBytes(maxHeadBytes)
{
}

HttpRequestScanner::Status HttpRequestScanner::next(QByteArrayView bytes, Request& request)
{
    if (m_failed != Status::Incomplete)
        return m_failed;
    if (!m_headRead) {
        // Line breaks between requests are allowed (RFC 9112, 2.2).
        while (m_skipped < bytes.size() && (bytes[m_skipped] == '\r' || bytes[m_skipped] == '\n'))
            ++m_skipped;
        m_inRequest = m_skipped < bytes.size();
        if (!m_inRequest)
            return Status::Incomplete;
        const QByteArrayView head = bytes.sliced(m_skipped);
        // Every line of a head ends with CR LF; the head ends at the first
        // empty line. Searched from where the last look stopped.
        qsizetype end = -1;
        for (qsizetype lf = head.indexOf('\n', m_checked); lf >= 0; lf = head.indexOf('\n', lf + 1)) {
            if (lf == 0 || head[lf - 1] != '\r')
                return fail(Status::BareLineFeed);
            if (lf >= 3 && head[lf - 2] == '\n') {
                end = lf + 1;
                break;
            }
        }
        if (end < 0) {
            if (head.size() > m_maxHeadBytes)
                return fail(Status::HeadTooLarge);
            m_checked = head.size();
            return Status::Incomplete;
        }
        // The head without its empty line.
        if (end - 2 > m_maxHeadBytes)
            return fail(Status::HeadTooLarge);
        const Status read = readHead(head.first(end - 2), m_head);
        if (read != Status::Complete)
            return fail(read);
        if (m_head.contentLength > m_maxBodyBytes)
            return fail(Status::BodyTooLarge);
        m_headRead = true;
        m_bodyAt = m_skipped + end;
    }
    if (bytes.size() - m_bodyAt < m_head.contentLength)
        return Status::Incomplete;
    request.head = std::move(m_head);
    request.bodyAt = m_bodyAt;
    request.size = m_bodyAt + qsizetype(request.head.contentLength);
    m_head = Head();
    m_headRead = false;
    m_inRequest = false;
    m_skipped = 0;
    m_checked = 0;
    m_bodyAt = 0;
    return Status::Complete;
}

HttpRequestScanner::Status HttpRequestScanner::readHead(QByteArrayView head, Head& parsed) const
{
    parsed = Head();
    qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = trimmedView(head.first(lineEnd)).toByteArray().split(' ');
    if (requestLine.size() != 3 || requestLine.at(0).isEmpty() || !requestLine.at(2).startsWith("HTTP/"))
        return Status::Malformed;
    parsed.method = requestLine.at(0);
    parsed.target = requestLine.at(1);
    const bool http10 = requestLine.at(2) == "HTTP/1.0";
    bool closeAsked = false;
    bool keepAliveAsked = false;
    bool lengthSeen = false;
    for (qsizetype at = lineEnd + 2; at < head.size(); at = lineEnd + 2) {
        lineEnd = head.indexOf("\r\n", at);
        const QByteArrayView raw = head.sliced(at, lineEnd - at);
        if (!raw.isEmpty() && isBlank(raw.front()))
            return Status::FoldedHeader;
        const qsizetype colon = raw.indexOf(':');
        if (colon <= 0)
            return Status::Malformed;
        if (isBlank(raw[colon - 1]))
            return Status::FoldedHeader;
        const QByteArray name = raw.first(colon).toByteArray();
        const QByteArray value = trimmedView(raw.sliced(colon + 1)).toByteArray();
        parsed.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            if (lengthSeen)
                return Status::DuplicateLength;
            lengthSeen = true;
            // Digits only: no sign, no list of values.
            if (value.isEmpty() || value.size() > 18
                || !std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; }))
                return Status::Malformed;
            parsed.contentLength = value.toLongLong();
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            if (value.toLower().contains("chunked"))
                return Status::LengthRequired;
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& token : value.toLower().split(',')) {
                if (token.trimmed() == "close")
                    closeAsked = true;
                else if (token.trimmed() == "keep-alive")
                    keepAliveAsked = true;
            }
        }
    }
    parsed.keepAlive = !closeAsked && (!http10 || keepAliveAsked);
    return Status::Complete;
}
