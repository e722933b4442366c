#ifndef WEBCALLMONITORING_H
#define WEBCALLMONITORING_H

#include "cdr/callmonitoring.h"

#include <functional>

// Where the web services find the calls monitor: in the daemon, the one the
// application object registered (CallsMonitor); in tests, the stand-in they
// install.
//
// Callable from any worker thread. install() only while no request runs.
class WebCallMonitoring
{
public:
    // Calls `function` with the installed monitor, else with the registered
    // CallsMonitor, kept registered meanwhile; false, and nothing called,
    // when there is neither (before start-up, during shutdown).
    static bool withInstance(const std::function<void(CallMonitoring&)>& function);
    // Takes effect for the next request; null returns to the daemon's. Not owned.
    static void install(CallMonitoring* monitoring);
};

#endif // WEBCALLMONITORING_H
