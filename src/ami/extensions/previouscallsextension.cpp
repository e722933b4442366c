#include "previouscallsextension.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/protocol/amiaction.h"
#include "ami/protocol/amierror.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include <utility>

namespace {

const QString statusEventName = QStringLiteral("Status");
const QString statusCompleteEventName = QStringLiteral("StatusComplete");
const QString dialerMarker = QStringLiteral("_Kestrovane_");
const QString callTrackerName = QStringLiteral("CallStatusExtension");

} // namespace

PreviousCallsExtension::PreviousCallsExtension(AmiExtensionManager* manager)
    : PreviousCallsAbstractExtension(manager)
    , m_tools(manager)
{
}

PreviousCallsExtension::~PreviousCallsExtension() = default;

QString PreviousCallsExtension::name() const
{
    return QStringLiteral("PreviousCallsExtension");
}

QStringList PreviousCallsExtension::eventsAttended() const
{
    return QStringList{statusEventName, statusCompleteEventName} + CallStatusExtension::trackedEvents();
}

void PreviousCallsExtension::queryPreviousCalls()
{
    m_pendingChannels.clear();
    m_bridgedChannels.clear();
    m_querying = true;
    sendAction(AmiAction(QStringLiteral("Status")));
    Log::append(tr("Requesting the channel status"), Log::MainLog);
}

void PreviousCallsExtension::attendEvent(const AmiEvent& event)
{
    // Once the tracker follows the calls, every event but a status of its
    // own query is somebody else's business: the usual case, kept cheap.
    if (m_handedOver && !m_querying)
        return;
    const QString eventName = event.eventName();
    if (eventName == statusEventName) {
        // Outside a query of its own, a channel status would overwrite the
        // live instances the call tracker keeps and orphan their relations.
        if (m_querying)
            attendStatusEvent(event);
    } else if (eventName == statusCompleteEventName) {
        if (m_querying)
            attendStatusCompleteEvent();
    } else if (!m_handedOver) {
        holdForTracker(event);
    }
}

void PreviousCallsExtension::holdForTracker(const AmiEvent& event)
{
    AmiExtension* tracker = extension(callTrackerName);
    if (!tracker)
        return;
    if (tracker->eventsEnabled()) {
        // On without this step having ended (no status retrieval runs):
        // whatever was kept goes to it now.
        handOverToTracker();
        return;
    }
    // The end of a call is never left out: without its Hangup the tracker
    // would keep the call, and its record would miss its cause. The oldest
    // of the others go.
    if (m_heldForTracker.size() - m_heldEnds >= maxHeldEvents()) {
        while (m_firstDroppable < m_heldForTracker.size() && isCallEnd(m_heldForTracker.at(m_firstDroppable)))
            ++m_firstDroppable;
        if (m_firstDroppable < m_heldForTracker.size()) {
            m_heldForTracker.removeAt(m_firstDroppable);
            ++m_leftOutForTracker;
        }
    }
    if (isCallEnd(event))
        ++m_heldEnds;
    m_heldForTracker.append(event);
}

bool PreviousCallsExtension::isCallEnd(const AmiEvent& event)
{
    const QString name = event.eventName();
    return name == QLatin1String("Hangup") || name == QLatin1String("Cdr");
}

void PreviousCallsExtension::handOverToTracker()
{
    AmiExtension* tracker = extension(callTrackerName);
    if (m_handedOver || !tracker || !tracker->eventsEnabled())
        return;
    m_handedOver = true;
    if (m_leftOutForTracker > 0) {
        Log::append(tr("WARNING: %1 call events that came while the calls in progress were read were too many "
                       "to keep; the oldest were left out.")
                        .arg(m_leftOutForTracker),
                    Log::MainLog);
    }
    const QList<AmiEvent> held = std::exchange(m_heldForTracker, {});
    m_leftOutForTracker = 0;
    m_heldEnds = 0;
    m_firstDroppable = 0;
    for (const AmiEvent& event : held)
        tracker->attendEvent(event);
}

void PreviousCallsExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.value(QStringLiteral("Message"));
    Log::append(tr("Error while trying to get the current active calls: %1").arg(message), Log::MainLog);
    emit warningHappened(AmiError::standardError(AmiError::UnknownError, serverId(), name(), message));
    // Without an end the status retrieval would wait for ever and the call
    // tracker would stay off for the whole connection.
    m_pendingChannels.clear();
    m_bridgedChannels.clear();
    m_querying = false;
    emit previousCallsReadFailed(message);
    // The retrieval switched the tracker on as this step ended.
    handOverToTracker();
}

void PreviousCallsExtension::attendStatusEvent(const AmiEvent& event)
{
    AsteriskStatus* store = asteriskStatus();
    ChannelInstance instance;
    instance.setServerId(serverId());
    instance.setChannel(event.value(QStringLiteral("Channel")));
    const Peer device = store->ownerPeer(instance);
    instance.setInternal(device.isInternal());
    const QString context = event.value(QStringLiteral("Context"));
    instance.setContext(context.isEmpty() ? device.context() : context);
    instance.setCallerId(m_tools.findCallerId(device, event));
    // Older servers write the state as "State", Asterisk 11 as
    // "ChannelStateDesc" (and its number as "ChannelState").
    const QString stateKey = QStringLiteral("State");
    const QString stateTextKey = QStringLiteral("ChannelStateDesc");
    if (event.contains(stateKey))
        instance.setState(event.value(stateKey));
    else if (event.contains(stateTextKey))
        instance.setState(event.value(stateTextKey));
    else
        instance.setState(ChannelInstance::StateUp);
    instance.setUniqueId(event.value(QStringLiteral("Uniqueid")));

    const QString bridgedKey = QStringLiteral("BridgedChannel");
    const QString bridged =
        event.contains(bridgedKey) ? event.value(bridgedKey) : event.value(QStringLiteral("Link"));
    const QString text = instance.channelWithInstanceId();

    // The partner is already paired with someone else: a third channel.
    const auto partnersPartner = m_bridgedChannels.constFind(bridged);
    if (partnersPartner != m_bridgedChannels.cend() && partnersPartner.value() != text)
        return;

    store->trackChannel(instance);
    const auto partner = m_pendingChannels.constFind(bridged);
    if (partner == m_pendingChannels.cend()) {
        m_pendingChannels.insert(text, instance);
        if (!bridged.isEmpty())
            m_bridgedChannels.insert(text, bridged);
        return;
    }
    const ChannelInstance destination = partner.value();
    m_pendingChannels.erase(partner);
    if (!destination.isValid())
        return;
    pair(instance, destination, event);
}

void PreviousCallsExtension::pair(ChannelInstance source, ChannelInstance destination, const AmiEvent& event)
{
    // The channel reported second is the source, the waiting one the destination.
    m_tools.updateChannelRelation(source, destination, ChannelRelation::Linked);

    // Never in the future; kept as a full date and time, so that a call that
    // began before midnight, before a daylight-saving change or days ago
    // keeps its true length.
    const qint64 age = qMax(0, event.value(QStringLiteral("Seconds")).toInt());
    const QDateTime start = Clock::currentDateTime().addSecs(-age);
    asteriskStatus()->setRelationStartTime(source.relationId(), start);

    if (destination.isInternal()) {
        ChannelInstance caller = source;
        const QString number = caller.callerIdNumber();
        if (number.contains(dialerMarker))
            caller.setCallerIdNumber(number.section(QLatin1Char('_'), 0, 0));
        Log::append(tr("Details of incoming call from '%1' on context '%2' answered by '%3' with unique id '%4' "
                       "retrieved.")
                        .arg(caller.callerIdNumber(), caller.context(), destination.channel(), caller.uniqueId()),
                    Log::MainLog);
        emit incomingCallDetails(caller, destination, start);
    }
    if (source.isInternal()) {
        Log::append(tr("Details of outgoing call from '%1' answered by '%2' on context '%3' with unique id '%4' "
                       "retrieved.")
                        .arg(source.channel(), destination.callerId(), destination.context(), destination.uniqueId()),
                    Log::MainLog);
        emit outgoingCallDetails(source, destination, start);
    }
}

void PreviousCallsExtension::attendStatusCompleteEvent()
{
    // Channels still waiting for a partner stay in the store without relation.
    m_pendingChannels.clear();
    m_bridgedChannels.clear();
    m_querying = false;
    emit previousCallsRead();
    // The retrieval switched the tracker on as this step ended.
    handOverToTracker();
}
