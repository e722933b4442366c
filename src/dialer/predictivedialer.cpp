#include "dialer/predictivedialer.h"

#include "ami/managerthread.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "campaigns/phonemaximumsdbaction.h"
#include "campaigns/unwrittenattempts.h"
#include "dialer/agentstatus.h"
#include "dialer/dialeroutcomes.h"
#include "dialer/dialplan.h"
#include "dialer/mohconfigurationeditor.h"
#include "dialer/pacinghistorydbaction.h"
#include "dialer/strandedattemptsdbaction.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/peerlist.h"
#include "users/userlist.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

const QString contactInProcess = QStringLiteral("inprocess");
const QString contactComplete = QStringLiteral("complete");

// Retry-maximum policies under which the contact is closed at every
// non-complete end without a next phone, instead of the maximum checks.
bool closesContactAtEveryEnd(Campaign::MaximumType type)
{
    return int(type) == 3 || int(type) == 4;
}

// A line about a call-back: its agent, phone id, number and sequence id.
void logCallBack(const QString& format, const CampaignPhone& phone)
{
    Log::append(
        format.arg(phone.assignedAgent()).arg(phone.phoneId()).arg(phone.phoneNumber()).arg(phone.sequenceId()),
        Log::MainLog);
}

} // namespace

PredictiveDialer::PredictiveDialer(ManagerThread* managerThread, UserList* userList, CampaignList* campaignList,
                                   DbThread* databaseThread, QObject* parent)
    : QObject(parent)
    , m_managerThread(managerThread)
    , m_userList(userList)
    , m_campaignList(campaignList)
    , m_databaseThread(databaseThread)
    , m_telephony(managerThread)
{
    auto* dialPlan = new DialPlan(this);
    new MohConfigurationEditor(this);
    m_agentStatus = new AgentStatus(managerThread, userList, campaignList, this);

    // The relays emit these in the main thread. The agent model is wired to
    // the hang-ups before the dialer, so that an agent's call has ended in
    // the model when the dialer finishes the attempt.
    ManagerThread* thread = managerThread;
    connect(thread, qOverload<const ChannelInstance&, int, int>(&ManagerThread::callOriginated), this,
            &PredictiveDialer::registerOriginatedCall);
    connect(thread,
            qOverload<const Channel&, int, int, Channel::FailureReason>(&ManagerThread::callOriginateFailed), this,
            &PredictiveDialer::registerOriginationFailure);
    connect(thread, &ManagerThread::answeringMachineDetected, this,
            [this](int phoneId) { setPhoneIsAnsweringMachine(phoneId); });
    connect(thread, &ManagerThread::faxDetected, this, [this](int phoneId) { setPhoneIsFax(phoneId); });
    // Ahead of the hand-over: the pacing counts the person of the call first.
    connect(thread, &ManagerThread::humanWaiting, this, [this](int phoneId) { notePersonWaiting(phoneId); });
    connect(thread, &ManagerThread::humanWaiting, this, &PredictiveDialer::transferToAvailableAgent);
    connect(thread, &ManagerThread::callAutoAttended, this, &PredictiveDialer::registerAutoAttendedPhone);
    m_agentStatus->followCallNotices();
    connect(thread, &ManagerThread::hungUp, this, &PredictiveDialer::registerHangUp);
    connect(thread, &ManagerThread::dialerCallAnswered, this,
            [this](const ChannelInstance& caller, const ChannelInstance& callee) {
                registerAgentAnswer(caller, callee);
            });
    connect(thread, &ManagerThread::connected, this, &PredictiveDialer::removeInvalidChannels);
    connect(thread, &ManagerThread::receivingDialerCall, this, &PredictiveDialer::registerHandOverRing);
    connect(thread, &ManagerThread::gotVariable, this, &PredictiveDialer::registerAnswerMoment);
    connect(thread, &ManagerThread::callIdFromPhoneId, this, &PredictiveDialer::setPhoneCallId);
    connect(thread, &ManagerThread::transferToAttendantFailed, this, &PredictiveDialer::registerTransferFailure);
    connect(thread, &ManagerThread::callOriginateRefused, this, &PredictiveDialer::registerOriginationRefusal);
    // The dialplan's reload command is that of the Asterisk logged in to.
    connect(thread, &ManagerThread::connected, dialPlan, [this, dialPlan] {
        dialPlan->setAsteriskVersion(m_telephony->majorVersion(), m_telephony->minorVersion());
    });

    m_burstCap = qEnvironmentVariableIntValue("KESTROVANE_PACING_WITHOUT_BURST_CAP") == 0;
    bool spanGiven = false;
    const int span = qEnvironmentVariableIntValue("KESTROVANE_PACING_SPAN_SECS", &spanGiven);
    if (spanGiven && span > 0)
        m_spanSecs = span;
    m_cycleTimer.setInterval(defaultCycleIntervalMSecs);
    connect(&m_cycleTimer, &QTimer::timeout, this, &PredictiveDialer::checkAgentStatus);
}

PredictiveDialer::~PredictiveDialer() = default;

void PredictiveDialer::setCycleInterval(int msecs)
{
    m_cycleTimer.setInterval(msecs);
}

CampaignPhone PredictiveDialer::phone(int phoneId) const
{
    if (m_launchedPhones.contains(phoneId))
        return m_launchedPhones.value(phoneId);
    return m_talkingPhones.value(phoneId);
}

void PredictiveDialer::startCycles()
{
    m_connected = true;
    if (m_settling)
        return;
    if (!m_settled) {
        settleEarlierRun();
        return;
    }
    m_cycleTimer.start();
    emit cyclesStarted();
}

void PredictiveDialer::stopCycles()
{
    m_connected = false;
    m_cycleTimer.stop();
    cleanAtDisconnect();
}

void PredictiveDialer::pauseCycles()
{
    m_connected = false;
    m_cycleTimer.stop();
    // A write the outage took may leave an attempt's row in flight with
    // nobody to finish it: settled again once the database is back.
    m_settled = false;
}

void PredictiveDialer::settleEarlierRun()
{
    if (!m_databaseThread) {
        m_settled = true;
        m_cycleTimer.start();
        emit cyclesStarted();
        return;
    }
    m_settling = true;
    readPacingHistory();
    // Every attempt a dialer still follows is finished by its dialer.
    QSet<StrandedAttemptsDbAction::AttemptKey> tracked =
        m_followedElsewhere ? m_followedElsewhere() : QSet<StrandedAttemptsDbAction::AttemptKey>();
    StrandedAttemptsDbAction::addKeys(tracked, m_launchedPhones);
    StrandedAttemptsDbAction::addKeys(tracked, m_talkingPhones);
    StrandedAttemptsDbAction::addKeys(tracked, m_failedPhones);
    // A result the database refused is written when it takes writes again,
    // not replaced by the settling's.
    tracked.unite(UnwrittenAttempts::instance().keptResults());
    for (const QList<CampaignPhone>& waiting : std::as_const(m_launchPendingPhones)) {
        for (const CampaignPhone& callBack : waiting)
            tracked.insert({callBack.phoneId(), callBack.sequenceId()});
    }
    auto* action = new StrandedAttemptsDbAction(m_managerThread->asteriskStatus()->channelInstances(), tracked,
                                                m_settledOnce);
    // Emitted in the database thread: queued here, in emission order.
    connect(action, &StrandedAttemptsDbAction::attemptAdopted, this, &PredictiveDialer::adoptAttempt);
    connect(action, &StrandedAttemptsDbAction::attemptAbandoned, this,
            [this](const CampaignPhone& attempt, int dialingMode) {
                // The row already says "error" or "complete"; the
                // statistics never saw this run dial it, and its result is
                // not known.
                if (dialingMode == Campaign::Predictive)
                    finishAttempt(attempt, QString(), QString(), FinishOptions(WithoutStatistics) | ResultUnknown);
                else
                    emit attemptAbandoned(attempt, dialingMode);
            });
    connect(action, &StrandedAttemptsDbAction::settled, this, [this](bool done) {
        m_settling = false;
        // Not done: tried again at the next connection, without holding the
        // cycle up for good.
        m_settled = done;
        m_settledOnce = m_settledOnce || done;
        if (m_connected) {
            m_cycleTimer.start();
            emit cyclesStarted();
        }
    });
    m_databaseThread->postAction(action);
}

void PredictiveDialer::readPacingHistory()
{
    if (m_historyRead)
        return;
    // The persons of the span and of the day an earlier run (or the daemon
    // this one takes over from) counted: they waited before this run
    // counted any.
    const QDateTime now = Clock::currentDateTime();
    auto* action =
        new PacingHistoryDbAction(answerWindow, now.addSecs(-m_spanSecs), m_firstWaitAt.isValid() ? m_firstWaitAt : now,
                                  now.date().startOfDay(now.timeSpec(), now.offsetFromUtc()));
    // Emitted in the database thread: queued here, before the settling's.
    connect(action, &PacingHistoryDbAction::outcomeRead, this,
            [this](int campaignId, int phoneId, const QDateTime& launched, bool person, bool answered) {
                // Read again after a settling that failed, or heard of by
                // this run meanwhile: counted once.
                const QList<CallOutcome> known = m_callOutcomes.value(campaignId);
                const bool counted = std::any_of(known.cbegin(), known.cend(), [&](const CallOutcome& outcome) {
                    return outcome.phoneId == phoneId && outcome.launched == launched;
                });
                if (!counted && launched.isValid())
                    countCallOutcome(campaignId, {person, answered, launched, phoneId});
            });
    connect(action, &PacingHistoryDbAction::waitRead, this,
            [this](int campaignId, const QDateTime& moment, bool attended) {
                QList<std::pair<QDateTime, bool>>& waits = m_recentWaits[campaignId];
                const std::pair<QDateTime, bool> wait{moment, attended};
                waits.insert(std::upper_bound(waits.cbegin(), waits.cend(), wait,
                                              [](const auto& first, const auto& second) {
                                                  return first.first < second.first;
                                              }),
                             wait);
            });
    connect(action, &PacingHistoryDbAction::dayRead, this,
            [this, today = now.date()](int campaignId, int persons, int abandoned) {
                DayWaits& day = m_dayWaits[campaignId];
                if (day.day != today)
                    day = DayWaits{today, 0, 0};
                day.persons += persons;
                day.abandoned += abandoned;
            });
    connect(action, &PacingHistoryDbAction::read, this, [this](bool done) { m_historyRead = m_historyRead || done; });
    m_databaseThread->postAction(action);
}

void PredictiveDialer::checkAgentStatus()
{
    finishAdoptedEnds();
    finishStrandedAttempts();
    // Before the attendant variables: with them set, the person would leave
    // the wait for the attendant.
    if (!m_waitsToHandOver.isEmpty())
        handOverWaits();
    restoreAttendants();
    // The users and devices are read once for the whole cycle, not once per
    // agent and campaign; the origination it asks for runs later.
    m_agentStatus->takeSnapshot();
    const QMultiMap<int, Campaign> campaigns = m_campaignList->activeCampaignsByPriority(Campaign::Predictive);
    const bool writable = checkWrites(campaigns);
    if (writable)
        launchAssignedCallbacks();
    m_agentStatus->checkBusyAgents();

    const QSet<QString> activeAgents = m_campaignList->allAssignedAgents();
    double total = 0.0;
    for (const Campaign& campaign : campaigns) {
        if (!writable)
            break;
        const int campaignId = campaign.campaignId();
        if (!m_campaignList->campaignHasPendingPhones(campaignId) && !m_heldLaunches.contains(campaignId))
            continue;
        QSet<QString> agents;
        for (const QString& agent : campaign.assignedAgents()) {
            if (activeAgents.contains(agent))
                agents.insert(agent);
        }
        const double calls = callsToLaunch(campaign, agents);
        total += calls;
        const int launch = paceLaunch(campaign, capByAutoAttendRate(campaign, int(std::floor(calls))));
        for (int i = 0; i < launch; ++i) {
            // The phones the cap held back outside the cycle go first, each
            // one of the cycle's launches.
            const auto held = m_heldLaunches.find(campaignId);
            if (held != m_heldLaunches.end()) {
                const CampaignPhone phone = held->takeFirst();
                if (held->isEmpty())
                    m_heldLaunches.erase(held);
                decideLaunch(phone, LaunchSource::HeldBack);
                continue;
            }
            const CampaignPhone next = m_campaignList->nextPhoneToCall(campaignId);
            if (!next.isValid())
                break;
            decideLaunch(next, LaunchSource::Buffer);
        }
    }
    // Still on the cycle's snapshot of users and devices: the logs ask
    // about every agent of every predictive campaign.
    logStatus(total);
    logVerboseStatus();
    logStatusCampaigns();
    m_agentStatus->dropSnapshot();
}

double PredictiveDialer::callsToLaunch(const Campaign& campaign, const QSet<QString>& agents) const
{
    const int campaignId = campaign.campaignId();
    const double forecast = m_agentStatus->availableAgentsInTheFuture(agents);
    double demand = 0.0;
    for (const CampaignPhone& launched : m_launchedPhones) {
        if (launched.campaignId() == campaignId)
            demand += agentDemand(campaign, launched);
    }
    const double free = forecast - demand;
    if (free < 0)
        return 0;
    return std::min(free, double(callsLimit(campaign)));
}

int PredictiveDialer::callsLimit(const Campaign& campaign) const
{
    const int campaignId = campaign.campaignId();
    int totalLaunched = 0;
    int campaignLaunched = 0;
    for (const CampaignPhone& launched : m_launchedPhones) {
        ++totalLaunched;
        campaignLaunched += launched.campaignId() == campaignId ? 1 : 0;
    }
    int totalTalking = 0;
    int campaignTalking = 0;
    for (const CampaignPhone& talking : m_talkingPhones) {
        ++totalTalking;
        campaignTalking += talking.campaignId() == campaignId ? 1 : 0;
    }
    return std::min({std::min(campaign.maxLaunchSecond(), maxLaunchesPerCycle),
                     maxCallsInFlight - totalLaunched - totalTalking,
                     campaign.maxSimultaneousCalls() - campaignTalking - campaignLaunched});
}

double PredictiveDialer::agentDemand(const Campaign& campaign, const CampaignPhone& phone)
{
    switch (phone.status()) {
    case CampaignPhone::LAUNCHED:
        return campaign.assignationRatio() - campaign.probabilityCallAttendedAfterLaunch(phone.launchSeconds());
    case CampaignPhone::ANSWERED:
        // Somebody is on the line, waiting for the detection or the
        // hand-over; counting its chance from the launch time would count
        // it as nearly served.
        return 1.0;
    default:
        return 0.0;
    }
}

double PredictiveDialer::abandonedShare(int campaignId) const
{
    const auto outcomes = m_waitingOutcomes.constFind(campaignId);
    if (outcomes == m_waitingOutcomes.constEnd() || outcomes->caseCount() == 0)
        return 0.0;
    return 1.0 - outcomes->successRatio();
}

void PredictiveDialer::countWaitingOutcome(int campaignId, bool attended)
{
    auto outcomes = m_waitingOutcomes.find(campaignId);
    if (outcomes == m_waitingOutcomes.end()) {
        outcomes = m_waitingOutcomes.insert(campaignId, RatioCalculator());
        outcomes->setMaxCases(abandonWindow);
    }
    outcomes->addCase(attended);
    const QDateTime now = Clock::currentDateTime();
    if (!m_firstWaitAt.isValid())
        m_firstWaitAt = now;
    m_recentWaits[campaignId].append({now, attended});
    DayWaits& day = m_dayWaits[campaignId];
    if (day.day != now.date())
        day = DayWaits{now.date(), 0, 0};
    ++day.persons;
    day.abandoned += attended ? 0 : 1;
}

int PredictiveDialer::autoAttendCap(double rate, int launched, int available, int launch, QString* logLine)
{
    const int sum = launched + launch;
    *logLine = QString();
    if (rate == 0.0 && sum > available) {
        const int capped = std::max(available - launched, 0);
        *logLine = tr("Top rate 0.0, Total: %1, launched %2, available %3, launch %4.")
                       .arg(sum)
                       .arg(launched)
                       .arg(available)
                       .arg(capped);
        return capped;
    }
    if (rate < 0.2 && sum > 2 * available + 2) {
        const int capped = std::max(2 * available + 2 - launched, 0);
        *logLine = tr("Top double %1, launched %2, launch %3.").arg(sum).arg(launched).arg(capped);
        return capped;
    }
    if (rate < 0.4 && sum > 3 * available + 3) {
        const int capped = std::max(3 * available + 3 - launched, 0);
        *logLine = tr("Top triple %1, launched %2, launch %3.").arg(sum).arg(launched).arg(capped);
        return capped;
    }
    return launch;
}

int PredictiveDialer::capByAutoAttendRate(const Campaign& campaign, int launch, bool logged) const
{
    const int campaignId = campaign.campaignId();
    double rate = campaign.maxAutoAttendRate();
    // Over its maximum, the campaign launches no more calls than it has free
    // agents until its share is back under it. Not under the pacing: it
    // keeps the day's share and bounds the bursts of the span itself, and a
    // few persons left to the attendant among the latest ones, the day
    // still within its maximum, would make the campaign a progressive one.
    if (!m_burstCap && abandonedShare(campaignId) > rate)
        rate = 0.0;
    // No cap applies from 0.4 on: the agents need not be counted.
    if (rate >= 0.4)
        return launch;
    // The calls still waiting for an outcome and those answered and waiting
    // for their agent.
    int launched = 0;
    for (const CampaignPhone& phone : m_launchedPhones) {
        if (phone.campaignId() == campaignId
            && (phone.status() == CampaignPhone::LAUNCHED || phone.status() == CampaignPhone::ANSWERED))
            ++launched;
    }
    int available = 0;
    for (const QString& agent : campaign.assignedAgents()) {
        if (m_agentStatus->isAgentAvailable(agent) && m_agentStatus->isAgentReady(agent))
            ++available;
    }
    QString line;
    const int capped = autoAttendCap(rate, launched, available, launch, &line);
    if (logged && !line.isNull())
        Log::append(line, Log::MainLog);
    return capped;
}

void PredictiveDialer::launchAssignedCallbacks()
{
    // At most one call-back per agent and cycle: the next one waits for the
    // agent to be free again.
    const QStringList agents = m_launchPendingPhones.keys();
    for (const QString& agent : agents) {
        if (!m_agentStatus->isAgentAvailable(agent))
            continue;
        QList<CampaignPhone>& waiting = m_launchPendingPhones[agent];
        // Over the cap the call-back stays first in his list, and he stays
        // reserved for it, until a later cycle.
        if (!capAllowsOneMore(waiting.constFirst())) {
            if (!m_heldCallBacks.contains(waiting.constFirst().phoneId())) {
                m_heldCallBacks.insert(waiting.constFirst().phoneId());
                logCallBack(QStringLiteral("The call-back of '%1' waits for a later cycle: the cap of the automatic "
                                           "attendant rate holds it. Phoneid: %2. Number: %3. Sequence %4."),
                            waiting.constFirst());
            }
            continue;
        }
        CampaignPhone phone = waiting.takeFirst();
        m_heldCallBacks.remove(phone.phoneId());
        if (waiting.isEmpty()) {
            Log::append(tr("Remove %1. From list LaunchPendignPhones").arg(agent), Log::MainLog);
            m_launchPendingPhones.remove(agent);
        } else {
            Log::append(tr("Update list LaunchPendignPhones user %1").arg(agent), Log::MainLog);
        }
        if (phone.contactId() > 0)
            phone.updateContactStatus(contactInProcess);
        callPhone(phone);
    }
}

void PredictiveDialer::decideLaunchingPhone(CampaignPhone phone, bool fromCycle)
{
    decideLaunch(phone, fromCycle ? LaunchSource::Buffer : LaunchSource::Outside);
}

bool PredictiveDialer::capAllowsOneMore(const CampaignPhone& phone) const
{
    return capByAutoAttendRate(m_campaignList->campaign(phone.campaignId()), 1) > 0;
}

QSet<QString> PredictiveDialer::activeAgentsOf(const Campaign& campaign) const
{
    const QSet<QString> active = m_campaignList->allAssignedAgents();
    QSet<QString> agents;
    for (const QString& agent : campaign.assignedAgents()) {
        if (active.contains(agent))
            agents.insert(agent);
    }
    return agents;
}

PredictiveDialer::DayWaits PredictiveDialer::dayWaits(int campaignId) const
{
    const DayWaits waits = m_dayWaits.value(campaignId);
    if (waits.day != Clock::currentDateTime().date())
        return DayWaits();
    return waits;
}

void PredictiveDialer::notePersonWaiting(int phoneId)
{
    const auto launched = m_launchedPhones.constFind(phoneId);
    if (launched == m_launchedPhones.constEnd() || m_personCalls.contains(phoneId))
        return;
    m_personCalls.insert(phoneId);
    countCallOutcome(launched->campaignId(), {true, true, launched->launchDateTime(), phoneId});
}

void PredictiveDialer::noteCallEnd(const CampaignPhone& attempt, bool dialled)
{
    if (!m_personCalls.remove(attempt.phoneId()) && dialled)
        countCallOutcome(attempt.campaignId(), {false, attempt.answerDateTime().isValid(), attempt.launchDateTime(),
                                                attempt.phoneId()});
}

QList<bool> PredictiveDialer::personOutcomes(int campaignId) const
{
    QList<bool> persons;
    for (const CallOutcome& outcome : m_callOutcomes.value(campaignId))
        persons << outcome.person;
    return persons;
}

bool PredictiveDialer::launchedBefore(const CallOutcome& first, const CallOutcome& second)
{
    return first.launched != second.launched ? first.launched < second.launched : first.phoneId < second.phoneId;
}

void PredictiveDialer::countCallOutcome(int campaignId, CallOutcome outcome)
{
    // A person is heard of when he answers, a call without one only when it
    // ends: kept in launch order, outcomes of calls dialled one after the
    // other stay side by side.
    if (!outcome.launched.isValid())
        outcome.launched = Clock::currentDateTime();
    QList<CallOutcome>& outcomes = m_callOutcomes[campaignId];
    outcomes.insert(std::upper_bound(outcomes.cbegin(), outcomes.cend(), outcome, launchedBefore), outcome);
    if (outcomes.size() > answerWindow)
        outcomes.remove(0, outcomes.size() - answerWindow);
}

int PredictiveDialer::paceLaunch(const Campaign& campaign, int launch) const
{
    const double rate = campaign.maxAutoAttendRate();
    // A campaign whose maximum lets every person go to the automatic
    // attendant has no share to keep.
    if (!m_burstCap || rate >= 1.0)
        return launch;
    // Past the forecast within the campaign's limits and the cap of its
    // rate; that cap was logged for the forecast already.
    const int proposal = std::max(launch, capByAutoAttendRate(campaign, callsLimit(campaign), false));
    if (proposal <= 0)
        return launch;
    const int campaignId = campaign.campaignId();
    // How much outcomes go together is read from the calls launched before
    // the oldest one still without an outcome: among the later ones, the
    // persons are heard of and the calls without one not yet.
    std::optional<CallOutcome> unsettled;
    for (const CampaignPhone& phone : m_launchedPhones) {
        const CallOutcome call{false, false, phone.launchDateTime(), phone.phoneId()};
        if (phone.campaignId() == campaignId && !m_personCalls.contains(phone.phoneId()) && call.launched.isValid()
            && (!unsettled || launchedBefore(call, *unsettled)))
            unsettled = call;
    }
    Pacing::State state;
    QList<bool> settledOutcomes;
    int calls = 0;
    int persons = 0;
    int answered = 0;
    for (const CallOutcome& outcome : m_callOutcomes.value(campaignId)) {
        ++calls;
        persons += outcome.person ? 1 : 0;
        answered += outcome.answered ? 1 : 0;
        if (!unsettled || launchedBefore(outcome, *unsettled))
            settledOutcomes << outcome.person;
        else
            ++(outcome.person ? state.heardPersons : state.heardWithout);
    }
    const double share = Pacing::answerShareBound(persons, calls);
    // Each call ringing brings a person at its chance of late; each one
    // answered counts as one once its person waits (for an agent, or told
    // to a connection that is gone), before that at the share of persons
    // among the answered calls.
    const CumuledProbabilityTable answers = campaign.launchStats();
    for (const CampaignPhone& phone : m_launchedPhones) {
        if (phone.campaignId() != campaignId)
            continue;
        if (phone.status() == CampaignPhone::LAUNCHED)
            state.ringing << answers.cumuledProbability(phone.launchSeconds());
        else if (phone.status() != CampaignPhone::ANSWERED)
            continue;
        else if (m_personCalls.contains(phone.phoneId()) || m_waitsToHandOver.contains(phone.phoneId()))
            ++state.waiting;
        else
            ++state.detecting;
    }
    // The people of the span who waited; older ones are let go here. Of the
    // persons, only those count that are still in the span when the person
    // of a call launched now waits at the latest (its ring time-out and an
    // agent's pick-up time-out later): the span moves on meanwhile.
    int spanPersons = 0;
    int spanAbandoned = 0;
    const auto recent = m_recentWaits.find(campaignId);
    if (recent != m_recentWaits.end()) {
        const QDateTime since = Clock::currentDateTime().addSecs(-m_spanSecs);
        while (!recent->isEmpty() && recent->constFirst().first < since)
            recent->removeFirst();
        const QDateTime stillIn =
            since.addSecs(std::max(0, campaign.timeout()) + std::max(0, campaign.agentPickupTimeout()));
        for (const auto& [moment, attended] : std::as_const(*recent)) {
            spanPersons += moment >= stillIn ? 1 : 0;
            spanAbandoned += attended ? 0 : 1;
        }
        if (recent->isEmpty())
            m_recentWaits.erase(recent);
    }
    const DayWaits day = dayWaits(campaignId);
    const QSet<QString> agents = activeAgentsOf(campaign);
    state.share = share;
    // Beyond half the outcomes, more calls read as many as half of them.
    const int readable = std::max<int>(Pacing::correlationRun, int(settledOutcomes.size() / 2));
    const int together =
        state.heardPersons + state.heardWithout + state.detecting + int(state.ringing.size()) + proposal;
    for (int calls = 0; calls <= std::min(together, readable); ++calls)
        state.correlations << Pacing::outcomeCorrelation(settledOutcomes, calls);
    state.history = settledOutcomes;
    state.answeredShare = Pacing::answeredShareFloor(answered, calls);
    state.certainAgents = m_agentStatus->certainlyAvailableAgents(agents);
    // Each of its agents talking on one of its calls may be free by the
    // time a call launched now answers, by his own talks.
    const double answerSecs = std::max(0.0, campaign.averageLaunchTime());
    for (const QString& agent : agents) {
        const auto talking = m_agentPhones.constFind(agent);
        if (talking == m_agentPhones.constEnd() || talking->campaignId() != campaignId)
            continue;
        const double talked = talking->talkSeconds();
        state.agentsAboutToBeFree << Pacing::agentFreeChance(
            campaign.probabilityOfAgentAvailable(agent, talked),
            campaign.probabilityOfAgentAvailable(agent, talked + answerSecs));
    }
    double aboutToBeFree = 0;
    for (const double chance : std::as_const(state.agentsAboutToBeFree))
        aboutToBeFree += chance;
    state.rate = rate;
    state.dayPersons = day.persons;
    state.dayAbandoned = day.abandoned;
    state.spanPersons = spanPersons;
    state.spanAbandoned = spanAbandoned;
    state.listPhonesLeft = m_campaignList->phonesLeftOfRunningOutList(campaignId);
    const int capped = Pacing::launchesWithinAllowance(state, proposal);
    if (capped >= launch)
        return capped;
    Log::append(tr("Predictive Dialer: The campaign %1 launches %2 calls instead of %3: %4 ring and %5 wait for %6 "
                   "agents free and %7 about to be; with persons on up to %8 % of its calls, more would leave more "
                   "persons abandoned than its allowance takes (%9 of %10 today, %11 of %12 in the last %13 "
                   "seconds).")
                    .arg(campaignId)
                    .arg(capped)
                    .arg(launch)
                    .arg(state.ringing.size())
                    .arg(state.waiting + state.detecting)
                    .arg(state.certainAgents)
                    .arg(aboutToBeFree, 0, 'f', 2)
                    .arg(share * 100, 0, 'f', 0)
                    .arg(day.abandoned)
                    .arg(day.persons)
                    .arg(spanAbandoned)
                    .arg(spanPersons)
                    .arg(m_spanSecs),
                Log::MainLog);
    return capped;
}

void PredictiveDialer::decideLaunch(CampaignPhone phone, LaunchSource source)
{
    if (m_launchedPhones.contains(phone.phoneId()))
        return;
    const QString agent = phone.assignedAgent();
    if (!agent.isEmpty()) {
        if (!m_agentStatus->isAgentAvailable(agent)) {
            if (m_agentStatus->isAgentReserved(agent))
                return;
            m_agentStatus->reserveAgentForCallback(phone);
            phone.setStatus(CampaignPhone::LAUNCHPENDING);
            m_launchPendingPhones[agent].append(phone);
            logCallBack(QStringLiteral("Insert '%1' in launchPendingPhones and reserved. Phoneid: %2. Number: %3. "
                                       "Sequence %4."),
                        phone);
            return;
        }
        for (const CampaignPhone& launched : std::as_const(m_launchedPhones)) {
            if (launched.assignedAgent() == agent) {
                logCallBack(QStringLiteral("Exists other phone launched for the user %1. PhoneId %2, number %3, "
                                           "sequence %4 won't be launched."),
                            phone);
                return;
            }
        }
    }
    if (source == LaunchSource::Outside) {
        const bool byRate = !capAllowsOneMore(phone);
        if (byRate || paceLaunch(m_campaignList->campaign(phone.campaignId()), 1) == 0) {
            // Not lost: the cycle launches it first, within its own count,
            // once the caps let the campaign launch again.
            QList<CampaignPhone>& held = m_heldLaunches[phone.campaignId()];
            const bool known = std::any_of(held.cbegin(), held.cend(), [&phone](const CampaignPhone& other) {
                return other.phoneId() == phone.phoneId();
            });
            if (!known) {
                held.append(phone);
                Log::append(byRate ? tr("Predictive Dialer: Phoneid %1 waits for a later cycle: the cap of the "
                                        "automatic attendant rate holds its launch.")
                                         .arg(phone.phoneId())
                                   : tr("Predictive Dialer: Phoneid %1 waits for a later cycle: the persons its "
                                        "campaign's calls may bring would find no free agent.")
                                         .arg(phone.phoneId()),
                            Log::MainLog);
            }
            return;
        }
    }
    if (source == LaunchSource::Buffer && phone.contactId() > 0)
        phone.updateContactStatus(contactInProcess);
    callPhone(phone);
}

void PredictiveDialer::decideLaunchingPhone(CampaignPhone phone)
{
    decideLaunchingPhone(phone, false);
}

void PredictiveDialer::launchNewPhone(CampaignPhone phone)
{
    decideLaunchingPhone(phone, false);
}

void PredictiveDialer::callPhone(const CampaignPhone& phone)
{
    const int phoneId = phone.phoneId();
    if (m_launchedPhones.contains(phoneId))
        return;
    if (UnwrittenAttempts::instance().isHeld(phoneId)) {
        // Its row may still read as due: dialled again, the customer would
        // be called twice.
        if (!phone.assignedAgent().isEmpty())
            m_agentStatus->releaseAgent(phone.assignedAgent());
        Log::append(tr("Predictive Dialer: Phoneid %1 is not dialled: the write of its last attempt has not reached "
                       "the database.")
                        .arg(phoneId),
                    Log::MainLog);
        return;
    }
    const Campaign campaign = m_campaignList->campaign(phone.campaignId());
    // A retry's number may still have the call of an earlier attempt up
    // (one this run does not follow): its Local call in the store tells it.
    const bool earlierCallUp =
        phone.sequenceId() > 1
        && DialerOutcomes::liveLocalCall(m_managerThread->asteriskStatus()->channelInstances(), phone.phoneNumber(),
                                         campaign.context())
               .isValid();
    if (m_talkingPhones.contains(phoneId) || m_failedPhones.contains(phoneId) || earlierCallUp) {
        // A call of an earlier attempt of the phone is still up: its customer
        // may be on the line. The phone comes back once that call is over.
        if (!phone.assignedAgent().isEmpty())
            m_agentStatus->releaseAgent(phone.assignedAgent());
        Log::append(tr("Predictive Dialer: Phoneid %1 is not dialled: a call of an earlier attempt of it is still "
                       "up.")
                        .arg(phoneId),
                    Log::MainLog);
        return;
    }
    if (!DialerOutcomes::isDialable(phone, campaign, false, m_telephony->majorVersion(),
                                    m_telephony->minorVersion())) {
        CampaignPhone attempt = phone;
        if (!attempt.assignedAgent().isEmpty())
            m_agentStatus->releaseAgent(attempt.assignedAgent());
        attempt.setStatus(CampaignPhone::DIALERROR);
        // A retry would carry the same number into the same context.
        finishAttempt(attempt, QString(), QString(), WithoutRetry);
        return;
    }
    m_launchedPhones.insert(phoneId, phone);
    const QString accountCode = QStringLiteral("%1_%2").arg(QStringLiteral("Kestrovane")).arg(campaign.campaignId());
    m_telephony->originateCall(phone.phoneNumber(), campaign.context(), phoneId, phone.sequenceId(),
                                   campaign.callerId(), campaign.timeout(), QString(), QString(), accountCode);
    m_launchedPhones[phoneId].setStatus(CampaignPhone::LAUNCHED);
}

void PredictiveDialer::registerOriginatedCall(const ChannelInstance& channel, int phoneId, int sequenceId)
{
    const auto it = m_launchedPhones.find(phoneId);
    if (it == m_launchedPhones.end() || !isOutcomeOfAttempt(*it, sequenceId))
        return;
    DialerOutcomes::setAttendant(m_telephony, *m_campaignList, channel, phoneId, it->campaignId(),
                                 &m_unsetAttendants);
    // Launched on an earlier connection: the extension of this one did not
    // originate it.
    if (it->launchDateTime() < m_lastLogin)
        m_telephony->followDialerCall(channel, phoneId, it->sequenceId());
    it->setStatus(CampaignPhone::ANSWERED);
    it->setUniqueId(channel.uniqueId());
    m_phoneIdByChannel.insert(channel.channelWithInstanceId(), phoneId);
    if (!it->assignedAgent().isEmpty())
        m_agentStatus->releaseAgent(it->assignedAgent());
    // An adopted call whose channel already hung up: its end was heard first.
    const auto ended = m_adoptedEnds.constFind(phoneId);
    if (ended != m_adoptedEnds.constEnd()) {
        CampaignPhone attempt = m_launchedPhones.take(phoneId);
        attempt.setHangupDateTime(ended->second);
        finishAttempt(attempt, channel.channelWithInstanceId(), QString());
    }
}

void PredictiveDialer::registerOriginationFailure(const Channel& channel, int phoneId, int sequenceId,
                                                  Channel::FailureReason reason)
{
    const auto launched = m_launchedPhones.constFind(phoneId);
    if (launched == m_launchedPhones.constEnd() || !isOutcomeOfAttempt(*launched, sequenceId))
        return;
    CampaignPhone attempt = m_launchedPhones.take(phoneId);
    attempt.setStatus(DialerOutcomes::failureStatus(reason));
    const QDateTime launchMoment = attempt.launchDateTime();
    if (!attempt.assignedAgent().isEmpty())
        m_agentStatus->releaseAgent(attempt.assignedAgent());
    // The statistics hear of the attempt once, with its final status, when
    // it is finished.
    const QString name = channel.channel();
    Log::append(tr("TempLog: Register Origination Failure, Insert phoneid: %1 in failed arrays, channel '%2'.")
                    .arg(phoneId)
                    .arg(name),
                Log::MainLog);
    m_failedPhonesIds.insert(name, phoneId);
    m_failedPhones.insert(phoneId, attempt);
    m_stranded.noteFailure(phoneId, Clock::currentDateTime());
    Log::append(tr("Predictive Dialer: Register Origination Failure, phoneid: %1, sequenceId: %2 reason: '%3'")
                    .arg(phoneId)
                    .arg(sequenceId)
                    .arg(Channel::failureReasonString(reason)),
                Log::MainLog);
    const auto adoptedEnd = m_adoptedEnds.constFind(phoneId);
    const bool adoptedEnded = adoptedEnd != m_adoptedEnds.constEnd();
    if (adoptedEnded || m_recentChannels.contains(name)
        || !DialerOutcomes::hasLocalLeg(m_managerThread->asteriskStatus()->channelInstances(), name)) {
        // Its Local legs hung up before Asterisk reported the failure, or
        // Asterisk refused the call before making any: no hang-up will come
        // for it any more. A refused call takes its legs' own cause, which
        // tells a refusal from a call the PBX cut.
        Channel::HangupCause cause = Channel::HangupCongestion;
        if (attempt.status() == CampaignPhone::REJECTED)
            cause = adoptedEnded ? adoptedEnd->first : m_recentCauses.value(name, Channel::HangupCongestion);
        Log::append(tr("TempLog: Register Forced Hangup channel '%1'.").arg(name), Log::MainLog);
        ChannelInstance forced;
        forced.setServerId(channel.serverId());
        forced.setChannel(name);
        registerHangUp(forced, cause);
    }
    m_managerThread->emitLaunchDateFailed(channel, phoneId, sequenceId, launchMoment);
}

void PredictiveDialer::registerOriginationRefusal(int phoneId, int sequenceId, const QString& message)
{
    const auto it = m_launchedPhones.constFind(phoneId);
    if (it == m_launchedPhones.constEnd() || !isOutcomeOfAttempt(*it, sequenceId)
        || it->status() != CampaignPhone::LAUNCHED)
        return;
    // No call was made: the attempt ends now and its slot is free for the
    // next launch; the statistics never hear of a call that did not exist.
    CampaignPhone attempt = m_launchedPhones.take(phoneId);
    if (!attempt.assignedAgent().isEmpty())
        m_agentStatus->releaseAgent(attempt.assignedAgent());
    attempt.setStatus(CampaignPhone::DIALERROR);
    Log::append(tr("Predictive Dialer: Asterisk refused the origination of phoneid: %1, sequenceId: %2 reason: "
                   "'%3'. Set to '%4'.")
                    .arg(phoneId)
                    .arg(sequenceId)
                    .arg(message, attempt.statusText()),
                Log::MainLog);
    FinishOptions options = WithoutStatistics;
    if (DialerOutcomes::isDialplanRefusal(message)) {
        // A retry would meet the same dialplan.
        options |= WithoutRetry;
        Log::append(tr("Predictive Dialer: Phoneid %1 is not retried: Asterisk's dialplan refuses its call.")
                        .arg(phoneId),
                    Log::MainLog);
    }
    finishAttempt(attempt, QString(), QString(), options);
}

void PredictiveDialer::transferToAvailableAgent(int phoneId, const ChannelInstance& channel)
{
    // A person found at a new session whose detection ended on it: he waits
    // now, and is offered as soon as his campaign's agents are known.
    const auto wait = m_waitsToHandOver.find(phoneId);
    if (wait != m_waitsToHandOver.end()) {
        wait->notBefore = QDateTime();
        handOverWaits();
        return;
    }
    Log::append(QStringLiteral("Predictive Dialer: Transfer to AvailableAgent. PhoneId: %1. Channel: %2.")
                    .arg(phoneId)
                    .arg(channel.channelWithInstanceId()),
                Log::MainLog);
    const auto launched = m_launchedPhones.constFind(phoneId);
    // Already handed over (the wait was heard twice, at a reconnection):
    // a second hand-over would ring a second agent.
    if (launched != m_launchedPhones.constEnd() && launched->status() == CampaignPhone::ASSIGNED)
        return;
    if (launched != m_launchedPhones.constEnd())
        m_waitingChannels.insert(phoneId, channel);
    handOver(phoneId, channel);
}

bool PredictiveDialer::handOver(int phoneId, const ChannelInstance& channel)
{
    const CampaignPhone attempt = m_launchedPhones.value(phoneId);
    const Campaign campaign = m_campaignList->campaign(attempt.campaignId());
    QString agent = attempt.assignedAgent();
    if (!agent.isEmpty()
        && (!m_agentStatus->isAgentAvailable(agent) || m_agentStatus->isAgentUnanswering(agent))) {
        Log::append(tr("Predictive Dialer: Phoneid '%1' assignedto '%2' has been launched, but now the agent is not "
                       "available. Select another agent.")
                        .arg(phoneId)
                        .arg(agent),
                    Log::MainLog);
        agent.clear();
    }
    if (agent.isEmpty()) {
        agent = m_agentStatus->selectAvailableAgent(campaign.assignedAgents());
        if (agent.isEmpty()) {
            Log::append(tr("Predictive Dialer: No available agent to attend the phone with id '%1'. Sending it to "
                           "the automatic attendant.")
                            .arg(phoneId),
                        Log::MainLog);
            return false;
        }
    }

    const PeerList peers =
        m_managerThread->asteriskStatus()->peersAtExtension(m_userList->user(agent).extension());
    if (peers.isEmpty()) {
        Log::append(tr("ERROR: The agent '%1' was assigned to the phone number '%2' but it doesn't have any "
                       "associated extension.")
                        .arg(agent)
                        .arg(phoneId),
                    Log::MainLog);
        m_agentStatus->removeBusyAgent(agent);
        return false;
    }
    Peer device;
    for (const Peer& peer : peers) {
        if (peer.isRegistered()) {
            device = peer;
            break;
        }
    }
    if (!device.isValid()) {
        Log::append(tr("ERROR: The agent '%1' was assigned to the phone number '%2' but is not available.")
                        .arg(agent)
                        .arg(phoneId),
                    Log::MainLog);
        return false;
    }
    if (m_talkingPhones.size() >= maxCallsInFlight) {
        Log::append(tr("Predictive Dialer: The maximum allowed number of simultaneous calls (%1) has been reached. "
                       "Sending the call '%2' to the automatic attendant.")
                        .arg(maxCallsInFlight)
                        .arg(phoneId),
                    Log::MainLog);
        m_agentStatus->removeBusyAgent(agent);
        return false;
    }
    m_telephony->transferToAttendant(channel, device, attempt, campaign.agentPickupTimeout());
    Log::append(tr("Predictive Dialer: The phone number '%1' has been assigned to the agent '%2'. Transferring the "
                   "call to this agent.")
                    .arg(phoneId)
                    .arg(agent),
                Log::MainLog);
    // An unknown phone id never gets here: its campaign has no agents.
    CampaignPhone& assigned = m_launchedPhones[phoneId];
    m_unansweredHandOvers.remove(phoneId);
    m_attendantFirst.remove(phoneId);
    assigned.setStatus(CampaignPhone::ASSIGNED);
    assigned.setAssignedAgent(agent);
    m_agentStatus->setAgentAssignedToPhone(agent, assigned);
    return true;
}

void PredictiveDialer::registerTransferFailure(int phoneId, const ChannelInstance& call, const Peer& agent)
{
    Q_UNUSED(call)
    Q_UNUSED(agent)
    if (!m_launchedPhones.contains(phoneId))
        return;
    const QString user = m_launchedPhones.value(phoneId).assignedAgent();
    if (user.isEmpty())
        return;
    // The agent's device never rang: he is free for the next call. The
    // attempt stays as it is; its hang-up finishes it.
    m_agentStatus->removeBusyAgent(user);
    m_agentStatus->setAgentAssignedToPhone(user, CampaignPhone());
    Log::append(tr("Predictive Dialer: The transfer of the phone '%1' to the agent '%2' failed.").arg(phoneId).arg(user),
                Log::MainLog);
}

void PredictiveDialer::registerAgentAnswer(const ChannelInstance& caller, const ChannelInstance& callee)
{
    m_agentStatus->notifyIncoming(caller, callee);
    m_agentStatus->notifyAnswered(caller, callee);
    if (!callee.isInternal())
        return;
    const auto channel = m_phoneIdByChannel.constFind(caller.channelWithInstanceId());
    if (channel == m_phoneIdByChannel.constEnd() || !m_launchedPhones.contains(*channel))
        return;
    CampaignPhone attempt = m_launchedPhones.take(*channel);
    if (m_waitingChannels.contains(*channel))
        countWaitingOutcome(attempt.campaignId(), true);
    forgetHandOverRing(*channel);
    attempt.setStatus(CampaignPhone::INPROCESS);
    m_talkingPhones.insert(*channel, attempt);
    m_agentPhones.insert(attempt.assignedAgent(), attempt);
}

void PredictiveDialer::checkContactAfterDetection(CampaignPhone& attempt) const
{
    const Campaign campaign = m_campaignList->campaign(attempt.campaignId());
    if (attempt.nextPhoneToCall() == 0 && !closesContactAtEveryEnd(campaign.maximumControl()))
        attempt.checkContactPhoneMaximums();
}

void PredictiveDialer::setPhoneIsFax(int phoneId)
{
    const auto it = m_launchedPhones.find(phoneId);
    if (it != m_launchedPhones.end())
        it->setStatus(CampaignPhone::FAX_ANSWERED);
}

void PredictiveDialer::setPhoneIsAnsweringMachine(int phoneId)
{
    const auto it = m_launchedPhones.find(phoneId);
    if (it == m_launchedPhones.end())
        return;
    it->setStatus(CampaignPhone::ANSWERING_MACHINE);
    checkContactAfterDetection(*it);
}

void PredictiveDialer::registerAutoAttendedPhone(int phoneId)
{
    const auto it = m_launchedPhones.find(phoneId);
    if (it == m_launchedPhones.end())
        return;
    const QString agent = it->assignedAgent();
    const bool handedOver = it->status() == CampaignPhone::ASSIGNED && !agent.isEmpty();
    if (handedOver && !m_unansweredHandOvers.remove(phoneId)) {
        // His phone's Dial has not ended unanswered: the dialplan's wait
        // sent the person to the attendant before the hand-over reached the
        // call, and the Redirect takes him to the agent all the same.
        // Neither is the agent left out nor the person given to another.
        Log::append(tr("Predictive Dialer: The automatic attendant took the person of the phone id %1 before the "
                       "hand-over to the agent '%2' reached him; the hand-over goes on.")
                        .arg(phoneId)
                        .arg(agent),
                    Log::MainLog);
        m_attendantFirst.insert(phoneId);
        return;
    }
    if (!agent.isEmpty())
        m_agentStatus->removeBusyAgent(agent);
    const auto waiting = m_waitingChannels.constFind(phoneId);
    if (handedOver) {
        // The dialplan gave up ringing the agent: his phone rang out or
        // refused the call. He is left out until it shows life, and the
        // person on the line goes to the next free agent if there is one.
        m_agentStatus->markUnanswering(
            agent, tr("the call of phone id %1 handed to him was not answered").arg(phoneId));
        if (waiting != m_waitingChannels.constEnd() && handOver(phoneId, *waiting))
            return;
    }
    if (waiting != m_waitingChannels.constEnd())
        countWaitingOutcome(it->campaignId(), false);
    it->setStatus(CampaignPhone::AUTOATTENDED);
    checkContactAfterDetection(*it);
}

void PredictiveDialer::setPhoneCallId(int callId, int phoneId)
{
    for (QHash<int, CampaignPhone>* table : {&m_launchedPhones, &m_talkingPhones, &m_failedPhones}) {
        const auto it = table->find(phoneId);
        if (it != table->end()) {
            it->setCallId(callId);
            return;
        }
    }
}

bool PredictiveDialer::isOutcomeOfAttempt(const CampaignPhone& attempt, int sequenceId) const
{
    return DialerOutcomes::isOutcomeOfAttempt(attempt, sequenceId, QStringLiteral("Predictive Dialer"));
}

bool PredictiveDialer::isLocalFollowingLeg(const ChannelInstance& channel) const
{
    return DialerOutcomes::isLocalFollowingLeg(channel, m_telephony->majorVersion(), m_telephony->minorVersion());
}

bool PredictiveDialer::takeCallAttempt(int phoneId, CampaignPhone* attempt)
{
    if (m_launchedPhones.contains(phoneId))
        *attempt = m_launchedPhones.take(phoneId);
    else if (m_talkingPhones.contains(phoneId))
        *attempt = m_talkingPhones.take(phoneId);
    else
        return false;
    return true;
}

void PredictiveDialer::registerHangUp(const ChannelInstance& channel, Channel::HangupCause cause)
{
    // The agent's phone stopped ringing with a hand-over it did not answer.
    const auto ring = m_ringingAgentChannels.constFind(channel.id());
    if (ring != m_ringingAgentChannels.constEnd()) {
        const int ringing = *ring;
        forgetHandOverRing(ringing);
        if (m_launchedPhones.value(ringing).status() == CampaignPhone::ASSIGNED)
            m_unansweredHandOvers.insert(ringing);
    }
    const QString key = channel.channelWithInstanceId();
    const QString name = channel.channel();
    const bool failed = m_failedPhonesIds.contains(name);
    if (!failed) {
        const auto dialer = m_phoneIdByChannel.constFind(key);
        if (dialer == m_phoneIdByChannel.constEnd()) {
            if (isLocalFollowingLeg(channel)) {
                m_recentChannels.push(name);
                m_recentCauses.insert(name, cause);
                if (m_recentCauses.size() > 2 * RoundCache::capacity) {
                    for (auto it = m_recentCauses.begin(); it != m_recentCauses.end();)
                        it = m_recentChannels.contains(it.key()) ? std::next(it) : m_recentCauses.erase(it);
                }
            }
            return;
        }
        const int phoneId = *dialer;
        CampaignPhone attempt;
        if (!takeCallAttempt(phoneId, &attempt))
            return;
        if (attempt.status() == CampaignPhone::LAUNCHED) {
            // An adopted call not answered yet: Asterisk reports its
            // origination's outcome after its channels' hang-up, and the
            // outcome tells the result better than the cause.
            m_phoneIdByChannel.remove(key);
            m_launchedPhones.insert(phoneId, attempt);
            m_adoptedEnds.insert(phoneId, {cause, Clock::currentDateTime()});
            Log::append(tr("Predictive Dialer: The call '%1' of the phone id %2 ended before its origination's "
                           "outcome; it waits for it.")
                            .arg(key)
                            .arg(phoneId),
                        Log::MainLog);
            return;
        }
        if (attempt.status() == CampaignPhone::INPROCESS) {
            attempt.setStatus(CampaignPhone::COMPLETE);
        } else if (attempt.status() == CampaignPhone::ASSIGNED && m_attendantFirst.contains(phoneId)) {
            // The attendant took the person and kept him: the hand-over
            // never reached the call, and the agent's phone never rang.
            attempt.setStatus(CampaignPhone::AUTOATTENDED);
            attempt.setHangupDateTime(Clock::currentDateTime());
            if (!attempt.assignedAgent().isEmpty())
                m_agentStatus->removeBusyAgent(attempt.assignedAgent());
            if (m_waitingChannels.contains(phoneId))
                countWaitingOutcome(attempt.campaignId(), false);
        } else if (attempt.status() == CampaignPhone::ASSIGNED) {
            attempt.setStatus(CampaignPhone::REJECTED);
        } else {
            attempt.setHangupDateTime(Clock::currentDateTime());
        }
        finishAttempt(attempt, key, QString());
        Log::append(tr("PredictiveDialer: Register Hang Up, channel: %1.").arg(key), Log::MainLog);
        return;
    }

    // A failed origination's channel: checked first, so that a later call
    // of the same number cannot take its hang-up.
    const int phoneId = m_failedPhonesIds.value(name);
    Log::append(tr("TempLog: PhoneId '%1', channel '%2' contained in m_failedPhonesIds.").arg(phoneId).arg(name),
                Log::MainLog);
    if (!m_failedPhones.contains(phoneId)) {
        Log::append(tr("TempLog: Channel %1 contained (m_failedPhoneIds), but phoneid: %2 is not contained "
                       "(m_failedPhones) ")
                        .arg(name)
                        .arg(phoneId),
                    Log::MainLog);
        return;
    }
    CampaignPhone attempt = m_failedPhones.take(phoneId);
    const CampaignPhone::Status final = DialerOutcomes::failedChannelStatus(attempt.status(), cause);
    if (final != CampaignPhone::UNASSIGNED) {
        attempt.setStatus(final);
        // The only final status whose setter stamps no hang-up.
        if (final == CampaignPhone::INVALID)
            attempt.setHangupDateTime(Clock::currentDateTime());
    }
    Log::append(tr("TempLog: PhoneId '%1'. Status: '%2'. Invalid Channel Cause: '%3'.")
                    .arg(phoneId)
                    .arg(attempt.statusText())
                    .arg(int(cause)),
                Log::MainLog);
    finishAttempt(attempt, key, name);
    Log::append(tr("PredictiveDialer: Register Hang Up, channel: %1.").arg(key), Log::MainLog);
}

void PredictiveDialer::finishAttempt(CampaignPhone attempt, const QString& channel, const QString& failedChannel,
                                     FinishOptions options)
{
    const int phoneId = attempt.phoneId();
    if (!options.testFlag(WithoutStatistics))
        m_campaignList->updateStatsWithPhone(attempt.campaignId(), attempt);
    noteCallEnd(attempt, !options.testFlag(WithoutStatistics));
    Log::append(tr("TempLog: PhoneId '%1'. Status: '%2'. HangUp.").arg(phoneId).arg(attempt.statusText()),
                Log::MainLog);
    writeAttemptEnd(attempt, options);

    const QString agent = attempt.assignedAgent();
    m_talkingPhones.remove(phoneId);
    if (!channel.isEmpty())
        m_phoneIdByChannel.remove(channel);
    if (!agent.isEmpty())
        m_agentPhones.remove(agent);
    m_launchedPhones.remove(phoneId);
    m_failedPhones.remove(phoneId);
    m_waitingChannels.remove(phoneId);
    m_waitsToHandOver.remove(phoneId);
    m_attendantAfterWait.remove(phoneId);
    forgetHandOverRing(phoneId);
    m_unansweredHandOvers.remove(phoneId);
    m_attendantFirst.remove(phoneId);
    m_adoptedEnds.remove(phoneId);
    m_answerQueries.removeIf([phoneId](const QHash<QString, int>::iterator query) { return query.value() == phoneId; });
    m_stranded.forget(phoneId);
    if (!failedChannel.isEmpty())
        m_failedPhonesIds.remove(failedChannel);
}

void PredictiveDialer::writeAttemptEnd(CampaignPhone& attempt, FinishOptions options)
{
    const bool retry = !options.testFlag(WithoutRetry);
    const int phoneId = attempt.phoneId();
    const Campaign campaign = m_campaignList->campaign(attempt.campaignId());
    const CampaignPhone::Status status = attempt.status();
    if (status == CampaignPhone::COMPLETE) {
        if (campaign.contactBased() != 0) {
            Log::append(tr("TempLog: PhoneId '%1' is complete, no maximum control").arg(phoneId), Log::MainLog);
            attempt.updateContactStatus(contactComplete);
        }
        return;
    }
    if (attempt.nextPhoneToCall() != 0) {
        Log::append(tr("TempLog: PhoneId '%1'. Obtain next phoneToCall %2.").arg(phoneId).arg(attempt.nextPhoneToCall()),
                    Log::MainLog);
        attempt.obtainDataPhoneId(
            this, [this](const CampaignPhone& next) { launchNewPhone(next); }, attempt.nextPhoneToCall(), phoneId,
            attempt.sequenceId());
        return;
    }
    if (closesContactAtEveryEnd(campaign.maximumControl())) {
        attempt.updateContactStatus(contactComplete);
        return;
    }
    Log::append(tr("TempLog: PhoneId '%1'. Maximum Slot Type. Status: '%2'.").arg(phoneId).arg(attempt.statusText()),
                Log::MainLog);
    if (status == CampaignPhone::ANSWERING_MACHINE || status == CampaignPhone::AUTOATTENDED) {
        Log::append(tr("It rejected maximum control in hangup. State: '%1'. Phoneid: %2")
                        .arg(attempt.statusText())
                        .arg(phoneId),
                    Log::MainLog);
        if (campaign.contactBased() != 0)
            attempt.updateContactStatus(contactComplete);
    } else if (campaign.contactBased() != 0) {
        attempt.updateContactStatus(contactComplete);
        if (retry) {
            Log::append(tr("TempLog: PhoneId '%1'. checkContactPhoneMaximums().").arg(phoneId), Log::MainLog);
            attempt.checkContactPhoneMaximums();
        }
    } else if (retry && options.testFlag(ResultUnknown)) {
        PhoneMaximumsDbAction::triggerResultUnknown(attempt.campaignId(), phoneId, attempt.sequenceId(), status,
                                                    attempt.assignedAgent());
    } else if (retry) {
        attempt.checkCampaignPhoneMaximums(status);
    }
}

void PredictiveDialer::finishAdoptedEnds()
{
    const QDateTime now = Clock::currentDateTime();
    QList<int> unheard;
    for (auto it = m_adoptedEnds.cbegin(); it != m_adoptedEnds.cend(); ++it) {
        if (it->second.addSecs(adoptedOutcomeGraceSecs) < now)
            unheard << it.key();
    }
    std::sort(unheard.begin(), unheard.end());
    for (const int phoneId : std::as_const(unheard)) {
        const Channel::HangupCause cause = m_adoptedEnds.value(phoneId).first;
        const QDateTime ended = m_adoptedEnds.value(phoneId).second;
        if (!m_launchedPhones.contains(phoneId)) {
            m_adoptedEnds.remove(phoneId);
            continue;
        }
        CampaignPhone attempt = m_launchedPhones.take(phoneId);
        if (!attempt.assignedAgent().isEmpty())
            m_agentStatus->releaseAgent(attempt.assignedAgent());
        attempt.setStatus(DialerOutcomes::unansweredEndStatus(cause));
        attempt.setHangupDateTime(ended);
        Log::append(tr("Predictive Dialer: No origination outcome came for the ended call of the phone id %1; its "
                       "hang-up cause %2 sets it to '%3'.")
                        .arg(phoneId)
                        .arg(int(cause))
                        .arg(attempt.statusText()),
                    Log::MainLog);
        finishAttempt(attempt, QString(), QString());
    }
}

bool PredictiveDialer::checkWrites(const QMultiMap<int, Campaign>& campaigns)
{
    UnwrittenAttempts& unwritten = UnwrittenAttempts::instance();
    const bool refusing = unwritten.refusesWrites();
    const QDateTime now = Clock::currentDateTime();
    if ((refusing || !unwritten.isEmpty()) && !m_retryingWrites && m_databaseThread
        && (!m_lastWriteRetry.isValid() || m_lastWriteRetry.addSecs(writeRetrySecs) <= now)) {
        m_retryingWrites = true;
        m_lastWriteRetry = now;
        auto* retry = new UnwrittenAttemptsDbAction;
        connect(retry, &UnwrittenAttemptsDbAction::finished, this, [this] { m_retryingWrites = false; });
        m_databaseThread->postAction(retry);
    }
    if (refusing) {
        for (const Campaign& campaign : campaigns) {
            if (m_writeStopped.contains(campaign.campaignId()))
                continue;
            m_writeStopped.insert(campaign.campaignId());
            Log::append(tr("Predictive Dialer: The campaign %1 stops dialing: the database refuses writes (%2). It "
                           "dials again once they succeed.")
                            .arg(campaign.campaignId())
                            .arg(unwritten.refusal().trimmed()),
                        Log::MainLog);
        }
        return false;
    }
    if (!m_writeStopped.isEmpty()) {
        QList<int> stopped = m_writeStopped.values();
        std::sort(stopped.begin(), stopped.end());
        for (const int campaignId : std::as_const(stopped))
            Log::append(tr("Predictive Dialer: The campaign %1 dials again: the database takes writes again.")
                            .arg(campaignId),
                        Log::MainLog);
        m_writeStopped.clear();
        // A settling the refusal failed is made now, not at the next connection.
        if (!m_settled && !m_settling && m_connected)
            settleEarlierRun();
    }
    return true;
}

void PredictiveDialer::finishStrandedAttempts()
{
    m_stranded.sweep(Clock::currentDateTime(), *m_campaignList, m_managerThread->asteriskStatus()->channelInstances(),
                     m_launchedPhones, m_failedPhones, m_failedPhonesIds,
                     [this](StrandedAttemptWatch::Stranding stranding, CampaignPhone& attempt,
                            const QString& failedChannel) {
                         if (stranding == StrandedAttemptWatch::Unanswered) {
                             if (!attempt.assignedAgent().isEmpty())
                                 m_agentStatus->releaseAgent(attempt.assignedAgent());
                             attempt.setStatus(CampaignPhone::DIALERROR);
                             // Settled now: its end is not known any closer.
                             attempt.setHangupDateTime(Clock::currentDateTime());
                         }
                         finishAttempt(attempt, QString(), failedChannel);
                     });
}
