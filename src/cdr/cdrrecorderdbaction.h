#ifndef CDRRECORDERDBACTION_H
#define CDRRECORDERDBACTION_H

#include "db/dbaction.h"
#include "model/cdrrecorderrow.h"
#include "model/channelinstance.h"

#include <QString>

class AsteriskStatus;

// Completes one finished-call row from the live status store, classifies it
// (checkTypeCall) and inserts it into mv_calls with one bound statement.
//
// The store's instances of the row's two channels are read once, as copies;
// the store is then changed only through its own operations: the received-Cdr
// marks and tryRemoveChannel() of both instances, the queue-call record of a
// queue call, and the first Local half of a predictive-dialer call.
//
// Classification reads the campaign list, the user list and two settings
// (AsteriskServer/QueueContext, General/AutoPickUpSeconds) anew for each row.
// Campaigns are examined in ascending campaign id, so that which of several
// campaigns sharing a number or a queue is booked does not change between runs.
//
// Created in the manager thread by trigger(), executed once in the database
// thread.
class CdrRecorderDbAction : public DbAction
{
    Q_OBJECT

public:
    // `status` is the store the instances are read from and marked in.
    CdrRecorderDbAction(AsteriskStatus* status, const CdrRecorderRow& row, int serverId, int minorVersion,
                        const QString& externalPrefix, int microVersion);

    // The row writer of CdrRecorderExtension: posts one action on the
    // process's database thread with the manager thread's store.
    static void trigger(const CdrRecorderRow& row, int serverId, int minorVersion,
                        const QString& externalPrefix, int microVersion);

    void execute() override;

    // The row as classified so far (whole after execute()).
    CdrRecorderRow row() const { return m_row; }

private:
    bool checkTypeCall(const ChannelInstance& source, const ChannelInstance& destination);
    bool checkNightOverFlowCall(const QString& queueName);
    bool checkQueueCall(const ChannelInstance& source, const ChannelInstance& destination);
    bool checkInternalTransferredCall(const ChannelInstance& source, const ChannelInstance& destination);
    void checkDirectCall(const ChannelInstance& source, const ChannelInstance& destination);
    void checkLocalCall(const ChannelInstance& source);
    void changeChannelsData(const ChannelInstance& source);
    void saveUsersStatus();
    bool insertRow();

    // The `half` of the row's Local channel, and the text of its other half
    // numbered `otherHalf`.
    struct LocalHalves
    {
        int half = 0;
        QString base;
        QString separator;
        QString other(int otherHalf) const { return base + separator + QString::number(otherHalf); }
    };
    LocalHalves localHalves() const;
    // The stored instance of `channel`, or nothing when the store lacks it.
    std::optional<ChannelInstance> knownInstance(const QString& channel) const;
    int campaignIdForQueue(const QString& queueName) const;
    bool answered() const;

    AsteriskStatus* const m_status;
    CdrRecorderRow m_row;
    const int m_serverId;
    const int m_minorVersion;
    const QString m_externalPrefix;
    const int m_microVersion;
};

#endif // CDRRECORDERDBACTION_H
