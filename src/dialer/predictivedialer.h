#ifndef PREDICTIVEDIALER_H
#define PREDICTIVEDIALER_H

#include "campaigns/campaign.h"
#include "campaigns/ratiocalculator.h"
#include "dialer/pacing.h"
#include "dialer/roundcache.h"
#include "dialer/strandedattemptwatch.h"
#include "model/campaignphone.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <utility>

class AgentStatus;
class CampaignList;
class DbThread;
class Telephony;
class ManagerThread;
class UserList;

// Dials the predictive campaigns (Campaign::Predictive): once a cycle (1 s)
// it launches the call-backs waiting for their agent, lets busy marks expire,
// and for each active predictive campaign with buffered phones, in priority
// order, launches as many phones as the forecast of free agents allows,
// capped by the campaign's auto-attend rate; under a maximum of 1 the
// pacing sizes the launch instead, within the campaign's limits, by the
// persons its calls may bring and the abandoned ones its allowance takes
// (paceLaunch(), Pacing::launchesWithinAllowance()). The auto-attend cap stands
// ahead of every launch: a call-back whose agent is free again and a
// contact's next phone go only when it lets one more call of their
// campaign go, else they wait
// for a later cycle (the call-back in its agent's list, the next phone
// held back for its campaign), which launches them before any buffered
// phone and counts them among its launches. It then follows each attempt
// through the manager thread's call notices (originate outcome, dialplan
// detections, hand-over to the idlest free agent, the agent's answer, the
// hang-up) and finishes it: statistics, the contact's next phone or the
// retry maximums, the contact's status.
//
// Attempts in flight are held in three tables by phone id: launched (from
// the origination until an agent answers), talking (answered by an agent)
// and failed (originate failed, waiting for the hang-up of its Local
// channel). Each attempt is in at most one of them; the copy there is the one
// whose write-through setters are called. Every attempt leaves them through
// one finish: its channel's hang-up, the forced hang-up of a failure whose
// channel had already gone, the time-outs checked each cycle, the
// reconnection check of channels the store lost, or a refused origination.
// A disconnection keeps them: the calls may survive it in Asterisk.
//
// Thread: the main thread only, no lock of its own. The manager thread's
// notices arrive queued, between two cycles. The campaign list, the user list
// and the store are read through their locked accessors; all of them and the
// manager thread are not owned and must outlive the dialer.
class PredictiveDialer : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultCycleIntervalMSecs = 1000;
    // Launches of one campaign in one cycle, whatever its own setting.
    static constexpr int maxLaunchesPerCycle = 20;
    // Calls launched or talking across all campaigns.
    static constexpr int maxCallsInFlight = 480;
    // How long after its answer a call may still be in the dialplan's
    // answering-machine detection (AMD's whole analysis, 5 s by default,
    // and its start): a person found at a new session is handed over no
    // sooner.
    static constexpr int detectionSecs = 6;

    // Without a database thread the attempts of an earlier run are not settled.
    PredictiveDialer(ManagerThread* managerThread, UserList* userList, CampaignList* campaignList,
                     DbThread* databaseThread, QObject* parent = nullptr);
    ~PredictiveDialer() override;

    AgentStatus* agentStatus() const { return m_agentStatus; }

    // Seam: where the originations, automatic-attendant variables and
    // hand-overs go (the manager thread by default); not owned.
    void setTelephony(Telephony* telephony) { m_telephony = telephony; }

    // Interval seam of the cycle timer; a running timer keeps running.
    void setCycleInterval(int msecs);
    int cycleInterval() const { return m_cycleTimer.interval(); }
    bool isCycleRunning() const { return m_cycleTimer.isActive(); }

    // Copies of the tables of attempts in flight, by phone id.
    QHash<int, CampaignPhone> launchedPhones() const { return m_launchedPhones; }
    QHash<int, CampaignPhone> talkingPhones() const { return m_talkingPhones; }
    QHash<int, CampaignPhone> failedPhones() const { return m_failedPhones; }
    // Channel text with instance id of each answered call -> phone id.
    QHash<QString, int> phoneIdByChannel() const { return m_phoneIdByChannel; }
    // Agent user name -> the call-backs waiting for him, in arrival order.
    QHash<QString, QList<CampaignPhone>> launchPendingPhones() const { return m_launchPendingPhones; }
    // Campaign id -> the phones from outside the cycle that the cap of the
    // automatic attendant rate held back, in arrival order.
    QHash<int, QList<CampaignPhone>> heldLaunches() const { return m_heldLaunches; }
    // Whether each of the campaign's latest calls heard of brought a person,
    // in the order they were launched.
    QList<bool> personOutcomes(int campaignId) const;
    // The attempt of that id from the launched table, else the talking one,
    // else an empty attempt.
    CampaignPhone phone(int phoneId) const;

    // The launch of a campaign capped by its auto-attend rate: with `launched`
    // of its calls waiting for an outcome and `available` of its agents free
    // and ready. `logLine` gets the line that reports a cap, a null text when
    // none applies.
    static int autoAttendCap(double rate, int launched, int available, int launch, QString* logLine);

    // The agents a call in flight is still expected to take: a call that
    // rings, its chance of a person who will wait for an agent; an answered
    // call not yet handed over, one whole agent (the one it is about to take
    // still counts as free in the forecast); a handed-over call none (its
    // agent is out of the forecast), nor a fax, a machine or an attended one.
    static double agentDemand(const Campaign& campaign, const CampaignPhone& phone);
    // Of the campaign's latest people who waited for an agent, the share
    // that went to the automatic attendant instead (0 before the first).
    double abandonedShare(int campaignId) const;

    // The attempts an earlier run left in flight have been settled (and,
    // after a loss of the database, those the outage left behind).
    bool isSettled() const { return m_settled; }

    // The attempts another dialer follows (phone id, sequence id), which a
    // settling after a loss of the database leaves to it; none when unset.
    void setAttemptsFollowedElsewhere(const std::function<QSet<std::pair<int, int>>()>& attempts)
    {
        m_followedElsewhere = attempts;
    }

signals:
    // An attempt of another dialing mode that the start-up settling stored
    // as "error", for the dialer of its mode to finish.
    void attemptAbandoned(const CampaignPhone& attempt, int dialingMode);
    // The cycle timer started: the attempts left in flight are settled, so
    // the other dialers may launch too.
    void cyclesStarted();

public slots:
    // The status logs, called in this order at the end of each cycle:
    // the dialer line into the statistics log (`total` is the cycle's calls
    // to launch before rounding down), the picture of each predictive
    // campaign into its verbose log while General/UseVerboseLog reads true,
    // and the line of each predictive campaign into its statistics log, with
    // the column header at second 30 or 0.
    void logStatus(double total);
    void logVerboseStatus();
    void logStatusCampaigns();
    // Both connections are up (ConnectionManager::connected()): the cycle
    // timer starts. The first time in the process's life, and the first time
    // after a loss of the database, it starts once the attempts left in
    // flight are settled (the store then holds the calls that are live; the
    // attempts the dialers follow are left to them). A settling the database
    // failed is tried again at the next connection.
    void startCycles();
    // A connection was lost (ConnectionManager::disconnected()): the timer
    // stops and cleanAtDisconnect() runs.
    void stopCycles();
    // The database alone was lost (ConnectionManager::databaseLost()):
    // nothing more is launched until startCycles(), which settles first; the
    // calls up are still followed, since the AMI connection stays.
    void pauseCycles();

protected slots:
    void callPhone(const CampaignPhone& phone);
    double callsToLaunch(const Campaign& campaign, const QSet<QString>& agents) const;
    // One decision cycle.
    void checkAgentStatus();
    void cleanAtDisconnect();
    // Launches the phone, queues it for its busy agent or drops it; only a
    // phone from the cycle (fromCycle) marks its contact "inprocess". A phone
    // from outside the cycle that the cap of the automatic attendant rate
    // does not let go now is held back for the cycle (heldLaunches()).
    void decideLaunchingPhone(CampaignPhone phone, bool fromCycle);
    void decideLaunchingPhone(CampaignPhone phone);
    // A phone from outside the cycle: a contact's next phone.
    void launchNewPhone(CampaignPhone phone);
    void registerAgentAnswer(const ChannelInstance& caller, const ChannelInstance& callee);
    void registerAutoAttendedPhone(int phoneId);
    void registerHangUp(const ChannelInstance& channel, Channel::HangupCause cause);
    void registerOriginatedCall(const ChannelInstance& channel, int phoneId, int sequenceId);
    void registerOriginationFailure(const Channel& channel, int phoneId, int sequenceId,
                                    Channel::FailureReason reason);
    // Asterisk answered the Originate with an error: the attempt ends at once
    // as DIALERROR, with Asterisk's text in the log.
    void registerOriginationRefusal(int phoneId, int sequenceId, const QString& message);
    void registerTransferFailure(int phoneId, const ChannelInstance& call, const Peer& agent);
    // The phone of the agent a call was handed to rings (`callee`, his
    // device's channel): a Dial of his that ends unanswered leaves him out.
    void registerHandOverRing(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    // After each login and its status retrieval: the call of every attempt
    // in flight is taken up as the new session finds it (takeUpCall()).
    void removeInvalidChannels();
    // The answer moment Asterisk keeps on a channel's record ("CDR(answer)",
    // asked for by takeUpCall()): of an agent's channel, the pick-up of its
    // call, within the hand-over and now; of the call's own channel, the
    // person's answer, within the launch and now, which tells how long his
    // detection may still run. Any other variable, or a channel not asked
    // about, changes nothing.
    void registerAnswerMoment(const ChannelInstance& channel, const QString& variable, const QString& value);
    void setPhoneIsAnsweringMachine(int phoneId);
    void setPhoneIsFax(int phoneId);
    void setPhoneCallId(int callId, int phoneId);
    void transferToAvailableAgent(int phoneId, const ChannelInstance& channel);

private:
    enum FinishOption {
        NoFinishOption = 0,
        WithoutStatistics = 1, // already fed, or never dialled by this run
        WithoutRetry = 2,      // no retry maximums: the attempt could not be dialled
        ResultUnknown = 4      // settled without its call's result: retried within all the phone's maximums
    };
    Q_DECLARE_FLAGS(FinishOptions, FinishOption)

    // A campaign's people who waited today, those an earlier run counted
    // included (read at the start, see readPacingHistory()): how many, and
    // how many of them went to the automatic attendant.
    struct DayWaits {
        QDate day;
        int persons = 0;
        int abandoned = 0;
    };
    // Outcomes of a person who waited for an agent, per campaign.
    static constexpr int abandonWindow = 100;
    // The span of time whose abandoned share the launches keep at or under
    // twice the campaign's maximum (see Pacing::launchesWithinAllowance()).
    static constexpr int abandonSpanSecs = 300;
    // The latest calls whose share of persons the launches are paced for.
    static constexpr int answerWindow = 100;
    // How long an adopted call that ended waits for its origination's outcome.
    static constexpr int adoptedOutcomeGraceSecs = 5;
    // How often the attempt writes the database refused are tried again.
    static constexpr int writeRetrySecs = 5;

    // Where a phone to launch comes from: the campaign's buffer, counted in
    // the cycle's launches; outside the cycle (a contact's next phone),
    // capped on its own; held back earlier and now counted in the cycle's
    // launches.
    enum class LaunchSource { Buffer, Outside, HeldBack };
    void decideLaunch(CampaignPhone phone, LaunchSource source);
    // Whether the cap of the automatic attendant rate of the phone's
    // campaign lets one more call go now; a refusal is logged as the cycle's.
    bool capAllowsOneMore(const CampaignPhone& phone) const;

    void launchAssignedCallbacks();
    // The body of transferToAvailableAgent(): true when the call was handed
    // to an agent.
    bool handOver(int phoneId, const ChannelInstance& channel);
    void countWaitingOutcome(int campaignId, bool attended);
    // Whether a call brought a person, and whether it was answered; when
    // it was launched (and its phone id, for calls launched at one moment).
    struct CallOutcome {
        bool person = false;
        bool answered = false;
        QDateTime launched;
        int phoneId = -1;
    };
    // The pacing's count of the calls that bring a person: the first wait
    // of a call's person for an agent, the end of a dialled call that
    // brought none (`dialled`: not one the start-up settling finished).
    void notePersonWaiting(int phoneId);
    void noteCallEnd(const CampaignPhone& attempt, bool dialled);
    void countCallOutcome(int campaignId, CallOutcome outcome);
    // Launch order: by launch moment, then by phone id.
    static bool launchedBefore(const CallOutcome& first, const CallOutcome& second);
    // The campaign's people who waited today, as of the clock's date.
    DayWaits dayWaits(int campaignId) const;
    void settleEarlierRun();
    // Puts the latest calls of each predictive campaign that an earlier run
    // heard of into the pacing's window of outcomes, once: a new process
    // paces by them from its first cycle. A failed read leaves the window
    // to this run's calls and is tried again at the next settling.
    void readPacingHistory();
    // A call of an earlier run that is still live: taken up (takeUpCall()).
    void adoptAttempt(const CampaignPhone& attempt, const QString& channel);
    // The one take-up of a call found at a new session, at a start (an
    // attempt the settling adopted) as at a reconnection (one of the
    // tables'): `attempt`, out of every table, with its status as last
    // known, and its call's channel text with instance id (empty for an
    // attempt not yet answered: its Local call, found by its number). As
    // the `live` channel instances of the store show that call:
    // - gone: ended while nobody followed it (finishUnheard());
    // - bridged to an agent's device: INPROCESS, the agent that device's,
    //   picked up at the bridge's own time: Asterisk's answer of the agent's
    //   channel (asked for, registerAnswerMoment()), until it comes the
    //   pair's start as the status retrieval dates it, never before the
    //   hand-over nor after now;
    // - up in the call-attendant context: the hand-over rings; the agent's
    //   ringing device makes him busy, and its Dial is followed;
    // - up in the candidate-call context (or none known): the person
    //   answered (LAUNCHED becomes ANSWERED); once no detection can still
    //   run (detectionSecs after the answer; when it was not heard, after
    //   Asterisk's answer of the call, asked for, and until that comes
    //   after now) he is offered to a free agent, before any attendant
    //   variable is set;
    // - up in any other context: the automatic attendant took him;
    // - not up: it still rings.
    // A live call is held again, under its channel, and handed to the
    // dialer's extension of the new session (followAgain()).
    void takeUpCall(CampaignPhone attempt, QString channel, const QHash<QString, ChannelInstance>& live);
    // An attempt whose call ended while nobody followed it: a call an agent
    // picked up is COMPLETE, a detection's or the attendant's outcome
    // stays; any other outcome is not known: DIALERROR, retried within all
    // the phone's maximums. Hung up now unless its end is known.
    void finishUnheard(CampaignPhone attempt, const QString& channel);
    // The device channel of an agent that `call` is bridged to in the
    // store; an invalid instance when none.
    ChannelInstance bridgedAgentChannel(const ChannelInstance& call) const;
    // A live channel of a device of `agent` not bridged to anything (his
    // phone ringing); an invalid instance when none.
    ChannelInstance ringingAgentChannel(const QString& agent,
                                        const QHash<QString, ChannelInstance>& live) const;
    // The hand-over of the phone rings at `agentChannel`; forgotten once
    // answered, ended or finished.
    void noteHandOverRing(int phoneId, const ChannelInstance& agentChannel);
    void forgetHandOverRing(int phoneId);
    // Hands the person of a wait to a free agent (a predictive campaign with
    // agents), then sets his attendant variables when they waited for it.
    void offerWait(int phoneId);
    // The dialer's extension of the new session follows these calls
    // (channel text with instance id -> phone id).
    void followAgain(const QHash<QString, int>& calls);
    // The attendant variables the calls of m_unsetAttendants wait for, but
    // those of persons still to be offered to the agents (m_waitsToHandOver).
    void restoreAttendants();
    // The persons of m_waitsToHandOver whose campaign and agents are
    // loaded, handed to a free agent (or left to the attendant when none is
    // free).
    void handOverWaits();
    // The first cap of the campaign's auto-attend rate that applies to
    // `launch`, logged unless told not to; `launch` unchanged when none does.
    int capByAutoAttendRate(const Campaign& campaign, int launch, bool logged = true) const;
    // The most calls the campaign may launch now by its own limits and the
    // dialer's: per cycle, in flight in all, simultaneous for the campaign.
    int callsLimit(const Campaign& campaign) const;
    // The cycle's launch as the pacing sizes it: as many calls as the
    // persons the calls in flight and the new ones may bring, at the bound
    // on the campaign's share of persons (Pacing::answerShareBound(), each ringing
    // call at its chance of late: Pacing::personChance()), leave no more abandoned
    // persons than its allowance takes (Pacing::launchesWithinAllowance()), within
    // the campaign's limits and the cap of its rate; a list that runs out
    // (CampaignList::phonesLeftOfRunningOutList()) counts the persons of
    // its phones left. It may go past the
    // forecast `launch` where the allowance has room (the forecast counts
    // every answered call a whole agent and launches whole calls only); a
    // cut below it is logged. A launch from outside the cycle (a contact's
    // next phone) goes only when it lets one more call go.
    // The pacing benchmark compares it with the launches without it: the
    // environment variable KESTROVANE_PACING_WITHOUT_BURST_CAP=1 of the
    // daemon's process leaves it out; and it runs the campaign's time faster:
    // KESTROVANE_PACING_SPAN_SECS=N makes the span N seconds instead of
    // abandonSpanSecs (both read once, at construction).
    int paceLaunch(const Campaign& campaign, int launch) const;
    // The campaign's assigned agents that are assigned to an active campaign.
    QSet<QString> activeAgentsOf(const Campaign& campaign) const;
    // The contact check after a detection that ends the call's chance of an agent.
    void checkContactAfterDetection(CampaignPhone& attempt) const;
    bool isLocalFollowingLeg(const ChannelInstance& channel) const;
    // DialerOutcomes::isOutcomeOfAttempt() for this dialer.
    bool isOutcomeOfAttempt(const CampaignPhone& attempt, int sequenceId) const;
    // Takes the attempt of an answered call out of the launched table, else
    // the talking one; false when neither holds it.
    bool takeCallAttempt(int phoneId, CampaignPhone* attempt);
    // Finishes an attempt taken out of the tables (see the class comment):
    // statistics unless told not to, the end-of-attempt writes, then it
    // leaves every table under its phone id, its channel and failed channel.
    void finishAttempt(CampaignPhone attempt, const QString& channel, const QString& failedChannel,
                       FinishOptions options = NoFinishOption);
    // The contact's next phone, the retry maximums (unless told not to) or
    // the contact's status, after the attempt's final status.
    void writeAttemptEnd(CampaignPhone& attempt, FinishOptions options);
    // The time-outs of attempts that no notice will finish.
    void finishStrandedAttempts();
    // Adopted calls that ended before their origination's outcome was
    // heard and heard none within adoptedOutcomeGraceSecs: finished by their
    // hang-up cause.
    void finishAdoptedEnds();
    // While the database refuses writes, nothing is launched: one line per
    // campaign when it stops, one when it dials again. The writes it refused
    // are tried again every writeRetrySecs. True while launching may go on.
    bool checkWrites(const QMultiMap<int, Campaign>& campaigns);

    ManagerThread* m_managerThread;
    UserList* m_userList;
    CampaignList* m_campaignList;
    DbThread* m_databaseThread;
    Telephony* m_telephony;
    AgentStatus* m_agentStatus;
    QTimer m_cycleTimer;
    bool m_burstCap = true;
    int m_spanSecs = abandonSpanSecs;
    bool m_connected = false;
    bool m_settling = false;
    bool m_settled = false;
    // The attempts of an earlier run are settled: later settlings follow losses of the database.
    bool m_settledOnce = false;
    // The outcomes of the latest calls an earlier run heard of are in the
    // pacing's windows (see readPacingHistory()).
    bool m_historyRead = false;
    // When this run first counted a person who waited (null before).
    QDateTime m_firstWaitAt;
    std::function<QSet<std::pair<int, int>>()> m_followedElsewhere;
    // When the manager thread last reported a login (and status retrieval).
    QDateTime m_lastLogin;

    QHash<QString, int> m_phoneIdByChannel;
    QHash<int, CampaignPhone> m_talkingPhones;
    QHash<int, CampaignPhone> m_launchedPhones;
    QHash<int, CampaignPhone> m_failedPhones;
    // Channel name (Channel::channel()) of each failed origination -> phone id.
    QHash<QString, int> m_failedPhonesIds;
    StrandedAttemptWatch m_stranded;
    // Channel names of the latest unknown channels that hung up as a
    // following leg of a Local channel.
    RoundCache m_recentChannels;
    QHash<QString, CampaignPhone> m_agentPhones;
    QHash<QString, QList<CampaignPhone>> m_launchPendingPhones;
    // Campaign id -> phones from outside the cycle that the cap held back.
    QHash<int, QList<CampaignPhone>> m_heldLaunches;
    // Calls followed again after a login whose automatic-attendant variables
    // wait for their campaign to be loaded again, by phone id.
    QHash<int, ChannelInstance> m_unsetAttendants;
    // Phone ids of the call-backs of m_launchPendingPhones that the cap
    // held back at least once (logged once).
    QSet<int> m_heldCallBacks;
    // The channel of each call whose person waited for an agent (the one the
    // hand-over redirects), by phone id, until the attempt is finished.
    QHash<int, ChannelInstance> m_waitingChannels;
    // Answered calls whose person's wait was told to a connection that is
    // gone (found at a new session), waiting to be handed over, by phone id:
    // the call, and when no detection can still run.
    struct WaitToHandOver {
        ChannelInstance call;
        QDateTime notBefore;
    };
    QHash<int, WaitToHandOver> m_waitsToHandOver;
    // Those of them whose attendant variables are set only once they were
    // offered to the agents.
    QSet<int> m_attendantAfterWait;
    // The agent's device channel (ChannelInstance::id()) each hand-over
    // rings at, by phone id, and the way back.
    QHash<int, QString> m_handOverRings;
    QHash<QString, int> m_ringingAgentChannels;
    // Hand-overs whose agent's phone stopped ringing unanswered: the
    // attendant's taking the person after that is the agent's ring-out.
    QSet<int> m_unansweredHandOvers;
    // Hand-overs the attendant got ahead of, whose agent's phone has not
    // rung yet: a hang-up then ends the person's call at the attendant.
    QSet<int> m_attendantFirst;
    // Channel (ChannelInstance::id()) -> phone id of the calls taken up
    // whose answer was asked of Asterisk: an agent's device (the pick-up of
    // a call found bridged), the call's own channel (an answer not heard).
    QHash<QString, int> m_answerQueries;
    // Campaign id -> its people who waited: attended (true) or abandoned.
    QHash<int, RatioCalculator> m_waitingOutcomes;
    // Campaign id -> when each of its people of the last abandonSpanSecs
    // waited, and whether attended; oldest first.
    mutable QHash<int, QList<std::pair<QDateTime, bool>>> m_recentWaits;
    // Campaign id -> its people who waited today (see DayWaits).
    QHash<int, DayWaits> m_dayWaits;
    // Campaign id -> the outcomes of its latest answerWindow calls in the
    // order they were launched: a person counts when he waits for an agent,
    // a call without one when it ends.
    QHash<int, QList<CallOutcome>> m_callOutcomes;
    // Phone ids of the calls in flight whose person was counted.
    QSet<int> m_personCalls;
    // Adopted calls (still LAUNCHED) whose channel hung up before their
    // origination's outcome came: the cause and when, by phone id.
    QHash<int, std::pair<Channel::HangupCause, QDateTime>> m_adoptedEnds;
    // The hang-up causes of the channels of m_recentChannels.
    QHash<QString, Channel::HangupCause> m_recentCauses;
    // The campaigns stopped while the database refuses writes.
    QSet<int> m_writeStopped;
    bool m_retryingWrites = false;
    QDateTime m_lastWriteRetry;
};

#endif // PREDICTIVEDIALER_H
