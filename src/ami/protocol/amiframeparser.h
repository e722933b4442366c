#ifndef AMIFRAMEPARSER_H
#define AMIFRAMEPARSER_H

#include "ami/protocol/amievent.h"
#include "ami/protocol/amiresponse.h"

#include <QByteArrayView>
#include <QList>

// Frames the bytes Asterisk sends into events and responses. A pure function
// of its input: the caller keeps the unread bytes, appends what the socket
// delivers and calls parse() again; nothing is remembered between calls.
//
//     m_buffer.append(socket->readAll());
//     const AmiFrameParser::Result result = AmiFrameParser::parse(m_buffer);
//     m_buffer.remove(0, result.consumed);
//     for (const AmiFrameParser::Frame& frame : result.frames) ...
//
// Lines end with a line feed; every carriage return in a line is dropped (so
// CR LF and a bare LF both end a line); each line is decoded as UTF-8. The
// lines are framed by the reader tree (AmiRootReader): an "Event:" line
// starts an event, "Response: Follows" a command answer that ends at
// "--END COMMAND--", anything else a response that ends at an empty line.
//
// `consumed` counts the bytes of every complete message and of the empty
// lines between messages; a message still incomplete at the end of the
// buffer, and a last line without its line feed, are left for the next call
// (and framed again from their first byte then). Safe to call from any
// thread.
class AmiFrameParser
{
public:
    struct Frame {
        enum Kind { Event, Response };
        Kind kind = Event;
        AmiEvent event;       // when kind is Event
        AmiResponse response; // when kind is Response
    };

    struct Result {
        QList<Frame> frames; // in the order in which the messages ended
        qsizetype consumed = 0;
    };

    AmiFrameParser() = delete;

    // With `maxFrames` zero or more, stops after that many messages;
    // `consumed` then ends with the last of them.
    static Result parse(QByteArrayView buffer, qsizetype maxFrames = -1);
};

#endif // AMIFRAMEPARSER_H
