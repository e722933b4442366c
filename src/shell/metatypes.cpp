#include "metatypes.h"

#include "ami/amiaction.h"
#include "ami/amierror.h"
#include "ami/amievent.h"
#include "ami/amiresponse.h"
#include "campaigns/campaignphone.h"
#include "model/agent.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"
#include "model/user.h"
#include "shell/error.h"

#include <QDateTime>
#include <QVariant>

void registerMetaTypes()
{
    // Process shell
    qRegisterMetaType<QDateTime>("QDateTime");
    qRegisterMetaType<QVariant>("QVariant");
    qRegisterMetaType<QStringHash>("QStringHash");
    qRegisterMetaType<QStringSet>("QStringSet");
    qRegisterMetaType<Error::ErrorType>("Error::ErrorType");

    // Campaign model
    qRegisterMetaType<CampaignPhone::Status>("CampaignPhone::Status");
    qRegisterMetaType<CampaignPhone>("CampaignPhone");

    // Telephony model
    qRegisterMetaType<Agent>("Agent");
    qRegisterMetaType<Channel>("Channel");
    qRegisterMetaType<Channel::FailureReason>("Channel::FailureReason");
    qRegisterMetaType<Channel::HangupCause>("Channel::HangupCause");
    qRegisterMetaType<ChannelInstance>("ChannelInstance");
    qRegisterMetaType<Peer>("Peer");
    qRegisterMetaType<QueueMember>("QueueMember");
    qRegisterMetaType<Queue>("Queue");
    qRegisterMetaType<User>("User");
    qRegisterMetaType<QHash<QString, User>>("QHash<QString, User>");
    qRegisterMetaType<QList<User>>("QList<User>");

    // AMI client
    qRegisterMetaType<AmiAction>("AmiAction");
    qRegisterMetaType<AmiError>("AmiError");
    qRegisterMetaType<AmiEvent>("AmiEvent");
    qRegisterMetaType<AmiResponse>("AmiResponse");
}
