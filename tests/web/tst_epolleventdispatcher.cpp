#include "base/epolleventdispatcher.h"
#include "support/testmain.h"

#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tst_epolleventdispatcher {

// The web fronts' event loop: sockets, timers and posted events as a
// thread's own loop delivers them, each checked in a thread that runs it.
class TestEpollEventDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readNotifierFollowsItsSocket();
    void readAndWriteNotifiersShareADescriptor();
    void notifierDisabledInTheSamePassIsNotActivated();
    void manyIdleSocketsLeaveTheBusyOneServed();
    void timersFire_data();
    void timersFire();
    void remainingTimeCountsDown();
    void nestedLoopDoesNotFireItsTimerAgain();
    void quitEndsTheLoopWhileNothingHappens();
};

namespace {

constexpr int waitMSecs = 30000;

// A thread whose loop is the dispatcher under test.
class LoopThread : public QThread
{
public:
    LoopThread()
    {
        setEventDispatcher(new EpollEventDispatcher);
        start();
        m_context.moveToThread(this);
    }
    ~LoopThread() override
    {
        quit();
        wait();
    }

    // Runs `work` in the loop's thread and returns once it has run.
    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

private:
    QObject m_context;
};

// Both ends of a local stream socket, closed at the end.
struct SocketPair
{
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends); }
    ~SocketPair()
    {
        for (int end : ends) {
            if (end >= 0)
                ::close(end);
        }
    }
    void send(char byte = 'x') { QCOMPARE(::write(ends[1], &byte, 1), ssize_t(1)); }
    // Takes every byte that waits at the near end; the count.
    int drain()
    {
        char bytes[256];
        int taken = 0;
        ssize_t n;
        while ((n = ::read(ends[0], bytes, sizeof bytes)) > 0)
            taken += int(n);
        return taken;
    }
    int ends[2] = {-1, -1};
};

std::unique_ptr<LoopThread> loop;

} // namespace

void TestEpollEventDispatcher::init()
{
    loop = std::make_unique<LoopThread>();
}

void TestEpollEventDispatcher::cleanup()
{
    loop.reset();
}

void TestEpollEventDispatcher::readNotifierFollowsItsSocket()
{
    SocketPair pair;
    std::atomic<int> activations{0};
    std::atomic<int> received{0};
    QSocketNotifier* notifier = nullptr;
    loop->run([&] {
        notifier = new QSocketNotifier(pair.ends[0], QSocketNotifier::Read);
        connect(notifier, &QSocketNotifier::activated, [&] {
            ++activations;
            received += pair.drain();
        });
    });
    pair.send();
    QTRY_COMPARE_WITH_TIMEOUT(received.load(), 1, waitMSecs);

    // Disabled, it is not activated however long the byte waits; enabled
    // again, it is for the byte that waited.
    loop->run([&] { notifier->setEnabled(false); });
    pair.send();
    loop->run([] {});
    loop->run([] {});
    QCOMPARE(received.load(), 1);
    loop->run([&] { notifier->setEnabled(true); });
    QTRY_COMPARE_WITH_TIMEOUT(received.load(), 2, waitMSecs);

    // The end of the stream activates it too.
    const int before = activations;
    ::close(pair.ends[1]);
    pair.ends[1] = -1;
    QTRY_VERIFY_WITH_TIMEOUT(activations > before, waitMSecs);
    loop->run([&] { delete notifier; });
}

void TestEpollEventDispatcher::readAndWriteNotifiersShareADescriptor()
{
    SocketPair pair;
    std::atomic<int> writable{0};
    std::atomic<int> received{0};
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    loop->run([&] {
        reader = new QSocketNotifier(pair.ends[0], QSocketNotifier::Read);
        connect(reader, &QSocketNotifier::activated, [&] { received += pair.drain(); });
        writer = new QSocketNotifier(pair.ends[0], QSocketNotifier::Write);
        // As a socket does with its write notifier once all is written.
        connect(writer, &QSocketNotifier::activated, [&] {
            ++writable;
            writer->setEnabled(false);
        });
    });
    QTRY_COMPARE_WITH_TIMEOUT(writable.load(), 1, waitMSecs);
    // The write notifier gone from the set, the read one still is.
    pair.send();
    QTRY_COMPARE_WITH_TIMEOUT(received.load(), 1, waitMSecs);
    loop->run([&] { writer->setEnabled(true); });
    QTRY_COMPARE_WITH_TIMEOUT(writable.load(), 2, waitMSecs);
    pair.send();
    QTRY_COMPARE_WITH_TIMEOUT(received.load(), 2, waitMSecs);
    loop->run([&] {
        delete reader;
        delete writer;
    });
}

void TestEpollEventDispatcher::notifierDisabledInTheSamePassIsNotActivated()
{
    // Both sockets are ready in one pass; whichever comes first deletes the
    // other's notifier, which must then not be activated.
    SocketPair first;
    SocketPair second;
    std::atomic<int> activations{0};
    QPointer<QSocketNotifier> notifiers[2];
    loop->run([&] {
        for (int n = 0; n < 2; ++n) {
            SocketPair& pair = n == 0 ? first : second;
            notifiers[n] = new QSocketNotifier(pair.ends[0], QSocketNotifier::Read);
            connect(notifiers[n], &QSocketNotifier::activated, [&, n] {
                ++activations;
                delete notifiers[1 - n].data();
                notifiers[n]->setEnabled(false);
                notifiers[n]->deleteLater();
            });
            notifiers[n]->setEnabled(false);
        }
    });
    first.send();
    second.send();
    loop->run([&] {
        notifiers[0]->setEnabled(true);
        notifiers[1]->setEnabled(true);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!notifiers[0] && !notifiers[1], waitMSecs);
    loop->run([] {});
    QCOMPARE(activations.load(), 1);
}

void TestEpollEventDispatcher::manyIdleSocketsLeaveTheBusyOneServed()
{
    // 400 sockets that never speak beside one that is answered 50 times
    // in turn: only the busy one is activated.
    std::vector<std::unique_ptr<SocketPair>> idle;
    for (int n = 0; n < 400; ++n)
        idle.push_back(std::make_unique<SocketPair>());
    SocketPair busy;
    std::atomic<int> idleActivations{0};
    std::atomic<int> received{0};
    std::vector<QSocketNotifier*> notifiers;
    int watched = 0;
    loop->run([&] {
        for (auto& pair : idle) {
            notifiers.push_back(new QSocketNotifier(pair->ends[0], QSocketNotifier::Read));
            connect(notifiers.back(), &QSocketNotifier::activated, [&] { ++idleActivations; });
        }
        notifiers.push_back(new QSocketNotifier(busy.ends[0], QSocketNotifier::Read));
        connect(notifiers.back(), &QSocketNotifier::activated, [&] { received += busy.drain(); });
        watched = qobject_cast<EpollEventDispatcher*>(QThread::currentThread()->eventDispatcher())->watchedSockets();
    });
    QCOMPARE(watched, 401);
    for (int n = 1; n <= 50; ++n) {
        busy.send();
        QTRY_COMPARE_WITH_TIMEOUT(received.load(), n, waitMSecs);
    }
    QCOMPARE(idleActivations.load(), 0);
    loop->run([&] { qDeleteAll(notifiers); });
}

void TestEpollEventDispatcher::timersFire_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("singleShot");
    QTest::addColumn<Qt::TimerType>("type");
    // Fired this often at least before the check stops it.
    QTest::addColumn<int>("atLeast");

    QTest::newRow("single shot") << 20 << true << Qt::CoarseTimer << 1;
    QTest::newRow("periodic, precise") << 5 << false << Qt::PreciseTimer << 5;
    QTest::newRow("periodic, coarse") << 5 << false << Qt::CoarseTimer << 5;
    QTest::newRow("zero interval") << 0 << false << Qt::CoarseTimer << 50;
    QTest::newRow("very coarse, whole second") << 1000 << true << Qt::VeryCoarseTimer << 1;
}

void TestEpollEventDispatcher::timersFire()
{
    QFETCH(int, interval);
    QFETCH(bool, singleShot);
    QFETCH(Qt::TimerType, type);
    QFETCH(int, atLeast);

    std::atomic<int> fired{0};
    // Posted events keep being delivered beside a timer that is always due.
    std::atomic<int> posted{0};
    QTimer* timer = nullptr;
    loop->run([&] {
        timer = new QTimer;
        timer->setInterval(interval);
        timer->setSingleShot(singleShot);
        timer->setTimerType(type);
        connect(timer, &QTimer::timeout, [&] { ++fired; });
        timer->start();
    });
    QTRY_VERIFY_WITH_TIMEOUT(fired >= atLeast, waitMSecs);
    for (int n = 0; n < 20; ++n)
        loop->run([&] { ++posted; });
    QCOMPARE(posted.load(), 20);
    loop->run([&] { delete timer; });
    const int stopped = fired;
    loop->run([] {});
    QCOMPARE(fired.load(), stopped);
    if (singleShot)
        QCOMPARE(stopped, 1);
}

void TestEpollEventDispatcher::remainingTimeCountsDown()
{
    int remaining = -2;
    int stoppedRemaining = -2;
    loop->run([&] {
        QTimer timer;
        timer.start(60000);
        remaining = timer.remainingTime();
        timer.stop();
        stoppedRemaining = timer.remainingTime();
    });
    QVERIFY2(remaining > 50000 && remaining <= 60000, qPrintable(QString::number(remaining)));
    QCOMPARE(stoppedRemaining, -1);
}

void TestEpollEventDispatcher::nestedLoopDoesNotFireItsTimerAgain()
{
    // Its slot spins a loop of its own until a second timer ends it: the
    // first timer, due all along, is not fired inside its own slot.
    std::atomic<int> depth{0};
    std::atomic<int> deepest{0};
    std::atomic<int> fired{0};
    QTimer* timer = nullptr;
    loop->run([&] {
        timer = new QTimer;
        timer->setInterval(0);
        connect(timer, &QTimer::timeout, [&] {
            deepest = std::max(deepest.load(), ++depth);
            if (++fired == 1) {
                QEventLoop nested;
                QTimer::singleShot(50, &nested, &QEventLoop::quit);
                nested.exec();
            }
            --depth;
        });
        timer->start();
    });
    QTRY_VERIFY_WITH_TIMEOUT(fired >= 3, waitMSecs);
    loop->run([&] { delete timer; });
    QCOMPARE(deepest.load(), 1);
}

void TestEpollEventDispatcher::quitEndsTheLoopWhileNothingHappens()
{
    // Nothing due, nothing posted: the loop waits in the kernel until quit.
    loop->run([] {});
    loop->quit();
    QVERIFY(loop->wait(waitMSecs));
    loop.reset();
}

} // namespace tst_epolleventdispatcher

KESTROVANE_TEST_GUILESS_MAIN(tst_epolleventdispatcher::TestEpollEventDispatcher)
#include "tst_epolleventdispatcher.moc"
