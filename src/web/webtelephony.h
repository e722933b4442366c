#ifndef WEBTELEPHONY_H
#define WEBTELEPHONY_H

#include "ami/telephony.h"

// Where the web services find the telephony operations: in the daemon, the
// manager thread the application object created; in tests, the stand-in they
// install. Each operation is queued into the manager thread; none waits for
// Asterisk.
//
// Callable from any worker thread. install() only while no request runs.
class WebTelephony
{
public:
    // The operations installed, or else the daemon's manager thread.
    static Telephony* instance();
    // Takes effect for the next request; null returns to the daemon's. Not owned.
    static void install(Telephony* telephony);
};

#endif // WEBTELEPHONY_H
