#ifndef DIALEROUTCOMES_H
#define DIALEROUTCOMES_H

#include "model/campaignphone.h"
#include "model/channel.h"
#include "model/channelinstance.h"

#include <QHash>
#include <QString>

#include <functional>

class Campaign;
class CampaignList;
class Telephony;

// The rules both dialers apply to their originations and to their outcomes.
namespace DialerOutcomes {

// False, with an "ERROR:" line, when the dialer's extension would refuse the
// Originate of this attempt (a refused one never reports an outcome): the
// number or the campaign's context, and with a text-to-speech file that file
// and the campaign's automatic attendant context, hold the variable separator
// of that Asterisk version, a line break or a NUL character; and, with a
// text-to-speech file, when the file is not a plain base name (a folder or
// ".." would play any file the PBX can read). `textToSpeech` says whether the
// dialer originates with the attempt's file.
bool isDialable(const CampaignPhone& phone, const Campaign& campaign, bool textToSpeech, int majorVersion,
                int minorVersion);

// The attempt's status when Asterisk reports the origination failed.
CampaignPhone::Status failureStatus(Channel::FailureReason reason);

// The final status of a failed origination at its channel's hang-up;
// UNASSIGNED where it keeps the status of its failure and nothing is written.
// A REJECTED call whose channel ended without a cause the network gives (the
// PBX cut it, as a restart does) is no refusal of the person called: it ends
// as DIALERROR, as the other calls a restart cuts.
CampaignPhone::Status failedChannelStatus(CampaignPhone::Status failure, Channel::HangupCause cause);

// The status of a call that ended by `cause` before any answer, when no
// origination outcome tells it.
CampaignPhone::Status unansweredEndStatus(Channel::HangupCause cause);

// Whether an origination's answer, failure or refusal, whose ActionID names
// the sequence `sequenceId` of the phone, is the outcome of `attempt`, the
// phone's attempt in flight (an invalid one for none). The outcome of another
// sequence (an earlier attempt of the phone, settled without it) is dropped
// with a line naming `dialer`: taken for the current attempt, it would end a
// call that may still ring, or hand over one that never rang.
bool isOutcomeOfAttempt(const CampaignPhone& attempt, int sequenceId, const QString& dialer);

// Whether Asterisk's refusal of an Originate names its dialplan ("Extension
// does not exist", "No such context"): the same refusal would meet a retry.
bool isDialplanRefusal(const QString& message);

// True for the second or a later leg of a Local channel: such a leg may hang
// up before Asterisk reports its origination's failure. Local channels end
// in ",<leg>" up to Asterisk 1.4 and in ";<leg>" from 1.6 on (an unknown
// version takes the newer form).
bool isLocalFollowingLeg(const ChannelInstance& channel, int majorVersion, int minorVersion);

// The first leg of the Local call that the dialer's Originate of `number`
// through the campaign context `context` made, among the `live` channel
// instances (the store's): "Local/<number>@<context>-<instance>;1" (",1" up
// to Asterisk 1.4), the number cleaned and possibly behind the external
// prefix, not yet hung up; an empty context (a campaign not loaded at the
// moment) matches any. Of several, the first by channel text; an invalid
// instance when there is none.
ChannelInstance liveLocalCall(const QHash<QString, ChannelInstance>& live, const QString& number,
                              const QString& context);

// Whether any of the `live` channel instances is a leg of the Local call
// `localChannel` (Channel::channel() of what an origination failure names:
// "Local/<number>@<context>"), hung up or not.
bool hasLocalLeg(const QHash<QString, ChannelInstance>& live, const QString& localChannel);

// After a login, the answered calls of a dialer (`calls`: channel text with
// instance id -> phone id) that are among the `live` instances, in the order
// of their channel texts, are handed to `telephony` to follow again (the
// dialer's extension of a new connection knows none of them); those whose
// attempt (`attemptOf`, an invalid attempt for none) is still ANSWERED get
// their campaign's automatic-attendant variables again, which a lost
// connection may have taken: without them a person nobody takes waits in
// silence. While the campaign is not loaded again (the campaign list is
// emptied with the connection), such a call goes into `unsetAttendants`
// (phone id -> call) for restoreAttendants(). Each is logged with `logLine`
// (%1 the channel, %2 the phone id). Those `deferred` (a phone id for which
// it answers true) keep waiting in `unsetAttendants` as restoreAttendants()
// leaves them.
void followCallsAgain(Telephony* telephony, const CampaignList& campaigns,
                      const QHash<QString, ChannelInstance>& live, const QHash<QString, int>& calls,
                      const std::function<CampaignPhone(int)>& attemptOf, const QString& logLine,
                      QHash<int, ChannelInstance>* unsetAttendants,
                      const std::function<bool(int)>& deferred = nullptr);

// The automatic-attendant variables of a call just answered (phone id
// `phoneId`) set from its campaign `campaignId`; while that campaign is not
// loaded (it is read again after each login) the call goes into
// `unsetAttendants` for restoreAttendants() instead: empty variables would
// keep a person nobody takes in the silence for good.
void setAttendant(Telephony* telephony, const CampaignList& campaigns, const ChannelInstance& call, int phoneId,
                  int campaignId, QHash<int, ChannelInstance>* unsetAttendants);

// The automatic-attendant variables of the calls of `unsetAttendants` whose
// campaign is loaded now, set and taken out; a call whose attempt is neither
// ANSWERED nor ASSIGNED (handed over meanwhile) is taken out too. A call
// `deferred` answers true for (a phone id; none without it) is left as it
// is: a dialer that has yet to offer its person to the agents sets them once
// it has (with them set, a person waiting in the dialplan's loop would leave
// it for the attendant first).
void restoreAttendants(Telephony* telephony, const CampaignList& campaigns,
                       QHash<int, ChannelInstance>* unsetAttendants,
                       const std::function<CampaignPhone(int)>& attemptOf,
                       const std::function<bool(int)>& deferred = nullptr);

} // namespace DialerOutcomes

#endif // DIALEROUTCOMES_H
