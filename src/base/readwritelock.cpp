#include "readwritelock.h"

#include <thread>

namespace {

constexpr std::uint32_t oneReader = 1;
constexpr std::uint32_t readerMask = (1u << 20) - 1;
constexpr std::uint32_t oneWaitingWriter = 1u << 20;
constexpr std::uint32_t waitingWriterMask = ((1u << 10) - 1) << 20;
constexpr std::uint32_t writerBit = 1u << 30;

constexpr int spinAttempts = 64;
constexpr int yieldAttempts = 32;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void ReadWriteLock::backOff(int attempt, const std::atomic<std::uint32_t>& state, std::uint32_t seen)
{
    // Critical sections are short: a holder on another core is usually done
    // within the spin; on a busy machine yielding lets it run; a long holder
    // (a walk of a large table) is waited for without burning a core.
    if (attempt < spinAttempts)
        cpuRelax();
    else if (attempt < spinAttempts + yieldAttempts)
        std::this_thread::yield();
    else
        state.wait(seen, std::memory_order_relaxed);
}

void ReadWriteLock::lockForRead()
{
    std::uint32_t refused = 0;
    for (int attempt = 0;; ++attempt) {
        if (tryRead(refused))
            return;
        // Sleep only on the state that refused us: one that already lets us
        // in would never be followed by the wake-up call we wait for.
        backOff(attempt, m_state, refused);
    }
}

bool ReadWriteLock::tryLockForRead()
{
    std::uint32_t refused = 0;
    return tryRead(refused);
}

bool ReadWriteLock::tryRead(std::uint32_t& refused)
{
    std::uint32_t state = m_state.load(std::memory_order_relaxed);
    while ((state & (writerBit | waitingWriterMask)) == 0) {
        if (m_state.compare_exchange_weak(state, state + oneReader, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            return true;
    }
    refused = state;
    return false;
}

void ReadWriteLock::lockForWrite()
{
    // Announce first: from here on no new reader gets in.
    std::uint32_t state = m_state.fetch_add(oneWaitingWriter, std::memory_order_relaxed) + oneWaitingWriter;
    for (int attempt = 0;; ++attempt) {
        if ((state & (writerBit | readerMask)) == 0) {
            if (m_state.compare_exchange_weak(state, (state - oneWaitingWriter) | writerBit,
                                              std::memory_order_acquire, std::memory_order_relaxed))
                return;
            continue;
        }
        backOff(attempt, m_state, state);
        state = m_state.load(std::memory_order_relaxed);
    }
}

bool ReadWriteLock::tryLockForWrite()
{
    std::uint32_t state = m_state.load(std::memory_order_relaxed);
    while ((state & (writerBit | readerMask)) == 0) {
        if (m_state.compare_exchange_weak(state, state | writerBit, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            return true;
    }
    return false;
}

void ReadWriteLock::unlock()
{
    // While the writer's bit is set no reader can hold the lock, so the bit
    // tells whose release this is.
    if (m_state.load(std::memory_order_relaxed) & writerBit)
        m_state.fetch_and(~writerBit, std::memory_order_release);
    else
        m_state.fetch_sub(oneReader, std::memory_order_release);
    // Cheap when nobody sleeps on the lock: no system call is made then.
    m_state.notify_all();
}
