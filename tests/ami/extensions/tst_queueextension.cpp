#include "ami/retrieval/amistatusretriever.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/cdrrecorderextension.h"
#include "model/cdrrecorderrow.h"
#include "ami/extensions/queueextension.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/ami/amicapture.h"
#include "support/ami/extensionharness.h"
#include "support/ami/retrievalextensions.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_queueextension {

namespace {

typedef ExtensionHarness::Headers Headers;

const QString sales = QStringLiteral("0~sales");

bool storeUnlocked(AsteriskStatus* status)
{
    using Lock = AsteriskStatus::Lock;
    for (const Lock lock : {Lock::Queues, Lock::Channels, Lock::QueueCalls, Lock::Peers, Lock::Agents}) {
        if (!status->isFree(lock))
            return false;
    }
    return true;
}

QueueMember member(const Queue& queue, const QString& id)
{
    return queue.member(id);
}

// Stand-ins for the siblings the queue extension calls. They attend no
// event, and record the calls and whether any store lock was held at the
// time.
class TrackerStandIn : public CallStatusExtension
{
    Q_OBJECT

public:
    using CallStatusExtension::CallStatusExtension;
    QStringList eventsAttended() const override { return {}; }

    void fireUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second) override
    {
        calls.append({first, second});
        unlockedDuringCalls = unlockedDuringCalls && storeUnlocked(asteriskStatus());
    }

    QList<QPair<ChannelInstance, ChannelInstance>> calls;
    bool unlockedDuringCalls = true;
};

class RecorderStandIn : public CdrRecorderExtension
{
    Q_OBJECT

public:
    using CdrRecorderExtension::CdrRecorderExtension;
    QStringList eventsAttended() const override { return {}; }

    void registerAbandonedCall(const ChannelInstance& call) override
    {
        calls.append(call);
        unlockedDuringCalls = unlockedDuringCalls && storeUnlocked(asteriskStatus());
    }

    QList<ChannelInstance> calls;
    bool unlockedDuringCalls = true;
};

QList<CdrRecorderRow> writtenRows;

void keepRow(const CdrRecorderRow& row, int, int, const QString&, int)
{
    writtenRows.append(row);
}

} // namespace

class TestQueueExtension : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void queryQueues();
    void loadingFillsTheStore();
    void memberStateFromEvent_data();
    void memberStateFromEvent();
    void answerEventsOfNoPendingQuery_data();
    void answerEventsOfNoPendingQuery();
    void queueParamsReplacesTheQueueWhole();
    void memberAddedAndRemoved_data();
    void memberAddedAndRemoved();
    void eventsOfAnUnknownQueue_data();
    void eventsOfAnUnknownQueue();
    void joinAndLeave();
    void joinOfAChannelTheStoreDoesNotHold();
    void joinWithoutUniqueId();
    void joinFiresTheTrackersPendingUnlinks();
    void joinEndsTheRealTrackersUnlinkAtOnce();
    void abandonedCall_data();
    void abandonedCall();
    void abandonedCallReachesTheRealRecorder();
    void memberActions_data();
    void memberActions();
    void refusals_data();
    void refusals();
    void refusedQueueStatusEndsTheQuery();
    void retrievalWithTheQueueStep_data();
    void retrievalWithTheQueueStep();
    void capturedQueueStatusAndQueueCall();
};

void TestQueueExtension::init()
{
    Clock::setFixed(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
}

void TestQueueExtension::cleanup()
{
    Clock::reset();
}

void TestQueueExtension::queryQueues()
{
    ExtensionHarness h;
    auto* queues = h.add<QueueExtension>();
    QCOMPARE(queues->name(), QStringLiteral("QueueExtension"));
    queues->queryQueues();

    QCOMPARE(h.wireText(), QStringLiteral("Action: QueueStatus\r\nActionID: Merovantis-1\r\n\r\n"));
    QCOMPARE(h.mainLogEntries(),
             QStringList {QStringLiteral("Requesting the list of queues, their members and their status.")});
    // Its answer's events keep it pending until the closing event.
    QVERIFY(h.answerLast(QStringLiteral("QueueStatus"), {{"Message", "Queue status will follow"}}));
    QVERIFY(h.manager()->isPending(1));
}

void TestQueueExtension::loadingFillsTheStore()
{
    ExtensionHarness h;
    auto* queues = h.add<QueueExtension>();
    QStringList order;
    connect(queues, &QueueExtension::queueUpdated, this,
            [&order](const Queue& queue) { order << QStringLiteral("updated %1 %2").arg(queue.id()).arg(queue.memberCount()); });
    connect(queues, &QueueExtension::queuesRead, this, [&order] { order << QStringLiteral("read"); });

    queues->queryQueues();
    const QString status = QStringLiteral("QueueStatus");
    QVERIFY(h.answerLast(status, {{"Message", "Queue status will follow"}}));
    h.eventForLast(status, "QueueParams", {{"Queue", "sales"}, {"Completed", "7"}, {"Abandoned", "2"}});
    h.eventForLast(status, "QueueMember", {{"Queue", "sales"}, {"Location", "SIP/100"}, {"Status", "1"}, {"Paused", "0"}});
    h.eventForLast(status, "QueueMember", {{"Queue", "sales"}, {"Location", "SIP/101"}, {"Status", "2"}, {"Paused", "1"}});
    h.eventForLast(status, "QueueMember", {{"Queue", "sales"}, {"Location", "Agent/1001"}, {"Status", "5"}});
    h.eventForLast(status, "QueueParams", {{"Queue", "support"}, {"Completed", "x"}});
    // Callers already waiting are not followed from the answer.
    h.eventForLast(status, "QueueEntry", {{"Queue", "sales"}, {"Channel", "SIP/200-00000001"}});
    h.eventForLast(status, "QueueStatusComplete");

    QCOMPARE(order, (QStringList {"updated 0~sales 1", "updated 0~sales 2", "updated 0~sales 3", "read"}));
    const Queue stored = h.status()->queueFromId(sales);
    QCOMPARE(stored.name(), QStringLiteral("sales"));
    QCOMPARE(stored.serverId(), 0);
    QCOMPARE(stored.completed(), 7);
    QCOMPARE(stored.abandoned(), 2);
    QVERIFY(stored.calls().isEmpty());
    QCOMPARE(member(stored, "0~SIP/101").status(), QueueMember::MemberInUse);
    QVERIFY(member(stored, "0~SIP/101").isPaused());
    QVERIFY(member(stored, "0~SIP/101").priority().isNull());
    const Queue support = h.status()->queueFromId("0~support");
    QVERIFY(support.isValid());
    QCOMPARE(support.completed(), 0);
    QCOMPARE(support.memberCount(), 0);

    QCOMPARE(h.mainLogEntries(),
             (QStringList {"Requesting the list of queues, their members and their status.",
                           "The member '0~SIP/100' was added to the queue '0~sales' (not paused, status 1)",
                           "The member '0~SIP/101' was added to the queue '0~sales' (paused, status 2)",
                           "The member '0~Agent/1001' was added to the queue '0~sales' (not paused, status 0)"}));
    QVERIFY(!h.manager()->isPending(1));
}

void TestQueueExtension::memberStateFromEvent_data()
{
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("logged");

    QTest::newRow("not in use") << Headers {{"Status", "1"}, {"Paused", "1"}} << 1 << true << "(paused, status 1)";
    QTest::newRow("in use") << Headers {{"Status", "2"}, {"Paused", "0"}} << 2 << false << "(not paused, status 2)";
    QTest::newRow("busy is unknown") << Headers {{"Status", "3"}} << 0 << false << "(not paused, status 0)";
    QTest::newRow("unavailable is unknown") << Headers {{"Status", "5"}} << 0 << false << "(not paused, status 0)";
    QTest::newRow("no number") << Headers {{"Status", "x"}, {"Paused", "yes"}} << 0 << false << "(not paused, status 0)";
    QTest::newRow("paused only for 1") << Headers {{"Status", "1"}, {"Paused", "true"}} << 1 << false
                                       << "(not paused, status 1)";
}

void TestQueueExtension::memberStateFromEvent()
{
    QFETCH(Headers, headers);
    QFETCH(int, status);
    QFETCH(bool, paused);
    QFETCH(QString, logged);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales");
    h.add<QueueExtension>();
    headers.insert("Queue", "sales");
    headers.insert("Location", "SIP/100");
    h.event("QueueMemberAdded", headers);

    const QueueMember added = member(h.status()->queueFromId(sales), "0~SIP/100");
    QCOMPARE(int(added.status()), status);
    QCOMPARE(added.isPaused(), paused);
    QCOMPARE(h.mainLogEntries(),
             QStringList {QStringLiteral("The member '0~SIP/100' was added to the queue '0~sales' ") + logged});
}

void TestQueueExtension::answerEventsOfNoPendingQuery_data()
{
    QTest::addColumn<bool>("afterCompletion");
    QTest::newRow("origin 0: no ActionID") << false;
    QTest::newRow("origin 2: the query has ended") << true;
}

void TestQueueExtension::answerEventsOfNoPendingQuery()
{
    QFETCH(bool, afterCompletion);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales");
    auto* queues = h.add<QueueExtension>();
    QSignalSpy read(queues, &QueueExtension::queuesRead);
    QSignalSpy updated(queues, &QueueExtension::queueUpdated);
    const Headers memberHeaders {{"Queue", "sales"}, {"Location", "SIP/100"}, {"Status", "1"}};

    if (afterCompletion) {
        queues->queryQueues();
        h.eventForLast("QueueStatus", "QueueStatusComplete");
        QCOMPARE(read.count(), 1);
        read.clear();
        h.eventForLast("QueueStatus", "QueueMember", memberHeaders);
        h.eventForLast("QueueStatus", "QueueStatusComplete");
    } else {
        h.event("QueueMember", memberHeaders);
        h.event("QueueStatusComplete");
    }

    QCOMPARE(read.count(), 0);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(h.status()->queueFromId(sales).memberCount(), 0);
}

void TestQueueExtension::queueParamsReplacesTheQueueWhole()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales", {"SIP/100", "SIP/101"});
    auto* queues = h.add<QueueExtension>();
    h.event("Join", {{"Queue", "sales"}, {"Channel", "SIP/200-00000001"}});
    QCOMPARE(h.status()->queueFromId(sales).callCount(), 1);
    QSignalSpy updated(queues, &QueueExtension::queueUpdated);
    const QStringList logged = h.mainLogEntries();

    // Not an answer of ours: QueueParams counts whatever its origin.
    h.event("QueueParams", {{"Queue", "sales"}, {"Completed", "12"}, {"Abandoned", "3"}});

    const Queue stored = h.status()->queueFromId(sales);
    QCOMPARE(stored.memberCount(), 0);
    QCOMPARE(stored.callCount(), 0);
    QCOMPARE(stored.completed(), 12);
    QCOMPARE(stored.abandoned(), 3);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(h.mainLogEntries(), logged);
}

void TestQueueExtension::memberAddedAndRemoved_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("peerQueues");  // queue ids of peer SIP/100 after the addition
    QTest::addColumn<QString>("agentQueues"); // queue ids of agent 1001 after the addition

    QTest::newRow("known peer") << "SIP/100" << sales << "";
    QTest::newRow("known agent") << "Agent/1001" << "" << sales;
    QTest::newRow("unknown peer") << "SIP/999" << "" << "";
    QTest::newRow("unknown agent") << "Agent/2002" << "" << "";
    QTest::newRow("Local member") << "Local/100@from-internal/n" << "" << "";
}

void TestQueueExtension::memberAddedAndRemoved()
{
    QFETCH(QString, location);
    QFETCH(QString, peerQueues);
    QFETCH(QString, agentQueues);

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer peer = store.peer("SIP/100");
    const Agent agent = store.agent("1001", "Ann");
    store.queue("sales");
    auto* queues = h.add<QueueExtension>();
    QList<Queue> updates;
    bool unlocked = true;
    connect(queues, &QueueExtension::queueUpdated, this, [&](const Queue& queue) {
        updates << queue;
        unlocked = unlocked && storeUnlocked(h.status());
    });
    const QString memberId = QStringLiteral("0~") + location;

    h.event("QueueMemberAdded", {{"Queue", "sales"}, {"Location", location}, {"Status", "1"}});
    QCOMPARE(updates.size(), 1);
    QVERIFY(updates.last().containsMember(memberId));
    QCOMPARE(h.status()->peerFromId(peer.id()).queueIds().join(','), peerQueues);
    QCOMPARE(h.status()->agentById(agent.id()).queueIds().join(','), agentQueues);

    h.event("QueueMemberRemoved", {{"Queue", "sales"}, {"Location", location}});
    QCOMPARE(updates.size(), 2);
    QVERIFY(!updates.last().containsMember(memberId));
    QVERIFY(!h.status()->queueFromId(sales).containsMember(memberId));
    QVERIFY(h.status()->peerFromId(peer.id()).queueIds().isEmpty());
    QVERIFY(h.status()->agentById(agent.id()).queueIds().isEmpty());
    QVERIFY(unlocked);

    // Removing an absent member still announces the queue.
    h.event("QueueMemberRemoved", {{"Queue", "sales"}, {"Location", location}});
    QCOMPARE(updates.size(), 3);
    QCOMPARE(h.mainLogEntries(),
             (QStringList {QStringLiteral("The member '%1' was added to the queue '0~sales' (not paused, status 1)")
                               .arg(memberId),
                           QStringLiteral("The member '%1' was removed from the queue '0~sales'").arg(memberId),
                           QStringLiteral("The member '%1' was removed from the queue '0~sales'").arg(memberId)}));
}

void TestQueueExtension::eventsOfAnUnknownQueue_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("Join") << "Join" << QStringList();
    QTest::newRow("Leave") << "Leave" << QStringList();
    QTest::newRow("QueueMemberAdded") << "QueueMemberAdded" << QStringList();
    QTest::newRow("QueueMemberRemoved") << "QueueMemberRemoved" << QStringList();
    QTest::newRow("QueueCallerAbandon")
        << "QueueCallerAbandon"
        << QStringList {"QueueCallerAbandon event received. Queue '0~support'. Uniqueid: '1700000000.1'."};
}

void TestQueueExtension::eventsOfAnUnknownQueue()
{
    QFETCH(QString, event);
    QFETCH(QStringList, logged);

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer peer = store.peer("SIP/100");
    store.queue("sales");
    const ChannelInstance channel = store.channel("Local/100@from-internal-00000001;2", "1700000000.1");
    h.status()->updateChannelInstanceQueue(channel, "1700000000.1");
    auto* queues = h.add<QueueExtension>();
    auto* tracker = h.add<TrackerStandIn>();
    auto* recorder = h.add<RecorderStandIn>();
    QSignalSpy updated(queues, &QueueExtension::queueUpdated);
    QSignalSpy joined(queues, &QueueExtension::queueJoined);
    QSignalSpy left(queues, &QueueExtension::queueLeft);

    h.event(event, {{"Queue", "support"},
                    {"Location", "SIP/100"},
                    {"Channel", channel.channelWithInstanceId()},
                    {"Uniqueid", "1700000000.1"}});

    QCOMPARE(updated.count() + joined.count() + left.count(), 0);
    QVERIFY(tracker->calls.isEmpty());
    QVERIFY(recorder->calls.isEmpty());
    QCOMPARE(h.status()->queueCount(), 1);
    QVERIFY(h.status()->peerFromId(peer.id()).queueIds().isEmpty());
    QCOMPARE(h.status()->channelInstanceFromId(channel.id()), channel);
    QCOMPARE(h.status()->channelInstanceQueue("1700000000.1"), channel);
    QCOMPARE(h.mainLogEntries(), logged);
}

void TestQueueExtension::joinAndLeave()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer("SIP/100");
    store.queue("sales", {"SIP/101"});
    const ChannelInstance caller = store.channel("SIP/100-00000006", "1797238046.6");
    auto* queues = h.add<QueueExtension>();
    QList<Queue> updates;
    QList<QPair<Queue, ChannelInstance>> joins, leaves;
    bool unlocked = true;
    connect(queues, &QueueExtension::queueUpdated, this, [&](const Queue& queue) {
        updates << queue;
        unlocked = unlocked && storeUnlocked(h.status());
    });
    connect(queues, &QueueExtension::queueJoined, this,
            [&](const Queue& queue, const ChannelInstance& channel) { joins.append({queue, channel}); });
    connect(queues, &QueueExtension::queueLeft, this,
            [&](const Queue& queue, const ChannelInstance& channel) { leaves.append({queue, channel}); });
    const Headers join {{"Queue", "sales"}, {"Channel", "SIP/100-00000006"}, {"Uniqueid", "1797238046.6"}};

    h.event("Join", join);

    QCOMPARE(h.status()->queueFromId(sales).calls(), QStringList {caller.id()});
    const ChannelInstance stored = h.status()->channelInstanceFromId(caller.id());
    QCOMPARE(stored.queueIds(), QStringList {sales});
    QCOMPARE(stored.joinQueue(), QStringLiteral("sales"));
    const ChannelInstance queueCall = h.status()->channelInstanceQueue("1797238046.6");
    QCOMPARE(queueCall.id(), caller.id());
    QCOMPARE(queueCall.queueIds(), QStringList {sales});
    QCOMPARE(queueCall.joinDateTime(), Clock::currentDateTime());
    // The queue-call copy was taken before the Join changed the live one.
    QVERIFY(queueCall.joinQueue().isEmpty());
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.last().calls(), QStringList {caller.id()});
    QCOMPARE(joins.size(), 1);
    QCOMPARE(joins.last().first.id(), sales);
    QCOMPARE(joins.last().first.memberCount(), 1);
    QCOMPARE(joins.last().second.id(), caller.id());
    QCOMPARE(joins.last().second.queueIds(), QStringList {sales});

    // Joining again lists the call twice; one Leave takes both.
    Clock::advance(5000);
    h.event("Join", join);
    QCOMPARE(h.status()->queueFromId(sales).calls(), (QStringList {caller.id(), caller.id()}));
    QCOMPARE(h.status()->channelInstanceQueue("1797238046.6").joinDateTime(), Clock::currentDateTime());

    h.event("Leave", join);
    QVERIFY(h.status()->queueFromId(sales).calls().isEmpty());
    const ChannelInstance afterLeave = h.status()->channelInstanceFromId(caller.id());
    QVERIFY(afterLeave.queueIds().isEmpty());
    QCOMPARE(afterLeave.lastQueueId(), sales);
    QCOMPARE(updates.size(), 3);
    QVERIFY(updates.last().calls().isEmpty());
    QCOMPARE(leaves.size(), 1);
    QCOMPARE(leaves.last().first.id(), sales);
    QCOMPARE(leaves.last().second, afterLeave);
    // Leave leaves the queue-call entry to the store's own clean-up.
    QCOMPARE(h.status()->channelInstanceQueue("1797238046.6").id(), caller.id());
    QVERIFY(unlocked);

    const QString joined =
        QStringLiteral("The channel '0~SIP/100-00000006' has joined the queue '0~sales'. Uniqueid: '1797238046.6'");
    QCOMPARE(h.mainLogEntries(),
             (QStringList {joined, joined,
                           "The channel '0~SIP/100-00000006' has left the queue '0~sales'. Uniqueid: '1797238046.6'"}));
}

void TestQueueExtension::joinOfAChannelTheStoreDoesNotHold()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales");
    auto* queues = h.add<QueueExtension>();
    auto* recorder = h.add<RecorderStandIn>();
    QSignalSpy updated(queues, &QueueExtension::queueUpdated);
    QSignalSpy joined(queues, &QueueExtension::queueJoined);
    QSignalSpy left(queues, &QueueExtension::queueLeft);

    h.event("Join", {{"Queue", "sales"}, {"Channel", "SIP/200-00000001"}, {"Uniqueid", "1700000000.1"}});

    QCOMPARE(h.status()->queueFromId(sales).calls(), QStringList {"0~SIP/200-00000001"});
    QVERIFY(h.status()->channelInstances().isEmpty());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(joined.count(), 0);
    const ChannelInstance entry = h.status()->channelInstanceQueue("1700000000.1");
    QVERIFY(!entry.isValid());
    QCOMPARE(entry.queueIds(), QStringList {sales});
    QCOMPARE(entry.joinDateTime(), Clock::currentDateTime());

    h.event("QueueCallerAbandon", {{"Queue", "sales"}, {"Uniqueid", "1700000000.1"}});
    QVERIFY(recorder->calls.isEmpty());
    h.event("Leave", {{"Queue", "sales"}, {"Channel", "SIP/200-00000001"}, {"Uniqueid", "1700000000.1"}});
    QVERIFY(h.status()->queueFromId(sales).calls().isEmpty());
    QCOMPARE(updated.count(), 2);
    QCOMPARE(left.count(), 0);
}

void TestQueueExtension::joinWithoutUniqueId()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales");
    const ChannelInstance caller = store.channel("SIP/100-00000001", "1700000000.1");
    auto* queues = h.add<QueueExtension>();
    QSignalSpy joined(queues, &QueueExtension::queueJoined);

    h.event("Join", {{"Queue", "sales"}, {"Channel", "SIP/100-00000001"}});

    QVERIFY(h.status()->channelInstancesQueue().isEmpty());
    QCOMPARE(joined.count(), 1);
    QCOMPARE(h.mainLogEntries(),
             QStringList {"The channel '0~SIP/100-00000001' has joined the queue '0~sales'. Uniqueid: ''"});
}

void TestQueueExtension::joinFiresTheTrackersPendingUnlinks()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales");
    const ChannelInstance trunk = store.channel("SIP/trunk-00000001", "1700000000.1");
    const ChannelInstance operatorLeg = store.channel("SIP/100-00000002", "1700000000.2");
    store.relate(trunk, operatorLeg);
    const ChannelInstance before = h.status()->channelInstanceFromId(trunk.id());
    QVERIFY(before.hasRelation());
    h.add<QueueExtension>();
    auto* tracker = h.add<TrackerStandIn>();

    h.event("Join", {{"Queue", "sales"}, {"Channel", "SIP/trunk-00000001"}, {"Uniqueid", "1700000000.1"}});

    QCOMPARE(tracker->calls.size(), 1);
    // The channel as it was before the Join, with its relation; no second party.
    QCOMPARE(tracker->calls.first().first, before);
    QCOMPARE(tracker->calls.first().second, ChannelInstance());
    QVERIFY(!tracker->calls.first().second.hasRelation());
    QVERIFY(tracker->unlockedDuringCalls);

    // A Join for a channel the store does not hold still offers it.
    h.event("Join", {{"Queue", "sales"}, {"Channel", "SIP/300-00000009"}});
    QCOMPARE(tracker->calls.size(), 2);
    QCOMPARE(tracker->calls.last().first, ChannelInstance());
}

void TestQueueExtension::joinEndsTheRealTrackersUnlinkAtOnce()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer("SIP/100");
    store.queue("sales");
    auto* tracker = h.add<CallStatusExtension>();
    h.add<QueueExtension>();
    QStringList hungUp;
    connect(tracker, &CallStatusExtension::hungUp, this,
            [&hungUp](const ChannelInstance& channel) { hungUp << channel.channelWithInstanceId(); });

    // An answered call from an outside line, then Asterisk unbridges it to
    // hand the caller to the queue.
    h.event("Newchannel", {{"Channel", "SIP/trunk-1"}, {"ChannelStateDesc", "Down"}, {"Uniqueid", "1.1"}});
    h.event("Newchannel", {{"Channel", "SIP/100-2"}, {"ChannelStateDesc", "Down"}, {"Uniqueid", "1.2"}});
    h.event("Dial", {{"SubEvent", "Begin"}, {"Channel", "SIP/trunk-1"}, {"Destination", "SIP/100-2"},
                     {"UniqueID", "1.1"}, {"DestUniqueID", "1.2"}});
    h.event("Newstate", {{"Channel", "SIP/100-2"}, {"ChannelStateDesc", "Up"}, {"Uniqueid", "1.2"}});
    h.event("Bridge", {{"Bridgestate", "Link"}, {"Channel1", "SIP/trunk-1"}, {"Channel2", "SIP/100-2"},
                       {"Uniqueid1", "1.1"}, {"Uniqueid2", "1.2"}});
    h.event("Unlink", {{"Channel1", "SIP/trunk-1"}, {"Channel2", "SIP/100-2"}, {"Uniqueid1", "1.1"},
                       {"Uniqueid2", "1.2"}});
    QCOMPARE(tracker->unlinkManager()->pendingCount(), 1);
    QVERIFY(hungUp.isEmpty());

    h.event("Join", {{"Queue", "sales"}, {"Channel", "SIP/trunk-1"}, {"Uniqueid", "1.1"}});

    // Not a second later: before the Join has been handled.
    QCOMPARE(tracker->unlinkManager()->pendingCount(), 0);
    QCOMPARE(hungUp, (QStringList {"SIP/trunk-1", "SIP/100-2"}));
    QVERIFY(!h.status()->channelInstanceFromId("0~SIP/trunk-1").hasRelation());
    QCOMPARE(h.status()->channelInstanceFromId("0~SIP/trunk-1").queueIds(), QStringList {sales});
}

void TestQueueExtension::abandonedCall_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("withRecorder");
    QTest::addColumn<int>("registered");

    QTest::newRow("Local channel") << "Local/500@from-queue-00000003;2" << true << 1;
    QTest::newRow("Local channel, no recorder") << "Local/500@from-queue-00000003;2" << false << 0;
    QTest::newRow("SIP channel") << "SIP/100-00000008" << true << 0;
}

void TestQueueExtension::abandonedCall()
{
    QFETCH(QString, channel);
    QFETCH(bool, withRecorder);
    QFETCH(int, registered);

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Queue queue = store.queue("sales");
    const ChannelInstance caller = store.channel(channel, "1797238055.8");
    h.add<QueueExtension>();
    RecorderStandIn* recorder = withRecorder ? h.add<RecorderStandIn>() : nullptr;
    const Headers join {{"Queue", "sales"}, {"Channel", channel}, {"Uniqueid", "1797238055.8"}};
    h.event("Join", join);
    const ChannelInstance queueCall = h.status()->channelInstanceQueue("1797238055.8");
    const Headers abandon {{"Queue", "sales"}, {"Uniqueid", "1797238055.8"}};
    Clock::advance(9000);

    h.event("QueueCallerAbandon", abandon);
    h.event("QueueCallerAbandon", abandon);

    const QString received =
        QStringLiteral("QueueCallerAbandon event received. Queue '0~sales'. Uniqueid: '1797238055.8'.");
    const QString registering = QStringLiteral("Register new CdrRecorder AbandonedCall. Queue '0~sales'. Uniqueid: '1797238055.8'");
    QStringList logged = h.mainLogEntries().mid(1);
    if (caller.channelType() == Channel::TypeLocal)
        QCOMPARE(logged, (QStringList {received, registering, received, registering}));
    else
        QCOMPARE(logged, (QStringList {received, received}));

    if (recorder) {
        QCOMPARE(recorder->calls.size(), 2 * registered);
        QVERIFY(recorder->unlockedDuringCalls);
        for (const ChannelInstance& call : std::as_const(recorder->calls)) {
            QCOMPARE(call.id(), caller.id());
            QCOMPARE(call.lastQueueId(), sales);
            QCOMPARE(call.secondsInQueue(), 0);
            QCOMPARE(call.secondsRinging(), 0);
            QCOMPARE(call.joinDateTime(), queueCall.joinDateTime());
        }
    }
    // The stored entry and the queue's counters stay as they were.
    QCOMPARE(h.status()->channelInstanceQueue("1797238055.8"), queueCall);
    QCOMPARE(h.status()->queueFromId(sales).abandoned(), queue.abandoned());
}

void TestQueueExtension::abandonedCallReachesTheRealRecorder()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales");
    store.channel("Local/500@from-queue-00000003;2", "1797238055.8");
    h.add<QueueExtension>();
    h.add<CdrRecorderExtension>();
    const CdrRecorderExtension::RowWriter earlier = CdrRecorderExtension::rowWriter();
    CdrRecorderExtension::setRowWriter(keepRow);
    writtenRows.clear();
    h.event("Join", {{"Queue", "sales"}, {"Channel", "Local/500@from-queue-00000003;2"}, {"Uniqueid", "1797238055.8"}});
    const QDateTime joined = Clock::currentDateTime();
    Clock::advance(9000);

    h.event("QueueCallerAbandon", {{"Queue", "sales"}, {"Uniqueid", "1797238055.8"}});

    CdrRecorderExtension::setRowWriter(earlier);
    QCOMPARE(writtenRows.size(), 1);
    const CdrRecorderRow row = writtenRows.first();
    QCOMPARE(row.channel(), QStringLiteral("Local/500@from-queue-00000003;2"));
    QCOMPARE(row.lastData(), QStringLiteral("sales"));
    QCOMPARE(row.startTime(), joined);
    QCOMPARE(row.uniqueId(), QStringLiteral("1797238055.8"));
}

void TestQueueExtension::memberActions_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("validQueue");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QStringList>("mainLog");
    QTest::addColumn<QStringList>("webServiceLog");

    QTest::newRow("add") << "add" << true
                         << "Action: QueueAdd\r\nQueue: sales\r\nInterface: SIP/100\r\nPenalty: 2\r\n"
                         << QStringList {"Request to add 'SIP/100' to queue 'sales' "} << QStringList();
    QTest::newRow("add to an invalid queue") << "add" << false << "" << QStringList() << QStringList();
    QTest::newRow("remove") << "remove" << true << "Action: QueueRemove\r\nQueue: sales\r\nInterface: SIP/100\r\n"
                            << QStringList {"Request to remove 'SIP/100' from queue 'sales' "} << QStringList();
    QTest::newRow("remove from an invalid queue") << "remove" << false << "" << QStringList() << QStringList();
    QTest::newRow("pause") << "pause" << true << "Action: QueuePause\r\nQueue: sales\r\nInterface: SIP/100\r\nPaused: true\r\n"
                           << QStringList() << QStringList {"Pausing the member '0~SIP/100' on queue '0~sales'."};
    QTest::newRow("pause everywhere")
        << "pause" << false << "Action: QueuePause\r\nInterface: SIP/100\r\nPaused: true\r\n" << QStringList()
        << QStringList {"Pausing the member '0~SIP/100' on all queues."};
    QTest::newRow("resume") << "resume" << true
                            << "Action: QueuePause\r\nQueue: sales\r\nInterface: SIP/100\r\nPaused: false\r\n"
                            << QStringList() << QStringList {"Resuming the member '0~SIP/100' on queue '0~sales'."};
    QTest::newRow("resume everywhere, short form")
        << "resume short" << false << "Action: QueuePause\r\nInterface: SIP/100\r\nPaused: false\r\n" << QStringList()
        << QStringList {"Resuming the member '0~SIP/100' on all queues."};
}

void TestQueueExtension::memberActions()
{
    QFETCH(QString, operation);
    QFETCH(bool, validQueue);
    QFETCH(QString, wire);
    QFETCH(QStringList, mainLog);
    QFETCH(QStringList, webServiceLog);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales");
    auto* queues = h.add<QueueExtension>();
    const QueueMember member("0~SIP/100", QueueMember::MemberNotInUse, false, "2");
    const Queue queue = validQueue ? Queue(0, "sales") : Queue();
    QSignalSpy updated(queues, &QueueExtension::queueUpdated);

    // As the manager thread's posted calls run them: directly, in this thread.
    if (operation == "add")
        queues->addQueueMember(member, queue);
    else if (operation == "remove")
        queues->removeQueueMember(member, queue);
    else if (operation == "resume short")
        queues->setMemberPaused(member, false);
    else
        queues->setMemberPaused(member, operation == "pause", queue);

    // Header order on the wire follows the action's hash; compare the lines.
    QStringList written = h.wireText().split("\r\n", Qt::SkipEmptyParts);
    QStringList expected = wire.split("\r\n", Qt::SkipEmptyParts);
    if (!expected.isEmpty())
        expected << "ActionID: Merovantis-1";
    written.sort();
    expected.sort();
    QCOMPARE(written, expected);
    QCOMPARE(h.mainLogEntries(), mainLog);
    QCOMPARE(h.webServiceLogEntries(), webServiceLog);
    // The store follows Asterisk's events, not the request.
    QCOMPARE(updated.count(), 0);
    QCOMPARE(h.status()->queueFromId(sales).memberCount(), 0);
}

void TestQueueExtension::refusals_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("removalFailures");

    QTest::newRow("QueueStatus") << "status" << "Permission denied" << "Couldn't get the list of queues: Permission denied"
                                 << 0;
    QTest::newRow("QueueAdd, already there") << "add" << "Unable to add interface: Already there"
                                             << "Unable to add interface: Already there" << 0;
    QTest::newRow("QueueAdd, no such queue") << "add" << "Unable to add interface to queue: No such queue"
                                             << "Unable to add interface to queue: No such queue" << 0;
    QTest::newRow("QueueRemove, no such queue")
        << "remove" << "Unable to remove interface from queue: No such queue"
        << "Queue error: Unable to remove interface from queue: No such queue" << 1;
    QTest::newRow("QueueRemove, not there") << "remove" << "Unable to remove interface: Not there"
                                            << "Queue error: Unable to remove interface: Not there" << 1;
    QTest::newRow("QueuePause") << "pause" << "Interface not found" << "Couldn't pause the member 'SIP/100': Interface not found"
                                << 0;
    QTest::newRow("QueuePause, resuming") << "resume" << "Interface not found"
                                          << "Couldn't resume the member 'SIP/100': Interface not found" << 0;
}

void TestQueueExtension::refusals()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QFETCH(int, removalFailures);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.queue("sales", {"SIP/100"});
    auto* queues = h.add<QueueExtension>();
    QSignalSpy removalFailed(queues, &QueueExtension::queueMemberRemovedFailure);
    QSignalSpy readFailed(queues, &QueueExtension::queuesReadFailed);
    QSignalSpy read(queues, &QueueExtension::queuesRead);
    const QueueMember member("0~SIP/100");
    const Queue queue(0, "sales");

    if (operation == "status")
        queues->queryQueues();
    else if (operation == "add")
        queues->addQueueMember(member, queue);
    else if (operation == "remove")
        queues->removeQueueMember(member, queue);
    else
        queues->setMemberPaused(member, operation == "pause", queue);
    const QStringList before = h.mainLogEntries();
    h.refuse(h.lastAction(), message);

    QCOMPARE(h.mainLogEntries().mid(before.size()), QStringList {logged});
    QCOMPARE(removalFailed.count(), removalFailures);
    QCOMPARE(readFailed.count(), operation == "status" ? 1 : 0);
    QCOMPARE(read.count(), 0);
    QVERIFY(h.errors().isEmpty());
    QVERIFY(h.warnings().isEmpty());
    QCOMPARE(h.status()->queueFromId(sales).memberCount(), 1);
}

void TestQueueExtension::refusedQueueStatusEndsTheQuery()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    auto* queues = h.add<QueueExtension>();
    QStringList order;
    connect(queues, &QueueExtension::queuesReadFailed, this, [&](const QString& message) {
        order << QStringLiteral("failed: ") + message << h.mainLogEntries().last();
    });
    QSignalSpy read(queues, &QueueExtension::queuesRead);

    queues->queryQueues();
    h.refuseLast("QueueStatus", "Permission denied");

    // The log line comes first, then the refusal that ends the retrieval's step.
    QCOMPARE(order, (QStringList {"failed: Permission denied", "Couldn't get the list of queues: Permission denied"}));
    QVERIFY(!h.manager()->isPending(1));
    // Late events of the refused query are not ours any more.
    h.eventForLast("QueueStatus", "QueueParams", {{"Queue", "sales"}});
    h.eventForLast("QueueStatus", "QueueMember", {{"Queue", "sales"}, {"Location", "SIP/100"}});
    h.eventForLast("QueueStatus", "QueueStatusComplete");
    QCOMPARE(read.count(), 0);
    QCOMPARE(h.status()->queueFromId(sales).memberCount(), 0);
}

void TestQueueExtension::retrievalWithTheQueueStep_data()
{
    QTest::addColumn<QString>("refusal"); // empty: QueueStatus answered
    QTest::newRow("answered") << QString();
    QTest::newRow("refused") << "Permission denied";
    QTest::newRow("not supported") << "Invalid/unknown command: QueueStatus";
}

void TestQueueExtension::retrievalWithTheQueueStep()
{
    QFETCH(QString, refusal);

    // The real queue extension among stand-ins for the retrieval's other steps.
    ExtensionHarness h;
    h.add<FakeVersionExtension>();
    h.add<FakeSipPeerExtension>();
    h.add<FakeIax2PeerExtension>();
    h.add<QueueExtension>();
    h.add<FakePreviousCallsExtension>();
    h.add<FakeParkExtension>();
    h.autoAnswer("CoreSettings", {{"AsteriskVersion", "11.25.3"}});
    for (const char* type : {"SIPpeers", "IAXpeerlist"}) {
        h.setResponder(type, [&h](const AmiAction& sent) {
            h.reply(sent, "Response: Success\nEventList: start\n\n"
                          "Event: PeerlistComplete\nActionID: ${ActionID}\nEventList: Complete\nListItems: 0\n");
        });
    }
    h.setResponder("QueueStatus", [&h, refusal](const AmiAction& sent) {
        if (!refusal.isEmpty()) {
            h.refuse(sent, refusal);
            return;
        }
        h.reply(sent, "Response: Success\nMessage: Queue status will follow\n\n"
                      "Event: QueueParams\nQueue: sales\nCompleted: 1\nActionID: ${ActionID}\n\n"
                      "Event: QueueMember\nQueue: sales\nLocation: SIP/101\nStatus: 1\nActionID: ${ActionID}\n\n"
                      "Event: QueueStatusComplete\nActionID: ${ActionID}\n");
    });
    h.setResponder("Status", [&h](const AmiAction& sent) {
        h.reply(sent, "Response: Success\n\nEvent: StatusComplete\nActionID: ${ActionID}\nItems: 0\n");
    });
    h.setResponder("ParkedCalls", [&h](const AmiAction& sent) {
        h.reply(sent, "Response: Success\n\nEvent: ParkedCallsComplete\nActionID: ${ActionID}\nTotal: 0\n");
    });

    AmiStatusRetriever retriever(h.manager());
    QSignalSpy finished(&retriever, &AbstractState::finished);
    QSignalSpy failed(&retriever, &AbstractState::failed);
    retriever.start();

    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 0);
    QStringList types;
    for (const AmiAction& action : h.actions())
        types << action.actionType();
    QCOMPARE(types, (QStringList {"CoreSettings", "SIPpeers", "IAXpeerlist", "QueueStatus", "Status", "ParkedCalls"}));
    const QStringList logged = h.mainLogEntries();
    if (refusal.isEmpty()) {
        QCOMPARE(h.status()->queueFromId(sales).memberCount(), 1);
        QVERIFY(!logged.join('\n').contains("queues:"));
    } else {
        QCOMPARE(h.status()->queueCount(), 0);
        // The extension's line, then the retrieval's warning.
        const qsizetype line = logged.indexOf("Couldn't get the list of queues: " + refusal);
        QVERIFY(line >= 0);
        QVERIFY(line + 1 < logged.size());
        QVERIFY(logged.at(line + 1).startsWith("WARNING: Asterisk refused the action 'QueueStatus': " + refusal));
    }
}

void TestQueueExtension::capturedQueueStatusAndQueueCall()
{
    // The sip-calls capture: queue "sales" with member SIP/101 and a caller
    // (SIP/100) waiting, then that caller abandons the queue.
    AmiCapture capture;
    QString error;
    QVERIFY2(capture.load(AmiCapture::path("asterisk-11.25.3-sip-calls.txt"), &error), qPrintable(error));
    const QString capturedId = QStringLiteral("ActionID: a-queuestatus-caller-waiting");
    QString answer;
    QString afterAnswer;
    bool answered = false;
    for (const AmiCapture::Message& message : capture.messages()) {
        if (message.lines.contains(capturedId)) {
            // Answered as if the program had asked.
            QStringList lines = message.lines;
            lines.replaceInStrings(capturedId, QStringLiteral("ActionID: ${ActionID}"));
            answer += lines.join('\n') + QStringLiteral("\n\n");
            answered = true;
        } else if (answered) {
            afterAnswer += message.lines.join('\n') + QStringLiteral("\n\n");
        }
    }
    QVERIFY(!answer.isEmpty());

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer member = store.peer("SIP/101", "\"Bob 101\" <101>", "from-internal");
    const ChannelInstance caller = store.channel("SIP/100-00000008", "1797238055.8");
    auto* queues = h.add<QueueExtension>();
    QSignalSpy read(queues, &QueueExtension::queuesRead);
    QSignalSpy left(queues, &QueueExtension::queueLeft);
    queues->queryQueues();

    h.replyToLast("QueueStatus", answer);

    QCOMPARE(read.count(), 1);
    const Queue loaded = h.status()->queueFromId(sales);
    QCOMPARE(loaded.completed(), 1);
    QCOMPARE(loaded.abandoned(), 0);
    QCOMPARE(loaded.members().keys(), QStringList {member.id()});
    // Status 6 (ringing) is none of the two states kept.
    QCOMPARE(loaded.member(member.id()).status(), QueueMember::MemberUnknown);
    QVERIFY(!loaded.member(member.id()).isPaused());
    // The waiting caller of the answer (a QueueEntry) is not taken over.
    QVERIFY(loaded.calls().isEmpty());
    QCOMPARE(h.status()->peerFromId(member.id()).queueIds(), QStringList {sales});

    // The rest of the capture: the caller abandons and leaves.
    h.receive(afterAnswer);
    QCOMPARE(left.count(), 1);
    QCOMPARE(left.first().at(1).value<ChannelInstance>().id(), caller.id());
    QCOMPARE(h.status()->channelInstanceFromId(caller.id()).lastQueueId(), sales);
    QVERIFY(h.mainLogEntries().contains(
        "QueueCallerAbandon event received. Queue '0~sales'. Uniqueid: '1797238055.8'."));
}

} // namespace tst_queueextension

KESTROVANE_TEST_GUILESS_MAIN(tst_queueextension::TestQueueExtension)
#include "tst_queueextension.moc"
