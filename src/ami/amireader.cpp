#include "amireader.h"

#include "ami/amiframeparser.h"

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
    m_pending.append(data);
    const AmiFrameParser::Result result = AmiFrameParser::parse(m_pending);
    // Drop the framed bytes before anyone hears of them: a receiver may
    // delete the reader, which must not touch its members afterwards.
    m_pending.remove(0, result.consumed);
    const QPointer<AmiReader> self(this);
    for (const AmiFrameParser::Frame& frame : result.frames) {
        if (frame.kind == AmiFrameParser::Frame::Event)
            emit eventRead(frame.event);
        else
            emit responseRead(frame.response);
        if (!self)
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
