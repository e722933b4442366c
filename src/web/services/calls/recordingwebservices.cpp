#include "recordingwebservices.h"

#include "ami/protocol/amiinputcheck.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "web/services/calls/livechannels.h"
#include "web/webcallmonitoring.h"
#include "web/webtelephony.h"

StartRecordingWebService::StartRecordingWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void StartRecordingWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    const QString element = operation.tagName();
    const bool byExtension = element == QLatin1String("startRecordingExtension");
    if (!byExtension && !checkOperation(operation, QStringLiteral("startRecording"), context, tr("Wrong Service.")))
        return;

    QString channel;
    QString id = QStringLiteral("-1");
    if (byExtension) {
        const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));
        const QString protocol = getArgumentByTagName(operation, QStringLiteral("protocol"));
        channel = LiveChannels::deviceChannel(protocol, extension);
    } else {
        channel = getArgumentByTagName(operation, QStringLiteral("channel"));
    }
    const QString callerId = getArgumentByTagName(operation, QStringLiteral("callerId"));
    if (byExtension)
        id = getArgumentByTagName(operation, QStringLiteral("id"));
    const QString fileName = getArgumentByTagName(operation, QStringLiteral("fileName"));
    const QString mixText = getArgumentByTagName(operation, QStringLiteral("mix"));
    if (!checkAsteriskText(QStringLiteral("fileName"), fileName, context))
        return;
    // The name becomes a file of the recording folder on the PBX: no path.
    if (!fileName.isEmpty() && !AmiInputCheck::isPlainBaseName(fileName)) {
        log(tr("Invalid file name %1.").arg(Log::requestValue(fileName)));
        sendResponse(context, errorResponse(QStringLiteral("Invalid file name")));
        return;
    }
    const int mix = mixText.isEmpty() ? 1 : mixText.toInt();

    const bool requested = startRecordingWebServiceAction(channel, callerId, id, fileName, mix);
    if (byExtension && !requested)
        sendResponse(context, errorResponse(QStringLiteral("Channel not available")));
    else
        sendResponse(context, buildResponse(QByteArray(), QByteArray()));
}

bool StartRecordingWebService::startRecordingWebServiceAction(const QString& channel, const QString& callerId,
                                                              const QString& id, const QString& fileName, int mix)
{
    log(tr("Start Recording Webservice Channel: '%1'. CallerId: '%2'.")
            .arg(Log::requestValue(channel), Log::requestValue(callerId)));
    int counter = 0;
    bool requested = false;
    const QHash<QString, ChannelInstance> instances = WebTelephony::instance()->asteriskStatus()->channelInstances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        const ChannelInstance& instance = it.value();
        const bool matches = callerId.isEmpty() ? instance.channel() == channel
                                                : instance.callerIdNumber() == callerId;
        if (!matches)
            continue;
        if (!instance.isValid()) {
            Log::append(path() + QStringLiteral(" ERROR: ") + tr("Channel %1 not available.").arg(Log::requestValue(channel)),
                        Log::WebServiceLog);
            continue;
        }
        log(tr("Start record channel %1").arg(instance.id()));
        const QString recordName = fileName + QLatin1Char('_') + QString::number(counter);
        const bool handedOver = WebCallMonitoring::withInstance(
            [&](CallMonitoring& monitor) { monitor.starRecord(instance, id, recordName, mix); });
        if (handedOver) {
            ++counter;
            requested = true;
        }
    }
    return requested;
}

EndRecordignWebService::EndRecordignWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void EndRecordignWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (operation.tagName() == QLatin1String("endRecordingExtension")) {
        const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));
        const QString protocol = getArgumentByTagName(operation, QStringLiteral("protocol"));
        endRecordingWebServiceAction(LiveChannels::deviceChannel(protocol, extension));
    } else {
        if (!checkOperation(operation, QStringLiteral("endRecording"), context))
            return;
        endRecordingWebServiceAction(getArgumentByTagName(operation, QStringLiteral("channel")));
    }
    sendResponse(context, buildResponse(QByteArray(), QByteArray()));
}

void EndRecordignWebService::endRecordingWebServiceAction(const QString& channel)
{
    Telephony* telephony = WebTelephony::instance();
    for (const ChannelInstance& instance : LiveChannels::ofChannel(telephony->asteriskStatus(), channel)) {
        if (instance.callerId().isEmpty())
            continue;
        telephony->stopRecord(instance);
        log(tr("Record Stopped on channel %1").arg(instance.id()));
    }
}
