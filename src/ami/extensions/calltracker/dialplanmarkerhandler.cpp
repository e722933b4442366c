#include "dialplanmarkerhandler.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "phone/unknownnumber.h"

namespace {

const QString outNumberPrefix = QStringLiteral("OUTNUM=");
const QString miscDestinationsContext = QStringLiteral("ext-miscdests");
const QString nightMarker = QStringLiteral("NIGHT-");
const QString overflowMarker = QStringLiteral("OVER-");
const QString accountCodeVariable = QStringLiteral("CDR(AccountCode)");

// The text after the first occurrence of the marker; null when absent.
QString afterMarker(const QString& data, const QString& marker)
{
    const qsizetype position = data.indexOf(marker);
    return position < 0 ? QString() : data.mid(position + marker.size());
}

} // namespace

DialplanMarkerHandler::DialplanMarkerHandler(CallStatusExtension& tracker)
    : m_tracker(tracker)
{
}

void DialplanMarkerHandler::newExten(const AmiEvent& event)
{
    const QString channelText = event.value(QStringLiteral("Channel"));
    if (m_tracker.m_ignoredChannels.contains(channelText))
        return;
    AsteriskStatus* store = m_tracker.asteriskStatus();
    ChannelInstance instance = store->channelInstance(channelText, m_tracker.serverId());

    const QString application = event.value(QStringLiteral("Application"));
    const QString data = event.value(QStringLiteral("AppData"));
    const QString context = event.value(QStringLiteral("Context"));
    const QString extension = event.value(QStringLiteral("Extension"));
    const QString uniqueId = event.value(QStringLiteral("Uniqueid"));
    // The key of the call in the tracker's tables of call progress.
    const QString callKey = uniqueId.isEmpty() ? instance.uniqueId() : uniqueId;

    if (application == QLatin1String("Dial")) {
        if (!UnknownNumber::isUnknownNumber(extension))
            m_tracker.m_dialledNumbers.insert(uniqueId, extension);
    } else if (application == QLatin1String("Set") && data.startsWith(outNumberPrefix)) {
        const QString number = data.mid(outNumberPrefix.size());
        if (!UnknownNumber::isUnknownNumber(number))
            m_tracker.m_dialledNumbers.insert(uniqueId, number);
    } else if (application == QLatin1String("Hangup")) {
        // The call is ending (a failed Dial is followed by this step): it is
        // announced no more.
        if (!callKey.isEmpty()) {
            m_tracker.m_endingChannels.insert(callKey);
            m_tracker.m_pastOutboundNumber.insert(callKey);
        }
    } else if (application == QLatin1String("NoOp") && context == miscDestinationsContext) {
        const QString channelId = instance.channelWithInstanceId();
        if (data.contains(nightMarker)) {
            const QString queue = afterMarker(data, nightMarker);
            Log::append(CallStatusExtension::tr("Emit Nigth call Channel: %1. QueueName: %2.").arg(channelId, queue),
                        Log::MainLog);
            emit m_tracker.startRecord(instance, QString(), 1);
            emit m_tracker.insertNightCall(instance, queue);
            m_tracker.setVarOfChannel(channelId, accountCodeVariable, queue);
        }
        if (data.contains(overflowMarker)) {
            const QString queue = afterMarker(data, overflowMarker);
            Log::append(CallStatusExtension::tr("Emit Overflow call Channel: %1. QueueName: %2.").arg(channelId, queue),
                        Log::MainLog);
            emit m_tracker.insertOverFlowCall(instance, queue);
            m_tracker.setVarOfChannel(channelId, accountCodeVariable, queue);
        }
    }

    bool initialSet = false;
    if (instance.initialContext().isEmpty() && instance.initialExtension().isEmpty()) {
        Log::append(CallStatusExtension::tr("Channel '%1' changes his context to '%2' and his dialednumber to '%3'.")
                        .arg(instance.channelWithInstanceId(), context, extension),
                    Log::MainLog);
        instance.setInitialContext(context);
        instance.setInitialExtension(extension);
        initialSet = true;
    }
    if (context != instance.context()) {
        instance.setContext(context);
        store->trackChannel(instance);
    } else if (initialSet) {
        store->trackChannel(instance);
    }

    // An internal phone that dials out while it still shows its own number,
    // once per call.
    if (instance.hasRelation() || instance.channelType() == Channel::TypeAgent
        || instance.state() == ChannelInstance::StateDown || !instance.isInternal())
        return;
    if (!m_tracker.m_pastOutboundNumber.isEmpty() && m_tracker.m_pastOutboundNumber.contains(callKey))
        return;
    const QString ownNumber = instance.callerIdNumber();
    if (ownNumber != CallEventTools::serverCallerId()
        && ownNumber != store->peerFromId(instance.peerId()).callerIdNumber())
        return;
    const QString number = m_tracker.m_tools.withoutExternalPrefix(PhoneTools::decodeMerovantisCallerId(extension));
    if (UnknownNumber::isUnknownNumber(number) || number.size() == 1 || number.startsWith(QLatin1String("s-")))
        return;
    if (!callKey.isEmpty())
        m_tracker.m_pastOutboundNumber.insert(callKey);
    instance.setCallerId(number);
    store->trackChannel(instance);
    ChannelInstance caller;
    caller.setCallerId(number);
    m_tracker.emitIncomingCallSignal(caller, instance, ChannelRelation::Invalid);
}
