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
#include "support/db/databasethreads.h"
#include "support/testenvironment.h"

#include "amitraffic.h"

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

// The simulated PBX's phones: SIP 100, 101 and 102.
constexpr int phones = 3;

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
        QObject::connect(&m_thread, &ManagerThread::userEvent,
                         [this](const ChannelInstance&, const QString& name, const QStringHash&, bool) {
                             if (name == QLatin1String("BenchDone"))
                                 ++m_batchesDone;
                         });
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
    // Sends `bytes` followed by a user event of our own, which the manager
    // thread handles after everything before it: once it is heard, the
    // whole batch has gone through the AMI path. Returns the number of
    // batches to wait for with batchesDone().
    qint64 sendBatch(const QByteArray& bytes)
    {
        m_asterisk.sendRaw(bytes + QByteArrayLiteral("Event: UserEvent\r\nPrivilege: user,all\r\n"
                                                     "UserEvent: BenchDone\r\n\r\n"));
        return ++m_batchesSent;
    }
    qint64 batchesDone() const { return m_batchesDone; }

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
    // Made in the main thread before the manager thread starts, as the
    // application object does; the Cdr feed reads the user list.
    DatabaseThreads m_databaseThreads;
    UserListFixture m_users{m_databaseThreads.database()};
    SimulatedAsterisk m_asterisk;
    ManagerThread m_thread;
    CallStatusExtension* m_tracker = nullptr;
    qint64 m_hungUp = 0;
    qint64 m_batchesSent = 0;
    qint64 m_batchesDone = 0;
    bool m_connected = false;
};

} // namespace DaemonRun

#endif // BENCH_DAEMONRUN_H
