#include "logescape.h"

namespace {

bool isEscaped(char16_t c, LogEscape::LineFeeds lineFeeds)
{
    if (c == u'\n')
        return lineFeeds == LogEscape::LineFeeds::Escape;
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

void appendEscape(QString& out, char16_t c)
{
    switch (c) {
    case u'\r':
        out += QLatin1String("\\r");
        break;
    case u'\n':
        out += QLatin1String("\\n");
        break;
    default:
        out += QLatin1String("\\x");
        out += QLatin1Char("0123456789abcdef"[(c >> 4) & 0xf]);
        out += QLatin1Char("0123456789abcdef"[c & 0xf]);
        break;
    }
}

} // namespace

bool LogEscape::isClean(QStringView text, LineFeeds lineFeeds)
{
    for (const QChar c : text) {
        if (isEscaped(c.unicode(), lineFeeds))
            return false;
    }
    return true;
}

void LogEscape::append(QString& out, QStringView text, LineFeeds lineFeeds)
{
    // Nearly every text has nothing to escape: copy runs between escapes in
    // one piece, which for such a text is the whole of it.
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isEscaped(c, lineFeeds))
            continue;
        out += text.mid(runStart, i - runStart);
        appendEscape(out, c);
        runStart = i + 1;
    }
    out += text.mid(runStart);
}
