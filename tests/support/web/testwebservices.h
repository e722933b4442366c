#ifndef TESTWEBSERVICES_H
#define TESTWEBSERVICES_H

#include "web/basewebservice.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>

#include <atomic>

class ServiceList;

// Services that exist only in tests, to try the framework before any real
// service stands on it. All are registered in the directory "services" but
// owned by a holder that is no service, so the directory pages do not list
// them:
// - "testBlocking" and "testBlockingAlias" (one object, served one request
//   at a time): operation "block" with argument "n"; records n on start and
//   waits for the gate, then answers <N>n</N>;
// - "testParallel" (no lock): the same with a gate of its own;
// - "testQuick" (no lock): answers OK at once;
// - "testLarge" (no lock): answers largeReply() of its argument "size";
// - "testListing" (no lock): operation "list", a reply of about "size"
//   bytes grown through SoapReplyWriter and sent as the data services send
//   theirs (from its spool file when its connection's bound asked for one);
//   records "n" as it starts;
// - "testThrowing", "testSilent", "testTwice": throw, return without a
//   reply, send two replies;
// - "testArgument": operation "read", answers <ARG> with argument "value"
//   (<NULL/> for the null text);
// - "testDb": operation "query" (see testwebservices.cpp);
// - "testDial": operation with "channel", "context" and "number", checked
//   as texts bound for Asterisk, then a queue call;
// - "testDbChanged": sends the database-change user event with the five
//   arguments.
namespace TestWebServices {

struct Probe
{
    QSemaphore blockingGate;
    QSemaphore parallelGate;
    QMutex lock;
    QStringList started;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> parallelRunning{0};
    // The "n" of each listing started, the listings being built, and those
    // answered from a spool file.
    QStringList listings;
    std::atomic<int> listingsBuilding{0};
    std::atomic<int> listingsSpooled{0};

    void reset();
    QStringList startedOrder();
    QStringList listingsStarted();
};

Probe& probe();

// The reply of "testLarge": <L> holding `size` letters that change every
// seven characters.
QByteArray largeReply(int size);

// The reply of "testListing" to `n` and `size`, built in memory.
QByteArray listingReply(int n, int size);

// Adds the services to a new tree (WebServer's tree hook).
void addTo(ServiceList* root);

} // namespace TestWebServices

#endif // TESTWEBSERVICES_H
