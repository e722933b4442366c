#ifndef BENCH_DAEMONRUN_H
#define BENCH_DAEMONRUN_H

// The daemon's AMI side as it runs in the program, for the benchmarks that
// feed it through a loopback socket: the manager thread (AMI client, socket,
// reader, extension manager and the standard extensions, relays into this
// thread) logged in to the simulated Asterisk with its idle PBX (SIP 100, 101
// and 102), and the store it fills. The call-record writer the call-detail
// recorder installs in the program is stood in for by one that marks both
// legs of each Cdr as received, as the recorder does, so that the store lets
// go of finished legs as in the program.
//
// Everything here runs in the calling (main) thread except the manager
// thread and the simulated Asterisk's own thread.

#include "ami/client/amiclient.h"
#include "ami/extensions/amiextensionmetafactory.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/cdrrecorderextension.h"
#include "ami/managerthread.h"
#include "base/clock.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/cdrrecorderrow.h"
#include "shell/metatypes.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedpbx.h"
#include "support/testenvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace DaemonRun {

// One call of sixteen events between two of the PBX's phones: Newchannel,
// Newstate, Newexten, VarSet, Dial, Bridge, Hangup and the Cdr. %A% caller,
// %B% callee, %C%/%D% the legs' instance parts, %U% the unique id base.
inline const char* const callTemplate[] = {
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
constexpr int cdrStep = eventsPerCall - 1;

inline QByteArray callEvent(int step, int call)
{
    const int caller = call % 3;
    const int callee = (caller + 1 + call / 3 % 2) % 3;
    QByteArray text(callTemplate[step]);
    text.replace("%A%", QByteArray::number(100 + caller));
    text.replace("%B%", QByteArray::number(100 + callee));
    text.replace("%C%", QByteArray::number(2 * call, 16).rightJustified(8, '0'));
    text.replace("%D%", QByteArray::number(2 * call + 1, 16).rightJustified(8, '0'));
    text.replace("%U%", QByteArray::number(1700000000 + call / 100000) + '.' + QByteArray::number(call));
    return text;
}

// Calls `first` to `first + count - 1`, `concurrent` at a time with their
// events interleaved step by step, as a busy server reports them.
inline QByteArray callStream(int first, int count, int concurrent, bool withCdr, qint64* events = nullptr)
{
    QByteArray bytes;
    qint64 written = 0;
    for (int group = first; group < first + count; group += concurrent) {
        const int last = qMin(first + count, group + concurrent);
        for (int step = 0; step < eventsPerCall; ++step) {
            if (step == cdrStep && !withCdr)
                continue;
            for (int call = group; call < last; ++call) {
                bytes += callEvent(step, call);
                ++written;
            }
        }
    }
    if (events)
        *events = written;
    return bytes;
}

inline std::atomic<int> cdrRows{0};
inline AsteriskStatus* store = nullptr;

// What the call-detail recorder does with a leg once its record is stored.
inline void markLegs(const CdrRecorderRow& row, int serverId, int, const QString&, int)
{
    for (const QString& leg : {row.channel(), row.destinationChannel()}) {
        const ChannelInstance instance = store->channelInstance(leg, serverId);
        store->updateChannelInstanceReceivedCdrEvent(instance, true);
        store->tryRemoveChannel(instance);
    }
    ++cdrRows;
}

// Resident set size of this process, in KiB.
inline qint64 rssKiB()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.value(1).toLongLong() * 4;
}

// CPU time of the thread named `name` in this process (its kernel name), ns.
inline qint64 threadCpuNsecs(const QByteArray& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            return schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 processCpuNsecs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The daemon's AMI side, logged in and with its status retrieval done.
class Daemon
{
public:
    Daemon()
    {
        registerMetaTypes(); // as main() does
        SimulatedPbx::install(m_asterisk);
        m_asterisk.setAfterLoginScript(QString());
        if (!m_asterisk.listen())
            std::fprintf(stderr, "the simulated Asterisk cannot listen\n");
        m_environment.writeConfig(m_asterisk.configSection());
        Log::openLog();
        store = m_thread.asteriskStatus();
        CdrRecorderExtension::setRowWriter(&markLegs);
        QObject::connect(&m_thread, &ManagerThread::hungUp, [this] { ++m_hungUp; });
        QObject::connect(&m_thread, &ManagerThread::connected, [this] { m_connected = true; });
        // The standard set, as without a set-up; the tracker is kept for
        // looking at its tables once the input has been handled.
        m_thread.setClientSetup([this](AmiClient* client) {
            AmiExtensionMetaFactory().addStandardExtensions(client->extensionManager());
            m_tracker = qobject_cast<CallStatusExtension*>(client->extension(QStringLiteral("CallStatusExtension")));
        });
        m_thread.setObjectName(QStringLiteral("kv-manager"));
        m_thread.start();
        waitUntil([this] { return m_connected; }, 60000);
    }

    ~Daemon()
    {
        m_thread.quit();
        m_thread.wait();
        CdrRecorderExtension::setRowWriter(nullptr);
        Log::closeLog();
    }

    bool isConnected() const { return m_connected; }
    // Read it only while the manager thread is idle (all input handled).
    CallStatusExtension* tracker() const { return m_tracker; }
    ManagerThread& thread() { return m_thread; }
    AsteriskStatus* status() { return m_thread.asteriskStatus(); }
    // Channels reported hung up to this thread so far.
    qint64 hungUp() const { return m_hungUp; }
    void send(const QByteArray& bytes) { m_asterisk.sendRaw(bytes); }

    // Runs this thread's event loop until `done` or the time limit.
    template <typename Condition>
    static bool waitUntil(Condition done, int msecs)
    {
        QDeadlineTimer deadline(msecs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

private:
    TestEnvironment m_environment;
    SimulatedAsterisk m_asterisk;
    ManagerThread m_thread;
    CallStatusExtension* m_tracker = nullptr;
    qint64 m_hungUp = 0;
    bool m_connected = false;
};

} // namespace DaemonRun

#endif // BENCH_DAEMONRUN_H
