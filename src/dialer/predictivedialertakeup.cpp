// The predictive dialer's take-up of the calls it finds at a new session:
// at a start, the attempts an earlier run left whose calls are live (adopted
// by the settling); at each reconnection, the attempts in flight across the
// loss. Both go through takeUpCall(), which reads the call as the status
// retrieval of the new session left it in the store.
#include "dialer/predictivedialer.h"

#include "ami/managerthread.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "dialer/agentstatus.h"
#include "dialer/dialeroutcomes.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/channelrelation.h"
#include "model/peerlist.h"
#include "users/userlist.h"

#include <algorithm>

namespace {

// Where the call of an answered attempt runs in the program's dialplan: the
// hand-over to an agent, and the detection and wait of the person.
const QString takeUpHandOverContext = QStringLiteral("kestrovane-call-attendant");
const QString takeUpCandidateContext = QStringLiteral("kestrovane-candidate-call");
// The answer moment of a channel's record, as Asterisk writes it.
const QString answerVariable = QStringLiteral("CDR(answer)");
const QString answerFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

void PredictiveDialer::adoptAttempt(const CampaignPhone& attempt, const QString& channel)
{
    const int phoneId = attempt.phoneId();
    if (m_launchedPhones.contains(phoneId) || m_talkingPhones.contains(phoneId))
        return;
    takeUpCall(attempt, channel, m_managerThread->asteriskStatus()->channelInstances());
    handOverWaits();
    restoreAttendants();
}

void PredictiveDialer::removeInvalidChannels()
{
    m_lastLogin = Clock::currentDateTime();
    const QHash<QString, ChannelInstance> live = m_managerThread->asteriskStatus()->channelInstances();
    QHash<int, QString> channels;
    for (auto it = m_phoneIdByChannel.cbegin(); it != m_phoneIdByChannel.cend(); ++it)
        channels.insert(it.value(), it.key());
    // A channel whose attempt no table holds any more (finished unheard, or
    // given up): gone now, it is forgotten.
    QStringList orphans;
    for (auto it = m_phoneIdByChannel.cbegin(); it != m_phoneIdByChannel.cend(); ++it) {
        if (!m_launchedPhones.contains(it.value()) && !m_talkingPhones.contains(it.value())
            && !live.contains(Channel::idFromChannel(0, it.key())))
            orphans << it.key();
    }
    orphans.sort();
    for (const QString& channel : std::as_const(orphans)) {
        Log::append(tr("Removing the channel '%1' corresponding to the phone id '%2'.")
                        .arg(channel)
                        .arg(m_phoneIdByChannel.take(channel)),
                    Log::MainLog);
    }

    QList<int> phoneIds = m_launchedPhones.keys() + m_talkingPhones.keys();
    std::sort(phoneIds.begin(), phoneIds.end());
    for (const int phoneId : std::as_const(phoneIds)) {
        CampaignPhone attempt;
        if (!takeCallAttempt(phoneId, &attempt))
            continue;
        const QString channel = channels.value(phoneId);
        if (!channel.isEmpty())
            m_phoneIdByChannel.remove(channel);
        takeUpCall(attempt, channel, live);
    }
    handOverWaits();
    restoreAttendants();
}

void PredictiveDialer::takeUpCall(CampaignPhone attempt, QString channel, const QHash<QString, ChannelInstance>& live)
{
    const int phoneId = attempt.phoneId();
    ChannelInstance call = channel.isEmpty() ? ChannelInstance() : live.value(Channel::idFromChannel(0, channel));
    if (channel.isEmpty() && attempt.status() == CampaignPhone::LAUNCHED) {
        // Not answered when last heard of: its Local call tells it.
        call = DialerOutcomes::liveLocalCall(live, attempt.phoneNumber(),
                                             m_campaignList->campaign(attempt.campaignId()).context());
        if (call.isValid())
            channel = call.channelWithInstanceId();
    }
    if (!call.isValid() || call.hangupDateTime().isValid()) {
        finishUnheard(attempt, channel);
        return;
    }

    const QDateTime now = Clock::currentDateTime();
    const ChannelInstance agentChannel = bridgedAgentChannel(call);
    if (agentChannel.isValid()) {
        if (attempt.status() != CampaignPhone::INPROCESS) {
            QString agent =
                m_userList->userAtPeer(m_managerThread->asteriskStatus()->ownerPeer(agentChannel)).userName();
            if (agent.isEmpty())
                agent = attempt.assignedAgent();
            Log::append(tr("Predictive Dialer: The call of the phone id %1 is bridged to the agent '%2' at the new "
                           "connection: his answer was lost with the old one.")
                            .arg(phoneId)
                            .arg(agent),
                        Log::MainLog);
            if (m_waitingChannels.contains(phoneId))
                countWaitingOutcome(attempt.campaignId(), true);
            // The pick-up as the store dates the bridge (the pair's start as
            // the status retrieval read it), never before the hand-over nor
            // after now.
            QDateTime pickedUp = now;
            const QDateTime bridged =
                m_managerThread->asteriskStatus()->channelRelation(call.relationId()).startTime();
            if (bridged.isValid() && bridged < pickedUp)
                pickedUp = bridged;
            if (attempt.assignationDateTime().isValid() && pickedUp < attempt.assignationDateTime())
                pickedUp = std::min(attempt.assignationDateTime(), now);
            attempt.setStatus(CampaignPhone::INPROCESS);
            if (pickedUp != attempt.agentPickupDateTime())
                attempt.setAgentPickupDateTime(pickedUp);
            if (!agent.isEmpty() && agent != attempt.assignedAgent())
                attempt.setAssignedAgent(agent);
            // Asterisk keeps the moment the agent's channel answered.
            m_answerQueries.insert(agentChannel.id(), phoneId);
            m_telephony->getChannelVariable(agentChannel, answerVariable);
        }
    } else if (call.state() == ChannelInstance::StateUp) {
        const QString context = call.context();
        const bool inCandidate = context.isEmpty() || context.startsWith(takeUpCandidateContext);
        QDateTime notBefore;
        if (attempt.status() == CampaignPhone::LAUNCHED) {
            // Answered while nobody followed it: its answer, and maybe its
            // person's wait, were told to a session that is gone.
            if (inCandidate)
                Log::append(tr("Predictive Dialer: The call '%1' of the phone id %2 was answered while nobody "
                               "followed it; its person waits for an agent.")
                                .arg(channel)
                                .arg(phoneId),
                            Log::MainLog);
            attempt.setStatus(CampaignPhone::ANSWERED);
            attempt.setUniqueId(call.uniqueId());
            if (!attempt.assignedAgent().isEmpty())
                m_agentStatus->releaseAgent(attempt.assignedAgent());
            // Answered at any moment up to now: its detection may still run,
            // until Asterisk tells when the call answered.
            notBefore = now.addSecs(detectionSecs);
            if (inCandidate) {
                m_answerQueries.insert(call.id(), phoneId);
                m_telephony->getChannelVariable(call, answerVariable);
            }
        } else if (attempt.status() == CampaignPhone::ANSWERED) {
            const bool heard = m_personCalls.contains(phoneId) || m_waitingChannels.contains(phoneId);
            notBefore = heard                                   ? now
                        : attempt.answerDateTime().isValid() ? attempt.answerDateTime().addSecs(detectionSecs)
                                                              : now.addSecs(detectionSecs);
        }
        const CampaignPhone::Status status = attempt.status();
        if (context == takeUpHandOverContext) {
            // The hand-over rings at the agent's phone: he is busy with it,
            // and a Dial of his that ends unanswered leaves him out.
            const ChannelInstance ringing = ringingAgentChannel(attempt.assignedAgent(), live);
            if (status == CampaignPhone::ASSIGNED && ringing.isValid()) {
                noteHandOverRing(phoneId, ringing);
                m_agentStatus->notifyIncoming(call, ringing);
            }
        } else if (inCandidate) {
            // Waiting in the dialplan's loop, or still in its detection: he
            // is offered to the agents once no detection can run any more,
            // and only then do his attendant variables send him on.
            if (status == CampaignPhone::ANSWERED) {
                m_waitsToHandOver.insert(phoneId, {call, notBefore});
                m_attendantAfterWait.insert(phoneId);
            }
        } else if (status == CampaignPhone::ANSWERED || status == CampaignPhone::ASSIGNED) {
            // The automatic attendant took him meanwhile; an agent whose
            // hand-over may not even have rung is not held to it.
            Log::append(tr("Predictive Dialer: The call of the phone id %1 is at the automatic attendant ('%2') at "
                           "the new connection.")
                            .arg(phoneId)
                            .arg(context),
                        Log::MainLog);
            if (!attempt.assignedAgent().isEmpty())
                m_agentStatus->removeBusyAgent(attempt.assignedAgent());
            if (m_waitingChannels.contains(phoneId))
                countWaitingOutcome(attempt.campaignId(), false);
            attempt.setStatus(CampaignPhone::AUTOATTENDED);
            checkContactAfterDetection(attempt);
        }
    }

    if (attempt.status() == CampaignPhone::INPROCESS) {
        m_talkingPhones.insert(phoneId, attempt);
        if (!attempt.assignedAgent().isEmpty())
            m_agentPhones.insert(attempt.assignedAgent(), attempt);
        forgetHandOverRing(phoneId);
    } else {
        m_launchedPhones.insert(phoneId, attempt);
    }
    m_phoneIdByChannel.insert(channel, phoneId);
    followAgain({{channel, phoneId}});
}

void PredictiveDialer::finishUnheard(CampaignPhone attempt, const QString& channel)
{
    if (!channel.isEmpty())
        Log::append(tr("Removing the channel '%1' corresponding to the phone id '%2'.")
                        .arg(channel)
                        .arg(attempt.phoneId()),
                    Log::MainLog);
    FinishOptions options = NoFinishOption;
    switch (attempt.status()) {
    case CampaignPhone::INPROCESS:
        // An agent picked it up: the conversation took place.
        attempt.setStatus(CampaignPhone::COMPLETE);
        break;
    case CampaignPhone::AUTOATTENDED:
    case CampaignPhone::ANSWERING_MACHINE:
    case CampaignPhone::FAX_ANSWERED:
        break;
    default:
        if (attempt.status() == CampaignPhone::LAUNCHED && channel.isEmpty())
            StrandedAttemptWatch::logLostAnswer(attempt.phoneId());
        if (!attempt.assignedAgent().isEmpty())
            m_agentStatus->releaseAgent(attempt.assignedAgent());
        attempt.setStatus(CampaignPhone::DIALERROR);
        options = ResultUnknown;
        break;
    }
    if (!attempt.hangupDateTime().isValid())
        attempt.setHangupDateTime(Clock::currentDateTime());
    finishAttempt(attempt, channel, QString(), options);
}

void PredictiveDialer::registerAnswerMoment(const ChannelInstance& channel, const QString& variable,
                                            const QString& value)
{
    if (variable != answerVariable)
        return;
    const auto query = m_answerQueries.constFind(channel.id());
    if (query == m_answerQueries.constEnd())
        return;
    const int phoneId = *query;
    m_answerQueries.erase(query);
    QDateTime answered = QDateTime::fromString(value, answerFormat);
    const auto talking = m_talkingPhones.find(phoneId);
    const auto launched = m_launchedPhones.find(phoneId);
    CampaignPhone* attempt = talking != m_talkingPhones.end() ? &*talking
                             : launched != m_launchedPhones.end() && launched->status() == CampaignPhone::ANSWERED
                                 ? &*launched
                                 : nullptr;
    if (!attempt || !answered.isValid())
        return;
    // Whole seconds: an answer in the second of the hand-over (or of the
    // launch) is dated at it.
    const QDateTime now = Clock::currentDateTime();
    const bool pickup = attempt->status() == CampaignPhone::INPROCESS;
    QDateTime earliest = pickup ? attempt->assignationDateTime() : QDateTime();
    if (!earliest.isValid())
        earliest = attempt->launchDateTime();
    if (answered > now)
        answered = now;
    if (earliest.isValid() && answered < earliest)
        answered = std::min(earliest, now);
    if (pickup) {
        if (answered == attempt->agentPickupDateTime())
            return;
        attempt->setAgentPickupDateTime(answered);
        if (!attempt->assignedAgent().isEmpty() && m_agentPhones.contains(attempt->assignedAgent()))
            m_agentPhones.insert(attempt->assignedAgent(), *attempt);
        return;
    }
    if (answered != attempt->answerDateTime())
        attempt->setAnswerDateTime(answered);
    // His detection has ended by now, or ends detectionSecs after it began.
    const auto wait = m_waitsToHandOver.find(phoneId);
    if (wait == m_waitsToHandOver.end())
        return;
    wait->notBefore = answered.addSecs(detectionSecs);
    handOverWaits();
}

ChannelInstance PredictiveDialer::bridgedAgentChannel(const ChannelInstance& call) const
{
    if (!call.hasRelation())
        return ChannelInstance();
    const ChannelRelation relation = m_managerThread->asteriskStatus()->channelRelation(call.relationId());
    if (relation.status() != ChannelRelation::Linked)
        return ChannelInstance();
    const QHash<QString, ChannelInstance> parties = relation.otherParties(call.id());
    for (const ChannelInstance& party : parties) {
        if (party.isInternal())
            return party;
    }
    return ChannelInstance();
}

ChannelInstance PredictiveDialer::ringingAgentChannel(const QString& agent,
                                                      const QHash<QString, ChannelInstance>& live) const
{
    if (agent.isEmpty())
        return ChannelInstance();
    AsteriskStatus* store = m_managerThread->asteriskStatus();
    const PeerList devices = store->peersAtExtension(m_userList->user(agent).extension());
    if (devices.isEmpty())
        return ChannelInstance();
    ChannelInstance first;
    for (const ChannelInstance& channel : live) {
        if (!channel.isInternal() || channel.hasRelation() || channel.hangupDateTime().isValid())
            continue;
        if (devices.contains(store->ownerPeer(channel).id()) && (!first.isValid() || channel.id() < first.id()))
            first = channel;
    }
    return first;
}

void PredictiveDialer::noteHandOverRing(int phoneId, const ChannelInstance& agentChannel)
{
    forgetHandOverRing(phoneId);
    m_handOverRings.insert(phoneId, agentChannel.id());
    m_ringingAgentChannels.insert(agentChannel.id(), phoneId);
    m_unansweredHandOvers.remove(phoneId);
    // The hand-over reached the call after all.
    m_attendantFirst.remove(phoneId);
}

void PredictiveDialer::forgetHandOverRing(int phoneId)
{
    const auto ring = m_handOverRings.constFind(phoneId);
    if (ring == m_handOverRings.constEnd())
        return;
    m_ringingAgentChannels.remove(*ring);
    m_handOverRings.erase(ring);
}

void PredictiveDialer::registerHandOverRing(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId)
{
    Q_UNUSED(caller)
    const auto launched = m_launchedPhones.constFind(phoneId);
    if (launched != m_launchedPhones.constEnd() && launched->status() == CampaignPhone::ASSIGNED)
        noteHandOverRing(phoneId, callee);
}

void PredictiveDialer::handOverWaits()
{
    // In phone id order, each to the idlest free agent once no detection
    // can still run; those no agent takes now are left to the dialplan's
    // wait and its attendant. Their campaign must be known (it is read again
    // after each login) with its agents: before, no agent of it would be
    // found. A campaign read for the first time has its members read after
    // it, and a cycle may come in between.
    const QDateTime now = Clock::currentDateTime();
    QList<int> phoneIds = m_waitsToHandOver.keys();
    std::sort(phoneIds.begin(), phoneIds.end());
    for (const int phoneId : std::as_const(phoneIds)) {
        const auto attempt = m_launchedPhones.constFind(phoneId);
        if (attempt == m_launchedPhones.constEnd() || attempt->status() != CampaignPhone::ANSWERED) {
            m_waitsToHandOver.remove(phoneId);
            m_attendantAfterWait.remove(phoneId);
            continue;
        }
        // A clock set back would hold him for as long: never more than one
        // detection's time from now.
        const QDateTime notBefore = m_waitsToHandOver.value(phoneId).notBefore;
        if (notBefore.isValid() && now < notBefore && now.secsTo(notBefore) <= detectionSecs)
            continue;
        const Campaign campaign = m_campaignList->campaign(attempt->campaignId());
        const QStringList agents = campaign.assignedAgents();
        // The users are read again after each login too (none is known
        // until then); read, and none of them an agent of the campaign, he
        // is offered all the same and goes on to the attendant.
        const bool agentsKnown = std::any_of(agents.cbegin(), agents.cend(), [this](const QString& agent) {
            return m_userList->user(agent).isValid();
        });
        const bool usersUnread = !agentsKnown && !agents.isEmpty() && m_userList->users().isEmpty();
        if (!campaign.isValid() || !campaign.hasAssignedAgentsRead() || usersUnread)
            continue;
        offerWait(phoneId);
    }
}

void PredictiveDialer::offerWait(int phoneId)
{
    const WaitToHandOver wait = m_waitsToHandOver.take(phoneId);
    const bool attendant = m_attendantAfterWait.remove(phoneId);
    const Campaign campaign = m_campaignList->campaign(m_launchedPhones.value(phoneId).campaignId());
    // A campaign without agents (an automatic one's adopted call) has only
    // its attendant.
    if (campaign.dialingMode() == Campaign::Predictive && !campaign.assignedAgents().isEmpty())
        transferToAvailableAgent(phoneId, wait.call);
    // Set once the hand-over went (a Redirect ahead of them keeps him from
    // the attendant): nobody took him, or his agent's phone may ring out.
    const CampaignPhone::Status status = m_launchedPhones.value(phoneId).status();
    if (attendant && (status == CampaignPhone::ANSWERED || status == CampaignPhone::ASSIGNED)) {
        m_unsetAttendants.remove(phoneId);
        DialerOutcomes::setAttendant(m_telephony, *m_campaignList, wait.call, phoneId, campaign.campaignId(),
                                     &m_unsetAttendants);
    }
}

void PredictiveDialer::followAgain(const QHash<QString, int>& calls)
{
    DialerOutcomes::followCallsAgain(
        m_telephony, *m_campaignList, m_managerThread->asteriskStatus()->channelInstances(), calls,
        [this](int phoneId) { return phone(phoneId); },
        tr("Predictive Dialer: The call '%1' of the phone id %2 is followed again on the new connection."),
        &m_unsetAttendants, [this](int phoneId) { return m_waitsToHandOver.contains(phoneId); });
}

void PredictiveDialer::restoreAttendants()
{
    if (m_unsetAttendants.isEmpty())
        return;
    DialerOutcomes::restoreAttendants(
        m_telephony, *m_campaignList, &m_unsetAttendants, [this](int phoneId) { return phone(phoneId); },
        [this](int phoneId) { return m_waitsToHandOver.contains(phoneId); });
}

void PredictiveDialer::cleanAtDisconnect()
{
    // The attempts in flight stay: their calls may outlive the connection,
    // and the take-up after the next login finds what became of them.
    m_recentChannels.clear();
}
