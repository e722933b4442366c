#include "base/epolleventdispatcher.h"
#include "base/threaddispatcher.h"
#include "web/basewebservice.h"
#include "web/webdispatcher.h"
#include "web/webrequestcontext.h"
#include "support/e2e/threadrefusal.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tst_threaddispatcher {

// A thread's start when the process has no descriptor left, or when the
// system refuses a new thread: the starter sees the failure at once, never
// waits and never meets the abort of Qt's own dispatchers; a later start
// runs the thread. The daemon's paths are in the end-to-end tests of web
// pressure and of thread starts.
class TestThreadDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void threadGetsTheProjectsDispatcher();
    void noDescriptorLeft();
    void refusedThread();
    void threadThatNeverRanTakesItsDispatcher();
    void refusedWorkerIsNotCounted();
};

// A service that answers every request in place of a real one: a request
// other than POST gets its documentation page, with no database.
class PageService : public BaseWebService
{
public:
    PageService()
        : BaseWebService(QStringLiteral("/services/page"), nullptr, LockPolicy::None)
    {
    }

protected:
    void requestProcessing(const QDomElement&, WebRequestContext&) override {}
};

// A thread of a class of its own, for the refusal to pick.
class RefusedThread : public QThread
{
    Q_OBJECT

public:
    std::atomic<int> runs{0};

protected:
    void run() override { ++runs; }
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
    // The start fails at once, in the starting thread, with the reason.
    RefusedThread thread;
    QSignalSpy finished(&thread, &QThread::finished);
    QString error;
    QVERIFY(!ThreadDispatcher::start(&thread, QThread::InheritPriority, &error));
    QVERIFY2(error.contains(QLatin1String("open files"), Qt::CaseInsensitive), qPrintable(error));
    QVERIFY(!thread.isRunning());
    QVERIFY(!thread.isFinished());

    // Once descriptors are back the same thread starts and runs.
    taken.giveBack();
    QVERIFY(ThreadDispatcher::start(&thread));
    QVERIFY(thread.wait(30000));
    QCOMPARE(thread.runs.load(), 1);
    KV_TRY_COMPARE(finished.size(), 1, 30000);
}

void TestThreadDispatcher::refusedThread()
{
    RefusedThread thread;
    QSignalSpy started(&thread, &QThread::started);
    QSignalSpy finished(&thread, &QThread::finished);
    ThreadRefusal::refuseNext("tst_threaddispatcher::RefusedThread");
    const int refusedBefore = ThreadRefusal::refusedCount();

    QString error;
    QVERIFY(!ThreadDispatcher::start(&thread, QThread::InheritPriority, &error));
    QCOMPARE(ThreadRefusal::refusedCount(), refusedBefore + 1);
    QVERIFY(!error.isEmpty());
    QVERIFY(!thread.isRunning());
    QVERIFY(!thread.isFinished());
    // The dispatcher it was given waits for the next start.
    QAbstractEventDispatcher* const given = thread.eventDispatcher();
    QVERIFY(qobject_cast<EpollEventDispatcher*>(given));

    QVERIFY(ThreadDispatcher::start(&thread));
    QVERIFY(thread.wait(30000));
    QCOMPARE(thread.runs.load(), 1);
    // Nothing of the refused start is ever reported: one run, one end.
    KV_TRY_COMPARE(finished.size(), 1, 30000);
    QCOMPARE(started.size(), 1);

    // A thread that ended starts again with a new dispatcher.
    QVERIFY(ThreadDispatcher::start(&thread));
    QVERIFY(thread.wait(30000));
    QCOMPARE(thread.runs.load(), 2);
}

void TestThreadDispatcher::threadThatNeverRanTakesItsDispatcher()
{
    // A start refused again and again must not leave descriptors behind:
    // the dispatcher of a thread deleted without ever running goes with it.
    const auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    };
    const qsizetype before = openDescriptors();
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto thread = std::make_unique<RefusedThread>();
        ThreadRefusal::refuseNext("tst_threaddispatcher::RefusedThread");
        QVERIFY(!ThreadDispatcher::start(thread.get()));
        QVERIFY(thread->eventDispatcher());
    }
    QCOMPARE(openDescriptors(), before);
    ThreadRefusal::reset();
}

void TestThreadDispatcher::refusedWorkerIsNotCounted()
{
    // The web workers' pool of one: its first worker's thread is refused.
    // Counted all the same, it would fill the pool with a worker that never
    // runs, and every request would wait for good; not counted, the next
    // request starts the worker, which serves both.
    auto dispatcher = std::make_shared<WebDispatcher>(1, WebDispatcher::Bounds{});
    PageService service;
    std::atomic<int> replies{0};
    const auto submit = [&] {
        auto context = std::make_shared<WebRequestContext>(WebRequest(), [&replies](const WebReply&) { ++replies; });
        return dispatcher->submit(&service, QStringLiteral("127.0.0.1"), context);
    };
    // QThread::create() makes a thread of the class QThread.
    ThreadRefusal::refuseNext("QThread");
    const int refusedBefore = ThreadRefusal::refusedCount();
    QCOMPARE(submit(), WebDispatcher::Admission::Accepted);
    QCOMPARE(ThreadRefusal::refusedCount(), refusedBefore + 1);
    QCOMPARE(dispatcher->workers(), 0);
    QCOMPARE(submit(), WebDispatcher::Admission::Accepted);
    QVERIFY2(QTest::qWaitFor([&replies] { return replies.load() == 2; }, 30000),
             qPrintable(QStringLiteral("%1 repl(ies)").arg(replies.load())));
    QCOMPARE(dispatcher->workers(), 1);
    QVERIFY(dispatcher->stop(30000));
}

} // namespace tst_threaddispatcher

KESTROVANE_TEST_GUILESS_MAIN(tst_threaddispatcher::TestThreadDispatcher)
#include "tst_threaddispatcher.moc"
