#ifndef READWRITELOCK_H
#define READWRITELOCK_H

#include <QtGlobal>

#include <atomic>
#include <cstdint>

// A read/write lock for state that many threads read and one thread writes
// often (the live status store). Readers share it; a writer holds it alone.
// It prefers writers: a writer announces itself before it waits, readers that
// come later wait behind it, so a steady stream of readers never starves the
// writer. Waiters spin briefly, then yield, then sleep until the lock changes;
// with critical sections of a few microseconds nobody sleeps and no system
// call is made. QReadWriteLock, by contrast, funnels every locker through one
// mutex once a writer has waited, which cuts busy readers to a fraction and
// makes a paced writer fall behind.
//
// Not recursive: a thread that holds the lock, for reading or for writing,
// must not lock it again (with a writer waiting, a second read lock by the
// same thread never returns). Not copyable. Any thread may use it.
class ReadWriteLock
{
public:
    ReadWriteLock() = default;

    void lockForRead();
    // Fails while a writer holds the lock or waits for it.
    bool tryLockForRead();
    void lockForWrite();
    bool tryLockForWrite();
    // Releases the read or the write lock the calling thread holds.
    void unlock();

private:
    Q_DISABLE_COPY_MOVE(ReadWriteLock)

    // On failure `refused` is the state that kept the reader out.
    bool tryRead(std::uint32_t& refused);
    static void backOff(int attempt, const std::atomic<std::uint32_t>& state, std::uint32_t seen);

    // Reader count in the low bits, then the number of waiting writers, then
    // the writer's bit.
    std::atomic<std::uint32_t> m_state{0};
};

// Holds a ReadWriteLock for reading for the scope of the locker (as
// QReadLocker does for QReadWriteLock).
class ReadLocker
{
public:
    explicit ReadLocker(ReadWriteLock* lock) : m_lock(lock) { relock(); }
    ~ReadLocker() { unlock(); }

    void unlock()
    {
        if (m_locked) {
            m_lock->unlock();
            m_locked = false;
        }
    }
    void relock()
    {
        if (!m_locked) {
            m_lock->lockForRead();
            m_locked = true;
        }
    }
    ReadWriteLock* readWriteLock() const { return m_lock; }

private:
    Q_DISABLE_COPY_MOVE(ReadLocker)

    ReadWriteLock* m_lock;
    bool m_locked = false;
};

// Holds a ReadWriteLock for writing for the scope of the locker.
class WriteLocker
{
public:
    explicit WriteLocker(ReadWriteLock* lock) : m_lock(lock) { relock(); }
    ~WriteLocker() { unlock(); }

    void unlock()
    {
        if (m_locked) {
            m_lock->unlock();
            m_locked = false;
        }
    }
    void relock()
    {
        if (!m_locked) {
            m_lock->lockForWrite();
            m_locked = true;
        }
    }
    ReadWriteLock* readWriteLock() const { return m_lock; }

private:
    Q_DISABLE_COPY_MOVE(WriteLocker)

    ReadWriteLock* m_lock;
    bool m_locked = false;
};

#endif // READWRITELOCK_H
