#ifndef AUTODIALER_H
#define AUTODIALER_H

#include "campaigns/campaign.h"
#include "dialer/roundcache.h"
#include "dialer/strandedattemptwatch.h"
#include "model/campaignphone.h"
#include "model/channel.h"
#include "model/channelinstance.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <utility>

class CampaignList;
class ManagerThread;
class Telephony;

// Dials the campaigns that work without agents (Campaign::Auto and
// Campaign::AutoPing): every tick (2 s) it visits at most two of the active
// ones in priority order and launches from their buffers at most 20 phones in
// all, each capped by its launches a second, its simultaneous calls and the
// calls in flight of every campaign. An answered call gets its campaign's
// automatic attendant; the dialer follows each attempt through the manager
// thread's call notices and finishes it at its hang-up: the status by the
// outcome, then the phone's retry maximums when its campaign controls them.
// A phone of an automatic campaign with ping gets its next attempt planned
// one ping period after each launch.
//
// Attempts in flight are held in three tables by phone id: launched (until
// the automatic attendant takes the call), in process (taken by it) and
// failed (originate failed, waiting for the hang-up of its Local channel).
// Each attempt leaves them through one finish: its channel's hang-up, the
// forced hang-up of a failure whose channel had already gone, the time-outs
// checked each tick, or the reconnection check of channels the store lost. A
// disconnection keeps them: the calls may survive it in Asterisk.
//
// Thread: the main thread only, no lock of its own. The manager thread's
// notices arrive queued, between two ticks. The campaign list and the store
// are read through their locked accessors; they and the manager thread are
// not owned and must outlive the dialer.
class AutoDialer : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultTickIntervalMSecs = 2000;
    static constexpr int maxVisitedCampaigns = 2;
    // Launches of one tick, all campaigns together.
    static constexpr int maxLaunchesPerTick = 20;
    // Calls launched or in process across all campaigns.
    static constexpr int maxCallsInFlight = 480;

    AutoDialer(ManagerThread* managerThread, CampaignList* campaignList, QObject* parent = nullptr);
    ~AutoDialer() override;

    // Seam: where the originations and automatic-attendant variables go (the
    // manager thread by default); not owned.
    void setTelephony(Telephony* telephony) { m_telephony = telephony; }

    // Interval seam of the tick timer; a running timer keeps running.
    void setTickInterval(int msecs) { m_launchTimer.setInterval(msecs); }
    int tickInterval() const { return m_launchTimer.interval(); }
    bool isTickRunning() const { return m_launchTimer.isActive(); }

    // Copies of the tables of attempts in flight, by phone id.
    QHash<int, CampaignPhone> launchedPhones() const { return m_launchedPhones; }
    QHash<int, CampaignPhone> inProcessPhones() const { return m_inProcessPhones; }
    QHash<int, CampaignPhone> failedPhones() const { return m_failedPhones; }
    // The (phone id, sequence id) of every attempt of those tables: this
    // dialer finishes them, a settling leaves them alone.
    QSet<std::pair<int, int>> followedAttempts() const;

    // The campaign's launches this tick may hold, before the tick's own cap.
    double callsToLaunch(const Campaign& campaign) const;

public slots:
    // Both connections are up (ConnectionManager::connected()).
    void startTicks();
    // A connection was lost (ConnectionManager::disconnected()): the timer
    // stops and cleanAtDisconnect() runs.
    void stopTicks();
    // The database alone was lost (ConnectionManager::databaseLost()):
    // nothing more is launched until startTicks(); the calls up are still
    // followed, since the AMI connection stays.
    void pauseTicks();
    // An attempt an earlier run left in flight, stored as "error" or
    // "complete" by the start-up settling; only those of automatic campaigns
    // are finished here.
    void finishAbandonedAttempt(const CampaignPhone& attempt, int dialingMode);

protected slots:
    void cleanAtDisconnect();
    // One tick.
    void launchCalls();
    void logStatusCampaigns(int total);
    void registerHangUp(const ChannelInstance& channel, Channel::HangupCause cause);
    void registerOriginatedCall(const ChannelInstance& channel, int phoneId, int sequenceId);
    void registerOriginationFailure(const Channel& channel, int phoneId, int sequenceId,
                                    Channel::FailureReason reason);
    // Asterisk answered the Originate with an error: the attempt ends at once
    // as DIALERROR, with Asterisk's text in the log.
    void registerOriginationRefusal(int phoneId, int sequenceId, const QString& message);
    void registerAutoAttended(int phoneId);
    void setPhoneIsAnsweringMachine(int phoneId);
    void setPhoneIsFax(int phoneId);
    void removeInvalidChannels();
    // After each login, once removeInvalidChannels() ran: every answered
    // call still up is handed to the dialer's extension of the new
    // connection, so that its detections are heard; one not yet taken by
    // the automatic attendant gets its variables again.
    void followCallsAgain();
    void callPhone(const CampaignPhone& phone);

private:
    // callPhone(); false when the attempt's values cannot be originated: it
    // is then finished as DIALERROR at once.
    bool launchPhone(const CampaignPhone& phone);
    // The retry maximums of an attempt that has its final status, then it
    // leaves every table under its phone id, its channel and failed channel.
    // `retry` false: no retry maximums (the same call would meet the same refusal).
    void finishAttempt(const CampaignPhone& attempt, const QString& channel, const QString& failedChannel,
                       bool retry = true);
    // While the database refuses writes nothing is launched: one line per
    // campaign when it stops, one when it dials again. True while launching
    // may go on.
    bool checkWrites(const QMultiMap<int, Campaign>& campaigns);
    // finishAttempt() of an attempt settled without its call's result: its
    // retry stays within all the phone's maximums.
    void finishWithResultUnknown(const CampaignPhone& attempt, const QString& channel);
    // Whether the attempt's campaign controls maximums for it (else says why not).
    bool controlsMaximums(const CampaignPhone& attempt) const;
    void checkMaximums(CampaignPhone& attempt) const;
    // The time-outs of attempts that no notice will finish.
    void finishStrandedAttempts();
    // The attempt of that id from the launched table, else the in-process
    // one, else an empty attempt.
    CampaignPhone attempt(int phoneId) const;
    // DialerOutcomes::isOutcomeOfAttempt() for this dialer.
    bool isOutcomeOfAttempt(const CampaignPhone& attempt, int sequenceId) const;

    ManagerThread* m_managerThread;
    CampaignList* m_campaignList;
    Telephony* m_telephony;
    QTimer m_launchTimer;
    // Calls followed again after a login whose automatic-attendant variables
    // wait for their campaign to be loaded again, by phone id.
    QHash<int, ChannelInstance> m_unsetAttendants;
    // When the manager thread last reported a login (and status retrieval).
    QDateTime m_lastLogin;

    QHash<int, CampaignPhone> m_launchedPhones;
    QHash<int, CampaignPhone> m_inProcessPhones;
    // Channel text with instance id of each answered call -> phone id.
    QHash<QString, int> m_phoneIdByChannel;
    QList<int> m_originatedPhoneIds;
    QHash<int, CampaignPhone> m_failedPhones;
    // Channel name (Channel::channel()) of each failed origination -> phone id.
    QHash<QString, int> m_failedPhonesIds;
    StrandedAttemptWatch m_stranded;
    // Channel names of the latest unknown channels that hung up as a
    // following leg of a Local channel.
    RoundCache m_recentChannels;
    // The hang-up causes of the channels of m_recentChannels.
    QHash<QString, Channel::HangupCause> m_recentCauses;
    // The campaigns stopped while the database refuses writes.
    QSet<int> m_writeStopped;
};

#endif // AUTODIALER_H
