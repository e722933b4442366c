#ifndef MANAGERTHREADRELAYS_H
#define MANAGERTHREADRELAYS_H

class AmiClient;
class AsteriskStatus;
class ManagerThread;

// The relays of the extensions' signals to the manager thread object: one
// table of (registry name, signal, target, connection type) in
// managerthreadrelays.cpp. Each relayed signal reaches the manager thread's
// signal or slot of the same signature (the queue extension's queueUpdated
// reaches the status store's signal), so receivers in the main thread
// connect to the manager thread only.
//
// A relay is made when an extension is registered under its name and has
// the signal (matched by its normalized signature); a missing extension is
// skipped silently, a registered one without the signal is named in a
// library debug message, as a broken contract.
class ManagerThreadRelays
{
public:
    ManagerThreadRelays() = delete;

    // Called by ManagerThread::run() in the manager thread, once the client's
    // extensions are added and before it connects.
    static void connectExtensions(AmiClient* client, ManagerThread* thread, AsteriskStatus* status);
};

#endif // MANAGERTHREADRELAYS_H
