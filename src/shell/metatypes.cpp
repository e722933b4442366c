#include "metatypes.h"

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amierror.h"
#include "ami/protocol/amievent.h"
#include "ami/protocol/amiresponse.h"
#include "model/campaignphone.h"
#include "model/agent.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"
#include "users/user.h"
#include "users/usersessionchange.h"
#include "base/error.h"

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
    qRegisterMetaType<UserSessionChange>("UserSessionChange");

    // AMI client
    qRegisterMetaType<AmiAction>("AmiAction");
    qRegisterMetaType<AmiError>("AmiError");
    qRegisterMetaType<AmiEvent>("AmiEvent");
    qRegisterMetaType<AmiResponse>("AmiResponse");
}
