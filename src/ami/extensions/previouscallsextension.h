#ifndef PREVIOUSCALLSEXTENSION_H
#define PREVIOUSCALLSEXTENSION_H

#include "ami/client/amiextensionfactory.h"
#include "ami/extensions/calltracker/calleventtools.h"
#include "ami/retrieval/previouscallsabstractextension.h"
#include "model/channelinstance.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

// Rebuilds the calls already in progress when the program logs in: asks
// Asterisk for the status of every channel ("Status"), stores one live
// instance per reported channel, pairs the channels reported as bridged to
// each other into a Linked relation (the channel reported second is its
// source) whose start time is the call's age before now, and announces each
// rebuilt call with an internal callee or caller.
//
// Registered as "PreviousCallsExtension"; it is the calls step of the status
// retrieval, which keeps the call tracker's events off until this step has
// ended, so the tracker starts from the rebuilt store.
//
// Ends every query with one signal of its base: previousCallsRead() on
// "StatusComplete", or previousCallsReadFailed() when Asterisk refuses
// "Status" (after the log line and warningHappened()): the retrieval then
// goes on without the calls in progress.
//
// Status events are taken only while a query of its own runs, so that the
// answer to anybody else's "Status" never overwrites what the call tracker
// follows. Manager thread only; its tables live from a query to its end.
class PreviousCallsExtension : public PreviousCallsAbstractExtension
{
    Q_OBJECT

public:
    explicit PreviousCallsExtension(AmiExtensionManager* manager);
    ~PreviousCallsExtension() override;

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    QStringList eventsAttended() const override;

public slots:
    // Sends "Status" and logs "Requesting the channel status".
    void queryPreviousCalls() override;

signals:
    // Declared for receivers of the manager thread; never emitted.
    void engineCallDetails(const ChannelInstance& caller, const ChannelInstance& callee, const QString& data,
                           const QDateTime& start);
    // A call in progress whose callee is internal; `start` is the local date
    // and time it began (the reported age before now), also the relation's
    // start time.
    void incomingCallDetails(const ChannelInstance& caller, const ChannelInstance& callee, const QDateTime& start);
    // A call in progress whose caller is internal.
    void outgoingCallDetails(const ChannelInstance& caller, const ChannelInstance& callee, const QDateTime& start);

private:
    void attendStatusEvent(const AmiEvent& event);
    void attendStatusCompleteEvent();
    void pair(ChannelInstance source, ChannelInstance destination, const AmiEvent& event);

    CallEventTools m_tools;
    // Channel text -> its instance, while its bridged partner is not reported yet.
    QHash<QString, ChannelInstance> m_pendingChannels;
    // Channel text -> the channel text it is bridged to.
    QHash<QString, QString> m_bridgedChannels;
    // From queryPreviousCalls() to the query's end: only then are "Status"
    // and "StatusComplete" events taken.
    bool m_querying = false;
};

class PreviousCallsExtensionFactory : public AmiExtensionFactoryFor<PreviousCallsExtension>
{
};

#endif // PREVIOUSCALLSEXTENSION_H
