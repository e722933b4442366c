#include "model/agent.h"
#include "model/agentlist.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_agent {

namespace {

Agent makeAgent(int serverId, const QString& number, const QString& name, const QStringList& peerIds = {})
{
    Agent agent;
    agent.setServerId(serverId);
    agent.setAgentNumber(number);
    agent.setAgentName(name);
    agent.setLoggedInPeerIds(peerIds);
    return agent;
}

} // namespace

class TestAgent : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void validity_data();
    void validity();
    void equality();
    void loggedIn();
    void listLookups();
    void nameIndexKeepsOldNames();
    void insertReplaces();
};

void TestAgent::construction()
{
    const Agent agent;
    QCOMPARE(agent.serverId(), -1);
    QVERIFY(agent.isInternal());
    QCOMPARE(agent.channelType(), Channel::TypeAgent);
    QVERIFY(agent.agentNumber().isNull());
    QVERIFY(agent.agentName().isNull());
    QVERIFY(!agent.isLoggedIn());
    QCOMPARE(agent.status(), Channel::StatusUnknown);
    QCOMPARE(agent.id(), QStringLiteral("-1~Agent/"));

    const Agent numbered = makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana"));
    QCOMPARE(numbered.id(), QStringLiteral("0~Agent/1001"));
    QCOMPARE(numbered.channel(), QStringLiteral("Agent/1001"));
    const Channel& asChannel = numbered;
    QCOMPARE(asChannel.id(), QStringLiteral("0~Agent/1001"));
}

void TestAgent::validity_data()
{
    QTest::addColumn<int>("serverId");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("complete") << 0 << "1001" << "Ana" << true;
    QTest::newRow("no server") << -1 << "1001" << "Ana" << false;
    QTest::newRow("empty display name") << 0 << "1001" << "" << false;
    QTest::newRow("no display name") << 0 << "1001" << QString() << false;
    QTest::newRow("empty number") << 0 << "" << "Ana" << false;
}

void TestAgent::validity()
{
    QFETCH(int, serverId);
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const Agent agent = makeAgent(serverId, number, name);
    QCOMPARE(agent.isValid(), valid);
    const Channel& asChannel = agent;
    QCOMPARE(asChannel.isValid(), valid);

    // A channel with the same number does not need a display name, but
    // accepts an empty number.
    const Channel channel(serverId, Channel::TypeAgent, number);
    QCOMPARE(channel.isValid(), serverId != -1);
}

void TestAgent::equality()
{
    const Agent base = makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana"),
                                 {QStringLiteral("0~SIP/100"), QStringLiteral("0~SIP/101")});
    Agent reordered = base;
    reordered.setLoggedInPeerIds({QStringLiteral("0~SIP/101"), QStringLiteral("0~SIP/100")});
    QVERIFY(reordered != base);

    Agent renamed = base;
    renamed.setAgentName(QStringLiteral("Ana María"));
    QVERIFY(renamed != base);

    Agent inQueue = base;
    inQueue.addQueueId(QStringLiteral("0~sales"));
    QVERIFY(inQueue != base);

    Agent same = makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana"),
                           {QStringLiteral("0~SIP/100"), QStringLiteral("0~SIP/101")});
    QVERIFY(same == base);
    QVERIFY(!(same != base));
}

void TestAgent::loggedIn()
{
    Agent agent = makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana"), {QStringLiteral("0~SIP/100")});
    const Agent copy = agent;
    QVERIFY(agent.isLoggedIn());
    agent.setLoggedOut();
    QVERIFY(!agent.isLoggedIn());
    QVERIFY(agent.loggedInPeerIds().isEmpty());
    QVERIFY(copy.isLoggedIn());
}

void TestAgent::listLookups()
{
    AgentList list;
    list.insert(makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana")));
    list.insert(makeAgent(0, QStringLiteral("1002"), QStringLiteral("Luis")));

    QCOMPARE(list.agentById(QStringLiteral("0~Agent/1001")).agentName(), QStringLiteral("Ana"));
    QCOMPARE(list.agentByNumber(0, QStringLiteral("1001")).agentName(), QStringLiteral("Ana"));
    QVERIFY(!list.agentByNumber(1, QStringLiteral("1001")).isValid());
    QCOMPARE(list.agentByName(QStringLiteral("Luis")).agentNumber(), QStringLiteral("1002"));
    QVERIFY(!list.agentByName(QStringLiteral("luis")).isValid());
    const Agent missing = list.agentById(QStringLiteral("0~Agent/9"));
    QVERIFY(!missing.isValid());
    QCOMPARE(missing.serverId(), -1);

    list.clear();
    QVERIFY(list.isEmpty());
    QVERIFY(!list.agentByName(QStringLiteral("Luis")).isValid());
    QVERIFY(!list.agentById(QStringLiteral("0~Agent/1001")).isValid());
}

void TestAgent::nameIndexKeepsOldNames()
{
    AgentList list;
    list.insert(makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana")));
    list.insert(makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana María")));
    QCOMPARE(list.agentByName(QStringLiteral("Ana")).agentName(), QStringLiteral("Ana María"));
    QCOMPARE(list.agentByName(QStringLiteral("Ana María")).agentNumber(), QStringLiteral("1001"));

    // A name whose agent is gone from the id hash finds nothing.
    list.agentsByIdForWriting()->remove(QStringLiteral("0~Agent/1001"));
    QVERIFY(!list.agentByName(QStringLiteral("Ana")).isValid());
}

void TestAgent::insertReplaces()
{
    AgentList list;
    list.insert(makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana"), {QStringLiteral("0~SIP/100")}));
    list.insert(makeAgent(0, QStringLiteral("1001"), QStringLiteral("Ana"), {QStringLiteral("0~SIP/200")}));
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.agentById(QStringLiteral("0~Agent/1001")).loggedInPeerIds(), QStringList({"0~SIP/200"}));
}

} // namespace tst_agent

KESTROVANE_TEST_GUILESS_MAIN(tst_agent::TestAgent)
#include "tst_agent.moc"
