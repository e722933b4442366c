#include "startplayback.h"

#include "ami/protocol/amiinputcheck.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "web/services/calls/livechannels.h"
#include "web/webtelephony.h"

#include <QDebug>

StartPlayback::StartPlayback(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void StartPlayback::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("startPlayback"), context))
        return;
    const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));
    const QString protocol = getArgumentByTagName(operation, QStringLiteral("protocol"));
    const QString audioFile = getArgumentByTagName(operation, QStringLiteral("audioFile"));
    if (!checkAsteriskText(QStringLiteral("audioFile"), audioFile, context))
        return;
    // Playback takes a file of Asterisk's sound folder: a path would let a
    // caller play any file the PBX can read.
    if (!AmiInputCheck::isPlainBaseName(audioFile)) {
        log(tr("Invalid audio file %1.").arg(Log::requestValue(audioFile)));
        sendResponse(context, errorResponse(QStringLiteral("Invalid audio file")));
        return;
    }

    const QString channel = LiveChannels::deviceChannel(protocol, extension);
    Telephony* telephony = WebTelephony::instance();
    const AsteriskStatus* store = telephony->asteriskStatus();
    ChannelInstance chosen;
    ChannelInstance secondLeg;
    for (const ChannelInstance& instance : LiveChannels::ofChannel(store, channel)) {
        chosen = instance;
        secondLeg = LiveChannels::otherLeg(store, instance);
    }
    qDebug().nospace() << "Canal 1: " << chosen.id();
    qDebug().nospace() << "Canal 2: " << secondLeg.id();

    if (chosen.channelName().isEmpty()) {
        log(tr("The channel %1 is invalid or does not have active calls.").arg(Log::requestValue(channel)));
        sendResponse(context, errorResponse(QStringLiteral("Invalid channel")));
        return;
    }
    telephony->playback(chosen, secondLeg, audioFile);
    log(tr("Playback started on channel %1 and %2").arg(chosen.id(), secondLeg.id()));
    sendResponse(context, okResponse());
}

StopPlayback::StopPlayback(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void StopPlayback::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("stopPlayback"), context))
        return;
    const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));

    Telephony* telephony = WebTelephony::instance();
    const AsteriskStatus* store = telephony->asteriskStatus();
    // The start placed Local/<number>@playback; its instances carry Asterisk's
    // suffix after the context ("-0000001a;1").
    const QString playbackPrefix = QStringLiteral("0~Local/") + extension + QStringLiteral("@playback-");
    ChannelInstance playbackLeg;
    ChannelInstance otherLeg;
    if (!extension.isEmpty()) {
        const QHash<QString, ChannelInstance> instances = store->channelInstances();
        for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
            if (it.value().id().startsWith(playbackPrefix)) {
                playbackLeg = it.value();
                otherLeg = LiveChannels::otherLeg(store, playbackLeg);
                telephony->hangUp(playbackLeg);
                telephony->hangUp(otherLeg);
                break;
            }
        }
    }
    log(tr("Playback stop on channel %1 and %2").arg(playbackLeg.id(), otherLeg.id()));
    sendResponse(context, okResponse());
}
