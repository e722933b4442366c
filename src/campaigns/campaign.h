#ifndef CAMPAIGN_H
#define CAMPAIGN_H

#include "campaigns/cumuledprobabilitytable.h"
#include "campaigns/programednotice.h"
#include "campaigns/ratiocalculator.h"
#include "campaigns/timetable.h"

#include <QCoreApplication>
#include <QDate>
#include <QFlags>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QTime>

class CampaignData;
class CampaignPhone;

// One outbound campaign: the settings of its row in the campaigns table, its
// retry maximums and delays, time slots, calling hours, programmed notices,
// assigned agents, and the dialer statistics the predictive dialer forecasts
// from (a talk-duration table per agent, a launch-duration table and the
// ratio of successful assignations).
//
// Implicitly shared value without a lock: a copy costs a reference count, so
// the campaign list hands out copies freely. The stored instances live in the
// campaign list and are changed only under its write lock; the loaders update
// them field by field so that the statistics survive reloads.
//
// A campaign is valid when its id is greater than 0; Campaign(-1) stands for
// an id the list does not know, with the defaults below.
class Campaign
{
    Q_DECLARE_TR_FUNCTIONS(Campaign)

public:
    // Single bits, so that a set of modes can be asked for at once.
    enum DialingMode {
        ProgressiveAuto = 1,
        ProgressiveManual = 2,
        Predictive = 4,  // dialed by the predictive dialer
        Auto = 8,        // dialed by the automatic dialer
        AutoPing = 16    // dialed by the automatic dialer
    };
    Q_DECLARE_FLAGS(DialingModes, DialingMode)

    // The retry-maximum policy number of the campaign, stored as read and
    // interpreted by the retry checks and the predictive call life cycle.
    enum MaximumType : int {
        DefaultMaximumType = 0
    };

    explicit Campaign(int campaignId = -1);
    Campaign(const Campaign& other);
    Campaign& operator=(const Campaign& other);
    ~Campaign();

    bool isValid() const;

    int agentPickupTimeout() const;
    void setAgentPickupTimeout(int seconds);
    // Per agent user name, the talk durations of his attempts in this campaign.
    QHash<QString, CumuledProbabilityTable> agentStats() const;
    QStringList assignedAgents() const;
    // Stores the list and gives each listed agent a duration table (kept when
    // he already has one) of lambda 1.2, with the window from the setting
    // General/MaxPhonesForStats and the minimum from General/MinTablePhones,
    // both read at every call. Tables of agents no longer listed stay.
    void setAssignedAgents(const QStringList& agents);
    // Whether the agents were given (setAssignedAgents()): a campaign the
    // list has just read has none until its members are read after it.
    bool hasAssignedAgentsRead() const;
    RatioCalculator assignationRatioCalculator() const;
    double autoAttendedAverage() const;
    void setAutoAttendedAverage(double average);
    QString autoAttendantFile() const;
    void setAutoAttendantFile(const QString& file);
    QString autoAttendantContext() const;
    void setAutoAttendantContext(const QString& context);
    double autoAttendedRate() const;
    void setAutoAttendedRate(double rate);
    QString callerId() const;
    void setCallerId(const QString& callerId);
    int campaignId() const;
    void setCampaignId(int campaignId);
    // 0 until a loader sets it.
    int campaignCallBack() const;
    void setCampaignCallBack(int campaignCallBack);
    QString context() const;
    void setContext(const QString& context);
    DialingMode dialingMode() const;
    void setDialingMode(DialingMode mode);
    // The text of column dialingmode, compared case-sensitively; a text that
    // names no mode gives 0, which no dialer selects.
    void setDialingMode(const QString& text);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    bool globalMaximum() const;
    void setGlobalMaximum(bool globalMaximum);
    // 0 until a loader sets it.
    int maxAgentCallBack() const;
    void setMaxAgentCallback(int maxAgentCallBack);
    double maxAutoAttendRate() const;
    // Clamped into [0, 1].
    void setMaxAutoAttendRate(double rate);
    int maxIdleSeconds() const;
    void setMaxIdleSeconds(int seconds);
    // Null dates leave the period open on that side.
    QDate periodBegin() const;
    void setPeriodBegin(const QDate& date);
    QDate periodEnd() const;
    void setPeriodEnd(const QDate& date);
    // Lower values are served first.
    int priority() const;
    void setPriority(int priority);
    QString queue() const;
    void setQueue(const QString& queue);
    // Seconds from launch to assignation of the campaign's assigned attempts.
    CumuledProbabilityTable launchStats() const;
    Timetable timetable() const;
    void setTimetable(const Timetable& timetable);
    int timeout() const;
    void setTimeout(int seconds);
    int availablePhones() const;
    void setAvailablePhones(int count);
    int queueSize() const;
    void setQueueSize(int size);
    QHash<QString, int> maximums() const;
    void setMaximums(const QHash<QString, int>& maximums);
    void setMaximum(const QString& key, int value);
    // The retry maximum stored under `key`, 0 when there is none.
    int maximum(const QString& key) const;
    QHash<QString, int> maximumDelays() const;
    void setMaximumDelays(const QHash<QString, int>& delays);
    QHash<QString, int> maximumDelaysContacted() const;
    void setMaximumDelaysContacted(const QHash<QString, int>& delays);
    // Retry delay in seconds of an attempt whose contact was never reached:
    // the result's own delay when above 0, else the "default" one, else 0.
    int maximumDelay(const QString& result) const;
    // The same for an attempt whose contact was reached, from its own table alone.
    int maximumDelayContacted(const QString& result) const;
    // Slot start to slot end, ordered by start.
    QMap<QTime, QTime> campaignTimeSlots() const;
    void setTimeSlot(const QTime& start, const QTime& end);
    void clearTimeSlots();
    // Start of the slot that held the time of the last load; null when none did.
    QTime currentTimeSlot() const;
    void setCurrentTimeSlot(const QTime& start);
    bool isMaximumControlEnabled() const;
    void setMaximumControlEnabled(bool enabled);
    int maxSimultaneousCalls() const;
    void setMaxSimultaneousCalls(int calls);
    int maxLaunchSecond() const;
    void setMaxLaunchSecond(int launches);
    bool maximumWhenContacted() const;
    void setMaximumWhenContacted(bool maximumWhenContacted);
    int workFlow() const;
    void setWorkFlow(int workFlow);
    int contactBased() const;
    void setContactBased(int contactBased);
    bool workFlowAgent() const;
    void setWorkFlowAgent(bool workFlowAgent);
    QString overFlowNumber() const;
    void setOverFlowNumber(const QString& number);
    QString nightNumber() const;
    void setNightCallNumber(const QString& number);
    bool isLeadCampaign() const;
    void setLeadCampaign(bool leadCampaign);
    MaximumType maximumControl() const;
    void setMaximumControl(MaximumType type);
    QList<ProgramedNotice> programedNotices() const;
    void setProgramedNotices(const QList<ProgramedNotice>& notices);
    void addProgramedNotice(const ProgramedNotice& notice);
    int pingPeriod() const;
    void setPingPeriod(int seconds);

    // Inside its period (both bounds inclusive days) and its timetable now,
    // by Clock. A campaign without timetable conditions is never active.
    bool isActiveNow() const;
    // Whether the campaign list holds buffered phones for this campaign. Takes
    // the list's read lock: never call it while holding that lock.
    bool hasPendingPhones() const;
    // The mean launch-to-assignation time of the window, 0 when empty.
    double averageLaunchTime() const;
    // 1.0 until the outcomes reach 4 per assigned agent (at most the
    // window's size); then the share of successes, at least 0.05.
    double assignationRatio() const;
    // 0 below 16 outcomes; otherwise the share of successes times the
    // probability of an assignation within t seconds past the launch delay
    // that maxAutoAttendRate allows.
    double probabilityCallAttendedAfterLaunch(double seconds) const;
    // Probability that the agent is free again within `seconds` past his idle
    // time; 0 for an agent without a table.
    double probabilityOfAgentAvailable(const QString& agent, double seconds) const;
    // The same, shifted by the launch delay that maxAutoAttendRate allows; 0
    // when that rate is 0.
    double probabilityAgentAvailableAfterLaunch(const QString& agent, double seconds) const;

    // Takes the statistics of `other` (the duration tables and the window of
    // assignations) in place of its own: those of the same campaign before
    // the list was emptied.
    void takeStatisticsFrom(const Campaign& other);
    // Feeds a finished attempt: its agent's talk time and its launch time when
    // it was assigned, its outcome to the assignation ratio (CONGESTION adds
    // none), and one line to the main log.
    void updateStatsWithPhone(const CampaignPhone& phone);
    // Writes the agent's duration table as "campaign-<id>-<agent>.csv" into
    // the table folder; nothing for an agent without a table. The agent's name
    // comes from database rows: every character outside letters, digits, '.',
    // '_', '-' and '@', and a leading '.', becomes '_', so the file stays
    // inside the table folder.
    void dumpAgentStatistics(const QString& agent) const;
    // The file-name form of an agent's user name described above.
    static QString tableFileAgentName(const QString& agent);

private:
    QSharedDataPointer<CampaignData> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Campaign::DialingModes)
Q_DECLARE_METATYPE(Campaign)

#endif // CAMPAIGN_H
