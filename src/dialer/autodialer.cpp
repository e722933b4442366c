#include "dialer/autodialer.h"

#include "ami/managerthread.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "campaigns/phonemaximumsdbaction.h"
#include "campaigns/unwrittenattempts.h"
#include "dialer/dialeroutcomes.h"
#include "dialer/dialplan.h"
#include "dialer/mohconfigurationeditor.h"
#include "dialer/strandedattemptsdbaction.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

#include <algorithm>
#include <cmath>

namespace {

bool isAutomatic(Campaign::DialingMode mode)
{
    return mode == Campaign::Auto || mode == Campaign::AutoPing;
}

// The launch itself plans this phone's next attempt (sequence id + 1).
bool plansNextPing(const Campaign& campaign)
{
    return campaign.dialingMode() == Campaign::AutoPing && campaign.pingPeriod() != 0;
}

} // namespace

AutoDialer::AutoDialer(ManagerThread* managerThread, CampaignList* campaignList, QObject* parent)
    : QObject(parent)
    , m_managerThread(managerThread)
    , m_campaignList(campaignList)
    , m_telephony(managerThread)
{
    auto* dialPlan = new DialPlan(this);
    new MohConfigurationEditor(this);

    // The relays emit these in the main thread.
    ManagerThread* thread = managerThread;
    connect(thread, qOverload<const ChannelInstance&, int, int>(&ManagerThread::callOriginated), this,
            &AutoDialer::registerOriginatedCall);
    connect(thread,
            qOverload<const Channel&, int, int, Channel::FailureReason>(&ManagerThread::callOriginateFailed), this,
            &AutoDialer::registerOriginationFailure);
    connect(thread, &ManagerThread::answeringMachineDetected, this,
            [this](int phoneId) { setPhoneIsAnsweringMachine(phoneId); });
    connect(thread, &ManagerThread::faxDetected, this, [this](int phoneId) { setPhoneIsFax(phoneId); });
    connect(thread, &ManagerThread::callAutoAttended, this, &AutoDialer::registerAutoAttended);
    connect(thread, &ManagerThread::hungUp, this, &AutoDialer::registerHangUp);
    connect(thread, &ManagerThread::connected, this, &AutoDialer::removeInvalidChannels);
    // After the check above: only the calls that are still up.
    connect(thread, &ManagerThread::connected, this, &AutoDialer::followCallsAgain);
    connect(thread, &ManagerThread::callOriginateRefused, this, &AutoDialer::registerOriginationRefusal);
    // The dialplan's reload command is that of the Asterisk logged in to.
    connect(thread, &ManagerThread::connected, dialPlan, [this, dialPlan] {
        dialPlan->setAsteriskVersion(m_telephony->majorVersion(), m_telephony->minorVersion());
    });

    m_launchTimer.setInterval(defaultTickIntervalMSecs);
    connect(&m_launchTimer, &QTimer::timeout, this, &AutoDialer::launchCalls);
}

AutoDialer::~AutoDialer() = default;

QSet<std::pair<int, int>> AutoDialer::followedAttempts() const
{
    QSet<StrandedAttemptsDbAction::AttemptKey> keys;
    StrandedAttemptsDbAction::addKeys(keys, m_launchedPhones);
    StrandedAttemptsDbAction::addKeys(keys, m_inProcessPhones);
    StrandedAttemptsDbAction::addKeys(keys, m_failedPhones);
    return keys;
}

void AutoDialer::startTicks()
{
    m_launchTimer.start();
}

void AutoDialer::stopTicks()
{
    m_launchTimer.stop();
    cleanAtDisconnect();
}

void AutoDialer::pauseTicks()
{
    m_launchTimer.stop();
}

void AutoDialer::launchCalls()
{
    finishStrandedAttempts();
    if (!m_unsetAttendants.isEmpty())
        DialerOutcomes::restoreAttendants(m_telephony, *m_campaignList, &m_unsetAttendants,
                                          [this](int phoneId) { return attempt(phoneId); });
    const QMultiMap<int, Campaign> campaigns =
        m_campaignList->activeCampaignsByPriority(Campaign::DialingModes(Campaign::Auto) | Campaign::AutoPing);
    const bool writable = checkWrites(campaigns);
    int total = 0;
    int visited = 0;
    for (const Campaign& campaign : campaigns) {
        if (!writable)
            break;
        if (visited == maxVisitedCampaigns) {
            const int second = Clock::currentTime().second();
            if (second == 30 || second == 31)
                Log::append(tr("AutoDialer: Warning, the limit of simultaneous campaigns has been exceeded. "
                               "Maximum: %1.")
                                .arg(maxVisitedCampaigns),
                            Log::MainLog);
            break;
        }
        ++visited;
        const int campaignId = campaign.campaignId();
        if (!m_campaignList->campaignHasPendingPhones(campaignId))
            continue;
        int launch = int(std::floor(callsToLaunch(campaign)));
        if (total + launch > maxLaunchesPerTick) {
            launch = maxLaunchesPerTick - total;
            total = maxLaunchesPerTick;
        } else {
            total += launch;
        }
        for (int i = 0; i < launch; ++i) {
            const CampaignPhone phone = m_campaignList->nextPhoneToCall(campaignId);
            if (!phone.isValid() || !launchPhone(phone))
                continue;
            if (plansNextPing(campaign))
                phone.insertNewAutoPingCall(Clock::currentDateTime().addSecs(campaign.pingPeriod()));
        }
    }
    logStatusCampaigns(total);
}

double AutoDialer::callsToLaunch(const Campaign& campaign) const
{
    const int campaignId = campaign.campaignId();
    int campaignCalls = 0;
    for (const CampaignPhone& phone : m_launchedPhones) {
        // Answered calls hold no line of the campaign's trunk count any more.
        if (phone.campaignId() == campaignId && phone.status() == CampaignPhone::LAUNCHED)
            ++campaignCalls;
    }
    for (const CampaignPhone& phone : m_inProcessPhones) {
        if (phone.campaignId() == campaignId)
            ++campaignCalls;
    }
    const int inFlight = int(m_launchedPhones.size() + m_inProcessPhones.size());
    return std::min({std::min(campaign.maxLaunchSecond(), maxLaunchesPerTick), maxCallsInFlight - inFlight,
                     std::max(campaign.maxSimultaneousCalls() - campaignCalls, 0)});
}

void AutoDialer::callPhone(const CampaignPhone& phone)
{
    launchPhone(phone);
}

bool AutoDialer::launchPhone(const CampaignPhone& phone)
{
    const int phoneId = phone.phoneId();
    if (m_launchedPhones.contains(phoneId))
        return true;
    if (UnwrittenAttempts::instance().isHeld(phoneId)) {
        // Its row may still read as due: dialled again, the number would be
        // called twice.
        Log::append(tr("AutoDialer: Phoneid %1 is not dialled: the write of its last attempt has not reached the "
                       "database.")
                        .arg(phoneId),
                    Log::MainLog);
        return false;
    }
    const Campaign campaign = m_campaignList->campaign(phone.campaignId());
    // A retry's number may still have the call of an earlier attempt up
    // (one this run does not follow): its Local call in the store tells it.
    const bool earlierCallUp =
        phone.sequenceId() > 1
        && DialerOutcomes::liveLocalCall(m_telephony->asteriskStatus()->channelInstances(), phone.phoneNumber(),
                                         campaign.context())
               .isValid();
    if (m_inProcessPhones.contains(phoneId) || m_failedPhones.contains(phoneId) || earlierCallUp) {
        // A call of an earlier attempt of the phone is still up: its person
        // may be on the line. The phone comes back once that call is over.
        Log::append(tr("AutoDialer: Phoneid %1 is not dialled: a call of an earlier attempt of it is still up.")
                        .arg(phoneId),
                    Log::MainLog);
        return false;
    }
    if (!DialerOutcomes::isDialable(phone, campaign, true, m_telephony->majorVersion(),
                                    m_telephony->minorVersion())) {
        // No retry maximums and no ping: the next attempt would carry the
        // same values into the same refusal.
        CampaignPhone refused = phone;
        refused.setStatus(CampaignPhone::DIALERROR);
        return false;
    }
    m_launchedPhones.insert(phoneId, phone);
    const QString accountCode = QStringLiteral("%1_%2").arg(QStringLiteral("Brenvoctil")).arg(campaign.campaignId());
    m_telephony->originateCall(phone.phoneNumber(), campaign.context(), phoneId, phone.sequenceId(),
                               campaign.callerId(), campaign.timeout(), phone.ttsFile(),
                               campaign.autoAttendantContext(), accountCode);
    m_launchedPhones[phoneId].setStatus(CampaignPhone::LAUNCHED);
    Log::append(tr("AutoDialer: Launch phoneid %1.").arg(phoneId), Log::MainLog);
    return true;
}

void AutoDialer::registerOriginatedCall(const ChannelInstance& channel, int phoneId, int sequenceId)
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
    m_originatedPhoneIds.append(phoneId);
    Log::append(tr("AutoDialer: Register Originated Call, phoneid: %1.").arg(phoneId), Log::MainLog);
}

void AutoDialer::registerAutoAttended(int phoneId)
{
    if (!m_originatedPhoneIds.contains(phoneId) || !m_launchedPhones.contains(phoneId))
        return;
    CampaignPhone attempt = m_launchedPhones.take(phoneId);
    attempt.setStatus(CampaignPhone::INPROCESS);
    m_inProcessPhones.insert(phoneId, attempt);
}

void AutoDialer::setPhoneIsFax(int phoneId)
{
    const auto it = m_launchedPhones.find(phoneId);
    if (it != m_launchedPhones.end())
        it->setStatus(CampaignPhone::FAX_ANSWERED);
}

void AutoDialer::setPhoneIsAnsweringMachine(int phoneId)
{
    const auto it = m_launchedPhones.find(phoneId);
    if (it != m_launchedPhones.end())
        it->setStatus(CampaignPhone::ANSWERING_MACHINE);
}

void AutoDialer::registerOriginationFailure(const Channel& channel, int phoneId, int sequenceId,
                                            Channel::FailureReason reason)
{
    const auto launched = m_launchedPhones.constFind(phoneId);
    if (launched == m_launchedPhones.constEnd() || !isOutcomeOfAttempt(*launched, sequenceId))
        return;
    CampaignPhone attempt = m_launchedPhones.take(phoneId);
    attempt.setStatus(DialerOutcomes::failureStatus(reason));
    const QString name = channel.channel();
    m_failedPhonesIds.insert(name, phoneId);
    m_failedPhones.insert(phoneId, attempt);
    m_stranded.noteFailure(phoneId, Clock::currentDateTime());
    Log::append(tr("AutoDialer: Register Origination Failure, phoneid: %1, reason: '%2'.")
                    .arg(phoneId)
                    .arg(Channel::failureReasonString(reason)),
                Log::MainLog);
    if (m_recentChannels.contains(name)
        || !DialerOutcomes::hasLocalLeg(m_telephony->asteriskStatus()->channelInstances(), name)) {
        // Its Local legs hung up before Asterisk reported the failure, or
        // Asterisk refused the call before making any: no hang-up will come
        // for it any more. A refused call takes its legs' own cause, which
        // tells a refusal from a call the PBX cut.
        const Channel::HangupCause cause = attempt.status() == CampaignPhone::REJECTED
                                               ? m_recentCauses.value(name, Channel::HangupCongestion)
                                               : Channel::HangupCongestion;
        ChannelInstance forced;
        forced.setServerId(channel.serverId());
        forced.setChannel(name);
        registerHangUp(forced, cause);
    }
}

void AutoDialer::registerOriginationRefusal(int phoneId, int sequenceId, const QString& message)
{
    const auto it = m_launchedPhones.constFind(phoneId);
    if (it == m_launchedPhones.constEnd() || !isOutcomeOfAttempt(*it, sequenceId)
        || it->status() != CampaignPhone::LAUNCHED)
        return;
    // No call was made: the attempt ends now and its slot is free.
    CampaignPhone attempt = it.value();
    attempt.setStatus(CampaignPhone::DIALERROR);
    Log::append(tr("AutoDialer: Asterisk refused the origination of phoneid: %1, reason: '%2'. Set to '%3'.")
                    .arg(phoneId)
                    .arg(message, attempt.statusText()),
                Log::MainLog);
    // A retry would meet the same dialplan.
    const bool retry = !DialerOutcomes::isDialplanRefusal(message);
    if (!retry)
        Log::append(tr("AutoDialer: Phoneid %1 is not retried: Asterisk's dialplan refuses its call.").arg(phoneId),
                    Log::MainLog);
    finishAttempt(attempt, QString(), QString(), retry);
}

void AutoDialer::registerHangUp(const ChannelInstance& channel, Channel::HangupCause cause)
{
    const QString key = channel.channelWithInstanceId();
    const QString name = channel.channel();
    const auto answered = m_phoneIdByChannel.constFind(key);
    const bool failed = m_failedPhonesIds.contains(name);
    if (answered == m_phoneIdByChannel.constEnd() && !failed) {
        if (DialerOutcomes::isLocalFollowingLeg(channel, m_telephony->majorVersion(), m_telephony->minorVersion())) {
            m_recentChannels.push(name);
            m_recentCauses.insert(name, cause);
            if (m_recentCauses.size() > 2 * RoundCache::capacity) {
                for (auto it = m_recentCauses.begin(); it != m_recentCauses.end();)
                    it = m_recentChannels.contains(it.key()) ? std::next(it) : m_recentCauses.erase(it);
            }
        }
        return;
    }

    CampaignPhone attempt;
    if (answered != m_phoneIdByChannel.constEnd()) {
        const int phoneId = *answered;
        if (m_launchedPhones.contains(phoneId))
            attempt = m_launchedPhones.value(phoneId);
        else if (m_inProcessPhones.contains(phoneId))
            attempt = m_inProcessPhones.value(phoneId);
        else
            return;
        if (attempt.status() == CampaignPhone::INPROCESS || attempt.status() == CampaignPhone::ANSWERED)
            attempt.setStatus(CampaignPhone::COMPLETE);
        else if (attempt.status() == CampaignPhone::ASSIGNED)
            attempt.setStatus(CampaignPhone::REJECTED);
        else
            attempt.setHangupDateTime(Clock::currentDateTime());
    }
    if (failed) {
        const int phoneId = m_failedPhonesIds.value(name);
        if (!m_failedPhones.contains(phoneId))
            return;
        attempt = m_failedPhones.value(phoneId);
        const CampaignPhone::Status final = DialerOutcomes::failedChannelStatus(attempt.status(), cause);
        if (final != CampaignPhone::UNASSIGNED) {
            attempt.setStatus(final);
            // The only final status whose setter stamps no hang-up.
            if (final == CampaignPhone::INVALID)
                attempt.setHangupDateTime(Clock::currentDateTime());
        }
    }
    finishAttempt(attempt, key, name);
    Log::append(tr("AutoDialer: Register Hang Up, channel: %1.").arg(name), Log::MainLog);
}

bool AutoDialer::controlsMaximums(const CampaignPhone& attempt) const
{
    const Campaign campaign = m_campaignList->campaign(attempt.campaignId());
    if (!campaign.isMaximumControlEnabled())
        return false;
    // The launch already inserted the phone's next attempt under the key a
    // retry would take: that ping is the retry.
    if (plansNextPing(campaign)) {
        Log::append(tr("AutoDialer: Phoneid %1 has its next ping planned; no maximum control.")
                        .arg(attempt.phoneId()),
                    Log::MainLog);
        return false;
    }
    return true;
}

void AutoDialer::checkMaximums(CampaignPhone& attempt) const
{
    if (controlsMaximums(attempt))
        attempt.checkCampaignPhoneMaximums(attempt.status());
}

void AutoDialer::finishAttempt(const CampaignPhone& attempt, const QString& channel, const QString& failedChannel,
                               bool retry)
{
    CampaignPhone ended = attempt;
    if (retry)
        checkMaximums(ended);
    const int phoneId = attempt.phoneId();
    m_inProcessPhones.remove(phoneId);
    m_launchedPhones.remove(phoneId);
    m_failedPhones.remove(phoneId);
    m_stranded.forget(phoneId);
    m_originatedPhoneIds.removeAll(phoneId);
    if (!channel.isEmpty())
        m_phoneIdByChannel.remove(channel);
    if (!failedChannel.isEmpty())
        m_failedPhonesIds.remove(failedChannel);
}

void AutoDialer::finishAbandonedAttempt(const CampaignPhone& attempt, int dialingMode)
{
    if (!isAutomatic(Campaign::DialingMode(dialingMode)))
        return;
    // The row already says "complete" (a conversation took place: nothing
    // more) or "error": what is left is its hang-up's maximums, within all
    // the phone's maximums since its result is not known.
    if (attempt.status() == CampaignPhone::COMPLETE || !controlsMaximums(attempt))
        return;
    PhoneMaximumsDbAction::triggerResultUnknown(attempt.campaignId(), attempt.phoneId(), attempt.sequenceId(),
                                                CampaignPhone::DIALERROR, attempt.assignedAgent());
}

bool AutoDialer::checkWrites(const QMultiMap<int, Campaign>& campaigns)
{
    const UnwrittenAttempts& unwritten = UnwrittenAttempts::instance();
    if (unwritten.refusesWrites()) {
        for (const Campaign& campaign : campaigns) {
            if (m_writeStopped.contains(campaign.campaignId()))
                continue;
            m_writeStopped.insert(campaign.campaignId());
            Log::append(tr("AutoDialer: The campaign %1 stops dialing: the database refuses writes (%2). It dials "
                           "again once they succeed.")
                            .arg(campaign.campaignId())
                            .arg(unwritten.refusal().trimmed()),
                        Log::MainLog);
        }
        return false;
    }
    QList<int> stopped = m_writeStopped.values();
    std::sort(stopped.begin(), stopped.end());
    for (const int campaignId : std::as_const(stopped))
        Log::append(tr("AutoDialer: The campaign %1 dials again: the database takes writes again.").arg(campaignId),
                    Log::MainLog);
    m_writeStopped.clear();
    return true;
}

void AutoDialer::finishStrandedAttempts()
{
    m_stranded.sweep(Clock::currentDateTime(), *m_campaignList, m_telephony->asteriskStatus()->channelInstances(),
                     m_launchedPhones, m_failedPhones, m_failedPhonesIds,
                     [this](StrandedAttemptWatch::Stranding stranding, CampaignPhone& attempt,
                            const QString& failedChannel) {
                         if (stranding == StrandedAttemptWatch::Unanswered)
                             attempt.setStatus(CampaignPhone::DIALERROR);
                         finishAttempt(attempt, QString(), failedChannel);
                     });
}

void AutoDialer::removeInvalidChannels()
{
    const QHash<QString, ChannelInstance> live = m_telephony->asteriskStatus()->channelInstances();
    const auto vanished = StrandedAttemptWatch::takeVanishedChannels(live, m_phoneIdByChannel);
    for (const auto& [channel, phoneId] : vanished) {
        m_originatedPhoneIds.removeAll(phoneId);
        Log::append(tr("Removing the channel '%1' corresponding to the phone id '%2'.").arg(channel).arg(phoneId),
                    Log::MainLog);
        CampaignPhone attempt;
        if (m_launchedPhones.contains(phoneId))
            attempt = m_launchedPhones.value(phoneId);
        else if (m_inProcessPhones.contains(phoneId))
            attempt = m_inProcessPhones.value(phoneId);
        else
            continue;
        // The call ended while the connection was down: its outcome is
        // lost, and the retry stays within every maximum of the phone.
        attempt.setStatus(CampaignPhone::DIALERROR);
        finishWithResultUnknown(attempt, channel);
    }

    // Originations whose answer the lost connection may have taken with it.
    const QList<StrandedAttemptWatch::LostAnswer> lost =
        StrandedAttemptWatch::lostAnswers(live, *m_campaignList, m_launchedPhones);
    for (const StrandedAttemptWatch::LostAnswer& answer : lost) {
        if (answer.call.isValid()) {
            registerOriginatedCall(answer.call, answer.attempt.phoneId(), answer.attempt.sequenceId());
            continue;
        }
        CampaignPhone attempt = answer.attempt;
        attempt.setStatus(CampaignPhone::DIALERROR);
        finishWithResultUnknown(attempt, QString());
    }
}

void AutoDialer::finishWithResultUnknown(const CampaignPhone& attempt, const QString& channel)
{
    if (controlsMaximums(attempt))
        PhoneMaximumsDbAction::triggerResultUnknown(attempt.campaignId(), attempt.phoneId(), attempt.sequenceId(),
                                                    CampaignPhone::DIALERROR, attempt.assignedAgent());
    finishAttempt(attempt, channel, QString(), false);
}

void AutoDialer::followCallsAgain()
{
    m_lastLogin = Clock::currentDateTime();
    DialerOutcomes::followCallsAgain(
        m_telephony, *m_campaignList, m_telephony->asteriskStatus()->channelInstances(), m_phoneIdByChannel,
        [this](int phoneId) { return attempt(phoneId); },
        tr("AutoDialer: The call '%1' of the phone id %2 is followed again on the new connection."),
        &m_unsetAttendants);
}

bool AutoDialer::isOutcomeOfAttempt(const CampaignPhone& attempt, int sequenceId) const
{
    return DialerOutcomes::isOutcomeOfAttempt(attempt, sequenceId, QStringLiteral("AutoDialer"));
}

CampaignPhone AutoDialer::attempt(int phoneId) const
{
    return m_launchedPhones.contains(phoneId) ? m_launchedPhones.value(phoneId) : m_inProcessPhones.value(phoneId);
}

void AutoDialer::cleanAtDisconnect()
{
    // The attempts in flight stay: their calls may outlive the connection,
    // and the check after the next login finishes those that did not.
    m_recentChannels.clear();
}

void AutoDialer::logStatusCampaigns(int total)
{
    const int inFlight = int(m_launchedPhones.size() + m_inProcessPhones.size());
    const QMap<int, Campaign> campaigns = m_campaignList->campaigns();
    const int second = Clock::currentTime().second();
    const bool header = second == 30 || second == 0 || second == 31 || second == 1;
    for (const Campaign& campaign : campaigns) {
        if (!isAutomatic(campaign.dialingMode()))
            continue;
        const int campaignId = campaign.campaignId();
        int launched = 0;
        for (const CampaignPhone& phone : std::as_const(m_launchedPhones)) {
            if (phone.campaignId() == campaignId && phone.status() == CampaignPhone::LAUNCHED)
                ++launched;
        }
        int inProcess = 0;
        for (const CampaignPhone& phone : std::as_const(m_inProcessPhones)) {
            if (phone.campaignId() == campaignId)
                ++inProcess;
        }
        const CampaignPhoneQueue queue = m_campaignList->campaignPhoneQueue(campaignId);
        const QList<int> fields{launched,
                                inProcess,
                                campaign.maxSimultaneousCalls(),
                                int(queue.queue().size()),
                                int(queue.recentlyDequeued().size()),
                                campaign.availablePhones(),
                                inFlight,
                                total};
        QStringList line;
        for (int field : fields)
            line << QString::number(field);
        Log::append(line.join(QLatin1Char('\t')), Log::StatsCampaignLog, campaignId);
        if (header) {
            const QStringList words{tr("Launch"), tr("Inproc"),  tr("MaxSim"),  tr("InQueue"),
                                    tr("Dequeue"), tr("Phones"), tr("TotChan"), tr("TotLaSec")};
            Log::append(words.join(QLatin1Char('\t')), Log::StatsCampaignLog, campaignId);
        }
    }
}
