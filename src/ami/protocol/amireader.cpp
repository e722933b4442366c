#include "amireader.h"

#include <QPointer>

#include <utility>

AmiReader::AmiReader(QObject* parent)
    : QObject(parent)
{
    if (!QMetaType::fromName("AmiFrameParser::Overflow").isValid())
        qRegisterMetaType<AmiFrameParser::Overflow>("AmiFrameParser::Overflow");
}

AmiReader::~AmiReader() = default;

void AmiReader::readData(const QByteArray& data)
{
    if (m_rejected)
        return;
    // A few messages at a time: with the messages of a whole read alive
    // until the last of them had been handed out, the memory allocator cost
    // more than the framing itself.
    constexpr qsizetype framesPerRound = 16;
    if (m_offset == m_pending.size()) {
        // The usual case: the last read ended with a complete message.
        m_pending = data;
        m_offset = 0;
    } else {
        if (m_offset > 0) {
            m_pending.remove(0, m_offset);
            m_offset = 0;
        }
        m_pending.append(data);
    }

    const QPointer<AmiReader> self(this);
    for (;;) {
        AmiFrameParser::Result result = AmiFrameParser::parse(QByteArrayView(m_pending).sliced(m_offset),
                                                              framesPerRound, m_limits, m_progress,
                                                              std::move(m_spareFrames));
        // Take the framed bytes off before anyone hears of them: a receiver
        // may delete the reader, which must not touch its members afterwards.
        m_offset += result.consumed;
        m_progress = result.progress;
        const bool rejected = result.overflow != AmiFrameParser::NoOverflow;
        if (rejected) {
            m_rejected = true;
            m_pending = QByteArray();
            m_offset = 0;
        } else if (m_offset == m_pending.size()) {
            m_pending = QByteArray();
            m_offset = 0;
        }
        for (const AmiFrameParser::Frame& frame : std::as_const(result.frames)) {
            if (frame.kind == AmiFrameParser::Frame::Event)
                emit eventRead(frame.event);
            else
                emit responseRead(frame.response);
            if (!self)
                return;
        }
        if (rejected) {
            emit inputRejected(result.overflow, result.overflowSize);
            return;
        }
        const bool more = result.frames.size() == framesPerRound;
        // The list's room serves the next round: no allocation per round.
        result.frames.clear();
        m_spareFrames = std::move(result.frames);
        if (!more) {
            // The rest of a message still arriving is kept apart: the
            // caller's array is then free for its next read.
            if (m_offset > 0 || (!m_pending.isEmpty() && !m_pending.isDetached())) {
                m_pending = QByteArray(m_pending.constData() + m_offset, m_pending.size() - m_offset);
                m_offset = 0;
            }
            return;
        }
    }
}
