#include "base/epolleventdispatcher.h"
#include "base/threaddispatcher.h"
#include "support/testmain.h"

#include <QDir>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tst_threaddispatcher {

// A thread's start when the process has no descriptor left: the starter
// sees the failure and waits, never the abort of Qt's own dispatchers.
// The daemon's path (its open-files limit lowered under thousands of web
// connections) is in the end-to-end test of web pressure.
class TestThreadDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void threadGetsTheProjectsDispatcher();
    void noDescriptorLeft();
};

namespace {

// Takes every descriptor this process may still open, under a lowered
// limit; gives them back, and the limit, when it goes.
class DescriptorsTaken
{
public:
    bool take()
    {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return false;
        int highest = 0;
        const QStringList open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        for (const QString& name : open)
            highest = std::max(highest, name.toInt());
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(highest + 32);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return false;
        m_lowered = true;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno == EMFILE;
            m_fds.push_back(fd);
        }
    }
    void giveBack()
    {
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
        if (m_lowered)
            setrlimit(RLIMIT_NOFILE, &m_saved);
        m_lowered = false;
    }
    ~DescriptorsTaken() { giveBack(); }

private:
    rlimit m_saved{};
    bool m_lowered = false;
    std::vector<int> m_fds;
};

QMutex warningsLock;
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker locker(&warningsLock);
        warnings << message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

QStringList warningsSoFar()
{
    QMutexLocker locker(&warningsLock);
    return warnings;
}

} // namespace

void TestThreadDispatcher::threadGetsTheProjectsDispatcher()
{
    std::atomic<bool> epoll{false};
    std::unique_ptr<QThread> thread(QThread::create(
        [&epoll] { epoll = qobject_cast<EpollEventDispatcher*>(QThread::currentThread()->eventDispatcher()) != nullptr; }));
    ThreadDispatcher::start(thread.get());
    QVERIFY(thread->wait(30000));
    QVERIFY(epoll.load());
}

void TestThreadDispatcher::noDescriptorLeft()
{
    DescriptorsTaken taken;
    QVERIFY(taken.take());
    {
        QThread thread;
        QString error;
        QVERIFY(!ThreadDispatcher::give(&thread, &error));
        QVERIFY2(error.contains(QLatin1String("open files"), Qt::CaseInsensitive), qPrintable(error));
        QVERIFY(!thread.eventDispatcher());
    }
    // The start waits, with one line, until descriptors are back.
    previousHandler = qInstallMessageHandler(keepWarnings);
    std::atomic<bool> ran{false};
    std::unique_ptr<QThread> thread(QThread::create([&ran] { ran = true; }));
    thread->setObjectName(QStringLiteral("Starved"));
    std::thread starter([&thread] { ThreadDispatcher::start(thread.get()); });
    const bool said = QTest::qWaitFor(
        [] { return warningsSoFar().contains(QStringLiteral("Thread Starved waits for a descriptor to start: Too many open files")); },
        30000);
    const bool ranEarly = ran.load();
    taken.giveBack();
    starter.join();
    qInstallMessageHandler(previousHandler);
    QVERIFY2(said, qPrintable(warningsSoFar().join(QLatin1Char('\n'))));
    QVERIFY(!ranEarly);
    QVERIFY(thread->wait(30000));
    QVERIFY(ran.load());
    QVERIFY(warningsSoFar().contains(QStringLiteral("Thread Starved starts")));
}

} // namespace tst_threaddispatcher

KESTROVANE_TEST_GUILESS_MAIN(tst_threaddispatcher::TestThreadDispatcher)
#include "tst_threaddispatcher.moc"
