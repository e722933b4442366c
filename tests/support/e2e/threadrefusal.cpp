#include "threadrefusal.h"

#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::mutex armedLock;
// Guarded by armedLock.
QByteArray armedClass;
int armedCount = 0;
std::atomic<int> pending{0};
std::atomic<int> refused{0};

CreateFunction realCreate()
{
    static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

// QThread::start() hands pthread_create() a routine of QtCore and the QThread
// as its argument; nothing else in QtCore creates threads.
const char* qthreadClass(void* (*routine)(void*), void* argument)
{
    Dl_info info{};
    if (!argument || !dladdr(reinterpret_cast<void*>(routine), &info) || !info.dli_fname
        || !std::strstr(info.dli_fname, "libQt6Core"))
        return nullptr;
    return static_cast<QThread*>(argument)->metaObject()->className();
}

// The preloaded shim's trigger: the file named by the environment holds the
// class name; removing it takes the one refusal (a test may write it anew).
bool fileAsksRefusal(const char* className)
{
    static const char* const path = std::getenv(ThreadRefusal::fileVariable);
    if (!path || !*path)
        return false;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    char name[128] = {};
    const ssize_t length = ::read(descriptor, name, sizeof name - 1);
    ::close(descriptor);
    if (length <= 0)
        return false;
    for (ssize_t end = length; end > 0 && (name[end - 1] == '\n' || name[end - 1] == ' '); --end)
        name[end - 1] = '\0';
    return std::strcmp(name, className) == 0 && ::unlink(path) == 0;
}

bool armedAsksRefusal(const char* className)
{
    if (pending.load() == 0)
        return false;
    std::lock_guard<std::mutex> locker(armedLock);
    if (armedCount == 0 || armedClass != className)
        return false;
    --armedCount;
    pending.store(armedCount);
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                                     void* (*routine)(void*), void* argument)
{
    if (pending.load() > 0 || std::getenv(ThreadRefusal::fileVariable)) {
        const char* className = qthreadClass(routine, argument);
        if (className && (armedAsksRefusal(className) || fileAsksRefusal(className))) {
            refused.fetch_add(1);
            return EAGAIN;
        }
    }
    return realCreate()(thread, attributes, routine, argument);
}

namespace ThreadRefusal {

void refuseNext(const QByteArray& className, int count)
{
    std::lock_guard<std::mutex> locker(armedLock);
    armedClass = className;
    armedCount = count;
    pending.store(count);
}

int refusedCount()
{
    return refused.load();
}

int pendingCount()
{
    return pending.load();
}

void reset()
{
    refuseNext(QByteArray(), 0);
}

} // namespace ThreadRefusal
