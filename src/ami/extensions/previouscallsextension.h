#ifndef PREVIOUSCALLSEXTENSION_H
#define PREVIOUSCALLSEXTENSION_H

#include "ami/client/amiextensionfactory.h"
#include "ami/extensions/calltracker/calleventtools.h"
#include "ami/protocol/amievent.h"
#include "ami/retrieval/previouscallsabstractextension.h"
#include "model/channelinstance.h"

#include <QDateTime>
#include <QHash>
#include <QList>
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
// follows.
//
// Hand-over to the call tracker: the status retrieval keeps the tracker's
// events off from the login until this step ends, and the framework drops
// the events of an extension that is off. A call set up meanwhile would
// reach the tracker only as the state Asterisk reports for it, without the
// announcements its events make (its Newstate's "Receiving incoming call
// ..."). So this extension also listens to the tracker's events
// (CallStatusExtension::trackedEvents()) while the tracker is off, keeps
// them, and hands them to the tracker, in their order, as soon as the
// tracker is on again: right after previousCallsRead() or
// previousCallsReadFailed(), before any later event. Replayed over the
// rebuilt calls they bring the store to what the events say and make every
// announcement once. At most maxHeldEvents() are kept besides the ends of
// calls (Hangup, Cdr), which are all kept; beyond that the oldest of the
// others go first (the status read reflects them) and a WARNING line says
// how many were left out. After the hand-over nothing more is kept.
//
// Manager thread only; its tables live from a query to its end.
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

    static qsizetype maxHeldEvents() { return 10000; }
    static bool isCallEnd(const AmiEvent& event);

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
    // Keeps a call tracker's event while the tracker is off; hands the kept
    // ones over once it is on.
    void holdForTracker(const AmiEvent& event);
    void handOverToTracker();

    CallEventTools m_tools;
    // Channel text -> its instance, while its bridged partner is not reported yet.
    QHash<QString, ChannelInstance> m_pendingChannels;
    // Channel text -> the channel text it is bridged to.
    QHash<QString, QString> m_bridgedChannels;
    // From queryPreviousCalls() to the query's end: only then are "Status"
    // and "StatusComplete" events taken.
    bool m_querying = false;
    // The tracker's events that came while it was off, oldest first, and
    // how many were left out.
    QList<AmiEvent> m_heldForTracker;
    qsizetype m_leftOutForTracker = 0;
    // Ends of calls among the held events, and where the first event that
    // may be left out is at the earliest (the ends before it are kept).
    qsizetype m_heldEnds = 0;
    qsizetype m_firstDroppable = 0;
    // The tracker follows the events itself: nothing more is kept.
    bool m_handedOver = false;
};

class PreviousCallsExtensionFactory : public AmiExtensionFactoryFor<PreviousCallsExtension>
{
};

#endif // PREVIOUSCALLSEXTENSION_H
