#ifndef AMIFRAMEPARSER_H
#define AMIFRAMEPARSER_H

#include "ami/protocol/amievent.h"
#include "ami/protocol/amiresponse.h"

#include <QByteArrayView>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// Frames the bytes Asterisk sends into events and responses. A pure function
// of its input: the caller keeps the unread bytes, appends what the socket
// delivers and calls parse() again, handing back the progress it was given
// for the message still incomplete at the front of its buffer.
//
//     m_buffer.append(socket->readAll());
//     result = AmiFrameParser::parse(m_buffer, -1, limits, m_progress);
//     m_buffer.remove(0, result.consumed);
//     m_progress = result.progress;
//     if (result.overflow != AmiFrameParser::NoOverflow) drop the connection
//     for (const AmiFrameParser::Frame& frame : result.frames) ...
//
// Lines end with a line feed; carriage returns anywhere in a line are
// dropped, so CR LF and a bare LF both end a line. A message starts at its
// first non-empty line (empty lines between messages are skipped):
// - "Event: <name>" (the trimmed key exactly "Event") starts an event;
// - "Response: Follows" (trimmed key and value, exactly) starts a command's
//   answer, which ends at the first line that ends with "--END COMMAND--"
//   (the text before the marker is the answer's last line);
// - "Response: <anything else>" starts a normal response;
// - any other line starts an irregular response.
// All but the command's answer end at their first empty line. In events and
// normal responses every line is a header (a line without a colon sets the
// empty key to an empty value). In the two other kinds header lines are
// stored until the first line without a colon (an empty line, inside a
// command's answer); from it on every line goes whole into the attachment.
// Keys and values are split at the first colon and trimmed of white space;
// they keep their bytes and are decoded from UTF-8 only when read.
//
// Nothing of a message is built before its end has arrived, and the scan for
// that end resumes where the previous call stopped, so a long answer arriving
// in many reads is scanned once. Bounded: a line longer than the limit, a
// message of more bytes or more lines than allowed (including a line or a
// message still arriving) stops the framing with `overflow` set; the frames
// completed before it are still returned. Safe to call from any thread.
class AmiFrameParser
{
public:
    // The largest input the framer accepts. The largest answers a real
    // Asterisk gives are those of CLI commands ("dialplan show", "sip show
    // peers", "core show channels" on servers with tens of thousands of
    // entries): up to about 2 MiB and 50,000 lines. The message limit is four
    // times that; one line of those answers, or one header, is a few hundred
    // bytes, so a line of 1 MiB is no text Asterisk writes.
    struct Limits {
        qsizetype maxLineBytes = 1024 * 1024;
        qsizetype maxMessageBytes = 8 * 1024 * 1024;
        qsizetype maxMessageLines = 200000;
    };

    enum Overflow {
        NoOverflow,
        LineTooLong,     // `overflowSize`: the line's bytes so far
        MessageTooLarge, // the message's bytes so far
        TooManyLines     // the message's lines so far
    };

    struct Frame {
        enum Kind { Event, Response };
        Kind kind = Event;
        AmiEvent event;       // when kind is Event
        AmiResponse response; // when kind is Response
    };

    // How far the incomplete message at the front of the buffer has been
    // scanned without finding its end.
    struct Progress {
        qsizetype bytes = 0;
        qsizetype lines = 0;
    };

    struct Result {
        QList<Frame> frames; // in the order in which the messages ended
        // Bytes of every complete message and of the empty lines between
        // messages; the incomplete rest is framed again from its first byte.
        qsizetype consumed = 0;
        // Of the message that starts at `consumed`: pass it to the next call
        // once `consumed` bytes are removed from the front of the buffer.
        Progress progress;
        Overflow overflow = NoOverflow;
        qsizetype overflowSize = 0;
    };

    AmiFrameParser() = delete;

    // With `maxFrames` zero or more, stops after that many messages;
    // `consumed` then ends with the last of them. `resume` must come from the
    // previous call on the same buffer (less its consumed bytes), or be empty.
    // `spare`: an empty list whose room the result's frames reuse.
    static Result parse(QByteArrayView buffer, qsizetype maxFrames, const Limits& limits, Progress resume,
                        QList<Frame>&& spare = QList<Frame>());
    // The same with the default limits, from the first byte.
    static Result parse(QByteArrayView buffer, qsizetype maxFrames = -1);

    // A header line (without line end or carriage returns) split at its
    // first colon into key and value, each trimmed of ASCII white space; no
    // value when the line holds no colon.
    static std::optional<std::pair<QByteArrayView, QByteArrayView>> splitHeader(QByteArrayView line);

    // The same for a line as text: the key and value trimmed of any white
    // space; two null strings for a line without a colon.
    static std::pair<QString, QString> splitTokens(QStringView line);

private:
    // Fills the messages (a friend of theirs, through this class).
    struct MessageBuilder;
};

Q_DECLARE_METATYPE(AmiFrameParser::Overflow)

#endif // AMIFRAMEPARSER_H
