#include "base/readwritelock.h"
#include "support/testmain.h"

#include <QTest>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace tst_readwritelock {

namespace {

enum class Holding { Nothing, Reader, TwoReaders, Writer };

// Holds the lock as asked for, from another thread, until released.
class Holder
{
public:
    Holder(ReadWriteLock& lock, Holding holding)
        : m_thread([this, &lock, holding] {
            if (holding == Holding::Writer)
                lock.lockForWrite();
            else if (holding != Holding::Nothing)
                lock.lockForRead();
            m_holding.store(true);
            while (!m_release.load())
                std::this_thread::yield();
            if (holding != Holding::Nothing)
                lock.unlock();
        })
    {
        while (!m_holding.load())
            std::this_thread::yield();
    }
    ~Holder()
    {
        m_release.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

} // namespace

} // namespace tst_readwritelock
Q_DECLARE_METATYPE(tst_readwritelock::Holding)
namespace tst_readwritelock {

class TestReadWriteLock : public QObject
{
    Q_OBJECT

private slots:
    void tryLock_data();
    void tryLock();
    void waitingWriterKeepsNewReadersOut();
    void waitersWakeWhenReleased();
    void readersAndWritersExclude();
};

void TestReadWriteLock::tryLock_data()
{
    QTest::addColumn<Holding>("holding");
    QTest::addColumn<bool>("canRead");
    QTest::addColumn<bool>("canWrite");
    QTest::newRow("free") << Holding::Nothing << true << true;
    QTest::newRow("read") << Holding::Reader << true << false;
    QTest::newRow("read twice") << Holding::TwoReaders << true << false;
    QTest::newRow("written") << Holding::Writer << false << false;
}

void TestReadWriteLock::tryLock()
{
    QFETCH(Holding, holding);
    QFETCH(bool, canRead);
    QFETCH(bool, canWrite);
    ReadWriteLock lock;
    {
        Holder holder(lock, holding);
        // A second reader holding alongside the first.
        std::optional<Holder> second;
        if (holding == Holding::TwoReaders)
            second.emplace(lock, Holding::Reader);
        const bool read = lock.tryLockForRead();
        QCOMPARE(read, canRead);
        if (read)
            lock.unlock();
        const bool write = lock.tryLockForWrite();
        QCOMPARE(write, canWrite);
        if (write)
            lock.unlock();
    }
    // Every holder's release left the lock free.
    QVERIFY(lock.tryLockForWrite());
    lock.unlock();
}

void TestReadWriteLock::waitingWriterKeepsNewReadersOut()
{
    ReadWriteLock lock;
    std::atomic<bool> written{false};
    lock.lockForRead();
    std::thread writer([&] {
        lock.lockForWrite();
        written.store(true);
        lock.unlock();
    });
    // Once the writer waits, no reader gets in, although only readers hold.
    QTRY_VERIFY([&] {
        const bool read = lock.tryLockForRead();
        if (read)
            lock.unlock();
        return !read;
    }());
    QVERIFY(!written.load());
    lock.unlock();
    writer.join();
    QVERIFY(written.load());
    QVERIFY(lock.tryLockForRead());
    lock.unlock();
}

void TestReadWriteLock::waitersWakeWhenReleased()
{
    ReadWriteLock lock;
    std::atomic<int> readersIn{0};
    lock.lockForWrite();
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            ReadLocker locker(&lock);
            readersIn.fetch_add(1);
        });
    }
    QVERIFY(!lock.tryLockForRead());
    QCOMPARE(readersIn.load(), 0);
    lock.unlock();
    for (std::thread& reader : readers)
        reader.join();
    QCOMPARE(readersIn.load(), 3);

    std::atomic<bool> written{false};
    lock.lockForRead();
    std::thread writer([&] {
        WriteLocker locker(&lock);
        written.store(true);
    });
    QTRY_VERIFY(!lock.tryLockForWrite());
    lock.unlock();
    writer.join();
    QVERIFY(written.load());
}

void TestReadWriteLock::readersAndWritersExclude()
{
    // Writers change two plain counters together; a reader that ever sees
    // them differ, or a lost increment, means the lock let two in.
    ReadWriteLock lock;
    long long first = 0;
    long long second = 0;
    std::atomic<int> tornReads{0};
    constexpr int writers = 2;
    constexpr int writesEach = 20000;
    constexpr int readsEach = 40000;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < writesEach; ++i) {
                WriteLocker locker(&lock);
                ++first;
                ++second;
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < readsEach; ++i) {
                ReadLocker locker(&lock);
                if (first != second)
                    tornReads.fetch_add(1);
                locker.unlock();
                locker.relock();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(tornReads.load(), 0);
    QCOMPARE(first, static_cast<long long>(writers) * writesEach);
    QCOMPARE(second, first);
}

} // namespace tst_readwritelock

KESTROVANE_TEST_GUILESS_MAIN(tst_readwritelock::TestReadWriteLock)
#include "tst_readwritelock.moc"
