#ifndef SIMULATEDASTERISKQUEUES_H
#define SIMULATEDASTERISKQUEUES_H

#include <QHash>
#include <QString>
#include <QStringList>

class SimulatedAsterisk;

// Queue membership kept and changed as Asterisk 11 (app_queue) does it on
// the manager actions QueueAdd, QueueRemove and QueuePause:
// - QueueAdd (Queue, Interface, Penalty, Paused, MemberName): "Response:
//   Success", "Message: Added interface to queue", then the event
//   "QueueMemberAdded" to every client (Membership dynamic, Status 1); refusals
//   "Unable to add interface: Already there" and "Unable to add interface to
//   queue: No such queue";
// - QueueRemove (Queue, Interface): "Removed interface from queue", then
//   "QueueMemberRemoved"; refusals "Unable to remove interface: Not there",
//   "Unable to remove interface from queue: No such queue" and, for a member
//   of the configuration, "Unable to remove interface from queue: interface
//   is not dynamic";
// - QueuePause (Interface, Paused, optional Queue and Reason): "Interface
//   paused successfully" or "Interface unpaused successfully", then one
//   "QueueMemberPaused" per queue holding the interface (every queue without
//   Queue); "Interface not found" when no queue holds it.
// The answer goes to the asking connection first, then the events to every
// connection, as for UserEvent.
// Missing headers are refused with Asterisk's texts. Events carry
// "Privilege: agent,all".
class SimulatedAsteriskQueues
{
public:
    SimulatedAsteriskQueues() = delete;

    // Makes `asterisk` answer the three actions, every time, starting from
    // `queues`: queue name to the interfaces configured in it (static
    // members, not paused, penalty 0).
    static void install(SimulatedAsterisk& asterisk, const QHash<QString, QStringList>& queues);
};

#endif // SIMULATEDASTERISKQUEUES_H
