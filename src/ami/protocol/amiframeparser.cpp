#include "amiframeparser.h"

#include "ami/protocol/amirootreader.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cstring>

namespace {

class FrameCollector : public AmiRootReader
{
public:
    explicit FrameCollector(QList<AmiFrameParser::Frame>& frames)
        : m_frames(frames)
    {
    }

protected:
    void eventDelivered(const AmiEvent& event) override
    {
        AmiFrameParser::Frame& frame = m_frames.emplace_back();
        frame.kind = AmiFrameParser::Frame::Event;
        frame.event = event;
    }

    void responseDelivered(const AmiResponse& response) override
    {
        AmiFrameParser::Frame& frame = m_frames.emplace_back();
        frame.kind = AmiFrameParser::Frame::Response;
        frame.response = response;
    }

private:
    QList<AmiFrameParser::Frame>& m_frames;
};

// Decodes one line into a buffer that is reused for every line of a call, so
// a line costs no allocation of its own; only the keys, values and free-text
// lines that the messages keep are allocated.
class LineDecoder
{
public:
    QStringView decode(const char* begin, qsizetype size)
    {
        // A carriage return before the line feed is the usual case; one
        // anywhere else in the line is removed as well.
        if (size > 0 && begin[size - 1] == '\r')
            --size;
        if (size > 0 && std::memchr(begin, '\r', size)) {
            m_bytes.resize(0);
            for (qsizetype i = 0; i < size; ++i) {
                if (begin[i] != '\r')
                    m_bytes.append(begin[i]);
            }
            begin = m_bytes.constData();
            size = m_bytes.size();
        }
        if (m_text.size() < size)
            m_text.resize(size);
        QChar* const start = m_text.data();
        const QChar* const end = m_decoder.appendToBuffer(start, QByteArrayView(begin, size));
        return QStringView(start, end - start);
    }

private:
    // Stateless: every line is decoded on its own; a BOM is kept as text.
    QStringDecoder m_decoder {QStringDecoder::Utf8,
                              QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    QString m_text;
    QByteArray m_bytes;
};

}

AmiFrameParser::Result AmiFrameParser::parse(QByteArrayView buffer, qsizetype maxFrames)
{
    Result result;
    FrameCollector collector(result.frames);
    LineDecoder decoder;
    const char* const data = buffer.data();
    const qsizetype size = buffer.size();
    qsizetype pos = 0;
    while (pos < size && maxFrames != 0) {
        const auto* lineFeed = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        if (!lineFeed)
            break;
        const qsizetype end = lineFeed - data;
        collector.readLine(decoder.decode(data + pos, end - pos));
        pos = end + 1;
        if (!collector.isInsideMessage()) {
            result.consumed = pos;
            if (maxFrames >= 0 && result.frames.size() >= maxFrames)
                break;
        }
    }
    return result;
}
