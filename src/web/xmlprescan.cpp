#include "xmlprescan.h"

#include <cstring>

namespace {

// The index just past `terminator` from `from` on; -1 when it never comes.
qsizetype pastTerminator(const QByteArray& body, qsizetype from, const char* terminator)
{
    const qsizetype at = body.indexOf(terminator, from);
    return at < 0 ? -1 : at + qsizetype(std::strlen(terminator));
}

bool startsWithAt(const QByteArray& body, qsizetype at, const char* text)
{
    return QByteArrayView(body).sliced(at).startsWith(QByteArrayView(text));
}

} // namespace

XmlPrescan::Verdict XmlPrescan::check(const QByteArray& body)
{
    return check(body, Bounds());
}

XmlPrescan::Verdict XmlPrescan::check(const QByteArray& body, const Bounds& bounds)
{
    const qsizetype size = body.size();
    const char* const bytes = body.constData();
    int depth = 0;
    int elements = 0;
    qsizetype at = 0;
    while (at < size) {
        const void* found = std::memchr(bytes + at, '<', size_t(size - at));
        if (!found)
            break;
        at = static_cast<const char*>(found) - bytes + 1;
        if (at >= size)
            break;
        const char next = bytes[at];
        if (next == '?') {
            at = pastTerminator(body, at, "?>");
        } else if (next == '!') {
            if (startsWithAt(body, at, "!--"))
                at = pastTerminator(body, at + 3, "-->");
            else if (startsWithAt(body, at, "![CDATA["))
                at = pastTerminator(body, at + 8, "]]>");
            else
                return Verdict::Declaration;
        } else if (next == '/') {
            --depth;
            const void* end = std::memchr(bytes + at, '>', size_t(size - at));
            at = end ? static_cast<const char*>(end) - bytes + 1 : -1;
        } else {
            if (++elements > bounds.maxElements)
                return Verdict::TooManyElements;
            if (++depth > bounds.maxDepth)
                return Verdict::TooDeep;
            // The start tag up to its '>' outside quoted values.
            int attributes = 0;
            char quote = 0;
            char last = 0;
            for (; at < size; ++at) {
                const char c = bytes[at];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > bounds.maxAttributes)
                        return Verdict::TooManyAttributes;
                } else if (c == '>') {
                    break;
                }
                if (!quote && c != ' ' && c != '\t' && c != '\r' && c != '\n')
                    last = c;
            }
            // An empty-element tag closes what it opened.
            if (last == '/')
                --depth;
            if (at < size)
                ++at;
        }
        if (at < 0)
            break;
    }
    return Verdict::Acceptable;
}
