#include "spywebservice.h"

#include "ami/telephony.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "web/services/calls/livechannels.h"
#include "web/webtelephony.h"

namespace {

const QString serverPrefix = QStringLiteral("0~");

} // namespace

ListenInService::ListenInService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void ListenInService::listenIn(const QDomElement& operation, WebRequestContext& context, const Request& request)
{
    if (!checkOperation(operation, request.element, context, request.wrongServiceLine))
        return;
    const QString victimChannel = getArgumentByTagName(operation, QStringLiteral("victimChannel"));
    const QString listenerChannel = getArgumentByTagName(operation, request.listenerArgument);
    // The victim's text reaches ChanSpy's data when no stored instance has it.
    if (!checkChannel(QStringLiteral("victimChannel"), victimChannel, context))
        return;

    Telephony* telephony = WebTelephony::instance();
    const AsteriskStatus* store = telephony->asteriskStatus();
    const Peer listener = store->peerFromId(serverPrefix + listenerChannel);
    // Asterisk would be asked for nothing: the manager thread drops a listen-in
    // from an unknown device.
    if (!listener.isValid()) {
        log(tr("The listening device %1 is not known.").arg(Log::requestValue(listenerChannel)));
        sendResponse(context, errorResponse(QStringLiteral("Unknown listening device")));
        return;
    }
    const ChannelInstance victim = store->channelInstanceFromId(serverPrefix + victimChannel);
    // A call to listen to: the stored instance of that identifier, or, for a
    // device text (SIP/100), a live instance of the device.
    if (victim.callerId().isEmpty() || LiveChannels::ofChannel(store, victimChannel).isEmpty()) {
        log(request.noCallLine);
        sendResponse(context, errorResponse(QStringLiteral("Invalid channel")));
        return;
    }
    telephony->spy(victim, listener, request.mode);
    log(request.launchedLine.arg(listener.peerName(), victim.channelName()));
    sendResponse(context, okResponse());
}

SpyWebService::SpyWebService(const QString& path, QObject* parent)
    : ListenInService(path, parent)
{
}

void SpyWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    listenIn(operation, context,
             {QStringLiteral("spyCall"), QStringLiteral("spyChannel"), Telephony::ListenOnly, tr("Wrong Service."),
              tr("Launching spy from %1 to %2"), tr("There isn't call to spy")});
}

WishperWebService::WishperWebService(const QString& path, QObject* parent)
    : ListenInService(path, parent)
{
}

void WishperWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    listenIn(operation, context,
             {QStringLiteral("wishperCall"), QStringLiteral("wishperChannel"), Telephony::Whisper, tr("Wrong Service"),
              tr("Launching action wishper from Peer %1 to Channel %2"), tr("There is no call to spy")});
}
