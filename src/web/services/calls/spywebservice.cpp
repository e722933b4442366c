#include "spywebservice.h"

#include "ami/telephony.h"
#include "model/asteriskstatus.h"
#include "web/webtelephony.h"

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
    const ChannelInstance victim = store->channelInstanceFromId(QStringLiteral("0~") + victimChannel);
    const Peer listener = store->peerFromId(QStringLiteral("0~") + listenerChannel);
    if (!victim.callerId().isEmpty()) {
        telephony->spy(victim, listener, request.mode);
        log(request.launchedLine.arg(listener.peerName(), victim.channelName()));
    } else {
        log(request.noCallLine);
    }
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
