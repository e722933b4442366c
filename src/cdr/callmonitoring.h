#ifndef CALLMONITORING_H
#define CALLMONITORING_H

#include "model/channelinstance.h"

#include <QDateTime>
#include <QString>

// What the web services ask of the calls monitor: an agent's last hang-up and
// the recording of a call. CallsMonitor implements it for the program; tests
// of the services put a stand-in of their own in its place.
//
// Threads: both operations may be called from any thread (the services call
// them from their request threads). Neither waits for Asterisk: what follows
// a recording request goes to the main log and, once Asterisk confirms the
// start, into merovantis_records.
class CallMonitoring
{
public:
    virtual ~CallMonitoring() = default;

    // When the agent `userName` last hung up, or a null time when that is not
    // known.
    virtual QDateTime lastAgentsHangup(const QString& userName) const = 0;

    // Records `channel`: at once when it talks, otherwise once it is linked as
    // the calling side. `externalId` is stored with the recording row;
    // `recordName` is the file name (empty: the recording extension's
    // default); `mix` is the Monitor action's Mix header.
    virtual void starRecord(const ChannelInstance& channel, const QString& externalId, const QString& recordName,
                            int mix) = 0;

protected:
    CallMonitoring() = default;
};

#endif // CALLMONITORING_H
