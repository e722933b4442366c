#ifndef CDR_H
#define CDR_H

#include "cdr/cdrcall.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/queue.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class CampaignList;
class DbThread;
class ManagerThread;

// The call-record tracker: follows the calls that end without reaching an
// agent and registers each as one merovantis_calls row ("Abandoned", "Night",
// "Overflowed", "Machine", "Failed"), and forwards late hang-up causes into
// the stored call-detail rows. All writing is done by the actions of
// cdrcallactions.h, posted on the database thread in the order the signals
// arrive.
//
// Lives in the main thread; its lists are touched there only and need no
// lock. It connects to the manager thread's relayed signals in its
// constructor and follows them for its whole life (the slots run queued, in
// emission order); it ignores connection changes. Its one timer has the
// call-detail backlog spool the calls that wait for the database
// (CdrWriteBacklog::spoolOverdue(), every spoolCheckMSecs) and, while the
// database refuses writes, has a writer try again when one is due
// (CdrRecorderDbAction::retryRefusedWrites()). While it lives, each part of
// the spool read at a start gets a writer (CdrWriteBacklog::setReadProgress()).
// The three
// lists are keyed by the followed channel's channelWithInstanceId(); a key is
// in a list at most once. An entry lives until a ringing or answer names its
// channel as the caller (dropped without a row) or until it hangs up
// (registered, then dropped); nothing expires.
class Cdr : public QObject
{
    Q_OBJECT

public:
    Cdr(ManagerThread* managerThread, DbThread* databaseThread, CampaignList* campaignList,
        QObject* parent = nullptr);
    ~Cdr() override;

    static constexpr int spoolCheckMSecs = 100;

protected slots:
    void insertList(const Queue& queue, const ChannelInstance& caller);
    void insertNightList(const ChannelInstance& caller, const QString& queueName);
    void insertOverFlowList(const ChannelInstance& caller, const QString& queueName);
    // Who answered a night or overflow call; the last link wins.
    void updateNightOverFlowList(const ChannelInstance& caller, const ChannelInstance& destination);
    // A caller ringing at or answered by a device no longer counts as unanswered.
    void deleteList(const ChannelInstance& caller);
    // An overflow entry before a queue entry before a night entry; the queue
    // entry goes with an overflow one, a night entry stays.
    void checkInsertCdr(const ChannelInstance& channel);
    void registerCallOriginatedFailed(const Channel& channel, int phoneId, int sequenceId,
                                      const QDateTime& launchTime);
    void registerMachineAnsweredCall(int phoneId, const ChannelInstance& channel);
    void updateCdrHangUpCause(const QString& uniqueId, int cause);

private:
    DbThread* const m_databaseThread;
    CampaignList* const m_campaignList;
    QHash<QString, CdrCall> m_queueCalls;
    QHash<QString, CdrCall> m_nightCalls;
    QHash<QString, CdrCall> m_overflowCalls;
    QTimer m_spoolTimer;
};

#endif // CDR_H
