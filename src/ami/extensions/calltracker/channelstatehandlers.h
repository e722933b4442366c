#ifndef CHANNELSTATEHANDLERS_H
#define CHANNELSTATEHANDLERS_H

#include "ami/protocol/amievent.h"
#include "model/channel.h"
#include "model/channelinstance.h"

#include <QString>

class CallStatusExtension;

// The call tracker's handlers of a channel's life: Newchannel, Newstate,
// caller-id and account-code changes, and the outcome of originations.
//
// Part of CallStatusExtension (which owns it and calls it from its event
// slots), in the manager thread. It reads and writes the tracker's tables
// and emits the tracker's signals; no store lock is held while it emits.
class ChannelStateHandlers
{
public:
    explicit ChannelStateHandlers(CallStatusExtension& tracker);

    // Enters or refreshes the channel's instance (state, unique id, caller
    // id; the Hangup mark cleared) and announces it as an incoming call when
    // it rings or is up outside any relation (not for Agent channels).
    void newChannel(const AmiEvent& event);
    // Follows the state. A stored instance with the event's unique id under
    // another name was renamed without a Rename event: it is re-keyed and
    // channelRenamed() is emitted once. Otherwise the event's channel is
    // taken (built as Newchannel does when not stored). Announces as
    // newChannel() does.
    void newState(const AmiEvent& event);
    void newCallerId(const AmiEvent& event);
    void newAccountCode(const AmiEvent& event);

    // callOriginated() with the originated instance (stored, or built from
    // the device), remembering "PowerDialer-<phone id>" and "Spy-<id>"
    // originations.
    void originateSuccess(const AmiEvent& event);
    // callOriginateFailed() with the device (or the event's channel) and the
    // mapped reason.
    void originateFailure(const AmiEvent& event);
    // "Response" "Success" or "Failure" (exactly): the handlers above.
    void originateResponse(const AmiEvent& event);

    // Asterisk's originate "Reason" number: 0 no such extension or number,
    // 1 hung up, 3 no answer in time, 5 busy, 8 congestion; anything else,
    // negative or not a number is an unknown failure.
    static Channel::FailureReason failureReason(const QString& reason);

private:
    QString stateText(const AmiEvent& event) const;
    // Sets the caller id found for the event unless it is an unknown number;
    // returns what was found.
    QString refreshCallerId(ChannelInstance& instance, const AmiEvent& event) const;
    // An unrelated channel that rings or is up is a call to it (not an Agent
    // channel: its calls are announced through its device's channel).
    static bool isAnnounced(const ChannelInstance& instance);
    bool isIgnored(const QString& channelText) const;

    CallStatusExtension& m_tracker;
};

#endif // CHANNELSTATEHANDLERS_H
