#include "webcallmonitoring.h"

#include "cdr/callsmonitor.h"

#include <atomic>

namespace {

std::atomic<CallMonitoring*> installedCallMonitoring{nullptr};

} // namespace

bool WebCallMonitoring::withInstance(const std::function<void(CallMonitoring&)>& function)
{
    if (CallMonitoring* installed = installedCallMonitoring.load()) {
        function(*installed);
        return true;
    }
    return CallsMonitor::withInstance([&function](CallsMonitor& monitor) { function(monitor); });
}

void WebCallMonitoring::install(CallMonitoring* monitoring)
{
    installedCallMonitoring.store(monitoring);
}
