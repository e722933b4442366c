// Frames and parses a generated stream of AMI events into AmiEvent values on
// one thread, the way the AMI connection does: reads of 64 KiB are appended to
// a buffer, the complete messages are parsed off its front and the rest waits
// for the next read.
//
//   bench_amiframing [events] [read-size]
//
// The stream is a sequence of whole calls as Asterisk 11 reports them (caller
// and callee channels, state changes, dialplan steps, variables, dial, bridge,
// hang-ups and the call record), every event with its "Privilege:" header.
#include "ami/protocol/amiframeparser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// One call of fourteen events; the %NAME% fields are filled per call.
const char* const callTemplate[] = {
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%PEER%-%CHAN%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %PEER%\r\nCallerIDName: Agent %PEER%\r\nAccountCode: \r\n"
    "Exten: %DEST%\r\nContext: from-internal\r\nUniqueid: %UID%.%SEQ%\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%PEER%-%CHAN%\r\nChannelState: 4\r\n"
    "ChannelStateDesc: Ring\r\nCallerIDNum: %PEER%\r\nCallerIDName: Agent %PEER%\r\nConnectedLineNum: \r\n"
    "ConnectedLineName: \r\nUniqueid: %UID%.%SEQ%\r\n\r\n",
    "Event: Newexten\r\nPrivilege: dialplan,all\r\nChannel: SIP/%PEER%-%CHAN%\r\nContext: from-internal\r\n"
    "Extension: %DEST%\r\nPriority: 1\r\nApplication: Set\r\nAppData: __MEROVANTIS_PHONEID=%SEQ%\r\n"
    "Uniqueid: %UID%.%SEQ%\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%PEER%-%CHAN%\r\nVariable: __MEROVANTIS_PHONEID\r\n"
    "Value: %SEQ%\r\nUniqueid: %UID%.%SEQ%\r\n\r\n",
    "Event: Newexten\r\nPrivilege: dialplan,all\r\nChannel: SIP/%PEER%-%CHAN%\r\nContext: from-internal\r\n"
    "Extension: %DEST%\r\nPriority: 2\r\nApplication: Dial\r\nAppData: SIP/%DEST%,20,tT\r\n"
    "Uniqueid: %UID%.%SEQ%\r\n\r\n",
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%DEST%-%CHAN2%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %DEST%\r\nCallerIDName: \r\nAccountCode: \r\nExten: \r\n"
    "Context: from-internal\r\nUniqueid: %UID%.%SEQ2%\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: Begin\r\nChannel: SIP/%PEER%-%CHAN%\r\n"
    "Destination: SIP/%DEST%-%CHAN2%\r\nCallerIDNum: %PEER%\r\nCallerIDName: Agent %PEER%\r\n"
    "ConnectedLineNum: %DEST%\r\nConnectedLineName: \r\nUniqueID: %UID%.%SEQ%\r\nDestUniqueID: %UID%.%SEQ2%\r\n"
    "Dialstring: %DEST%\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%DEST%-%CHAN2%\r\nChannelState: 5\r\n"
    "ChannelStateDesc: Ringing\r\nCallerIDNum: %DEST%\r\nCallerIDName: \r\nConnectedLineNum: %PEER%\r\n"
    "ConnectedLineName: Agent %PEER%\r\nUniqueid: %UID%.%SEQ2%\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%DEST%-%CHAN2%\r\nChannelState: 6\r\n"
    "ChannelStateDesc: Up\r\nCallerIDNum: %DEST%\r\nCallerIDName: \r\nConnectedLineNum: %PEER%\r\n"
    "ConnectedLineName: Agent %PEER%\r\nUniqueid: %UID%.%SEQ2%\r\n\r\n",
    "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Link\r\nBridgetype: core\r\n"
    "Channel1: SIP/%PEER%-%CHAN%\r\nChannel2: SIP/%DEST%-%CHAN2%\r\nUniqueid1: %UID%.%SEQ%\r\n"
    "Uniqueid2: %UID%.%SEQ2%\r\nCallerID1: %PEER%\r\nCallerID2: %DEST%\r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%DEST%-%CHAN2%\r\nUniqueid: %UID%.%SEQ2%\r\n"
    "CallerIDNum: %DEST%\r\nCallerIDName: <unknown>\r\nConnectedLineNum: %PEER%\r\n"
    "ConnectedLineName: Agent %PEER%\r\nAccountCode: \r\nCause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: End\r\nChannel: SIP/%PEER%-%CHAN%\r\n"
    "UniqueID: %UID%.%SEQ%\r\nDialStatus: ANSWER\r\n\r\n",
    "Event: Cdr\r\nPrivilege: cdr,all\r\nAccountCode: \r\nSource: %PEER%\r\nDestination: %DEST%\r\n"
    "DestinationContext: from-internal\r\nCallerID: \"Agent %PEER%\" <%PEER%>\r\nChannel: SIP/%PEER%-%CHAN%\r\n"
    "DestinationChannel: SIP/%DEST%-%CHAN2%\r\nLastApplication: Dial\r\nLastData: SIP/%DEST%,20,tT\r\n"
    "StartTime: 2026-12-14 08:46:47\r\nAnswerTime: 2026-12-14 08:46:48\r\nEndTime: 2026-12-14 08:46:52\r\n"
    "Duration: 5\r\nBillableSeconds: 4\r\nDisposition: ANSWERED\r\nAMAFlags: DOCUMENTATION\r\n"
    "UniqueID: %UID%.%SEQ%\r\nUserField: \r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%PEER%-%CHAN%\r\nUniqueid: %UID%.%SEQ%\r\n"
    "CallerIDNum: %PEER%\r\nCallerIDName: Agent %PEER%\r\nConnectedLineNum: %DEST%\r\nConnectedLineName: \r\n"
    "AccountCode: \r\nCause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
};
const int eventsPerCall = sizeof(callTemplate) / sizeof(callTemplate[0]);

QByteArray generate(int events)
{
    QByteArray stream;
    stream.reserve(qsizetype(events) * 360);
    int written = 0;
    for (int call = 0; written < events; ++call) {
        const QByteArray peer = QByteArray::number(100 + call % 200);
        const QByteArray dest = QByteArray::number(300 + call % 150);
        const QByteArray uid = QByteArray::number(1765700000 + call / 40);
        const QByteArray seq = QByteArray::number(call * 2);
        const QByteArray seq2 = QByteArray::number(call * 2 + 1);
        const QByteArray chan = QByteArray::number(call * 2, 16).rightJustified(8, '0');
        const QByteArray chan2 = QByteArray::number(call * 2 + 1, 16).rightJustified(8, '0');
        for (int i = 0; i < eventsPerCall && written < events; ++i, ++written) {
            QByteArray event(callTemplate[i]);
            event.replace("%PEER%", peer)
                .replace("%DEST%", dest)
                .replace("%UID%", uid)
                .replace("%SEQ2%", seq2)
                .replace("%SEQ%", seq)
                .replace("%CHAN2%", chan2)
                .replace("%CHAN%", chan);
            stream += event;
        }
    }
    return stream;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const qsizetype readSize = argc > 2 ? QByteArray(argv[2]).toLongLong() : 64 * 1024;

    const QByteArray stream = generate(events);

    QElapsedTimer timer;
    timer.start();
    QByteArray buffer;
    qint64 parsed = 0;
    qint64 headers = 0;
    for (qsizetype pos = 0; pos < stream.size(); pos += readSize) {
        buffer.append(stream.constData() + pos, qMin(readSize, stream.size() - pos));
        const AmiFrameParser::Result result = AmiFrameParser::parse(buffer);
        buffer.remove(0, result.consumed);
        for (const AmiFrameParser::Frame& frame : result.frames) {
            if (frame.kind == AmiFrameParser::Frame::Event) {
                ++parsed;
                headers += frame.event.allValues().size();
            }
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;

    if (parsed != events || !buffer.isEmpty()) {
        std::fprintf(stderr, "framed %lld of %d events, %lld bytes left over\n", static_cast<long long>(parsed),
                     events, static_cast<long long>(buffer.size()));
        return 1;
    }
    const double megabytes = stream.size() / (1024.0 * 1024.0);
    std::printf("AMI framing: %lld events (%lld headers, %.1f MiB) in reads of %lld bytes, one thread\n",
                static_cast<long long>(parsed), static_cast<long long>(headers), megabytes,
                static_cast<long long>(readSize));
    std::printf("  %.3f s, %.0f events/s, %.1f MiB/s, %.2f us/event\n", seconds, parsed / seconds,
                megabytes / seconds, seconds * 1e6 / parsed);
    return 0;
}
