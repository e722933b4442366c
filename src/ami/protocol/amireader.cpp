#include "amireader.h"

#include "ami/protocol/amiframeparser.h"

#include <QPointer>

AmiReader::AmiReader(QObject* parent)
    : QObject(parent)
{
}

AmiReader::~AmiReader() = default;

void AmiReader::readLine(const QString& line)
{
    AmiRootReader::readLine(QStringView(line));
}

void AmiReader::readData(const QByteArray& data)
{
    // A few messages at a time: with the messages of a whole read alive
    // until the last of them had been handed out, the memory allocator cost
    // more than the framing itself.
    constexpr qsizetype framesPerRound = 16;
    m_pending.append(data);
    const QPointer<AmiReader> self(this);
    for (;;) {
        const AmiFrameParser::Result result = AmiFrameParser::parse(m_pending, framesPerRound);
        // Drop the framed bytes before anyone hears of them: a receiver may
        // delete the reader, which must not touch its members afterwards.
        m_pending.remove(0, result.consumed);
        for (const AmiFrameParser::Frame& frame : result.frames) {
            if (frame.kind == AmiFrameParser::Frame::Event)
                emit eventRead(frame.event);
            else
                emit responseRead(frame.response);
            if (!self)
                return;
        }
        if (result.frames.size() < framesPerRound)
            return;
    }
}

void AmiReader::eventDelivered(const AmiEvent& event)
{
    emit eventRead(event);
}

void AmiReader::responseDelivered(const AmiResponse& response)
{
    emit responseRead(response);
}
