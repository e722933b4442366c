#ifndef SIMULATEDPBX_H
#define SIMULATEDPBX_H

#include "support/asterisk/simulatedasteriskpeers.h"

#include <QList>
#include <QString>

class SimulatedAsterisk;

// The idle Asterisk 11.25.3 of the recorded SIP calls
// (tests/data/ami-captures/asterisk-11.25.3-sip-calls.txt): SIP devices 100
// ("Alice 100"), 101 ("Bob 101") and 102 in context from-internal, no IAX2
// device, the queue "sales" (ring-all) with the static member SIP/101
// ("Agent 101"), no call up and nothing parked. The call scripts in
// tests/data/calls/ happen on this configuration.
//
// install() makes a simulated Asterisk answer, every time they are asked,
// the requests of the status retrieval after login as that server answers
// them: CoreSettings, SIPpeers, SIPshowPeer, IAXpeerlist (and the older
// IAXpeers), QueueStatus, Status and ParkedCalls; and a UserEvent action as
// Asterisk 11 does: "Response: Success", then the event to every connected
// client; and QueueAdd, QueueRemove and QueuePause on that queue as
// SimulatedAsteriskQueues says. Other answers set on the
// simulated Asterisk stay; call it before the client logs in.
class SimulatedPbx
{
public:
    SimulatedPbx() = delete;

    static QList<SimulatedAsteriskPeer> devices();
    // `count` more SIP devices for agents, 200, 201 and on, in from-internal;
    // unmonitored, or `registered` ("OK (4 ms)": reachable from the first
    // list on, as a qualified device that is registered).
    static QList<SimulatedAsteriskPeer> agentDevices(int count, bool registered = false);
    static QString coreSettingsAnswer();
    static QString queueStatusAnswer();
    static QString statusAnswer();
    static QString parkedCallsAnswer();

    // With `agentDevices` more devices (agentDevices()) beside the three.
    static void install(SimulatedAsterisk& asterisk, int agentDevices = 0, bool agentsRegistered = false);
};

#endif // SIMULATEDPBX_H
