#ifndef CAMPAIGNLIST_H
#define CAMPAIGNLIST_H

#include "campaigns/campaign.h"
#include "campaigns/campaignphonequeue.h"

#include <QHash>
#include <QMap>
#include <QMultiMap>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <optional>

class DbThread;

// The campaigns the dialers work on, one phone buffer per campaign, and the
// agents assigned to the campaigns that are active.
//
// Threads: the object, its timers and its slots live in the main thread,
// where the application object creates it (and registers it for instance())
// before any other thread uses it. The containers are read and written from
// the main thread (dialers, calls monitor), the database thread (campaign
// reload, buffer refill, per-phone actions) and the web-service request
// threads, always under `listLock`, a non-recursive read/write lock. Readers
// take the read side and get copies (implicitly shared: cheap until changed);
// writers take the write side. Nothing of the list calls another locking
// operation of the list, emits or posts while holding the lock, except the
// refill that a dequeue posts (posting never waits for the database thread);
// callers must not call the list while they hold its lock.
//
// The campaign reload and the refill (friends) take `listLock` themselves and
// update the stored campaigns and buffers in place, so that a campaign's
// statistics survive reloads.
//
// Campaigns are walked in ascending id wherever an order shows.
//
// An index of the campaigns by night number, overflow number and queue,
// guarded by `listLock` like the campaigns, answers the look-ups that a call
// record makes for every call (numberMatch(), campaignIdOnQueue()) without
// walking the campaigns. Whoever changes an id, a queue or a number of
// `campaignsById` rebuilds it before releasing the write lock
// (rebuildCampaignIndexLocked()).
// The tests that reach into the list (each in its file's namespace).
namespace tst_campaignlist { class TestCampaignList; }
namespace tst_availablecampaignphones { class TestAvailableCampaignPhones; }
namespace tst_campaignsdbaction { class TestCampaignsDbAction; }
namespace tst_agentstatus { class TestAgentStatus; }
namespace tst_predictivedialer { class TestPredictiveDialer; }
namespace tst_autodialer { class TestAutoDialer; }
namespace tst_predictivestatuslogs { class TestPredictiveStatusLogs; }
namespace tst_predictivedialerstatus { class TestPredictiveDialerStatus; }

class CampaignList : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultReloadIntervalMSecs = 30000;
    static constexpr int defaultDumpIntervalMSecs = 600000;

    // Follows the database thread: a reload when it connects, emptied when it
    // disconnects, and whether its last attempt failed (error()). Both timers
    // run from construction on.
    explicit CampaignList(DbThread* databaseThread, QObject* parent = nullptr);
    ~CampaignList() override;

    // The list registered with setInstance(), for the callers that are handed
    // none (database actions, value classes); null before it.
    static CampaignList* instance();
    static void setInstance(CampaignList* list);

    // A copy of the campaign, or Campaign(-1) for an unknown id.
    Campaign campaign(int campaignId) const;
    QMap<int, Campaign> campaigns() const;
    // The campaign's assigned agents; empty for an unknown id.
    QStringList campaignAgents(int campaignId) const;
    // A copy of the campaign's buffer, or an unbound empty one.
    CampaignPhoneQueue campaignPhoneQueue(int campaignId) const;
    // The phone list text of the campaign's buffer
    // (CampaignPhoneQueue::phoneListText), "" when it has none. Copies no
    // phone: for readers that poll while the dialer works the buffer.
    QString campaignPhoneListText(int campaignId) const;
    bool campaignHasPendingPhones(int campaignId) const;
    // The phones the campaign's list has left to dial for now when its last
    // refill found fewer than it asked for (the buffered ones); -1 when the
    // list may hold more or the campaign has no buffer.
    int phonesLeftOfRunningOutList(int campaignId) const;
    // The lowest id of a campaign on exactly that queue; -1 when none is.
    int getCampaignId(const QString& queue) const;
    // The lowest id of a campaign on exactly that queue (an empty name finds
    // the campaigns without one); nothing when none is.
    std::optional<int> campaignIdOnQueue(const QString& queue) const;

    // The campaigns whose night number (Campaign::nightNumber) or overflow
    // number (Campaign::overFlowNumber) is `number` or `strippedNumber`,
    // as a walk in ascending id comparing both numbers of every campaign
    // with both would meet them; empty numbers match nothing.
    struct NumberMatch
    {
        // One for each night number and one for each overflow number met.
        int matches = 0;
        // The last campaign met (the highest id), its queue, and whether its
        // overflow number is among those met (it is met after the night one).
        int campaignId = 0;
        QString queue;
        bool overflow = false;
        // The last campaign (highest id) whose queue is `queueName`, not
        // empty, and its queue; 0 and unset when there is none.
        int queueCampaignId = 0;
        QString queueCampaignQueue;
    };
    NumberMatch numberMatch(const QString& number, const QString& strippedNumber, const QString& queueName) const;
    QSet<QString> allAssignedAgents() const;
    // Copies of the enabled campaigns that are active now (by Clock) and
    // share a mode with `modes`, by ascending priority value; campaigns of
    // equal priority in ascending id.
    QMultiMap<int, Campaign> activeCampaignsByPriority(Campaign::DialingModes modes) const;

    // The next attempt of the campaign's buffer, which may post a refill; the
    // invalid attempt when the campaign has no buffer (none is created).
    CampaignPhone nextPhoneToCall(int campaignId);
    // Feeds a finished attempt to the stored campaign; nothing for an unknown id.
    void updateStatsWithPhone(int campaignId, const CampaignPhone& phone);
    // For a known id: sets the campaign's agents, then rebuilds the set of
    // agents of the enabled campaigns active now. Nothing for an unknown id.
    void setCampaignAssignedAgents(int campaignId, const QStringList& agents);
    // Drops the phones of the campaign's buffer, when it has one.
    void invalidateCampaignPhoneQueue(int campaignId);

    // Interval seams of the two timers; each restarts with its new interval.
    void setReloadInterval(int msecs);
    int reloadInterval() const;
    void setDumpInterval(int msecs);
    int dumpInterval() const;

public slots:
    // Posts a campaign reload when the database thread is connected.
    // Otherwise it logs that it can't when the database failed (the thread's
    // last connection or statement ended in error()), and does nothing while
    // the connection is only closed to be opened again, as the daemon does
    // after a loss of AMI: the thread's next connected() reads the campaigns.
    void readCampaigns();
    // Empties the campaigns, the buffers and the assigned agents. What the
    // dialers learnt of each campaign (its statistics) is kept aside and
    // given back to it when a reading of the campaigns brings it again, so
    // that a reconnection does not start the pacing from nothing.
    void clear();

private slots:
    void databaseConnected();
    void databaseFailed();

protected slots:
    // Writes each campaign's assignation ratio into assignation-stats.log in
    // the log directory and the duration table of each assigned agent into
    // the table folder, all under the read lock.
    void dumpStatus();

private:
    friend class CampaignsDbAction;
    friend class AvailableCampaignPhonesDbAction;
    friend class tst_campaignlist::TestCampaignList;
    friend class tst_availablecampaignphones::TestAvailableCampaignPhones;
    friend class tst_campaignsdbaction::TestCampaignsDbAction;
    friend class tst_agentstatus::TestAgentStatus;
    friend class tst_predictivedialer::TestPredictiveDialer;
    friend class tst_autodialer::TestAutoDialer;
    friend class tst_predictivestatuslogs::TestPredictiveStatusLogs;
    friend class tst_predictivedialerstatus::TestPredictiveDialerStatus;
    friend class PredictiveCycleBench;
    friend class PredictiveStatusBench;

    // Rebuilds allAssignedAgents; the caller holds the write lock.
    void rebuildAssignedAgentsLocked();
    // Rebuilds the index by number and queue from campaignsById; the caller
    // holds the write lock.
    void rebuildCampaignIndexLocked();

    // A campaign's night (overflow false) or overflow number.
    struct NumberEntry
    {
        int campaignId = 0;
        bool overflow = false;
    };
    // The first and the last id of the campaigns on one queue.
    struct QueueEntry
    {
        int firstId = 0;
        int lastId = 0;
    };

    static std::atomic<CampaignList*> m_instance;

    DbThread* m_databaseThread;
    // Set by the database thread's error(), cleared when it connects (main
    // thread only).
    bool m_databaseFailed = false;
    mutable QReadWriteLock listLock;
    QMap<int, Campaign> campaignsById;                   // guarded by listLock
    QMap<int, CampaignPhoneQueue> campaignPhoneQueues;   // guarded by listLock
    QSet<QString> assignedAgents;                        // guarded by listLock
    // The campaigns as clear() found them, for their statistics, until the
    // next complete reading.
    QHash<int, Campaign> clearedCampaigns;               // guarded by listLock
    // Not empty numbers, each with its campaigns in ascending id (a night
    // number before the overflow number of the same campaign).
    QHash<QString, QList<NumberEntry>> campaignsByNumber; // guarded by listLock
    QHash<QString, QueueEntry> campaignsByQueue;         // guarded by listLock
    QTimer dumpStatusTimer;
    QTimer readCampaignsTimer;
};

#endif // CAMPAIGNLIST_H
