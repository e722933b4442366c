#include "threadsignalstack.h"

#include <algorithm>

#include <csignal>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The crash handler takes the backtrace and formats it in static buffers; the
// unwinder is the largest user of stack. This leaves it ample room.
constexpr std::size_t minimumStackSize = 64 * 1024;

std::size_t pageSize()
{
    static const std::size_t size = std::size_t(sysconf(_SC_PAGESIZE));
    return size;
}

// Owns the calling thread's mapping; its destructor runs at thread exit.
struct ThreadStack {
    void* mapping = nullptr;
    std::size_t mappingSize = 0;

    ~ThreadStack()
    {
        if (!mapping)
            return;
        // The kernel must stop using the stack before it is unmapped; a
        // signal arriving after this runs on the thread's own stack.
        stack_t disabled{};
        disabled.ss_flags = SS_DISABLE;
        if (sigaltstack(&disabled, nullptr) == 0)
            munmap(mapping, mappingSize);
    }
};

thread_local ThreadStack threadStack;

} // namespace

std::size_t ThreadSignalStack::size()
{
    const long suggested = sysconf(_SC_SIGSTKSZ);
    const std::size_t wanted = std::max<std::size_t>(minimumStackSize, suggested > 0 ? 4 * std::size_t(suggested) : 0);
    return (wanted + pageSize() - 1) / pageSize() * pageSize();
}

bool ThreadSignalStack::install()
{
    // Pooled threads call this before each task: no system call once set.
    if (threadStack.mapping)
        return true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return true;

    const std::size_t usable = size();
    const std::size_t total = usable + pageSize();
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return false;
    // Stacks grow down: the guard page at the bottom turns an overflow of the
    // handler itself into a fault instead of a write into foreign memory.
    if (mprotect(mapping, pageSize(), PROT_NONE) != 0) {
        munmap(mapping, total);
        return false;
    }

    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + pageSize();
    stack.ss_size = usable;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, total);
        return false;
    }
    threadStack.mapping = mapping;
    threadStack.mappingSize = total;
    return true;
}
