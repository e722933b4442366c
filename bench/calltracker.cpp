// Complete calls through the call tracker on one thread: the AMI events of
// each call (two legs: Newchannel, states, dialplan steps, variables, Dial,
// Bridge, Hangup of both legs, the Cdr) go through the extension manager's
// dispatch into CallStatusExtension and the live status store, as in the
// manager thread. A stand-in for the call-detail recorder marks each leg's
// Cdr as received, so that the store drops finished legs as in the program.
//
//   bench_calltracker [calls] [concurrent-calls] [pass]   (default 200000, 100, both)
//
// The calls run interleaved, `concurrent-calls` at a time, between 200
// registered phones. Two passes: "events" hands pre-parsed events to the
// dispatch; "wire" feeds the wire text through the AMI reader first. Reports
// calls/s and events/s of each pass. The log lines the tracker writes go to
// the logger thread (a second thread), as in the program. Each pass reports
// its wall time and the CPU time of its own thread.
// Target: at least 200,000 events/s on one core (20,000 is a very busy
// Asterisk).
//
// Like the daemon, the benchmark has the host's time zone read once at
// start (Clock::readLocalZoneOnce): every state change and every ring and
// hang-up time is a local-time reading.
#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/protocol/amireader.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int phones = 200;

// What the call-detail recorder does with a leg once its Cdr is stored.
class CdrSink : public AmiExtension
{
public:
    explicit CdrSink(AmiExtensionManager* manager) : AmiExtension(manager) {}
    QString name() const override { return QStringLiteral("CdrSink"); }
    QStringList eventsAttended() const override { return {QStringLiteral("Cdr")}; }
    void attendEvent(const AmiEvent& event) override
    {
        for (const char* key : {"Channel", "DestinationChannel"}) {
            const ChannelInstance leg =
                asteriskStatus()->channelInstance(event.value(QLatin1String(key)), serverId());
            asteriskStatus()->updateChannelInstanceReceivedCdrEvent(leg, true);
            asteriskStatus()->tryRemoveChannel(leg);
        }
    }
};

// One call of sixteen events; %A% caller phone, %B% callee phone, %C%/%D%
// the legs' instance parts, %U% the unique id base.
const char* const callTemplate[] = {
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nAccountCode: \r\n"
    "Exten: %B%\r\nContext: from-internal\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: SIPCALLID\r\n"
    "Value: %U%@127.0.0.1\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 4\r\n"
    "ChannelStateDesc: Ring\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: \r\n"
    "ConnectedLineName: \r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newexten\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nContext: from-internal\r\n"
    "Extension: %B%\r\nPriority: 1\r\nApplication: Dial\r\nAppData: SIP/%B%,20\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nAccountCode: \r\nExten: \r\n"
    "Context: from-internal\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: Begin\r\nChannel: SIP/%A%-%C%\r\n"
    "Destination: SIP/%B%-%D%\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: <unknown>\r\n"
    "ConnectedLineName: <unknown>\r\nUniqueID: %U%.1\r\nDestUniqueID: %U%.2\r\nDialstring: %B%\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 5\r\n"
    "ChannelStateDesc: Ringing\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\n"
    "ConnectedLineName: Phone %A%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 6\r\n"
    "ChannelStateDesc: Up\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\n"
    "ConnectedLineName: Phone %A%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALSTATUS\r\n"
    "Value: ANSWER\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 6\r\n"
    "ChannelStateDesc: Up\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: %B%\r\n"
    "ConnectedLineName: Phone %B%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Link\r\nBridgetype: core\r\nChannel1: SIP/%A%-%C%\r\n"
    "Channel2: SIP/%B%-%D%\r\nUniqueid1: %U%.1\r\nUniqueid2: %U%.2\r\nCallerID1: %A%\r\nCallerID2: %B%\r\n\r\n",
    "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Unlink\r\nBridgetype: core\r\nChannel1: SIP/%A%-%C%\r\n"
    "Channel2: SIP/%B%-%D%\r\nUniqueid1: %U%.1\r\nUniqueid2: %U%.2\r\nCallerID1: %A%\r\nCallerID2: %B%\r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nUniqueid: %U%.2\r\nCallerIDNum: %B%\r\n"
    "CallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\nConnectedLineName: Phone %A%\r\nAccountCode: \r\n"
    "Cause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: End\r\nChannel: SIP/%A%-%C%\r\nUniqueID: %U%.1\r\n"
    "DialStatus: ANSWER\r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nUniqueid: %U%.1\r\nCallerIDNum: %A%\r\n"
    "CallerIDName: Phone %A%\r\nConnectedLineNum: %B%\r\nConnectedLineName: Phone %B%\r\nAccountCode: \r\n"
    "Cause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
    "Event: Cdr\r\nPrivilege: cdr,all\r\nAccountCode: \r\nSource: %A%\r\nDestination: %B%\r\n"
    "DestinationContext: from-internal\r\nCallerID: \"Phone %A%\" <%A%>\r\nChannel: SIP/%A%-%C%\r\n"
    "DestinationChannel: SIP/%B%-%D%\r\nLastApplication: Dial\r\nLastData: SIP/%B%,20\r\n"
    "StartTime: 2024-03-05 10:00:00\r\nAnswerTime: 2024-03-05 10:00:02\r\nEndTime: 2024-03-05 10:00:30\r\n"
    "Duration: 30\r\nBillableSeconds: 28\r\nDisposition: ANSWERED\r\nAMAFlags: DOCUMENTATION\r\n"
    "UniqueID: %U%.1\r\nUserField: \r\n\r\n",
};
constexpr int eventsPerCall = int(sizeof(callTemplate) / sizeof(callTemplate[0]));

QByteArray callEvent(int step, int call)
{
    const int caller = call % phones;
    const int callee = (call * 7 + 1) % phones == caller ? (caller + 1) % phones : (call * 7 + 1) % phones;
    QByteArray text(callTemplate[step]);
    text.replace("%A%", QByteArray::number(100 + caller));
    text.replace("%B%", QByteArray::number(100 + callee));
    text.replace("%C%", QByteArray::number(2 * call, 16).rightJustified(8, '0'));
    text.replace("%D%", QByteArray::number(2 * call + 1, 16).rightJustified(8, '0'));
    text.replace("%U%", QByteArray::number(1700000000 + call / 100000) + '.' + QByteArray::number(call));
    return text;
}

// The stream: calls in groups of `concurrent`, whose events interleave step by step.
QByteArray stream(int calls, int concurrent)
{
    QByteArray bytes;
    for (int first = 0; first < calls; first += concurrent) {
        const int last = qMin(calls, first + concurrent);
        for (int step = 0; step < eventsPerCall; ++step) {
            for (int call = first; call < last; ++call)
                bytes += callEvent(step, call);
        }
    }
    return bytes;
}

struct Tracker {
    AsteriskStatus status;
    AmiExtensionManager manager{0, &status};
    CallStatusExtension* tracker = nullptr;

    Tracker()
    {
        for (int i = 0; i < phones; ++i) {
            Peer peer(QString::number(100 + i));
            peer.setServerId(0);
            peer.setChannelType(Channel::TypeSip);
            peer.setInternal(true);
            peer.setContext(QStringLiteral("from-internal"));
            peer.setStatus(Channel::StatusRegistered);
            status.addPeer(peer);
        }
        AmiExtensionFactoryFor<CallStatusExtension> trackerFactory;
        AmiExtensionFactoryFor<CdrSink> sinkFactory;
        manager.addExtension(&trackerFactory);
        manager.addExtension(&sinkFactory);
        tracker = qobject_cast<CallStatusExtension*>(manager.extension(QStringLiteral("CallStatusExtension")));
    }
};

// CPU time of this thread: on a loaded machine the wall time also counts
// the time other processes had the core.
qint64 threadCpuNsecs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void report(const char* pass, int calls, qint64 wallNsecs, qint64 cpuNsecs, const Tracker& run)
{
    const double wall = double(wallNsecs) / 1e9;
    const double cpu = double(cpuNsecs) / 1e9;
    const double events = double(calls) * eventsPerCall;
    std::printf("%-6s %d calls, %.0f events: wall %.3f s (%.0f calls/s, %.0f events/s), "
                "thread CPU %.3f s (%.0f calls/s, %.0f events/s); left in the store: %lld channels, "
                "%lld relations\n",
                pass, calls, events, wall, calls / wall, events / wall, cpu, calls / cpu, events / cpu,
                qlonglong(run.status.channelInstances().size()), qlonglong(run.status.channelRelations().size()));
}

} // namespace

int main(int argc, char* argv[])
{
    Clock::readLocalZoneOnce(); // as the daemon does
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int concurrent = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const QByteArray pass = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    TestEnvironment environment;
    Log::openLog();

    const QByteArray bytes = stream(calls, concurrent);

    // Pass 1: the events parsed beforehand; only dispatch and tracking are timed.
    if (pass.isEmpty() || pass == "events") {
        QList<AmiEvent> events;
        events.reserve(calls * eventsPerCall);
        AmiReader reader;
        QObject::connect(&reader, &AmiReader::eventRead, [&events](const AmiEvent& event) { events.append(event); });
        reader.readData(bytes);
        Tracker run;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNsecs();
        for (const AmiEvent& event : std::as_const(events))
            run.manager.dispatchEvent(event);
        report("events", calls, timer.nsecsElapsed(), threadCpuNsecs() - cpuStart, run);
    }

    // Pass 2: wire text through the reader in reads of 64 KiB, as from the socket.
    if (pass.isEmpty() || pass == "wire") {
        Tracker run;
        AmiReader reader;
        QObject::connect(&reader, &AmiReader::eventRead, &run.manager, &AmiExtensionManager::dispatchEvent);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNsecs();
        constexpr qsizetype readSize = 64 * 1024;
        for (qsizetype position = 0; position < bytes.size(); position += readSize)
            reader.readData(bytes.mid(position, readSize));
        report("wire", calls, timer.nsecsElapsed(), threadCpuNsecs() - cpuStart, run);
    }

    Log::closeLog();
    return 0;
}
