#include "dialer/dialeroutcomes.h"

#include <QStringList>

namespace DialerOutcomes {

CampaignPhone::Status failureStatus(Channel::FailureReason reason)
{
    switch (reason) {
    case Channel::RingTimeout:
        return CampaignPhone::UNANSWERED;
    case Channel::ChannelCongestion:
        return CampaignPhone::CONGESTION;
    case Channel::NoExtensionOrNumber:
        return CampaignPhone::INVALID;
    default:
        return CampaignPhone::REJECTED;
    }
}

CampaignPhone::Status failedChannelStatus(CampaignPhone::Status failure, Channel::HangupCause cause)
{
    if (failure == CampaignPhone::INVALID)
        return cause == Channel::HangupNormalClearing ? CampaignPhone::UNANSWERED : CampaignPhone::INVALID;
    if (failure != CampaignPhone::CONGESTION)
        return CampaignPhone::UNASSIGNED;
    switch (cause) {
    case Channel::HangupUnallocatedNumber:
    case Channel::HangupWrongNumber:
    case Channel::HangupDestinationOutOfOrder:
        return CampaignPhone::INVALID;
    case Channel::HangupNoAnswer:
    case Channel::HangupTemporaryFailure:
        return CampaignPhone::UNANSWERED;
    case Channel::HangupCongestion:
    case Channel::HangupNetworkOutOfOrder:
        return CampaignPhone::CONGESTION;
    default:
        return CampaignPhone::UNASSIGNED;
    }
}

bool isLocalFollowingLeg(const ChannelInstance& channel, int majorVersion, int minorVersion)
{
    const QChar separator = majorVersion == 1 && minorVersion <= 5 ? QLatin1Char(',') : QLatin1Char(';');
    const QStringList parts = channel.id().split(separator);
    return parts.size() >= 2 && parts.constLast().toInt() > 1;
}

} // namespace DialerOutcomes
