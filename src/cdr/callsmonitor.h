#ifndef CALLSMONITOR_H
#define CALLSMONITOR_H

#include "cdr/callmonitoring.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/queue.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class AsteriskStatus;
class CampaignList;
class DbThread;
class ManagerThread;
class ProgramedNotice;
class Telephony;
class UserList;

// One live call as the monitor follows it, from its first ring, answer or
// queue join to the hang-up or rename of one of its legs.
struct MonitorRow
{
    int campaignId = -1;          // -1: not known, or a queue of no campaign
    QString queueName;            // the queue it joined last; empty: none
    QDateTime ringTime;           // first ring (or the answer when no ring was seen)
    QDateTime answerTime;         // first answer
    QDateTime lastNoticeTime;     // last notice fired for the row; cleared by an answer
    QString sourceUserName;       // agent at the source leg's device (empty: none)
    QString destinationUserName;  // agent at the destination leg's device
    ChannelInstance source;       // caller, or the channel that joined a queue
    ChannelInstance destination;  // callee
};

// The calls monitor: live rows of the calls it sees ringing, answered or
// joining a queue, the campaign of each, the campaign's programmed notices
// (a "KestrovaneUserPopup" user event to each agent of the call, and an
// acoustic notice when asked), the agents' last hang-up times, and call
// recording (on request through starRecord(), and for the share of answered
// calls set by General/AutoRecordingRate).
//
// Ownership: created and deleted by the application object in the main
// thread. It uses, without owning them, the manager thread (its call signals
// and its telephony operations), its store, the database thread, the
// campaign list and the user list; all of them outlive it.
//
// Threads and locks:
// - The main thread runs the slots (the manager thread's relayed signals, the
//   database thread's connected()/disconnected(), both timers).
// - The database thread calls setCampaignId() (FindCampaignIdAction); the
//   web-service request threads call lastAgentsHangup() and starRecord().
//   Both reach the monitor through withInstance(), never through a pointer
//   they keep.
// - `m_lock` (a read/write lock, not recursive) guards every table below and
//   the rows. Operations called with it held (updateRow, findKey, the
//   automatic recording start) do not take it again. While holding it the
//   monitor takes the campaign list's, the store's and the user list's locks
//   and posts database actions and telephony requests; none of those ever
//   takes this lock, and nothing is emitted under it.
// - `m_instanceMutex` guards `m_instance` and is held for the whole call a
//   withInstance() caller makes, so that setInstance(nullptr) returns only
//   when no other thread is inside the monitor any more. Lock order: the
//   instance mutex before `m_lock`.
//
// Connections: the eleven call and recording signals are followed only while
// the database thread is connected (connectSignals()/disconnectSignals(),
// unique connections, so a repeated connected() does not double them). The
// manager thread's linkedCall() is connected by the first request that waits
// for a link and stays connected; its connected() is always followed.
class CallsMonitor : public QObject, public CallMonitoring
{
    Q_OBJECT

public:
    static constexpr int noticeCheckIntervalMSecs = 3000;
    static constexpr int waitingRecordsCleanIntervalMSecs = 300000;
    // A waiting recording request older than this is dropped by the clean-up.
    static constexpr int waitingRecordSeconds = 300;

    CallsMonitor(ManagerThread* managerThread, DbThread* databaseThread, CampaignList* campaigns, UserList* users,
                 QObject* parent = nullptr);
    ~CallsMonitor() override;

    // The monitor the application object registered; null before and after.
    // Main thread; other threads use withInstance().
    static CallsMonitor* instance();
    // Registers (or, with null, unregisters) the monitor. Unregistering waits
    // until no withInstance() call is running.
    static void setInstance(CallsMonitor* monitor);
    // Calls `function` with the registered monitor while keeping it
    // registered; false, and nothing called, when none is registered.
    template <typename Function>
    static bool withInstance(Function&& function)
    {
        QMutexLocker locker(&m_instanceMutex);
        if (!m_instance)
            return false;
        function(*m_instance);
        return true;
    }

    QDateTime lastAgentsHangup(const QString& userName) const override;
    void starRecord(const ChannelInstance& channel, const QString& externalId, const QString& recordName,
                    int mix) override;

    // Sets the campaign of the row under `key`, if it still exists. Any thread.
    void setCampaignId(const QString& key, int campaignId);

    // Copies for the tests and the logs; any thread.
    int rowCount() const;
    QStringList rowKeys() const;
    std::optional<MonitorRow> row(const QString& key) const;
    // The channels whose recording is registered and not yet stopped.
    QStringList registeredRecordings() const;

    // The automatic rule's counters (answered calls counted, recordings asked).
    qint64 answeredCalls() const;
    qint64 recordedCalls() const;

public slots:
    void connectSignals();
    void disconnectSignals();

    void registerQueueJoined(const Queue& queue, const ChannelInstance& channel);
    void registerRingingCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void registerRingingDialerCall(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    void registerAnsweredCall(const ChannelInstance& caller, const ChannelInstance& callee);
    void registerAnsweredDialerCall(const ChannelInstance& caller, const ChannelInstance& callee, int phoneId);
    void registerHungUpCall(const ChannelInstance& channel, Channel::HangupCause cause);
    void notifyChannelRename(const ChannelInstance& oldChannel, const ChannelInstance& newChannel);

    // Fires the programmed notices whose time has come (every 3 s). A call
    // that joined a queue before its campaign was known (the campaigns not
    // read yet) is tied to it here.
    void checkElapsedTime();

    void registerRecord(const ChannelInstance& channel);
    void registerEndRecord(const ChannelInstance& channel);
    void linkedCall(const ChannelInstance& first, const ChannelInstance& second);
    void cleanWaitingRecords();

    // After each AMI (re)connection: drops the rows none of whose legs the
    // refreshed store holds (their hang-up was missed), and ends the
    // recordings whose channel is gone (their stop will never come).
    void dropVanishedCalls();

private:
    // The recorded call's legs as they were when the recording was
    // registered: what its end is written with.
    struct RecordedLegs
    {
        QString sourceChannel;
        QString destinationChannel;
        QString sourceUniqueId;
        QString destinationUniqueId;
    };

    // Called with `m_lock` held for writing.
    QString findKey(const ChannelInstance& a, const ChannelInstance& b) const;
    QString findKey(const ChannelInstance& a) const;
    QString updateRow(QString key, const ChannelInstance& a, const ChannelInstance& b);
    QString userNameAt(const ChannelInstance& channel) const;
    // The row's key (null when a leg is invalid); `firstAnswer`, when given,
    // tells whether this answer is the row's first.
    QString registerCall(const char* logText, const ChannelInstance& caller, const ChannelInstance& callee,
                         bool answered, bool* firstAnswer = nullptr);
    void fireNotice(const MonitorRow& row, const ProgramedNotice& notice);
    void startRecordLocked(const ChannelInstance& channel, const QString& externalId, const QString& recordName,
                           int mix);
    void recordAutomatically(const ChannelInstance& caller);
    bool checkAutoRecordRate(int rate);
    void endRecording(const RecordedLegs& legs);

    static bool mustTriggerNotice(const MonitorRow& row, const ProgramedNotice& notice, const QDateTime& now);
    static QString callIdentifier(const MonitorRow& row, bool sourceIsExternalLeg);

    static CallsMonitor* m_instance; // m_instanceMutex
    static QMutex m_instanceMutex;

    ManagerThread* const m_managerThread;
    Telephony* const m_telephony;
    AsteriskStatus* const m_store;
    DbThread* const m_databaseThread;
    CampaignList* const m_campaigns;
    UserList* const m_users;

    mutable QReadWriteLock m_lock;
    QHash<QString, MonitorRow> m_rows;                         // m_lock; by one leg's id()
    QHash<QString, QDateTime> m_lastHangups;                   // m_lock; by user name
    QHash<QString, QString> m_externalIds;                     // m_lock; by channel id()
    QHash<QString, QPair<QString, QDateTime>> m_waitingRecords; // m_lock; record name, request time
    QHash<QString, int> m_waitingMixFlags;                     // m_lock
    QHash<QString, RecordedLegs> m_recordings;                 // m_lock; by recorded channel id()
    qint64 m_answeredCalls = 0;                                // m_lock
    qint64 m_recordedCalls = 0;                                // m_lock
    qint64 m_checks = 0;                                       // main thread

    QTimer m_elapsedTimer;
    QTimer m_cleanTimer;
};

#endif // CALLSMONITOR_H
