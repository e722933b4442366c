// Preloaded into the built daemon (LD_PRELOAD) by its crash tests: crashes
// the thread that receives SIGUSR2, in the way KESTROVANE_CRASH_INJECTION
// names, so that a crash in any of the daemon's own threads can be provoked
// without a hook in the daemon.
//
//   fault            a write through a null pointer
//   overflow         unbounded recursion on the thread's own stack
//   fault-in-malloc  a fault inside the allocator: from then on every
//                    allocation and release waits forever, as when the
//                    crashed thread holds the allocator's lock
//
// No Qt, no C++ library beyond the language: this runs inside the daemon's
// allocator and signal handlers.
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);

// Named so that the crash log's frames show them.
[[gnu::noinline, gnu::visibility("default")]] void kestrovaneInjectedFault()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

[[gnu::noinline, gnu::visibility("default")]] int kestrovaneInjectedOverflow(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    // Not a tail call: the frame stays on the stack.
    return kestrovaneInjectedOverflow(depth + 1) + frame[0];
}
}

namespace {

enum class Injection { None, Fault, Overflow, FaultInMalloc };

Injection injection = Injection::None;
std::atomic<bool> armed{false};
std::atomic<pid_t> faultingThread{0};
std::atomic<bool> allocatorHeld{false};

void waitForever()
{
    for (;;)
        pause();
}

void enterAllocator()
{
    if (!armed.load(std::memory_order_relaxed))
        return;
    if (allocatorHeld.load())
        waitForever();
    if (faultingThread.load() == gettid()) {
        allocatorHeld.store(true);
        kestrovaneInjectedFault();
    }
}

extern "C" void onTrigger(int)
{
    switch (injection) {
    case Injection::Fault:
        kestrovaneInjectedFault();
        break;
    case Injection::Overflow:
        kestrovaneInjectedOverflow(0);
        break;
    case Injection::FaultInMalloc:
        faultingThread.store(gettid());
        armed.store(true);
        {
            void* volatile block = std::malloc(64);
            std::free(block);
        }
        break;
    case Injection::None:
        break;
    }
}

[[gnu::constructor]] void setUpInjection()
{
    const char* name = std::getenv("KESTROVANE_CRASH_INJECTION");
    if (!name)
        return;
    if (std::strcmp(name, "fault") == 0)
        injection = Injection::Fault;
    else if (std::strcmp(name, "overflow") == 0)
        injection = Injection::Overflow;
    else if (std::strcmp(name, "fault-in-malloc") == 0)
        injection = Injection::FaultInMalloc;
    // Without SA_ONSTACK: the recursion is to exhaust the thread's own stack.
    struct sigaction action {};
    action.sa_handler = onTrigger;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    enterAllocator();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    enterAllocator();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    enterAllocator();
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    enterAllocator();
    __libc_free(pointer);
}

} // extern "C"
