#include "callhangup.h"

#include "log/log.h"
#include "web/services/calls/livechannels.h"
#include "web/webtelephony.h"

CallHangUp::CallHangUp(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void CallHangUp::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("callHangUp"), context))
        return;
    const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));
    const QString protocol = getArgumentByTagName(operation, QStringLiteral("protocol"));
    const QString channel = LiveChannels::deviceChannel(protocol, extension);

    Telephony* telephony = WebTelephony::instance();
    const QList<ChannelInstance> instances = LiveChannels::ofChannel(telephony->asteriskStatus(), channel);
    for (const ChannelInstance& instance : instances) {
        telephony->hangUp(instance);
        log(tr("Hang Up sent to channel %1").arg(instance.id()));
    }
    if (!instances.isEmpty()) {
        sendResponse(context, okResponse());
        return;
    }
    log(tr("The channel %1 is invalid or does not have active calls.").arg(Log::requestValue(channel)));
    sendResponse(context, errorResponse(QStringLiteral("Invalid channel")));
}
