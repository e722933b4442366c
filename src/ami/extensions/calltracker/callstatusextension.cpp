#include "callstatusextension.h"

#include "ami/extensions/recordextension.h"
#include "ami/protocol/amiaction.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

namespace {

const QString dialerMarker = QStringLiteral("_Kestrovane_");

using Handler = void (CallStatusExtension::*)(const AmiEvent&);

// The exact, case-sensitive event names and their handlers. "Bridge" is the
// newer servers' name of both "Link" and "Unlink". The caller-id event is
// matched apart, without regard to case.
const QHash<QString, Handler>& handlers()
{
    static const QHash<QString, Handler> table = {
        {QStringLiteral("AgentCalled"), &CallStatusExtension::attendAgentCalledEvent},
        {QStringLiteral("Dial"), &CallStatusExtension::attendDialEvent},
        {QStringLiteral("Hangup"), &CallStatusExtension::attendHangupEvent},
        {QStringLiteral("Bridge"), &CallStatusExtension::attendBridgeEvent},
        {QStringLiteral("Link"), &CallStatusExtension::attendLinkEvent},
        {QStringLiteral("Newchannel"), &CallStatusExtension::attendNewChannelEvent},
        {QStringLiteral("Newexten"), &CallStatusExtension::attendNewExtenEvent},
        {QStringLiteral("Newstate"), &CallStatusExtension::attendNewStateEvent},
        {QStringLiteral("OriginateFailure"), &CallStatusExtension::attendOriginateFailureEvent},
        {QStringLiteral("OriginateResponse"), &CallStatusExtension::attendOriginateResponseEvent},
        {QStringLiteral("OriginateSuccess"), &CallStatusExtension::attendOriginateSuccessEvent},
        {QStringLiteral("Rename"), &CallStatusExtension::attendRenameEvent},
        {QStringLiteral("Unlink"), &CallStatusExtension::attendUnlinkEvent},
        {QStringLiteral("NewAccountCode"), &CallStatusExtension::attendNewAccountCodeEvent},
    };
    return table;
}

const QString callerIdEventName = QStringLiteral("Newcallerid");

void log(const QString& text)
{
    Log::append(text, Log::MainLog);
}

} // namespace

CallStatusExtension::CallStatusExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
    , m_tools(manager)
    , m_stateHandlers(*this)
    , m_endHandlers(*this)
    , m_setupHandlers(*this)
    , m_markerHandler(*this)
{
    connect(&m_unlinkManager, &UnlinkManager::hangupChannelRelationRequested, this,
            &CallStatusExtension::hangupChannelRelation, Qt::DirectConnection);
}

CallStatusExtension::~CallStatusExtension() = default;

QString CallStatusExtension::name() const
{
    return QStringLiteral("CallStatusExtension");
}

QStringList CallStatusExtension::eventsAttended() const
{
    return trackedEvents();
}

QStringList CallStatusExtension::trackedEvents()
{
    // The caller-id event is spelled "Newcallerid" by older servers and
    // "NewCallerid" by newer ones: registered as a pattern, which the
    // extension manager matches without regard to case.
    return {QStringLiteral("AgentCalled"),      QStringLiteral("Bridge"),
            QStringLiteral("Dial"),             QStringLiteral("Hangup"),
            QStringLiteral("Link"),             QStringLiteral("Newcallerid|NewCallerid"),
            QStringLiteral("Newchannel"),       QStringLiteral("Newexten"),
            QStringLiteral("Newstate"),         QStringLiteral("Rename"),
            QStringLiteral("Unlink"),           QStringLiteral("OriginateFailure"),
            QStringLiteral("OriginateResponse"), QStringLiteral("OriginateSuccess"),
            QStringLiteral("NewAccountCode")};
}

void CallStatusExtension::attendEvent(const AmiEvent& event)
{
    const QString eventName = event.eventName();
    const Handler handler = handlers().value(eventName);
    if (handler)
        (this->*handler)(event);
    else if (eventName.compare(callerIdEventName, Qt::CaseInsensitive) == 0)
        attendNewCallerIdEvent(event);
}

void CallStatusExtension::attendAgentCalledEvent(const AmiEvent& event)
{
    m_setupHandlers.agentCalled(event);
}

void CallStatusExtension::attendDialEvent(const AmiEvent& event)
{
    m_setupHandlers.dial(event);
}

void CallStatusExtension::attendHangupEvent(const AmiEvent& event)
{
    m_endHandlers.hangup(event);
}

void CallStatusExtension::attendLinkEvent(const AmiEvent& event)
{
    m_setupHandlers.link(event);
}

void CallStatusExtension::attendBridgeEvent(const AmiEvent& event)
{
    if (event.value(QStringLiteral("Bridgestate")) != QLatin1String("Unlink")) {
        attendLinkEvent(event);
        return;
    }
    // Asterisk 1.6 and later report both moments of a bridge as "Bridge":
    // "Bridgestate: Unlink" is the "Unlink" of older servers. It ends the
    // relation the tracker keeps for the bridge; ignored, a call taken out
    // of its bridge (redirected, transferred into a queue) would stay
    // related to the party it left until one of them hangs up. Channels in
    // no relation have no call of the tracker's to end.
    AsteriskStatus* status = asteriskStatus();
    if (status->channelInstance(event.value(QStringLiteral("Channel1")), serverId()).hasRelation()
        || status->channelInstance(event.value(QStringLiteral("Channel2")), serverId()).hasRelation())
        attendUnlinkEvent(event);
}

void CallStatusExtension::attendNewCallerIdEvent(const AmiEvent& event)
{
    m_stateHandlers.newCallerId(event);
}

void CallStatusExtension::attendNewChannelEvent(const AmiEvent& event)
{
    m_stateHandlers.newChannel(event);
}

void CallStatusExtension::attendNewExtenEvent(const AmiEvent& event)
{
    m_markerHandler.newExten(event);
}

void CallStatusExtension::attendNewStateEvent(const AmiEvent& event)
{
    m_stateHandlers.newState(event);
}

void CallStatusExtension::attendOriginateFailureEvent(const AmiEvent& event)
{
    m_stateHandlers.originateFailure(event);
}

void CallStatusExtension::attendOriginateResponseEvent(const AmiEvent& event)
{
    m_stateHandlers.originateResponse(event);
}

void CallStatusExtension::attendOriginateSuccessEvent(const AmiEvent& event)
{
    m_stateHandlers.originateSuccess(event);
}

void CallStatusExtension::attendRenameEvent(const AmiEvent& event)
{
    m_endHandlers.rename(event);
}

void CallStatusExtension::attendNewAccountCodeEvent(const AmiEvent& event)
{
    m_stateHandlers.newAccountCode(event);
}

void CallStatusExtension::setVarOfChannel(const QString& channel, const QString& variable, const QString& value)
{
    AmiAction action(QStringLiteral("SetVar"));
    action.setParameter(QStringLiteral("Channel"), channel);
    action.setParameter(QStringLiteral("Variable"), variable);
    action.setParameter(QStringLiteral("Value"), value);
    sendAction(action);
}

// ---- Unlinks and the relation hang-up ----

void CallStatusExtension::attendUnlinkEvent(const AmiEvent& event)
{
    AsteriskStatus* status = asteriskStatus();
    ChannelInstance first = status->channelInstance(event.value(QStringLiteral("Channel1")), serverId());
    first.setUniqueId(event.value(QStringLiteral("Uniqueid1")));
    ChannelInstance second = status->channelInstance(event.value(QStringLiteral("Channel2")), serverId());
    second.setUniqueId(event.value(QStringLiteral("Uniqueid2")));

    // A listen-in origination unbridges the spied call for a moment; that
    // Unlink ends nothing.
    const QString firstText = first.channelWithInstanceId();
    const QString secondText = second.channelWithInstanceId();
    if (m_spiedChannels.contains(firstText) || m_spiedChannels.contains(secondText)) {
        m_spiedChannels.remove(firstText);
        m_spiedChannels.remove(secondText);
        return;
    }

    if (first.relationId() == second.relationId())
        m_unlinkManager.createUnlinkCommand(first, second);
    else
        hangupChannelRelation(first, second);
}

void CallStatusExtension::hangupChannelRelation(const ChannelInstance& first, const ChannelInstance& second)
{
    ++m_relationHangups;
    const AsteriskStatus::RelationHangUp ended = asteriskStatus()->hangUpRelations(first, second);
    for (int i = 0; i < 2; ++i) {
        if (ended.wasRecording[i])
            notifyRecordStop(ended.channels[i]);
    }
    emit hungUp(ended.channels[0], Channel::HangupNormalClearing);
    emit hungUp(ended.channels[1], Channel::HangupNormalClearing);

    // With the relation ids the pair had before: releases the command that
    // fired this hang-up, or one pending for the same relation.
    m_unlinkManager.disableUnlinkCommand(first, second);
}

void CallStatusExtension::fireUnlinks(ChannelInstance& first, ChannelInstance& second)
{
    if (m_unlinkManager.pendingCount() == 0)
        return;
    const quint64 before = m_relationHangups;
    m_unlinkManager.fireUnlinkCommand(first, second);
    if (m_relationHangups == before)
        return;
    AsteriskStatus* status = asteriskStatus();
    for (ChannelInstance* channel : {&first, &second}) {
        const std::optional<ChannelInstance> stored = status->storedChannelInstance(channel->id());
        if (stored)
            channel->setRelationId(stored->relationId());
        else
            channel->clearRelationId();
    }
}

void CallStatusExtension::fireUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second)
{
    m_unlinkManager.fireUnlinkCommand(first, second);
}

void CallStatusExtension::notifyRecordStop(const ChannelInstance& channel)
{
    // Runs in this thread, before this call returns.
    if (RecordExtension* recorder = m_recorder.get())
        recorder->notifyRecordStop(channel);
}

void CallStatusExtension::forgetChannel(const ChannelInstance& channel)
{
    const QString uniqueId = channel.uniqueId();
    m_dialledNumbers.remove(uniqueId);
    if (!m_pastOutboundNumber.isEmpty())
        m_pastOutboundNumber.remove(uniqueId);
    if (!m_endingChannels.isEmpty())
        m_endingChannels.remove(uniqueId);
    if (!m_powerDialerPhoneIds.isEmpty())
        m_powerDialerPhoneIds.remove(channel.id());
    const QString text = channel.channelWithInstanceId();
    if (!m_ignoredChannels.isEmpty())
        m_ignoredChannels.remove(text);
    // A spied call that ends, or the listen-in call itself, takes its entry
    // along: the Unlink it was waiting for will not come.
    if (!m_spiedChannels.isEmpty()) {
        m_spiedChannels.remove(text);
        for (auto it = m_spiedChannels.begin(); it != m_spiedChannels.end();) {
            if (it.value() == text)
                it = m_spiedChannels.erase(it);
            else
                ++it;
        }
    }
}

// ---- Call direction ----

void CallStatusExtension::emitIncomingCallSignal(ChannelInstance caller, ChannelInstance callee,
                                                 ChannelRelation::Status status)
{
    if (status == ChannelRelation::Broken)
        return;
    if (status == ChannelRelation::Invalid) {
        const ChannelInstance::State state = callee.state();
        status = state == ChannelInstance::StateRing || state == ChannelInstance::StateRinging
            ? ChannelRelation::Ringing
            : ChannelRelation::Linked;
    }
    // A calls monitor would open a row for a call that is already over.
    if (status == ChannelRelation::Ringing && !m_endingChannels.isEmpty()
        && m_endingChannels.contains(callee.uniqueId()))
        return;
    AsteriskStatus* store = asteriskStatus();
    const QString number = caller.callerIdNumber();

    if (!number.contains(dialerMarker)) {
        if (caller.isValid())
            store->trackChannel(caller);
        if (status == ChannelRelation::Ringing) {
            updateSecondsInQueue(caller.uniqueId());
            log(tr("Receiving incoming call from '%1' to '%2'.").arg(number, callee.id()));
            emit receivingIncomingCall(caller, callee);
        } else {
            log(tr("Incoming call from '%1' on context '%2' answered by '%3' with unique id '%4'.")
                    .arg(number, caller.context(), callee.channel(), caller.uniqueId()));
            emit incomingCallAnswered(caller, callee);
        }
        return;
    }

    // The dialer's dialplan marks its calls "<number>_Kestrovane_<phone id>".
    const QStringList parts = number.split(QLatin1Char('_'));
    caller.setCallerIdNumber(parts.constFirst());
    const int phoneId = parts.value(2).toInt();
    caller.setKestrovaneChannel(true);
    if (caller.isValid())
        store->trackChannel(caller);
    if (status == ChannelRelation::Ringing) {
        log(tr("Receiving a call from the predictive dialer from '%1' (phone id %2) to '%3'.")
                .arg(caller.callerIdNumber(), QString::number(phoneId), callee.id()));
        emit receivingDialerCall(caller, callee, phoneId);
    } else {
        log(tr("Call from the predictive dialer from '%1' (phone id %2) answered by '%3' with unique id '%4'.")
                .arg(caller.callerIdNumber(), QString::number(phoneId), callee.channel(), caller.uniqueId()));
        emit dialerCallAnswered(caller, callee, phoneId);
    }
}

void CallStatusExtension::updateSecondsInQueue(const QString& uniqueId)
{
    if (uniqueId.isEmpty())
        return;
    const std::optional<ChannelInstance> queued =
        asteriskStatus()->setQueueCallSecondsInQueue(uniqueId, Clock::currentDateTime());
    if (!queued)
        return;
    log(tr("Update secondsInQueue channel '%1'. Uniqueid '%2'. Seconds '%3'")
            .arg(queued->channelWithInstanceId(), queued->uniqueId(), QString::number(queued->secondsInQueue())));
}

void CallStatusExtension::emitOutgoingCallSignal(ChannelInstance caller, ChannelInstance callee,
                                                 ChannelRelation::Status status)
{
    if (status == ChannelRelation::Broken)
        return;
    if (status == ChannelRelation::Invalid) {
        const ChannelInstance::State state = caller.state();
        status = state == ChannelInstance::StateRing || state == ChannelInstance::StateRinging
            ? ChannelRelation::Ringing
            : ChannelRelation::Linked;
    }
    AsteriskStatus* store = asteriskStatus();
    const auto powerDialer = m_powerDialerPhoneIds.constFind(caller.id());
    const bool isPowerDialer = powerDialer != m_powerDialerPhoneIds.cend();
    const int phoneId = isPowerDialer ? powerDialer.value() : 0;

    if (status == ChannelRelation::Linked) {
        // At least one second, so that an answered call never shows as
        // unanswered; from full date-times, so that midnight changes nothing.
        const QDateTime now = Clock::currentDateTime();
        const int seconds = int(qMax<qint64>(1, caller.ringDateTime().secsTo(now)));
        store->updateChannelInstanceSecondsRinging(caller, seconds);
        if (!isPowerDialer) {
            log(tr("Outgoing call from '%1' answered by '%2' on context '%3' with unique id '%4'.")
                    .arg(caller.id(), callee.callerId(), callee.context(), callee.uniqueId()));
            emit outgoingCallAnswered(caller, callee);
        } else {
            log(tr("Power dialer call from '%1' answered by '%2' (phone id %3) on context '%4' with unique id '%5'.")
                    .arg(caller.id(), callee.callerId(), QString::number(phoneId), callee.context(),
                         callee.uniqueId()));
            emit dialerCallAnswered(caller, callee, phoneId);
        }
        return;
    }

    if (!isPowerDialer) {
        log(tr("Sending outgoing call from '%1' to '%2'.").arg(caller.id(), callee.callerIdNumber()));
        emit receivingOutgoingCall(caller, callee);
    } else {
        log(tr("Sending a power dialer call from '%1' (phone id %2) to '%3'.")
                .arg(caller.id(), QString::number(phoneId), callee.callerIdNumber()));
        emit receivingDialerCall(caller, callee, phoneId);
    }
    store->updateChannelInstanceRingingDateTime(caller, Clock::currentDateTime());
}
