#ifndef DIALEROUTCOMES_H
#define DIALEROUTCOMES_H

#include "model/campaignphone.h"
#include "model/channel.h"
#include "model/channelinstance.h"

// The rules both dialers apply to the outcome of one of their originations.
namespace DialerOutcomes {

// The attempt's status when Asterisk reports the origination failed.
CampaignPhone::Status failureStatus(Channel::FailureReason reason);

// The final status of a failed origination at its channel's hang-up;
// UNASSIGNED where it keeps the status of its failure and nothing is written.
CampaignPhone::Status failedChannelStatus(CampaignPhone::Status failure, Channel::HangupCause cause);

// True for the second or a later leg of a Local channel: such a leg may hang
// up before Asterisk reports its origination's failure. Local channels end
// in ",<leg>" up to Asterisk 1.4 and in ";<leg>" from 1.6 on (an unknown
// version takes the newer form).
bool isLocalFollowingLeg(const ChannelInstance& channel, int majorVersion, int minorVersion);

} // namespace DialerOutcomes

#endif // DIALEROUTCOMES_H
