#ifndef DIALPLANMARKERHANDLER_H
#define DIALPLANMARKERHANDLER_H

#include "ami/protocol/amievent.h"

class CallStatusExtension;

// The call tracker's reading of dialplan steps (Newexten): what the PBX's
// dialplan reveals about a call.
// - The number a channel dials: the extension of a "Dial" step, or the value
//   of a "Set" step of "OUTNUM=<number>"; kept per unique id for the Dial
//   handler, which shows it on an outside callee.
// - Night and overflow calls: a "NoOp" step in the context "ext-miscdests"
//   whose data holds "NIGHT-<queue>" or "OVER-<queue>": insertNightCall() or
//   insertOverFlowCall(), the channel's CDR account code set to the queue
//   (SetVar), and for a night call startRecord().
// - The first context and extension of every channel, and its current context.
// - The number an internal phone dials while it still shows its own caller
//   id (or the server's, for calls the server placed): it becomes the
//   phone's caller id and is announced as a call to the phone.
//
// Part of CallStatusExtension (which owns it), in the manager thread.
class DialplanMarkerHandler
{
public:
    explicit DialplanMarkerHandler(CallStatusExtension& tracker);

    void newExten(const AmiEvent& event);

private:
    CallStatusExtension& m_tracker;
};

#endif // DIALPLANMARKERHANDLER_H
