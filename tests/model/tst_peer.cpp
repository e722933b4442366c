#include "model/peer.h"
#include "model/peerlist.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_peer {

namespace {

Peer makePeer(int serverId, Channel::ChannelType type, const QString& name,
              Channel::Status status = Channel::StatusUnknown, const QString& context = QStringLiteral("default"))
{
    Peer peer(name);
    peer.setServerId(serverId);
    peer.setChannelType(type);
    peer.setStatus(status);
    peer.setContext(context);
    return peer;
}

} // namespace

class TestPeer : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void callerIdFallsBackToName_data();
    void callerIdFallsBackToName();
    void equality();
    void serverCount_data();
    void serverCount();
    void lookupByName_data();
    void lookupByName();
    void lookupById();
    void peersAtExtension_data();
    void peersAtExtension();
};

void TestPeer::construction()
{
    const Peer peer(QStringLiteral("100"));
    QCOMPARE(peer.peerName(), QStringLiteral("100"));
    QCOMPARE(peer.callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(peer.context(), QStringLiteral("default"));
    QCOMPARE(peer.serverId(), -1);
    QCOMPARE(peer.channelType(), Channel::TypeNone);
    QVERIFY(!peer.isInternal());
    QVERIFY(!peer.isValid());
    QVERIFY(peer.loggedAgentName().isNull());
    QVERIFY(peer.voiceMailBox().isNull());

    const Peer valid = makePeer(0, Channel::TypeSip, QStringLiteral("100"));
    QVERIFY(valid.isValid());
    QCOMPARE(valid.id(), QStringLiteral("0~SIP/100"));

    const Peer empty;
    QVERIFY(!empty.isValid());
    QVERIFY(empty.id().isNull());
    QCOMPARE(empty.context(), QStringLiteral("default"));
}

void TestPeer::callerIdFallsBackToName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::newRow("empty text") << "" << QString() << "100";
    QTest::newRow("quoted") << "\"Reception\" <200>" << "Reception" << "200";
    QTest::newRow("number") << "300" << QString() << "300";
}

void TestPeer::callerIdFallsBackToName()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, number);
    Peer peer(QStringLiteral("100"));
    peer.setCallerIdName(QStringLiteral("old"));
    peer.setCallerId(text);
    QCOMPARE(peer.callerIdName(), name);
    QCOMPARE(peer.callerIdNumber(), number);

    // The override answers through a Channel reference too.
    Peer other(QStringLiteral("100"));
    Channel& asChannel = other;
    asChannel.setCallerId(text);
    QCOMPARE(other.callerIdNumber(), number);
}

void TestPeer::equality()
{
    const Peer base = makePeer(0, Channel::TypeSip, QStringLiteral("100"));
    Peer otherBox = base;
    otherBox.setVoiceMailBox(QStringLiteral("100@default"));
    QVERIFY(otherBox != base);
    QVERIFY(static_cast<const Channel&>(otherBox) == static_cast<const Channel&>(base));

    Peer otherAgent = base;
    otherAgent.setLoggedAgentName(QStringLiteral("Ana"));
    QVERIFY(otherAgent != base);
    otherAgent.clearLoggedAgentName();
    QVERIFY(otherAgent.loggedAgentName().isNull());
    QVERIFY(otherAgent == base);

    Peer otherStatus = base;
    otherStatus.setStatus(Channel::StatusRegistered);
    QVERIFY(otherStatus != base);
}

void TestPeer::serverCount_data()
{
    QTest::addColumn<QList<int>>("serverIds");
    QTest::addColumn<int>("serverCount");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QList<int>() << 0 << 0;
    QTest::newRow("server 0") << QList<int>({0}) << 1 << 1;
    QTest::newRow("server 2") << QList<int>({2}) << 3 << 1;
    QTest::newRow("never shrinks") << QList<int>({2, 0}) << 3 << 2;
    QTest::newRow("no server: stored under a null key") << QList<int>({-1}) << 0 << 1;
}

void TestPeer::serverCount()
{
    QFETCH(QList<int>, serverIds);
    QFETCH(int, serverCount);
    QFETCH(int, count);
    PeerList list;
    for (int serverId : serverIds)
        list.insert(makePeer(serverId, Channel::TypeSip, QStringLiteral("100")));
    QCOMPARE(list.serverCount(), serverCount);
    QCOMPARE(int(list.count()), count);
    if (serverIds.contains(-1))
        QVERIFY(list.contains(QString()));
}

void TestPeer::lookupByName_data()
{
    QTest::addColumn<QList<Peer>>("peers");
    QTest::addColumn<QString>("registeredId");
    QTest::addColumn<QString>("anyId");
    const Peer sip = makePeer(0, Channel::TypeSip, QStringLiteral("100"));
    const Peer sipRegistered = makePeer(0, Channel::TypeSip, QStringLiteral("100"), Channel::StatusRegistered);
    const Peer iax = makePeer(0, Channel::TypeIax2, QStringLiteral("100"), Channel::StatusUnregistered);
    const Peer iaxRegistered = makePeer(0, Channel::TypeIax2, QStringLiteral("100"), Channel::StatusRegistered);
    const Peer secondServerRegistered =
        makePeer(1, Channel::TypeSip, QStringLiteral("100"), Channel::StatusRegistered);
    const Peer otherName = makePeer(0, Channel::TypeSip, QStringLiteral("101"), Channel::StatusRegistered);
    QTest::newRow("none") << QList<Peer>() << QString() << QString();
    QTest::newRow("other name only") << QList<Peer>({otherName}) << QString() << QString();
    QTest::newRow("SIP before IAX2 when neither registered") << QList<Peer>({iax, sip}) << QString() << "0~SIP/100";
    QTest::newRow("registered IAX2 before unregistered SIP")
        << QList<Peer>({sip, iaxRegistered}) << "0~IAX2/100" << "0~IAX2/100";
    QTest::newRow("registered SIP first") << QList<Peer>({iaxRegistered, sipRegistered}) << "0~SIP/100"
                                          << "0~SIP/100";
    QTest::newRow("registered on a later server")
        << QList<Peer>({sip, secondServerRegistered}) << "1~SIP/100" << "1~SIP/100";
}

void TestPeer::lookupByName()
{
    QFETCH(QList<Peer>, peers);
    QFETCH(QString, registeredId);
    QFETCH(QString, anyId);
    PeerList list;
    for (const Peer& peer : peers)
        list.insert(peer);
    const Peer registered = list.registeredPeer(QStringLiteral("100"));
    QCOMPARE(registered.id(), registeredId);
    QCOMPARE(registered.isValid(), !registeredId.isNull());
    const Peer any = list.peer(QStringLiteral("100"));
    QCOMPARE(any.id(), anyId);
    QCOMPARE(any.isValid(), !anyId.isNull());
}

void TestPeer::lookupById()
{
    PeerList list;
    Peer peer = makePeer(0, Channel::TypeSip, QStringLiteral("100"));
    peer.setVoiceMailBox(QStringLiteral("100@default"));
    list.insert(peer);
    list.insert(makePeer(0, Channel::TypeIax2, QStringLiteral("100")));

    QCOMPARE(list.peerFromId(QStringLiteral("0~SIP/100")), peer);
    QCOMPARE(list.peerFromChannel(0, QStringLiteral("SIP/100")), peer);
    QCOMPARE(list.peer(0, Channel::TypeSip, QStringLiteral("100")), peer);
    QCOMPARE(list.peer(0, Channel::TypeIax2, QStringLiteral("100")).id(), QStringLiteral("0~IAX2/100"));
    QVERIFY(!list.peerFromChannel(0, QStringLiteral("SIP/100-0a1b")).isValid());
    QVERIFY(!list.peerFromId(QStringLiteral("0~sip/100")).isValid());

    const Peer missing = list.peerFromId(QStringLiteral("0~SIP/999"));
    QVERIFY(!missing.isValid());
    QVERIFY(missing.peerName().isNull());
    QCOMPARE(missing.context(), QStringLiteral("default"));

    // Lookups hand out copies; a replacement under the same id wins.
    Peer copy = list.peerFromId(QStringLiteral("0~SIP/100"));
    copy.setVoiceMailBox(QStringLiteral("other"));
    QCOMPARE(list.peerFromId(QStringLiteral("0~SIP/100")).voiceMailBox(), QStringLiteral("100@default"));
    list.insert(copy);
    QCOMPARE(list.peerFromId(QStringLiteral("0~SIP/100")).voiceMailBox(), QStringLiteral("other"));
    QCOMPARE(int(list.count()), 2);
}

void TestPeer::peersAtExtension_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("extension and context") << "100@default" << QStringList({"0~IAX2/100", "0~SIP/100"});
    QTest::newRow("other context") << "100@from-internal" << QStringList({"0~SIP/phone7"});
    QTest::newRow("no at sign") << "100" << QStringList();
    QTest::newRow("unknown extension") << "555@default" << QStringList();
    QTest::newRow("context split at the first at sign") << "100@default@x" << QStringList();
}

void TestPeer::peersAtExtension()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    PeerList list;
    list.insert(makePeer(0, Channel::TypeSip, QStringLiteral("100")));
    list.insert(makePeer(0, Channel::TypeIax2, QStringLiteral("100")));
    Peer phone = makePeer(0, Channel::TypeSip, QStringLiteral("phone7"), Channel::StatusUnknown,
                          QStringLiteral("from-internal"));
    phone.setCallerIdNumber(QStringLiteral("100"));
    list.insert(phone);
    list.insert(makePeer(0, Channel::TypeSip, QStringLiteral("101")));

    const PeerList found = list.peersAtExtension(text);
    QStringList foundIds = found.peersById().keys();
    foundIds.sort();
    QCOMPARE(foundIds, ids);
}

} // namespace tst_peer

KESTROVANE_TEST_GUILESS_MAIN(tst_peer::TestPeer)
#include "tst_peer.moc"
