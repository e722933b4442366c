// Frames and parses a generated stream of AMI events into AmiEvent values on
// the daemon's own read path: the simulated Asterisk (its own thread) writes
// the stream into a loopback socket; this thread's AmiConnection, logged in
// as the daemon's is, hands every read to an AmiReader, which frames and
// parses the events. Beside it, in the same run, the time `wc -l` takes to
// count the lines of the same bytes.
//
//   bench_amiframing [events]   (default 1000000)
//
// Figures: wall time and this thread's CPU time (the connection and the
// reader; the writing side runs in the other thread).
// Target: at least 300,000 events/s on one core.
//
// The stream is a sequence of whole calls as Asterisk 11 reports them (caller
// and callee channels, state changes, dialplan steps, variables, dial, bridge,
// hang-ups and the call record), every event with its "Privilege:" header.
#include "ami/client/amiconnection.h"
#include "ami/protocol/amireader.h"
#include "log/log.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/testenvironment.h"

#include "amitraffic.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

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

qint64 threadCpuNsecs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const QByteArray stream = generate(events);
    const qint64 lines = stream.count('\n');
    const double megabytes = stream.size() / (1024.0 * 1024.0);

    QByteArray wcCount;
    const double wcSeconds = AmiTraffic::wcLinesSeconds(stream, &wcCount);
    if (wcSeconds < 0) {
        std::fprintf(stderr, "wc -l failed\n");
        return 1;
    }

    TestEnvironment environment;
    SimulatedAsterisk asterisk;
    asterisk.setAfterLoginScript(QString());
    if (!asterisk.listen())
        return 1;
    environment.writeConfig(asterisk.configSection());
    Log::openLog();
    AmiConnection connection(0, nullptr);
    AmiReader reader;
    QObject::connect(&connection, &AmiConnection::bytesRead, &reader, &AmiReader::readData);
    qint64 parsed = 0;
    qint64 headers = 0;
    QObject::connect(&reader, &AmiReader::eventRead, [&](const AmiEvent& event) {
        ++parsed;
        headers += event.contains(QStringLiteral("Privilege")) ? 1 : 0;
    });
    if (!connection.connectToHost()) {
        std::fprintf(stderr, "cannot log in to the simulated Asterisk\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = threadCpuNsecs();
    asterisk.sendRaw(stream);
    QDeadlineTimer deadline(600000);
    while (parsed < events && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = (threadCpuNsecs() - cpuStart) / 1e9;
    connection.disconnectFromHost();
    Log::closeLog();

    if (parsed != events || headers != events) {
        std::fprintf(stderr, "framed %lld of %d events\n", static_cast<long long>(parsed), events);
        return 1;
    }
    std::printf("AMI framing on the daemon's read path (socket -> AmiConnection -> AmiReader): %lld events, %lld "
                "lines, %.1f MiB\n",
                static_cast<long long>(parsed), static_cast<long long>(lines), megabytes);
    std::printf("  wall %.3f s: %.0f events/s, %.1f MiB/s\n", seconds, parsed / seconds, megabytes / seconds);
    std::printf("  reading thread CPU %.3f s: %.0f events/s, %.2f us/event, %.1f MiB/s\n", cpu, parsed / cpu,
                cpu * 1e6 / parsed, megabytes / cpu);
    std::printf("wc -l on the same bytes: %.3f s (%s lines), %.0f lines/s, %.1f MiB/s\n", wcSeconds,
                wcCount.constData(), lines / wcSeconds, megabytes / wcSeconds);
    std::printf("framing / wc -l time: %.1f\n", seconds / wcSeconds);
    return 0;
}
