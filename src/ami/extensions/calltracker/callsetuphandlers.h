#ifndef CALLSETUPHANDLERS_H
#define CALLSETUPHANDLERS_H

#include "ami/protocol/amievent.h"
#include "model/channelinstance.h"

#include <QString>

class CallStatusExtension;

// The call tracker's handlers of call set-up: Dial (one channel rings
// another), AgentCalled (a queue rings a member) and Link/Bridge (two
// channels are bridged).
//
// Part of CallStatusExtension (which owns it and calls it from its event
// slots), in the manager thread. It takes both channels from the store,
// corrects their caller ids and contexts, records their relation (Ringing,
// or Linked for a bridge) and hands the pair to the tracker's call-direction
// rules. No store lock is held while it calls into the relation rules, the
// delayed unlinks or the direction rules.
class CallSetupHandlers
{
public:
    explicit CallSetupHandlers(CallStatusExtension& tracker);

    // Both forms: "Source"/"SrcUniqueID" and, with "SubEvent" "Begin",
    // "Channel"/"UniqueID"; any other "SubEvent" is ignored. The device leg
    // of a Local channel that rings its own device is dropped from tracking
    // (ignored from now on, hungUp() with cause 1).
    void dial(const AmiEvent& event);
    void agentCalled(const AmiEvent& event);
    // A bridge of a pair whose unlink is pending cancels the unlink and
    // changes nothing else; a bridge of a Local channel with its own device
    // only updates the queue waiting times.
    void link(const AmiEvent& event);

    // General/RecordExternalChannels, read from the configuration file at
    // each use so that an edit takes effect at the next event.
    static bool recordExternalChannels();

private:
    // For a pair of which one is a Local channel: true when the other one is
    // a channel of a device registered at the Local channel's extension and
    // context (the device leg of that Local channel); `deviceLeg` names it.
    bool isLocalDeviceLeg(const ChannelInstance& first, const ChannelInstance& second, bool* secondIsLeg) const;
    // The caller id of one side of a bridge (Link steps for "CallerID1"/"CallerID2").
    void completeBridgeCallerId(ChannelInstance& channel, const QString& eventCallerId) const;
    // Seconds from a queue call's join to the bridge, on its queue-call entry.
    void updateQueueRingingTime(const QString& uniqueId, const QString& channelText) const;
    // The device extension an Agent channel's agent works at, as its number.
    void showAgentExtension(ChannelInstance& channel) const;
    // Decoded, without the external prefix; unknown numbers stay as they are.
    QString externalNumber(const QString& callerId) const;

    CallStatusExtension& m_tracker;
};

#endif // CALLSETUPHANDLERS_H
