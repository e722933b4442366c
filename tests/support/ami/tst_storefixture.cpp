#include "model/asteriskstatus.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_storefixture {

// What the fixture stores is what the store's own lookups find.
class TestStoreFixture : public QObject
{
    Q_OBJECT

private slots:
    void devicesAndAgents();
    void queues();
    void channelsAndRelations();
};

void TestStoreFixture::devicesAndAgents()
{
    ExtensionHarness h;
    QSignalSpy peerUpdated(h.status(), &AsteriskStatus::peerUpdated);
    StoreFixture store(h.status());
    const Peer ann = store.peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <2100>"), QStringLiteral("internal"));
    const Peer trunk = store.peer(QStringLiteral("IAX2/trunk"));
    const Agent agent = store.agent(QStringLiteral("1001"), QStringLiteral("Ann Smith"), {QStringLiteral("SIP/100")});

    QCOMPARE(peerUpdated.count(), 2);
    QCOMPARE(ann.id(), QStringLiteral("0~SIP/100"));
    QCOMPARE(h.status()->peer(QStringLiteral("100")), ann);
    QCOMPARE(ann.callerIdName(), QStringLiteral("Ann"));
    QCOMPARE(ann.callerIdNumber(), QStringLiteral("2100"));
    QCOMPARE(ann.context(), QStringLiteral("internal"));
    QVERIFY(ann.isRegistered());
    QCOMPARE(trunk.id(), QStringLiteral("0~IAX2/trunk"));
    QCOMPARE(trunk.channelType(), Channel::TypeIax2);
    QCOMPARE(trunk.callerIdNumber(), QStringLiteral("trunk"));

    QCOMPARE(agent.id(), QStringLiteral("0~Agent/1001"));
    QCOMPARE(h.status()->agentByName(QStringLiteral("Ann Smith")), agent);
    QCOMPARE(h.status()->extensionWhereAgentLogged(agent), QStringLiteral("2100"));
    QVERIFY(!store.agent(QStringLiteral("1002"), QStringLiteral("Bob")).isLoggedIn());
}

void TestStoreFixture::queues()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"));
    const Queue sales = store.queue(QStringLiteral("sales"), {QStringLiteral("SIP/100"), QStringLiteral("Agent/1001")});
    store.queue(QStringLiteral("empty"));

    QCOMPARE(sales.id(), QStringLiteral("0~sales"));
    QCOMPARE(h.status()->queueCount(), 2);
    const Queue stored = h.status()->queueFromId(QStringLiteral("0~sales"));
    QCOMPARE(stored.memberCount(), 2);
    QVERIFY(stored.isMember(QStringLiteral("0~SIP/100")));
    QVERIFY(stored.isMember(QStringLiteral("0~Agent/1001")));
    QVERIFY(!stored.member(QStringLiteral("0~SIP/100")).isPaused());
    const ChannelInstance call = store.channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1.1"));
    QCOMPARE(h.status()->ownerQueueMember(QStringLiteral("0~sales"), call).id(), QStringLiteral("0~SIP/100"));
}

void TestStoreFixture::channelsAndRelations()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"));
    const ChannelInstance caller = store.channel(QStringLiteral("SIP/trunk-00000001"), QStringLiteral("1700000000.1"));
    const ChannelInstance callee =
        store.channel(QStringLiteral("SIP/100-00000002"), QStringLiteral("1700000000.2"), ChannelInstance::StateRinging);

    QCOMPARE(callee.id(), QStringLiteral("0~SIP/100-00000002"));
    QCOMPARE(callee.uniqueId(), QStringLiteral("1700000000.2"));
    QCOMPARE(callee.state(), ChannelInstance::StateRinging);
    QCOMPARE(callee.callerIdName(), QStringLiteral("Ann"));
    QVERIFY(h.status()->channelInstances().contains(caller.id()));
    QVERIFY(!caller.hasRelation());

    const ChannelRelation call = store.relate(caller, callee, ChannelRelation::Ringing);
    QCOMPARE(call.id(), 1);
    QCOMPARE(call.status(), ChannelRelation::Ringing);
    QCOMPARE(call.sourceId(), caller.id());
    QVERIFY(call.containsDestinationId(callee.id()));
    QCOMPARE(h.status()->channelInstanceFromId(caller.id()).relationId(), 1);
    QCOMPARE(h.status()->channelInstanceFromId(callee.id()).relationId(), 1);
}

} // namespace tst_storefixture

KESTROVANE_TEST_GUILESS_MAIN(tst_storefixture::TestStoreFixture)
#include "tst_storefixture.moc"
