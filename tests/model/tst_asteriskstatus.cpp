#include "model/asteriskstatus.h"
#include "base/clock.h"
#include "shell/metatypes.h"
#include "support/testmain.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace tst_asteriskstatus {

namespace {

const QDateTime morning(QDate(2024, 3, 5), QTime(10, 0, 0));

ChannelInstance liveInstance(const QString& text)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(text);
    return instance;
}

Peer makePeer(Channel::ChannelType type, const QString& name, Channel::Status status = Channel::StatusRegistered)
{
    Peer peer(name);
    peer.setServerId(0);
    peer.setChannelType(type);
    peer.setInternal(true);
    peer.setStatus(status);
    return peer;
}

Agent makeAgent(const QString& number, const QString& name, const QStringList& peerIds = {})
{
    Agent agent;
    agent.setServerId(0);
    agent.setAgentNumber(number);
    agent.setAgentName(name);
    agent.setLoggedInPeerIds(peerIds);
    return agent;
}

// Receives the store's change signals in a thread of its own and records,
// for each, whether the store's lock of that container was free meanwhile.
class Receiver : public QObject
{
    Q_OBJECT

public:
    explicit Receiver(AsteriskStatus* store) : m_store(store) {}

    QList<QPair<QString, bool>> received() const
    {
        QMutexLocker locker(&m_mutex);
        return m_received;
    }

public slots:
    void onPeerUpdated(const Peer& peer) { record(peer.id(), AsteriskStatus::Lock::Peers); }
    void onAgentUpdated(const Agent& agent) { record(agent.id(), AsteriskStatus::Lock::Agents); }

private:
    void record(const QString& id, AsteriskStatus::Lock lock)
    {
        const bool lockFree = m_store->isFree(lock);
        QMutexLocker locker(&m_mutex);
        m_received.append({id, lockFree});
    }

    AsteriskStatus* m_store;
    mutable QMutex m_mutex;
    QList<QPair<QString, bool>> m_received;
};

} // namespace

class TestAsteriskStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void relationIdsKeepCounting();
    void tryRemoveChannel_data();
    void tryRemoveChannel();
    void cdrArrivedInOneStep_data();
    void cdrArrivedInOneStep();
    void cleanupWaitsWhileHeld();
    void hangupAndCdrMeet_data();
    void hangupAndCdrMeet();
    void keyedUpdateWithoutIdStoresNothing();
    void renamedHangupMarksTransfer_data();
    void renamedHangupMarksTransfer();
    void cleanupBoundary_data();
    void cleanupBoundary();
    void cleanupTimerRuns();
    void unstoredChannelFilledFromOwner();
    void channelInstanceFromId_data();
    void channelInstanceFromId();
    void channelTextSpelledOtherwise_data();
    void channelTextSpelledOtherwise();
    void agentUpdatedOnlyOnChange_data();
    void agentUpdatedOnlyOnChange();
    void peerUpdatedOnlyOnChange_data();
    void peerUpdatedOnlyOnChange();
    void changeSignalsReachOtherThreadWithoutLock();
    void ownerPeer_data();
    void ownerPeer();
    void ownerQueueMember_data();
    void ownerQueueMember();
    void peerLookups();
    void parkedAndSideLists();
    void clearEmptiesEverything();
    void relationNewAndJoin();
    void relationPrunedOnAnswer_data();
    void relationPrunedOnAnswer();
    void relationReplacedWhenPartiesDiffer();
    void destroyRelation();
    void trackedWriteKeepsOtherWritersMarks();
    void renameCarriesMarksAndMasquerade_data();
    void renameCarriesMarksAndMasquerade();
    void hangupInOneStep_data();
    void hangupInOneStep();
    void singleMarksOnlyOnStoredChannels();
    void queueCallCountedAfterUnlock_data();
    void queueCallCountedAfterUnlock();
    void unlinkPutsBothDown();

private:
    void fillOwners(AsteriskStatus& store);
};

void TestAsteriskStatus::initTestCase()
{
    registerMetaTypes();
}

void TestAsteriskStatus::cleanup()
{
    Clock::reset();
}

void TestAsteriskStatus::relationIdsKeepCounting()
{
    AsteriskStatus store;
    QCOMPARE(store.generateRelationId(), 1);
    QCOMPARE(store.generateRelationId(), 2);
    ChannelRelation relation(QStringLiteral("0~SIP/100-1"), QStringLiteral("0~SIP/200-2"), ChannelRelation::Ringing);
    relation.setId(2);
    store.addRelation(relation);
    store.clear();
    QVERIFY(store.channelRelations().isEmpty());
    QCOMPARE(store.generateRelationId(), 3);

    ChannelInstance source = liveInstance(QStringLiteral("SIP/100-1"));
    ChannelInstance destination = liveInstance(QStringLiteral("SIP/200-2"));
    store.updateChannelRelation(source, destination, ChannelRelation::Ringing);
    QCOMPARE(source.relationId(), 4);
    QCOMPARE(store.generateRelationId(), 5);
}

void TestAsteriskStatus::tryRemoveChannel_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("hangUpEvent");
    QTest::addColumn<bool>("cdrEvent");
    QTest::addColumn<bool>("removed");
    QTest::newRow("Hangup only") << true << true << false << false;
    QTest::newRow("Cdr only") << true << false << true << false;
    QTest::newRow("both") << true << true << true << true;
    QTest::newRow("neither") << true << false << false << false;
    QTest::newRow("not stored") << false << true << true << false;
}

void TestAsteriskStatus::tryRemoveChannel()
{
    QFETCH(bool, stored);
    QFETCH(bool, hangUpEvent);
    QFETCH(bool, cdrEvent);
    QFETCH(bool, removed);
    AsteriskStatus store;
    store.updateChannelInstance(liveInstance(QStringLiteral("SIP/300-9")));
    ChannelInstance instance = liveInstance(QStringLiteral("SIP/100-0a1b"));
    if (stored)
        store.updateChannelInstance(instance);
    // The flags count as stored, not as carried by the argument.
    instance.setReceivedHangUpEvent(hangUpEvent);
    instance.setReceivedCdrEvent(cdrEvent);
    if (stored)
        store.updateChannelInstance(instance);
    store.tryRemoveChannel(liveInstance(QStringLiteral("SIP/100-0a1b")));
    QCOMPARE(store.containsChannelInstanceFromId(instance.id()), stored && !removed);
    QVERIFY(store.containsChannelInstanceFromId(QStringLiteral("0~SIP/300-9")));
    QCOMPARE(store.channelInstances().size(), stored && !removed ? 2 : 1);
}

void TestAsteriskStatus::hangupAndCdrMeet_data()
{
    QTest::addColumn<bool>("hangupFirst");
    QTest::addColumn<bool>("storedBefore");
    QTest::newRow("Hangup first, tracked channel") << true << true;
    QTest::newRow("Cdr first, tracked channel") << false << true;
    QTest::newRow("Hangup first, untracked channel") << true << false;
    QTest::newRow("Cdr first, untracked channel") << false << false;
}

void TestAsteriskStatus::hangupAndCdrMeet()
{
    QFETCH(bool, hangupFirst);
    QFETCH(bool, storedBefore);
    Clock::setFixed(morning);
    AsteriskStatus store;
    store.addPeer(makePeer(Channel::TypeSip, QStringLiteral("100")));
    const QString text = QStringLiteral("SIP/100-0a1b");
    const QString id = QStringLiteral("0~SIP/100-0a1b");
    if (storedBefore) {
        ChannelInstance tracked = store.channelInstance(text, 0);
        tracked.setUniqueId(QStringLiteral("1709632800.5"));
        store.updateChannelInstance(tracked);
    }

    // What each side learns from the store when it runs.
    bool hangupSawCdr = false;
    Channel::HangupCause cdrSawCause = Channel::HangupNone;

    auto hangupSide = [&] {
        const ChannelInstance instance = store.channelInstance(text, 0);
        hangupSawCdr = instance.receivedCdrEvent();
        store.updateChannelInstanceHangupCause(instance, Channel::HangupUserBusy);
        store.updateChannelInstanceHangupDateTime(instance, Clock::currentDateTime());
        store.updateChannelInstanceReceivedHangUpEvent(instance, true);
        store.tryRemoveChannel(instance);
    };
    auto cdrSide = [&] {
        const ChannelInstance instance = store.channelInstance(text, 0);
        cdrSawCause = instance.hangUpCause();
        store.updateChannelInstanceReceivedCdrEvent(instance, true);
        store.tryRemoveChannel(instance);
    };

    if (hangupFirst)
        hangupSide();
    else
        cdrSide();

    // The first side leaves an entry for the second to meet.
    QVERIFY(store.containsChannelInstanceFromId(id));
    const ChannelInstance between = store.channelInstance(text, 0);
    QCOMPARE(between.id(), id);
    QCOMPARE(between.receivedHangUpEvent(), hangupFirst);
    QCOMPARE(between.receivedCdrEvent(), !hangupFirst);
    QCOMPARE(between.callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(between.uniqueId(), storedBefore ? QStringLiteral("1709632800.5") : QString());

    if (hangupFirst)
        cdrSide();
    else
        hangupSide();

    QCOMPARE(hangupSawCdr, !hangupFirst);
    QCOMPARE(cdrSawCause, hangupFirst ? Channel::HangupUserBusy : Channel::HangupNone);
    QVERIFY(!store.containsChannelInstanceFromId(id));
    QVERIFY(store.channelInstances().isEmpty());
}

void TestAsteriskStatus::keyedUpdateWithoutIdStoresNothing()
{
    AsteriskStatus store;
    const ChannelInstance noServer = [] {
        ChannelInstance instance;
        instance.setChannel(QStringLiteral("SIP/100-0a1b"));
        return instance;
    }();
    store.updateChannelInstanceReceivedCdrEvent(noServer, true);
    store.updateChannelInstanceHangupCause(ChannelInstance(), Channel::HangupNormalClearing);
    store.updateChannelInstance(ChannelInstance());
    QVERIFY(store.channelInstances().isEmpty());
}

void TestAsteriskStatus::renamedHangupMarksTransfer_data()
{
    QTest::addColumn<Channel::HangupCause>("cause");
    QTest::addColumn<bool>("transferred");
    QTest::newRow("renamed") << Channel::HangupChannelRenamed << true;
    QTest::newRow("normal clearing") << Channel::HangupNormalClearing << false;
}

void TestAsteriskStatus::renamedHangupMarksTransfer()
{
    QFETCH(Channel::HangupCause, cause);
    QFETCH(bool, transferred);
    AsteriskStatus store;
    ChannelInstance instance = liveInstance(QStringLiteral("SIP/100-0a1b"));
    instance.setUniqueId(QStringLiteral("1.1"));
    store.updateChannelInstance(instance);
    ChannelInstance argument = liveInstance(QStringLiteral("SIP/100-0a1b"));
    argument.setAccountCode(QStringLiteral("ignored"));
    store.updateChannelInstanceHangupCause(argument, cause);
    const ChannelInstance stored = store.channelInstanceFromId(instance.id());
    QCOMPARE(stored.hangUpCause(), cause);
    QCOMPARE(stored.transferredChannel(), transferred);
    QCOMPARE(stored.uniqueId(), QStringLiteral("1.1"));
    QVERIFY(stored.accountCode().isNull());
}

void TestAsteriskStatus::cleanupBoundary_data()
{
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<int>("msecsAgo");
    QTest::addColumn<bool>("kept");
    QTest::newRow("1 ms") << true << 1 << true;
    QTest::newRow("exactly 1000 ms") << true << 1000 << true;
    QTest::newRow("1001 ms") << true << 1001 << false;
    QTest::newRow("an hour") << true << 3600000 << false;
    QTest::newRow("later than now") << true << -5000 << true;
    QTest::newRow("never hung up") << false << 0 << true;
}

void TestAsteriskStatus::cleanupBoundary()
{
    QFETCH(bool, hungUp);
    QFETCH(int, msecsAgo);
    QFETCH(bool, kept);
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance live = liveInstance(QStringLiteral("SIP/100-0a1b"));
    ChannelInstance queueCall = liveInstance(QStringLiteral("SIP/200-0c0d"));
    ChannelInstance webCall = liveInstance(QStringLiteral("SIP/300-0e0f"));
    if (hungUp) {
        const QDateTime hangup = morning.addMSecs(-msecsAgo);
        live.setHangUpDateTime(hangup);
        queueCall.setHangUpDateTime(hangup);
        webCall.setHangUpDateTime(hangup);
    }
    store.updateChannelInstance(live);
    store.updateChannelInstanceQueue(queueCall, QStringLiteral("1.2"));
    store.updateChannelInstanceWebService(webCall, QStringLiteral("1.3"));

    store.removeInvalidChannels();

    QCOMPARE(store.containsChannelInstanceFromId(live.id()), kept);
    // Queue calls keep the same grace for the call-detail recorder;
    // web-service calls stay.
    QCOMPARE(store.channelInstancesQueue().contains(QStringLiteral("1.2")), kept);
    QCOMPARE(store.channelInstanceWebService(QStringLiteral("1.3")).id(), webCall.id());
}

void TestAsteriskStatus::cleanupWaitsWhileHeld()
{
    // Cdr events waiting for the users are completed from hung-up channels.
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance live = liveInstance(QStringLiteral("SIP/100-0a1b"));
    live.setHangUpDateTime(morning.addSecs(-5));
    store.updateChannelInstance(live);
    store.updateChannelInstanceQueue(live, QStringLiteral("1.2"));
    store.setHungUpHold(true);
    store.removeInvalidChannels();
    QVERIFY(store.containsChannelInstanceFromId(live.id()));
    QVERIFY(store.channelInstancesQueue().contains(QStringLiteral("1.2")));
    store.setHungUpHold(false);
    store.removeInvalidChannels();
    QVERIFY(!store.containsChannelInstanceFromId(live.id()));
    QVERIFY(!store.channelInstancesQueue().contains(QStringLiteral("1.2")));
}

void TestAsteriskStatus::cleanupTimerRuns()
{
    Clock::setFixed(morning);
    AsteriskStatus store;
    QCOMPARE(store.cleanupInterval(), 60000);
    ChannelInstance live = liveInstance(QStringLiteral("SIP/100-0a1b"));
    store.updateChannelInstance(live);
    store.updateChannelInstanceHangupDateTime(live, morning);
    Clock::advance(1001);
    store.setCleanupInterval(5);
    QCOMPARE(store.cleanupInterval(), 5);
    QTRY_VERIFY(!store.containsChannelInstanceFromId(live.id()));
}

void TestAsteriskStatus::unstoredChannelFilledFromOwner()
{
    AsteriskStatus store;
    Peer peer = makePeer(Channel::TypeSip, QStringLiteral("100"));
    peer.setCallerId(QStringLiteral("\"Reception\" <100>"));
    peer.setContext(QStringLiteral("from-internal"));
    store.addPeer(peer);
    Agent agent = makeAgent(QStringLiteral("1001"), QStringLiteral("Ana"));
    agent.setStatus(Channel::StatusRegistered);
    store.addAgent(agent);

    const ChannelInstance sip = store.channelInstance(QStringLiteral("SIP/100-0a1b"), 0);
    QCOMPARE(sip.id(), QStringLiteral("0~SIP/100-0a1b"));
    QCOMPARE(sip.callerIdName(), QStringLiteral("Reception"));
    QCOMPARE(sip.callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(sip.context(), QStringLiteral("from-internal"));
    QVERIFY(sip.isInternal());
    QVERIFY(sip.isRegistered());

    const ChannelInstance agentChannel = store.channelInstance(QStringLiteral("Agent/1001"), 0);
    QVERIFY(agentChannel.isInternal());
    QVERIFY(agentChannel.isRegistered());
    QVERIFY(agentChannel.callerIdNumber().isNull());

    const ChannelInstance unknownPeer = store.channelInstance(QStringLiteral("SIP/999-0a1b"), 0);
    QVERIFY(!unknownPeer.isInternal());
    QVERIFY(unknownPeer.context().isNull());

    const ChannelInstance local = store.channelInstance(QStringLiteral("Local/100@default-ab;1"), 0);
    QCOMPARE(local.channelType(), Channel::TypeLocal);
    QVERIFY(!local.isInternal());

    QVERIFY(store.channelInstances().isEmpty());

    // A stored, valid instance comes back as stored, not refilled.
    ChannelInstance tracked = liveInstance(QStringLiteral("SIP/100-0a1b"));
    tracked.setCallerIdNumber(QStringLiteral("555"));
    store.updateChannelInstance(tracked);
    QCOMPARE(store.channelInstance(QStringLiteral("SIP/100-0a1b"), 0).callerIdNumber(), QStringLiteral("555"));
}

void TestAsteriskStatus::channelInstanceFromId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("serverId");
    QTest::addColumn<QString>("channelName");
    QTest::addColumn<QString>("instanceId");
    QTest::addColumn<bool>("filled");
    QTest::newRow("id") << "0~SIP/100-0a1b" << 0 << "100" << "0a1b" << true;
    QTest::newRow("no server part") << "SIP/100-0a1b" << -1 << "100" << "0a1b" << false;
    QTest::newRow("non-numeric server part") << "x~SIP/100-0a1b" << -1 << "100" << "0a1b" << false;
    QTest::newRow("AsyncGoto") << "0~AsyncGoto/SIP/100-0a1b" << 0 << "100" << "0a1b" << true;
}

void TestAsteriskStatus::channelInstanceFromId()
{
    QFETCH(QString, id);
    QFETCH(int, serverId);
    QFETCH(QString, channelName);
    QFETCH(QString, instanceId);
    QFETCH(bool, filled);
    AsteriskStatus store;
    store.addPeer(makePeer(Channel::TypeSip, QStringLiteral("100")));
    const ChannelInstance instance = store.channelInstanceFromId(id);
    QCOMPARE(instance.serverId(), serverId);
    QCOMPARE(instance.channelType(), Channel::TypeSip);
    QCOMPARE(instance.channelName(), channelName);
    QCOMPARE(instance.instanceId(), instanceId);
    QCOMPARE(instance.isInternal(), filled);
    QVERIFY(store.channelInstances().isEmpty());
}

void TestAsteriskStatus::channelTextSpelledOtherwise_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("id");
    QTest::newRow("no channel type") << "Parked/SIP/100-1" << "Parked/SIP/100-1" << "0~/SIP/100-1";
    QTest::newRow("leftover of a masquerade")
        << "Parked/SIP/100-1<ZOMBIE>" << "Parked/SIP/100-1<ZOMBIE>" << "0~/SIP/100-1<ZOMBIE>";
    QTest::newRow("type in other letter case") << "Agent/1001" << "agent/1001" << "0~Agent/1001";
}

// A channel is found by the text Asterisk gives it, also when the instance's
// id, built from its parts, spells that text otherwise.
void TestAsteriskStatus::channelTextSpelledOtherwise()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(QString, id);
    AsteriskStatus store;
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(stored);
    instance.setUniqueId(QStringLiteral("1.1"));
    instance.setRelationId(4);
    store.updateChannelInstance(instance);
    QCOMPARE(store.channelInstances().keys(), QStringList{id});

    const ChannelInstance found = store.channelInstance(asked, 0);
    QCOMPARE(found.id(), id);
    QCOMPARE(found.uniqueId(), QStringLiteral("1.1"));
    QCOMPARE(found.relationId(), 4);

    // Single fields entered for it meet it there too.
    store.removeChannel(id);
    store.updateChannelInstanceHangupCause(instance, Channel::HangupUserBusy);
    const ChannelInstance partial = store.channelInstance(asked, 0);
    QCOMPARE(partial.id(), id);
    QCOMPARE(partial.hangUpCause(), Channel::HangupUserBusy);
}

void TestAsteriskStatus::agentUpdatedOnlyOnChange_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("peerIds");
    QTest::addColumn<int>("emissions");
    QTest::newRow("equal") << "Ana" << QStringList({"0~SIP/100"}) << 0;
    QTest::newRow("other display name") << "Ana María" << QStringList({"0~SIP/100"}) << 1;
    QTest::newRow("other peers") << "Ana" << QStringList({"0~SIP/200"}) << 1;
    QTest::newRow("logged out") << "Ana" << QStringList() << 1;
}

void TestAsteriskStatus::agentUpdatedOnlyOnChange()
{
    QFETCH(QString, name);
    QFETCH(QStringList, peerIds);
    QFETCH(int, emissions);
    AsteriskStatus store;
    QSignalSpy spy(&store, &AsteriskStatus::agentUpdated);
    store.updateAgent(makeAgent(QStringLiteral("1001"), QStringLiteral("Ana"), {QStringLiteral("0~SIP/100")}));
    QCOMPARE(spy.count(), 1);
    spy.clear();

    const Agent next = makeAgent(QStringLiteral("1001"), name, peerIds);
    store.updateAgent(next);
    QCOMPARE(spy.count(), emissions);
    if (emissions)
        QCOMPARE(spy.at(0).at(0).value<Agent>(), next);
    QCOMPARE(store.agentById(next.id()), next);
    QCOMPARE(store.agentByName(QStringLiteral("Ana")), next);
}

void TestAsteriskStatus::peerUpdatedOnlyOnChange_data()
{
    QTest::addColumn<Channel::Status>("status");
    QTest::addColumn<QString>("voiceMailBox");
    QTest::addColumn<QString>("loggedAgent");
    QTest::addColumn<int>("emissions");
    QTest::newRow("same") << Channel::StatusRegistered << QString() << QString() << 0;
    QTest::newRow("new status") << Channel::StatusUnregistered << QString() << QString() << 1;
    QTest::newRow("voicemail box only") << Channel::StatusRegistered << "100@default" << QString() << 0;
    QTest::newRow("logged agent only") << Channel::StatusRegistered << QString() << "Ana" << 0;
}

void TestAsteriskStatus::peerUpdatedOnlyOnChange()
{
    QFETCH(Channel::Status, status);
    QFETCH(QString, voiceMailBox);
    QFETCH(QString, loggedAgent);
    QFETCH(int, emissions);
    AsteriskStatus store;
    QSignalSpy spy(&store, &AsteriskStatus::peerUpdated);
    store.updatePeer(makePeer(Channel::TypeSip, QStringLiteral("100")));
    QCOMPARE(spy.count(), 1);
    spy.clear();

    Peer next = makePeer(Channel::TypeSip, QStringLiteral("100"), status);
    next.setVoiceMailBox(voiceMailBox);
    next.setLoggedAgentName(loggedAgent);
    store.updatePeer(next);
    QCOMPARE(spy.count(), emissions);
    // The stored peer is replaced whether or not a signal went out.
    QCOMPARE(store.peerFromId(QStringLiteral("0~SIP/100")), next);
}

void TestAsteriskStatus::changeSignalsReachOtherThreadWithoutLock()
{
    AsteriskStatus store;
    QThread thread;
    Receiver receiver(&store);
    receiver.moveToThread(&thread);
    const auto stopThread = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });
    connect(&store, &AsteriskStatus::peerUpdated, &receiver, &Receiver::onPeerUpdated);
    connect(&store, &AsteriskStatus::agentUpdated, &receiver, &Receiver::onAgentUpdated);
    thread.start();

    // A same-thread receiver must find the lock free as well.
    bool peerLockFreeInDirectReceiver = false;
    connect(&store, &AsteriskStatus::peerUpdated, this, [&store, &peerLockFreeInDirectReceiver] {
        peerLockFreeInDirectReceiver = store.isFree(AsteriskStatus::Lock::Peers);
    });

    store.updatePeer(makePeer(Channel::TypeSip, QStringLiteral("100")));
    store.updatePeer(makePeer(Channel::TypeSip, QStringLiteral("100")));
    store.updateAgent(makeAgent(QStringLiteral("1001"), QStringLiteral("Ana")));
    store.updatePeer(makePeer(Channel::TypeIax2, QStringLiteral("200")));

    QTRY_COMPARE(receiver.received().size(), 3);
    const QList<QPair<QString, bool>> expected = {
        {QStringLiteral("0~SIP/100"), true},
        {QStringLiteral("0~Agent/1001"), true},
        {QStringLiteral("0~IAX2/200"), true},
    };
    QCOMPARE(receiver.received(), expected);
    QVERIFY(peerLockFreeInDirectReceiver);
}

void TestAsteriskStatus::fillOwners(AsteriskStatus& store)
{
    store.addPeer(makePeer(Channel::TypeSip, QStringLiteral("100")));
    store.addPeer(makePeer(Channel::TypeSip, QStringLiteral("101")));
    Peer withAgent = makePeer(Channel::TypeSip, QStringLiteral("102"));
    withAgent.setLoggedAgentName(QStringLiteral("Luis"));
    store.addPeer(withAgent);
    store.addAgent(makeAgent(QStringLiteral("1001"), QStringLiteral("Ana"),
                             {QStringLiteral("0~SIP/101"), QStringLiteral("0~SIP/100")}));
    store.addAgent(makeAgent(QStringLiteral("1002"), QStringLiteral("Luis")));
    store.addAgent(makeAgent(QStringLiteral("1003"), QStringLiteral("Eva"), {QStringLiteral("0~SIP/100")}));

    Queue sales(0, QStringLiteral("sales"));
    sales.addMember(QueueMember(QStringLiteral("0~SIP/100")));
    sales.addMember(QueueMember(QStringLiteral("0~Agent/1003")));
    store.addQueue(sales);
}

void TestAsteriskStatus::ownerPeer_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("ownerId");
    QTest::newRow("SIP channel") << "SIP/100-0a1b" << "0~SIP/100";
    QTest::newRow("unknown device") << "SIP/999-0a1b" << QString();
    QTest::newRow("agent on two devices: the first listed") << "Agent/1001" << "0~SIP/101";
    QTest::newRow("agent logged out") << "Agent/1002" << QString();
    QTest::newRow("unknown agent") << "Agent/1999" << QString();
    QTest::newRow("no type") << "" << QString();
}

void TestAsteriskStatus::ownerPeer()
{
    QFETCH(QString, channel);
    QFETCH(QString, ownerId);
    AsteriskStatus store;
    fillOwners(store);
    const Peer owner = store.ownerPeer(liveInstance(channel));
    QCOMPARE(owner.id(), ownerId);
    QCOMPARE(owner.isValid(), !ownerId.isNull());
}

void TestAsteriskStatus::ownerQueueMember_data()
{
    QTest::addColumn<QString>("queueId");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("ownerId");
    QTest::newRow("member device") << "0~sales" << "SIP/100-0a1b" << "0~SIP/100";
    QTest::newRow("member agent") << "0~sales" << "Agent/1003" << "0~Agent/1003";
    QTest::newRow("agent not a member: its device") << "0~sales" << "Agent/1001" << "0~SIP/101";
    QTest::newRow("device carrying an agent") << "0~sales" << "SIP/102-0c0d" << "0~Agent/1002";
    QTest::newRow("device without agent: a caller") << "0~sales" << "SIP/101-0e0f" << QString();
    QTest::newRow("unknown device: a caller") << "0~sales" << "SIP/555-0a0a" << QString();
    QTest::newRow("unknown queue") << "0~support" << "SIP/100-0a1b" << QString();
}

void TestAsteriskStatus::ownerQueueMember()
{
    QFETCH(QString, queueId);
    QFETCH(QString, channel);
    QFETCH(QString, ownerId);
    AsteriskStatus store;
    fillOwners(store);
    const Channel owner = store.ownerQueueMember(queueId, liveInstance(channel));
    QCOMPARE(owner.isValid(), !ownerId.isNull());
    if (!ownerId.isNull())
        QCOMPARE(owner.id(), ownerId);
}

void TestAsteriskStatus::peerLookups()
{
    AsteriskStatus store;
    fillOwners(store);
    Peer phone = makePeer(Channel::TypeIax2, QStringLiteral("phone"), Channel::StatusUnregistered);
    phone.setCallerIdNumber(QStringLiteral("100"));
    phone.setContext(QStringLiteral("from-internal"));
    store.addPeer(phone);

    QStringList atExtension = store.peersAtExtension(QStringLiteral("100")).peersById().keys();
    atExtension.sort();
    QCOMPARE(atExtension, QStringList({"0~IAX2/phone", "0~SIP/100"}));
    QVERIFY(store.peersAtExtension(QStringLiteral("10")).isEmpty());
    QVERIFY(store.containsExtension(QStringLiteral("102")));
    QVERIFY(!store.containsExtension(QStringLiteral("1")));

    const Agent ana = store.agentByNumber(0, QStringLiteral("1001"));
    QStringList whereLogged = store.peersWhereAgentLogged(ana).peersById().keys();
    whereLogged.sort();
    QCOMPARE(whereLogged, QStringList({"0~SIP/100", "0~SIP/101"}));
    QCOMPARE(store.extensionWhereAgentLogged(ana), QStringLiteral("101"));
    const Agent luis = store.agentByName(QStringLiteral("Luis"));
    QVERIFY(store.peersWhereAgentLogged(luis).isEmpty());
    QVERIFY(store.extensionWhereAgentLogged(luis).isNull());

    QCOMPARE(store.peer(QStringLiteral("100")).id(), QStringLiteral("0~SIP/100"));
    QCOMPARE(store.registeredPeer(QStringLiteral("phone")).isValid(), false);
    QCOMPARE(store.peer(QStringLiteral("phone")).id(), QStringLiteral("0~IAX2/phone"));
    QCOMPARE(store.peerFromChannel(0, QStringLiteral("SIP/102")).loggedAgentName(), QStringLiteral("Luis"));

    QCOMPARE(store.queueCount(), 1);
    QCOMPARE(store.queueFromId(QStringLiteral("0~sales")).memberCount(), 2);
    const Queue unknown = store.queueFromId(QStringLiteral("0~support"));
    QVERIFY(!unknown.isValid());
    QCOMPARE(unknown.serverId(), -1);
}

void TestAsteriskStatus::parkedAndSideLists()
{
    AsteriskStatus store;
    ChannelInstance parked = liveInstance(QStringLiteral("SIP/100-0a1b"));
    parked.setParked(QStringLiteral("701"));
    store.updateChannelInstance(parked);
    store.updateChannelInstance(liveInstance(QStringLiteral("SIP/200-0c0d")));
    QCOMPARE(store.parkedChannelInstances().keys(), QStringList({parked.id()}));

    const QDateTime hangup(QDate(2024, 3, 5), QTime(11, 0));
    store.updateChannelInstanceQueueHangupDateTime(QStringLiteral("1.9"), hangup);
    QVERIFY(store.channelInstancesQueue().isEmpty());
    store.updateChannelInstanceQueue(parked, QStringLiteral("1.9"));
    store.updateChannelInstanceQueueHangupDateTime(QStringLiteral("1.9"), hangup);
    QCOMPARE(store.channelInstanceQueue(QStringLiteral("1.9")).hangupDateTime(), hangup);
    QVERIFY(!store.channelInstanceQueue(QStringLiteral("2.0")).isValid());
    store.removeQueueChannel(QStringLiteral("1.9"));
    QVERIFY(store.channelInstancesQueue().isEmpty());

    store.updateChannelInstanceWebService(parked, QStringLiteral("3.1"));
    QCOMPARE(store.channelInstancesWebService().size(), 1);
    store.removeWebServiceChannel(QStringLiteral("3.1"));
    QVERIFY(!store.channelInstanceWebService(QStringLiteral("3.1")).isValid());

    store.removeChannel(parked.id());
    store.removeChannel(QStringLiteral("0~SIP/unknown-1"));
    QCOMPARE(store.channelInstances().keys(), QStringList({"0~SIP/200-0c0d"}));
}

void TestAsteriskStatus::clearEmptiesEverything()
{
    AsteriskStatus store;
    fillOwners(store);
    Peer secondServer = makePeer(Channel::TypeSip, QStringLiteral("100"));
    secondServer.setServerId(1);
    store.addPeer(secondServer);
    store.updateChannelInstance(liveInstance(QStringLiteral("SIP/100-0a1b")));
    store.updateChannelInstanceQueue(liveInstance(QStringLiteral("SIP/100-0a1b")), QStringLiteral("1.1"));
    store.updateChannelInstanceWebService(liveInstance(QStringLiteral("SIP/100-0a1b")), QStringLiteral("1.1"));
    ChannelRelation relation(QStringLiteral("a"), QStringLiteral("b"), ChannelRelation::Linked);
    relation.setId(store.generateRelationId());
    store.addRelation(relation);

    store.clear();
    QVERIFY(store.agents().isEmpty());
    QVERIFY(!store.agentByName(QStringLiteral("Ana")).isValid());
    QVERIFY(store.peers().isEmpty());
    QCOMPARE(store.peers().serverCount(), 2);
    QCOMPARE(store.queueCount(), 0);
    QVERIFY(store.channelInstances().isEmpty());
    QVERIFY(store.channelInstancesQueue().isEmpty());
    QVERIFY(store.channelInstancesWebService().isEmpty());
    QVERIFY(store.channelRelations().isEmpty());
}

void TestAsteriskStatus::relationNewAndJoin()
{
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance caller = liveInstance(QStringLiteral("SIP/100-1"));
    ChannelInstance first = liveInstance(QStringLiteral("SIP/200-2"));
    store.updateChannelRelation(caller, first, ChannelRelation::Ringing);

    QCOMPARE(caller.relationId(), 1);
    QCOMPARE(first.relationId(), 1);
    QCOMPARE(store.channelInstanceFromId(caller.id()).relationId(), 1);
    QCOMPARE(store.channelInstanceFromId(first.id()).relationId(), 1);
    ChannelRelation relation = store.channelRelation(1);
    QVERIFY(relation.isValid());
    QCOMPARE(relation.asteriskStatus(), &store);
    QCOMPARE(relation.sourceId(), caller.id());
    QCOMPARE(relation.destinationIds(), QSet<QString>({first.id()}));
    QCOMPARE(relation.startTime(), morning);

    // A second destination rings: it joins, the status and start time stay.
    Clock::advance(500);
    ChannelInstance second = liveInstance(QStringLiteral("SIP/300-3"));
    store.updateChannelRelation(caller, second, ChannelRelation::Ringing);
    QCOMPARE(second.relationId(), 1);
    QCOMPARE(store.channelInstanceFromId(second.id()).relationId(), 1);
    relation = store.channelRelation(1);
    QCOMPARE(relation.destinationIds(), QSet<QString>({first.id(), second.id()}));
    QCOMPARE(relation.status(), ChannelRelation::Ringing);
    QCOMPARE(relation.startTime(), morning);
    QCOMPARE(store.channelRelations().size(), 1);
}

void TestAsteriskStatus::relationPrunedOnAnswer_data()
{
    QTest::addColumn<ChannelRelation::Status>("status");
    QTest::addColumn<bool>("pruned");
    QTest::newRow("Linked keeps the answering phone") << ChannelRelation::Linked << true;
    QTest::newRow("Broken prunes too") << ChannelRelation::Broken << true;
    QTest::newRow("Ringing prunes nothing") << ChannelRelation::Ringing << false;
}

void TestAsteriskStatus::relationPrunedOnAnswer()
{
    QFETCH(ChannelRelation::Status, status);
    QFETCH(bool, pruned);
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance caller = liveInstance(QStringLiteral("SIP/100-1"));
    QList<ChannelInstance> phones;
    for (const QString& text : {QStringLiteral("SIP/200-2"), QStringLiteral("SIP/300-3"), QStringLiteral("SIP/400-4")}) {
        ChannelInstance phone = liveInstance(text);
        store.updateChannelRelation(caller, phone, ChannelRelation::Ringing);
        phones.append(phone);
    }
    QCOMPARE(store.channelRelation(1).destinationIdCount(), 3);

    Clock::advance(2000);
    ChannelInstance answering = phones.at(1);
    ChannelInstance callerCopy = caller;
    store.updateChannelRelation(callerCopy, answering, status);

    const ChannelRelation relation = store.channelRelation(1);
    QCOMPARE(relation.status(), status);
    QCOMPARE(relation.startTime(), morning.addMSecs(2000));
    QCOMPARE(relation.destinationIdCount(), pruned ? 1 : 3);
    QVERIFY(relation.containsDestinationId(answering.id()));
    for (const ChannelInstance& phone : std::as_const(phones)) {
        const int expected = (pruned && phone.id() != answering.id()) ? -1 : 1;
        QCOMPARE(store.channelInstanceFromId(phone.id()).relationId(), expected);
    }
    // The arguments are left as they were.
    QCOMPARE(callerCopy, caller);
    QCOMPARE(answering, phones.at(1));
}

void TestAsteriskStatus::relationReplacedWhenPartiesDiffer()
{
    AsteriskStatus store;
    ChannelInstance a = liveInstance(QStringLiteral("SIP/100-1"));
    ChannelInstance b = liveInstance(QStringLiteral("SIP/200-2"));
    ChannelInstance c = liveInstance(QStringLiteral("SIP/300-3"));
    ChannelInstance d = liveInstance(QStringLiteral("SIP/400-4"));
    store.updateChannelRelation(a, b, ChannelRelation::Linked);
    store.updateChannelRelation(c, d, ChannelRelation::Linked);
    QCOMPARE(store.generateRelationId(), 3);

    // b and c come from relations 1 and 2: both end, a new one begins.
    store.updateChannelRelation(b, c, ChannelRelation::Linked);
    QCOMPARE(b.relationId(), 4);
    QCOMPARE(c.relationId(), 4);
    QCOMPARE(store.channelRelations().keys(), QList<int>({4}));
    QCOMPARE(store.channelInstanceFromId(a.id()).relationId(), -1);
    QCOMPARE(store.channelInstanceFromId(d.id()).relationId(), -1);
    QCOMPARE(store.channelInstanceFromId(b.id()).relationId(), 4);
    QCOMPARE(store.channelInstanceFromId(c.id()).relationId(), 4);
}

void TestAsteriskStatus::destroyRelation()
{
    AsteriskStatus store;
    ChannelInstance caller = liveInstance(QStringLiteral("SIP/100-1"));
    ChannelInstance phone = liveInstance(QStringLiteral("SIP/200-2"));
    ChannelInstance transferTarget = liveInstance(QStringLiteral("SIP/300-3"));
    store.updateChannelRelation(caller, phone, ChannelRelation::Ringing);
    // The phone rings for another call meanwhile (a join leaves relation 1
    // listing it): destroying relation 1 must leave its new relation alone.
    ChannelInstance otherCaller = liveInstance(QStringLiteral("SIP/500-5"));
    store.updateChannelRelation(otherCaller, transferTarget, ChannelRelation::Ringing);
    store.updateChannelRelation(otherCaller, phone, ChannelRelation::Ringing);
    QCOMPARE(store.channelInstanceFromId(phone.id()).relationId(), 2);

    const QHash<QString, ChannelInstance> before = store.channelInstances();
    store.destroyChannelRelation(99);
    store.destroyChannelRelation(-1);
    QCOMPARE(store.channelInstances(), before);
    QCOMPARE(store.channelRelations().size(), 2);

    store.destroyChannelRelation(1);
    QVERIFY(!store.channelRelations().contains(1));
    QCOMPARE(store.channelInstanceFromId(caller.id()).relationId(), -1);
    QCOMPARE(store.channelInstanceFromId(phone.id()).relationId(), 2);
    QCOMPARE(store.channelInstanceFromId(transferTarget.id()).relationId(), 2);
}

void TestAsteriskStatus::trackedWriteKeepsOtherWritersMarks()
{
    Clock::setFixed(morning);
    AsteriskStatus store;
    const QString id = QStringLiteral("0~SIP/100-0a1b");
    ChannelInstance seen = liveInstance(QStringLiteral("SIP/100-0a1b"));
    store.trackChannel(seen);

    // The tracker's copy is older than these marks of the other writers.
    seen.setState(ChannelInstance::StateUp);
    seen.setAccountCode(QStringLiteral("sales"));
    store.updateChannelInstanceReceivedCdrEvent(seen, true);
    store.setRecording(id, true);
    store.setRecording(id, false);
    store.setRecording(id, true);
    store.setRecordName(id, QStringLiteral("merovantis-1"));
    store.updateChannelInstanceRecordingServer(seen, true);
    store.updateChannelInstanceRecordingTransferred(seen, true);
    store.updateXepIdForTransferred(seen, QStringLiteral("call-7"));
    store.setParked(id, QStringLiteral("701"), morning);
    store.trackChannel(seen);

    const ChannelInstance stored = *store.storedChannelInstance(id);
    QCOMPARE(stored.state(), ChannelInstance::StateUp);
    QCOMPARE(stored.accountCode(), QStringLiteral("sales"));
    QVERIFY(stored.receivedCdrEvent());
    QVERIFY(stored.isRecording());
    QCOMPARE(stored.recordingSequence(), 1);
    QCOMPARE(stored.recordName(), QStringLiteral("merovantis-1"));
    QVERIFY(stored.isRecordingServer());
    QVERIFY(stored.isRecordingTransferred());
    QCOMPARE(stored.xepIdForTransferred(), QStringLiteral("call-7"));
    QCOMPARE(stored.parkedExtension(), QStringLiteral("701"));

    // The relation operations store their parties the same way.
    ChannelInstance partner = liveInstance(QStringLiteral("SIP/trunk-1"));
    store.updateChannelRelation(seen, partner, ChannelRelation::Ringing);
    const ChannelInstance related = *store.storedChannelInstance(id);
    QVERIFY(related.hasRelation());
    QCOMPARE(related.xepIdForTransferred(), QStringLiteral("call-7"));
    QVERIFY(related.isRecording());
}

void TestAsteriskStatus::renameCarriesMarksAndMasquerade_data()
{
    QTest::addColumn<bool>("masquerade");
    QTest::addColumn<QString>("ownTransferId");
    QTest::addColumn<QString>("transferId");
    QTest::addColumn<bool>("recovered");
    QTest::newRow("plain rename") << false << QString() << QString() << false;
    QTest::newRow("takes over a call") << true << QString() << "call-1" << true;
    QTest::newRow("keeps its own transfer id") << true << "call-2" << "call-2" << false;
}

void TestAsteriskStatus::renameCarriesMarksAndMasquerade()
{
    QFETCH(bool, masquerade);
    QFETCH(QString, ownTransferId);
    QFETCH(QString, transferId);
    QFETCH(bool, recovered);
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance old = liveInstance(QStringLiteral("Parked/SIP/100-1"));
    old.setContext(QStringLiteral("parkedcalls"));
    store.trackChannel(old);
    store.updateChannelInstanceReceivedCdrEvent(old, true);
    store.setRecording(old.id(), true);
    if (!ownTransferId.isEmpty())
        store.updateXepIdForTransferred(old, ownTransferId);
    if (masquerade) {
        ChannelInstance original = liveInstance(QStringLiteral("SIP/100-2<MASQ>"));
        original.setContext(QStringLiteral("from-trunk"));
        original.setCallerIdNumber(QStringLiteral("612345678"));
        original.setInitialExtension(QStringLiteral("900"));
        store.trackChannel(original);
        store.updateXepIdForTransferred(original, QStringLiteral("call-1"));
    }

    // The tracker's copy of the old channel, renamed, knows none of the marks.
    ChannelInstance renamed = old;
    renamed.setChannel(QStringLiteral("SIP/100-2"));
    const AsteriskStatus::ChannelRename moved =
        store.renameChannel(old.id(), renamed, QStringLiteral("0~SIP/100-2<MASQ>"));

    QVERIFY(!store.containsChannelInstanceFromId(old.id()));
    const ChannelInstance stored = *store.storedChannelInstance(QStringLiteral("0~SIP/100-2"));
    QCOMPARE(stored, moved.renamed);
    QVERIFY(stored.receivedCdrEvent());
    QVERIFY(stored.isRecording());
    QCOMPARE(bool(moved.original), masquerade);
    QCOMPARE(stored.context(), masquerade ? QStringLiteral("from-trunk") : QStringLiteral("parkedcalls"));
    QCOMPARE(stored.callerIdNumber(), masquerade ? QStringLiteral("612345678") : QString());
    QCOMPARE(stored.initialExtension(), masquerade ? QStringLiteral("900") : QString());
    QCOMPARE(stored.transferredChannel(), masquerade);
    QCOMPARE(stored.xepIdForTransferred(), transferId);
    QCOMPARE(moved.transferIdRecovered, recovered);
}

void TestAsteriskStatus::hangupInOneStep_data()
{
    QTest::addColumn<bool>("cdrFirst");
    QTest::addColumn<int>("cause");
    QTest::newRow("hang-up first") << false << int(Channel::HangupUserBusy);
    QTest::newRow("Cdr first") << true << int(Channel::HangupUserBusy);
    QTest::newRow("renamed away") << false << int(Channel::HangupChannelRenamed);
}

void TestAsteriskStatus::hangupInOneStep()
{
    QFETCH(bool, cdrFirst);
    QFETCH(int, cause);
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance channel = liveInstance(QStringLiteral("SIP/100-0a1b"));
    channel.setUniqueId(QStringLiteral("1.5"));
    store.trackChannel(channel);
    store.updateChannelInstanceQueue(channel, channel.uniqueId());
    store.updateChannelInstanceWebService(channel, channel.uniqueId());
    if (cdrFirst)
        store.updateChannelInstanceReceivedCdrEvent(channel, true);

    const QDateTime when = morning.addSecs(30);
    QCOMPARE(store.channelHungUp(channel, Channel::HangupCause(cause), when), cdrFirst);

    // Both halves in: gone; otherwise waiting for the Cdr, marked.
    QCOMPARE(store.containsChannelInstanceFromId(channel.id()), !cdrFirst);
    if (!cdrFirst) {
        const ChannelInstance stored = *store.storedChannelInstance(channel.id());
        QCOMPARE(int(stored.hangUpCause()), cause);
        QCOMPARE(stored.hangupDateTime(), when);
        QVERIFY(stored.receivedHangUpEvent());
        QCOMPARE(stored.transferredChannel(), cause == Channel::HangupChannelRenamed);
    }
    QCOMPARE(store.channelInstanceQueue(channel.uniqueId()).hangupDateTime(), when);
    QVERIFY(store.channelInstancesWebService().isEmpty());
}

void TestAsteriskStatus::cdrArrivedInOneStep_data()
{
    QTest::addColumn<bool>("hangupFirst");
    QTest::addColumn<bool>("tracked");
    QTest::newRow("hang-up first") << true << true;
    QTest::newRow("Cdr first") << false << true;
    QTest::newRow("Cdr of a channel the store never saw") << false << false;
}

void TestAsteriskStatus::cdrArrivedInOneStep()
{
    QFETCH(bool, hangupFirst);
    QFETCH(bool, tracked);
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance channel = liveInstance(QStringLiteral("SIP/100-0a1b"));
    channel.setUniqueId(QStringLiteral("1.5"));
    if (tracked)
        store.trackChannel(channel);
    if (hangupFirst)
        QVERIFY(!store.channelHungUp(channel, Channel::HangupUserBusy, morning.addSecs(30)));

    // The Cdr side reads the cause as it marks: the Hangup's when it came
    // first, none otherwise.
    QCOMPARE(store.cdrArrived(channel), hangupFirst ? Channel::HangupUserBusy : Channel::HangupNone);
    QCOMPARE(store.containsChannelInstanceFromId(channel.id()), !hangupFirst);
    if (hangupFirst)
        return;
    QVERIFY(store.storedChannelInstance(channel.id())->receivedCdrEvent());
    // The Hangup that follows finds the mark, and both halves are in.
    QVERIFY(store.channelHungUp(channel, Channel::HangupUserBusy, morning.addSecs(30)));
    QVERIFY(!store.containsChannelInstanceFromId(channel.id()));
}

void TestAsteriskStatus::singleMarksOnlyOnStoredChannels()
{
    AsteriskStatus store;
    const QString id = QStringLiteral("0~SIP/100-0a1b");
    QVERIFY(!store.setRecording(id, true));
    store.setRecordName(id, QStringLiteral("merovantis-1"));
    store.setParked(id, QStringLiteral("701"), morning);
    QVERIFY(store.channelInstances().isEmpty());

    store.trackChannel(liveInstance(QStringLiteral("SIP/100-0a1b")));
    store.setParked(id, QStringLiteral("701"), morning);
    QVERIFY(store.storedChannelInstance(id)->isParked());
    store.setParked(id, QString(), QDateTime());
    QVERIFY(!store.storedChannelInstance(id)->isParked());
    // Each stop numbers the next file.
    QCOMPARE(store.setRecording(id, true)->recordingSequence(), 0);
    QCOMPARE(store.setRecording(id, false)->recordingSequence(), 1);
    QVERIFY(!store.storedChannelInstance(id)->isRecording());
}

void TestAsteriskStatus::queueCallCountedAfterUnlock_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<int>("completed");
    QTest::addColumn<int>("abandoned");
    QTest::newRow("answered caller") << "SIP/trunk-1" << true << 1 << 0;
    QTest::newRow("caller who gave up") << "SIP/trunk-1" << false << 0 << 1;
    QTest::newRow("member's own channel") << "SIP/100-2" << true << 0 << 0;
}

void TestAsteriskStatus::queueCallCountedAfterUnlock()
{
    QFETCH(QString, channel);
    QFETCH(bool, linked);
    QFETCH(int, completed);
    QFETCH(int, abandoned);
    AsteriskStatus store;
    fillOwners(store);
    ChannelInstance call = liveInstance(channel);
    call.setLastQueueId(QStringLiteral("0~sales"));
    if (linked)
        call.setWasLinked();

    QList<Queue> updated;
    bool queueLockFree = false;
    connect(&store, &AsteriskStatus::queueUpdated, this, [&](const Queue& queue) {
        updated << queue;
        queueLockFree = store.isFree(AsteriskStatus::Lock::Queues);
    });
    store.countQueueCall(call);

    const Queue sales = store.queueFromId(QStringLiteral("0~sales"));
    QCOMPARE(sales.completed(), completed);
    QCOMPARE(sales.abandoned(), abandoned);
    QCOMPARE(updated.size(), completed + abandoned);
    if (!updated.isEmpty()) {
        QCOMPARE(updated.constFirst().completed(), completed);
        QVERIFY(queueLockFree);
    }
}

void TestAsteriskStatus::unlinkPutsBothDown()
{
    Clock::setFixed(morning);
    AsteriskStatus store;
    ChannelInstance caller = liveInstance(QStringLiteral("SIP/trunk-1"));
    ChannelInstance phone = liveInstance(QStringLiteral("SIP/100-2"));
    ChannelInstance other = liveInstance(QStringLiteral("SIP/101-3"));
    store.updateChannelRelation(caller, phone, ChannelRelation::Ringing);
    store.updateChannelRelation(caller, other, ChannelRelation::Ringing);
    store.setRecording(phone.id(), true);
    // Not stored: only the copy is put down.
    const ChannelInstance gone = liveInstance(QStringLiteral("SIP/102-4"));

    const AsteriskStatus::RelationHangUp ended = store.hangUpRelations(phone, gone);

    QVERIFY(store.channelRelations().isEmpty());
    QVERIFY(ended.wasRecording[0]);
    QVERIFY(!ended.wasRecording[1]);
    for (const ChannelInstance& channel : ended.channels) {
        QCOMPARE(channel.state(), ChannelInstance::StateDown);
        QVERIFY(!channel.hasRelation());
        QVERIFY(!channel.isRecording());
        QCOMPARE(channel.hangUpCause(), Channel::HangupNormalClearing);
    }
    QCOMPARE(*store.storedChannelInstance(phone.id()), ended.channels[0]);
    QVERIFY(!store.containsChannelInstanceFromId(gone.id()));
    // The other rung phone no longer names the ended relation.
    QVERIFY(!store.storedChannelInstance(other.id())->hasRelation());
    QVERIFY(!store.storedChannelInstance(caller.id())->hasRelation());
}

} // namespace tst_asteriskstatus

KESTROVANE_TEST_GUILESS_MAIN(tst_asteriskstatus::TestAsteriskStatus)
#include "tst_asteriskstatus.moc"
