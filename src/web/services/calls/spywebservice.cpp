#include "spywebservice.h"

#include "model/asteriskstatus.h"
#include "web/webtelephony.h"

namespace {

struct SpyTargets {
    ChannelInstance victim;
    Peer listener;
};

SpyTargets spyTargets(const Telephony* telephony, const QString& victimChannel, const QString& listenerChannel)
{
    const AsteriskStatus* store = telephony->asteriskStatus();
    return {store->channelInstanceFromId(QStringLiteral("0~") + victimChannel),
            store->peerFromId(QStringLiteral("0~") + listenerChannel)};
}

} // namespace

SpyWebService::SpyWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void SpyWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("spyCall"), context, tr("Wrong Service.")))
        return;
    const QString victimChannel = getArgumentByTagName(operation, QStringLiteral("victimChannel"));
    const QString spyChannel = getArgumentByTagName(operation, QStringLiteral("spyChannel"));
    if (!checkChannel(QStringLiteral("victimChannel"), victimChannel, context))
        return;

    Telephony* telephony = WebTelephony::instance();
    const SpyTargets targets = spyTargets(telephony, victimChannel, spyChannel);
    if (!targets.victim.callerId().isEmpty()) {
        telephony->spy(targets.victim, targets.listener, Telephony::ListenOnly);
        log(tr("Launching spy from %1 to %2").arg(targets.listener.channelName(), targets.victim.channelName()));
    } else {
        log(tr("There isn't call to spy"));
    }
    sendResponse(context, buildResponse(QByteArray(), QByteArray()));
}

WishperWebService::WishperWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void WishperWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("wishperCall"), context))
        return;
    const QString victimChannel = getArgumentByTagName(operation, QStringLiteral("victimChannel"));
    const QString wishperChannel = getArgumentByTagName(operation, QStringLiteral("wishperChannel"));
    if (!checkChannel(QStringLiteral("victimChannel"), victimChannel, context))
        return;

    Telephony* telephony = WebTelephony::instance();
    const SpyTargets targets = spyTargets(telephony, victimChannel, wishperChannel);
    if (!targets.victim.callerId().isEmpty()) {
        telephony->spy(targets.victim, targets.listener, Telephony::Whisper);
        log(tr("Launching action wishper from Peer %1 to Channel %2")
                .arg(targets.listener.peerName(), targets.victim.channelName()));
    } else {
        log(tr("There is no call to spy"));
    }
    sendResponse(context, buildResponse(QByteArray(), QByteArray()));
}
