#include "webtelephony.h"

#include "ami/managerthread.h"

#include <atomic>

namespace {

std::atomic<Telephony*> installedTelephony{nullptr};

} // namespace

Telephony* WebTelephony::instance()
{
    Telephony* installed = installedTelephony.load();
    return installed ? installed : ManagerThread::instance();
}

void WebTelephony::install(Telephony* telephony)
{
    installedTelephony.store(telephony);
}
