#include "amiframeparser.h"

#include <QString>

#include <cstring>

namespace {

constexpr QByteArrayView endMarker("--END COMMAND--");

enum class MessageKind { Event, NormalResponse, IrregularResponse, CommandAnswer };

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

QByteArrayView trimmedAscii(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiSpace(text[begin]))
        ++begin;
    while (end > begin && isAsciiSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Lines without their carriage returns: the bytes themselves in the usual
// case (none, or one before the line feed), a copy without them otherwise.
class LineCleaner
{
public:
    QByteArrayView clean(const char* begin, qsizetype size)
    {
        if (size > 0 && begin[size - 1] == '\r')
            --size;
        if (size == 0 || !std::memchr(begin, '\r', size))
            return QByteArrayView(begin, size);
        m_scratch.resize(0);
        for (qsizetype i = 0; i < size; ++i) {
            if (begin[i] != '\r')
                m_scratch.append(begin[i]);
        }
        return m_scratch;
    }

private:
    QByteArray m_scratch;
};

bool isEmptyLine(const char* begin, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (begin[i] != '\r')
            return false;
    }
    return true;
}

MessageKind messageKind(QByteArrayView firstLine)
{
    const auto header = AmiFrameParser::splitHeader(firstLine);
    if (!header)
        return MessageKind::IrregularResponse;
    if (header->first == "Event")
        return MessageKind::Event;
    if (header->first != "Response")
        return MessageKind::IrregularResponse;
    return header->second == "Follows" ? MessageKind::CommandAnswer : MessageKind::NormalResponse;
}

} // namespace

// Builds one complete message from its lines, the ending line included.
struct AmiFrameParser::MessageBuilder
{
    static void build(MessageKind kind, const char* begin, const char* end, qsizetype lines,
                      QList<Frame>& frames, LineCleaner& cleaner)
    {
        Frame& frame = frames.emplace_back();
        frame.kind = kind == MessageKind::Event ? Frame::Event : Frame::Response;
        AmiCommand& headers = kind == MessageKind::Event ? static_cast<AmiCommand&>(frame.event)
                                                         : static_cast<AmiCommand&>(frame.response);
        // Every line of an event or a normal response is a header: the
        // message's bytes are copied once, and its headers point into them.
        // The others are mostly free text, which the attachment keeps.
        QByteArrayView source;
        if (kind == MessageKind::Event || kind == MessageKind::NormalResponse) {
            source = QByteArrayView(begin, end - begin);
            headers.adoptText(source, lines);
        }
        bool textStarted = false;
        while (begin < end) {
            const auto* lineFeed = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
            const QByteArrayView line = cleaner.clean(begin, lineFeed - begin);
            begin = lineFeed + 1;
            const bool last = begin == end;
            switch (kind) {
            case MessageKind::Event:
            case MessageKind::NormalResponse:
                if (!last)
                    storeHeader(headers, line, source);
                break;
            case MessageKind::IrregularResponse:
                if (!last)
                    storeBodyLine(frame.response, line, textStarted);
                break;
            case MessageKind::CommandAnswer:
                if (!last) {
                    storeBodyLine(frame.response, line, textStarted);
                } else if (line.size() > endMarker.size()) {
                    // Asterisk writes the command's output and then the
                    // marker; output without a final line break leaves the
                    // marker glued to its last line.
                    storeBodyLine(frame.response, line.chopped(endMarker.size()), textStarted);
                }
                break;
            }
        }
    }

    // `source`: the bytes the message adopted (AmiCommand::adoptText), or
    // none.
    static void storeHeader(AmiCommand& message, QByteArrayView line, QByteArrayView source = {})
    {
        const auto header = splitHeader(line);
        if (!header) {
            message.appendHeader(QByteArrayView(""), QByteArrayView(""));
            return;
        }
        QByteArrayView key = header->first;
        QByteArrayView value = header->second;
        // White space beyond ASCII (a no-break space) is trimmed too, as any
        // text would be; such bytes are rare enough to decode for it.
        QByteArray keyBytes;
        QByteArray valueBytes;
        if (beyondAsciiAtAnEnd(key)) {
            keyBytes = QString::fromUtf8(key).trimmed().toUtf8();
            key = keyBytes;
        }
        if (beyondAsciiAtAnEnd(value)) {
            valueBytes = QString::fromUtf8(value).trimmed().toUtf8();
            value = valueBytes;
        }
        if (source.isNull())
            message.appendHeader(key, value);
        else
            message.appendHeaderIn(source, key, value);
    }

    static void storeBodyLine(AmiResponse& response, QByteArrayView line, bool& textStarted)
    {
        if (!textStarted && line.contains(':')) {
            storeHeader(response, line);
            return;
        }
        textStarted = true;
        response.m_attachment.append(QString::fromUtf8(line));
    }

    static bool beyondAsciiAtAnEnd(QByteArrayView text)
    {
        return !text.isEmpty() && (uchar(text.front()) >= 0x80 || uchar(text.back()) >= 0x80);
    }
};

std::optional<std::pair<QByteArrayView, QByteArrayView>> AmiFrameParser::splitHeader(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return std::make_pair(trimmedAscii(line.first(colon)), trimmedAscii(line.sliced(colon + 1)));
}

std::pair<QString, QString> AmiFrameParser::splitTokens(QStringView line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    return {line.left(colon).trimmed().toString(), line.mid(colon + 1).trimmed().toString()};
}

AmiFrameParser::Result AmiFrameParser::parse(QByteArrayView buffer, qsizetype maxFrames)
{
    return parse(buffer, maxFrames, Limits(), Progress());
}

AmiFrameParser::Result AmiFrameParser::parse(QByteArrayView buffer, qsizetype maxFrames, const Limits& limits,
                                             Progress resume, QList<Frame>&& spare)
{
    Result result;
    result.frames = std::move(spare);
    result.frames.clear();
    LineCleaner cleaner;
    const char* const data = buffer.data();
    const qsizetype size = buffer.size();
    const auto overflow = [&result](Overflow kind, qsizetype amount) {
        result.overflow = kind;
        result.overflowSize = amount;
        return result;
    };

    qsizetype pos = 0;
    while (maxFrames < 0 || result.frames.size() < maxFrames) {
        // Empty lines between messages.
        const char* lineFeed = nullptr;
        while (pos < size) {
            lineFeed = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
            if (!lineFeed || !isEmptyLine(data + pos, lineFeed - (data + pos)))
                break;
            pos = lineFeed + 1 - data;
            result.consumed = pos;
        }
        if (pos >= size)
            return result;
        if (!lineFeed) {
            if (size - pos > limits.maxLineBytes)
                return overflow(LineTooLong, size - pos);
            return result;
        }

        const qsizetype start = pos;
        const MessageKind kind = messageKind(cleaner.clean(data + start, lineFeed - (data + start)));
        qsizetype lineStart = start;
        qsizetype lines = 0;
        if (start == 0 && resume.bytes > 0) {
            lineStart = resume.bytes;
            lines = resume.lines;
        }
        resume = Progress();

        qsizetype end = -1;
        while (end < 0) {
            lineFeed = lineStart < size
                ? static_cast<const char*>(std::memchr(data + lineStart, '\n', size - lineStart))
                : nullptr;
            if (!lineFeed) {
                if (size - lineStart > limits.maxLineBytes)
                    return overflow(LineTooLong, size - lineStart);
                if (size - start > limits.maxMessageBytes)
                    return overflow(MessageTooLarge, size - start);
                result.progress = Progress{lineStart - start, lines};
                return result;
            }
            const qsizetype lineEnd = lineFeed - data;
            if (lineEnd - lineStart > limits.maxLineBytes)
                return overflow(LineTooLong, lineEnd - lineStart);
            if (lineEnd + 1 - start > limits.maxMessageBytes)
                return overflow(MessageTooLarge, lineEnd + 1 - start);
            if (++lines > limits.maxMessageLines)
                return overflow(TooManyLines, lines);
            const bool ends = kind == MessageKind::CommandAnswer
                ? cleaner.clean(data + lineStart, lineEnd - lineStart).endsWith(endMarker)
                : isEmptyLine(data + lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            if (ends)
                end = lineStart;
        }

        MessageBuilder::build(kind, data + start, data + end, lines, result.frames, cleaner);
        pos = end;
        result.consumed = end;
    }
    return result;
}
