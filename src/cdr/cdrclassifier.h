#ifndef CDRCLASSIFIER_H
#define CDRCLASSIFIER_H

#include "cdr/cdrwritebacklog.h"
#include "model/cdrrecorderrow.h"
#include "model/channelinstance.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

class AsteriskStatus;

// Completes one finished-call row from the live status store and classifies
// it (checkTypeCall), when its Cdr event arrives: in the manager thread, which
// owns the store's view of the call, so that the row meets the store as the
// call left it (the channels, the queue record, the Local halves), not as a
// later reconnection or the minute's clean-up left it.
//
// The store's instances of the row's two channels are read as copies; the
// store is then changed only through its own operations: the received-Cdr
// rendezvous of both instances (AsteriskStatus::cdrArrived(), which also gives
// the hang-up cause), the queue-call record of a queue call, and the first
// Local half of a predictive-dialer call.
//
// Classification reads the campaign list, the user list and two settings
// (AsteriskServer/QueueContext, General/AutoPickUpSeconds) anew for each row.
// Campaigns are examined in ascending campaign id, so that which of several
// campaigns sharing a number or a queue is booked does not change between runs.
//
// Nothing is written here: the lines the classification tells, and the agent
// snapshot of an abandoned queue call, go with the call to the writer
// (CdrRecorderDbAction), which logs the lines right before the outcome of the
// call's insert.
class CdrClassifier
{
    Q_DECLARE_TR_FUNCTIONS(CdrRecorderDbAction)

public:
    // The call ready to be written: its row classified, its lines and
    // snapshots, queuedAt now.
    static CdrPendingCall classify(AsteriskStatus* status, const CdrRecorderRow& row, int serverId,
                                   int minorVersion, const QString& externalPrefix, int microVersion);
    // The same before the users are loaded, from a store that is whole: the
    // row is classified from the store now (its cause, its destination leg,
    // its type), and what it asks of the users waits in the call's `held`
    // steps (classified) for applyUsers(). `book`: booked to the user at its
    // Source when it has no account code, as the Cdr extension books a row.
    static CdrPendingCall classifyWithoutUsers(AsteriskStatus* status, const CdrRecorderRow& row, bool book,
                                               int serverId, int minorVersion, const QString& externalPrefix,
                                               int microVersion);
    // The users are loaded: the steps of a call classified without them are
    // taken (`bookToUser` first, then its user check, then the snapshot of
    // an abandoned call, read from `status`), as the classification would
    // have taken them with the users known; its lines are added.
    static void applyUsers(CdrPendingCall& call, AsteriskStatus* status, void (*bookToUser)(CdrRecorderRow& row));

private:
    CdrClassifier(AsteriskStatus* status, const CdrRecorderRow& row, int serverId, int minorVersion,
                  const QString& externalPrefix, int microVersion);

    void complete();
    void note(const QString& line);

    bool checkTypeCall(const ChannelInstance& source, const ChannelInstance& destination);
    bool checkNightOverFlowCall(const QString& queueName);
    bool checkQueueCall(const ChannelInstance& source, const ChannelInstance& destination);
    bool checkInternalTransferredCall(const ChannelInstance& source, const ChannelInstance& destination);
    void checkDirectCall(const ChannelInstance& source, const ChannelInstance& destination);
    void checkLocalCall(const ChannelInstance& source);
    void changeChannelsData(const ChannelInstance& source);
    void saveUsersStatus();
    // Clears the account code for good: no booking brings a user back.
    void clearAccountCode();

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
    const int m_serverId;
    const int m_minorVersion;
    const QString m_externalPrefix;
    const int m_microVersion;
    CdrRecorderRow m_row;
    CdrPendingCall m_call;
    // Set while classifying without the users: what is left to them.
    CdrUserSteps* m_steps = nullptr;
};

#endif // CDRCLASSIFIER_H
