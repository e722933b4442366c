#ifndef AMIREADER_H
#define AMIREADER_H

#include "ami/protocol/amievent.h"
#include "ami/protocol/amiframeparser.h"
#include "ami/protocol/amiresponse.h"

#include <QByteArray>
#include <QObject>

// Turns the bytes of one AMI connection, as the socket delivers them, into
// events and responses, emitted in the order in which the messages end.
// Bytes of an incomplete message stay buffered until the rest arrives;
// AmiFrameParser frames them, within its limits.
//
// Input past a limit (a line, a message's bytes or lines) is rejected for
// good: the complete messages before it are still emitted, then
// inputRejected() once, and from then on every byte is ignored and the
// buffer is released. The owner drops the connection.
//
// Lives in the manager thread with the connection and the extension manager;
// connections to it are direct, so a message reaches its receivers while the
// reader is still inside readData(). The message passed with a signal is
// valid until the signal returns; a receiver that keeps it takes a copy. A
// receiver may delete the reader from its slot.
class AmiReader : public QObject
{
    Q_OBJECT

public:
    explicit AmiReader(QObject* parent = nullptr);
    ~AmiReader() override;

    // Seam: the limits of the input (the defaults of AmiFrameParser::Limits).
    void setLimits(const AmiFrameParser::Limits& limits) { m_limits = limits; }
    const AmiFrameParser::Limits& limits() const { return m_limits; }
    // Bytes buffered for a message that has not ended yet.
    qsizetype pendingBytes() const { return m_pending.size() - m_offset; }
    bool hasRejectedInput() const { return m_rejected; }

public slots:
    void readData(const QByteArray& data);

signals:
    void eventRead(const AmiEvent& event);
    void responseRead(const AmiResponse& response);
    // `size`: the bytes of the line or message, or the lines of the message,
    // when the limit was found broken (at least the limit).
    void inputRejected(AmiFrameParser::Overflow overflow, qint64 size);

private:
    AmiFrameParser::Limits m_limits;
    // m_pending from m_offset on: the bytes not framed yet.
    QByteArray m_pending;
    qsizetype m_offset = 0;
    AmiFrameParser::Progress m_progress;
    QList<AmiFrameParser::Frame> m_spareFrames;
    bool m_rejected = false;
};

#endif // AMIREADER_H
