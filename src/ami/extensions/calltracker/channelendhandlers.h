#ifndef CHANNELENDHANDLERS_H
#define CHANNELENDHANDLERS_H

#include "ami/protocol/amievent.h"
#include "model/channel.h"
#include "model/channelinstance.h"

#include <QString>

class CallStatusExtension;

// The call tracker's handlers of a channel's end: Rename (a channel that
// takes another's name, as in masquerades, pick-ups and transfers) and
// Hangup.
//
// Part of CallStatusExtension (which owns it and calls it from its event
// slots), in the manager thread. The store's operations do the changes, each
// whole under the store's locks; none is held while it emits, fires a
// delayed unlink or calls the recording extension.
class ChannelEndHandlers
{
public:
    explicit ChannelEndHandlers(CallStatusExtension& tracker);

    // Moves the instance to its new name (in the channel list and in its
    // relation), recovers the data of a masqueraded channel, and either
    // keeps the call (two WOOMERA channels of one group: channelRenamed())
    // or ends the old name for the tracker (hungUp() with cause 3 for an
    // internal channel, 11 for an external one) and announces the relation's
    // call again under the new name.
    void rename(const AmiEvent& event);
    // Ends a channel: stops the tracker's view of its recording, takes it
    // out of its relation (the relation goes on while other destinations
    // remain), marks the stored instance hung up, reports the cause
    // (updateCdrHangUpCause() when its Cdr came first, then hungUp()) and
    // counts a queue caller as completed or abandoned.
    void hangup(const AmiEvent& event);

    // The program's hang-up cause for a Q.850 cause number: 1, 3, 6
    // unallocated; 22, 28 wrong number; 16 normal clearing; 17 busy; 19 no
    // answer; 18 no user response; 21 rejected; 34, 42 congestion; 38
    // network out of order; 41 temporary failure; 27 destination out of
    // order; anything else, negative or not a number unknown.
    static Channel::HangupCause hangupCause(const QString& q850Cause);

private:
    CallStatusExtension& m_tracker;
};

#endif // CHANNELENDHANDLERS_H
