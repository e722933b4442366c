#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "support/testmain.h"

#include <QTest>

#include <climits>

#include <functional>

namespace tst_channel {

using ChannelChange = std::function<void(Channel&)>;
} // namespace tst_channel
Q_DECLARE_METATYPE(tst_channel::ChannelChange)
namespace tst_channel {

class TestChannel : public QObject
{
    Q_OBJECT

private slots:
    void channelTypeFromString_data();
    void channelTypeFromString();
    void nameFromChannel_data();
    void nameFromChannel();
    void fromText_data();
    void fromText();
    void idAndValidity();
    void idHelpers_data();
    void idHelpers();
    void statusFromText_data();
    void statusFromText();
    void callerId_data();
    void callerId();
    void queueIds();
    void equalityCountsEveryField_data();
    void equalityCountsEveryField();
    void typeAndReasonTexts_data();
    void typeAndReasonTexts();
    void copiesAreIndependent();
    void derivedValuesThroughChannel();
};

void TestChannel::channelTypeFromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Channel::ChannelType>("type");
    QTest::newRow("SIP") << "SIP/100" << Channel::TypeSip;
    QTest::newRow("sip lower case") << "sip/100" << Channel::TypeNone;
    QTest::newRow("agent lower case") << "agent/1001" << Channel::TypeAgent;
    QTest::newRow("AGENT upper case") << "AGENT/1001" << Channel::TypeAgent;
    QTest::newRow("IAX2") << "IAX2/200" << Channel::TypeIax2;
    QTest::newRow("iax lower case") << "iax2/200" << Channel::TypeNone;
    QTest::newRow("with server part") << "0~SIP/100-0a1b" << Channel::TypeSip;
    QTest::newRow("unreadable server part") << "x~IAX2/100" << Channel::TypeIax2;
    QTest::newRow("AsyncGoto") << "AsyncGoto/SIP/100-0a1b" << Channel::TypeSip;
    QTest::newRow("server part and AsyncGoto") << "0~AsyncGoto/Local/1@a-b;1" << Channel::TypeLocal;
    QTest::newRow("asyncgoto lower case is not stripped") << "asyncgoto/SIP/100" << Channel::TypeNone;
    QTest::newRow("prefix test only") << "Localhost/1" << Channel::TypeLocal;
    QTest::newRow("local lower case") << "local/1@a" << Channel::TypeNone;
    QTest::newRow("Zap") << "zap/1-1" << Channel::TypeZap;
    QTest::newRow("DAHDI") << "dahdi/1-1" << Channel::TypeDahdi;
    QTest::newRow("mISDN") << "MISDN/1" << Channel::TypeMisdn;
    QTest::newRow("WOOMERA") << "Woomera/g1/100" << Channel::TypeWoomera;
    QTest::newRow("Console") << "CONSOLE/dsp" << Channel::TypeConsole;
    QTest::newRow("no slash needed") << "SIPX" << Channel::TypeSip;
    QTest::newRow("empty") << "" << Channel::TypeNone;
    QTest::newRow("bare number") << "100" << Channel::TypeNone;
}

void TestChannel::channelTypeFromString()
{
    QFETCH(QString, text);
    QFETCH(Channel::ChannelType, type);
    QCOMPARE(Channel::channelTypeFromString(text), type);
}

void TestChannel::nameFromChannel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIP with instance") << "SIP/100-0a1b2c3d" << "100";
    QTest::newRow("hyphen in device name") << "SIP/trunk-provider-00000001" << "trunk-provider";
    QTest::newRow("device") << "SIP/100" << "100";
    QTest::newRow("IAX2") << "IAX2/200-1234" << "200";
    QTest::newRow("agent") << "Agent/1001" << "1001";
    QTest::newRow("Zap") << "Zap/1-1" << "1";
    QTest::newRow("Local with semicolon") << "Local/200@from-internal-ab12;1" << "200@from-internal";
    QTest::newRow("Local with comma") << "Local/200@from-internal-ab12,1" << "200@from-internal";
    QTest::newRow("Local dial string /n") << "Local/200@default/n" << "200@default";
    QTest::newRow("Local hyphenated context /n") << "Local/200@from-internal/n" << "200@from-internal";
    QTest::newRow("Local without suffix") << "Local/200@default" << "200@default";
    QTest::newRow("server part") << "0~SIP/100-0a1b" << "100";
    QTest::newRow("AsyncGoto stays in the name") << "AsyncGoto/SIP/100-0a1b" << "SIP/100";
    QTest::newRow("no slash") << "100" << "100";
    QTest::newRow("hyphen before the slash") << "SIP-x/100" << "100";
}

void TestChannel::nameFromChannel()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(Channel::nameFromChannel(text), name);
}

void TestChannel::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("serverId");
    QTest::addColumn<Channel::ChannelType>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::newRow("id") << "0~SIP/100" << 0 << Channel::TypeSip << "100" << "0~SIP/100";
    QTest::newRow("other server") << "12~IAX2/trunk" << 12 << Channel::TypeIax2 << "trunk" << "12~IAX2/trunk";
    QTest::newRow("unreadable server part") << "x~SIP/100" << -1 << Channel::TypeSip << "100" << QString();
    QTest::newRow("empty server part") << "~SIP/100" << -1 << Channel::TypeSip << "100" << QString();
    QTest::newRow("no server part") << "SIP/100" << -1 << Channel::TypeSip << "100" << QString();
    QTest::newRow("instance part dropped") << "0~SIP/100-0a1b" << 0 << Channel::TypeSip << "100" << "0~SIP/100";
    QTest::newRow("Local") << "0~Local/200@from-internal-ab12;1" << 0 << Channel::TypeLocal << "200@from-internal"
                           << "0~Local/200@from-internal";
    QTest::newRow("queue name") << "0~sales" << 0 << Channel::TypeNone << "sales" << "0~/sales";
}

void TestChannel::fromText()
{
    QFETCH(QString, text);
    QFETCH(int, serverId);
    QFETCH(Channel::ChannelType, type);
    QFETCH(QString, name);
    QFETCH(QString, id);
    const Channel channel(text);
    QCOMPARE(channel.serverId(), serverId);
    QCOMPARE(channel.channelType(), type);
    QCOMPARE(channel.channelName(), name);
    QCOMPARE(channel.id(), id);
    QCOMPARE(channel.isValid(), serverId != -1 && type != Channel::TypeNone);
    QVERIFY(channel.context().isNull());
    QCOMPARE(channel.status(), Channel::StatusUnknown);
}

void TestChannel::idAndValidity()
{
    Channel emptyName(0, Channel::TypeSip, QLatin1String(""));
    QVERIFY(emptyName.id().isNull());
    QVERIFY(emptyName.isValid());

    Channel noName(0, Channel::TypeSip, QString());
    QVERIFY(!noName.isValid());

    Channel noType(0, Channel::TypeNone, QStringLiteral("100"));
    QVERIFY(!noType.isValid());
    QCOMPARE(noType.id(), QStringLiteral("0~/100"));
    QCOMPARE(noType.channel(), QStringLiteral("/100"));

    const Channel defaults;
    QCOMPARE(defaults.serverId(), -1);
    QVERIFY(!defaults.isValid());
    QVERIFY(!defaults.isInternal());
    QCOMPARE(defaults.channel(), QStringLiteral("/"));
    QVERIFY(defaults.id().isNull());

    Channel sip(0, Channel::TypeSip, QStringLiteral("100"));
    QVERIFY(sip.isValid());
    QCOMPARE(sip.id(), QStringLiteral("0~SIP/100"));
    sip.setServerId(-1);
    QVERIFY(!sip.isValid());
    QVERIFY(sip.id().isNull());
}

void TestChannel::idHelpers_data()
{
    QTest::addColumn<int>("serverId");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("channelOfId");
    QTest::newRow("device") << 0 << "SIP/100" << "0~SIP/100" << "SIP/100";
    QTest::newRow("no server") << -1 << "SIP/100" << "-1~SIP/100" << "SIP/100";
    QTest::newRow("empty channel") << 0 << "" << "0~" << "";
    QTest::newRow("second separator kept") << 3 << "a~b" << "3~a~b" << "a~b";
    QTest::newRow("widest server id") << int(INT_MIN) << QStringLiteral("SIP/año") << QStringLiteral("-2147483648~SIP/año")
                                      << QStringLiteral("SIP/año");
}

void TestChannel::idHelpers()
{
    QFETCH(int, serverId);
    QFETCH(QString, channel);
    QFETCH(QString, id);
    QFETCH(QString, channelOfId);
    QCOMPARE(Channel::idFromChannel(serverId, channel), id);
    QCOMPARE(Channel::channelFromId(id), channelOfId);
}

void TestChannel::statusFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Channel::Status>("status");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("OK with round trip") << "OK (5 ms)" << Channel::StatusRegistered << "Registered";
    QTest::newRow("Registered") << "Registered" << Channel::StatusRegistered << "Registered";
    QTest::newRow("Reachable") << "Reachable" << Channel::StatusRegistered << "Registered";
    QTest::newRow("Unreachable") << "Unreachable" << Channel::StatusUnregistered << "Unregistered";
    QTest::newRow("Unregistered") << "Unregistered" << Channel::StatusUnregistered << "Unregistered";
    QTest::newRow("UNREACHABLE") << "UNREACHABLE" << Channel::StatusUnknown << "Unknown";
    QTest::newRow("ok lower case") << "ok" << Channel::StatusUnknown << "Unknown";
    QTest::newRow("Unmonitored") << "Unmonitored" << Channel::StatusUnknown << "Unknown";
    QTest::newRow("empty") << "" << Channel::StatusUnknown << "Unknown";
}

void TestChannel::statusFromText()
{
    QFETCH(QString, text);
    QFETCH(Channel::Status, status);
    QFETCH(QString, statusText);
    Channel channel(0, Channel::TypeSip, QStringLiteral("100"));
    channel.setStatus(Channel::StatusRegistered);
    channel.setStatus(text);
    QCOMPARE(channel.status(), status);
    QCOMPARE(channel.isRegistered(), status == Channel::StatusRegistered);
    QCOMPARE(channel.statusString(), statusText);
}

void TestChannel::callerId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("nameIsNull");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("callerId");
    QTest::newRow("quoted name") << "\"Sales\" <100>" << "Sales" << false << "100" << "\"Sales\" <100>";
    QTest::newRow("bare name") << "John <200>" << "John" << false << "200" << "\"John\" <200>";
    QTest::newRow("number only in brackets") << "<300>" << "" << false << "300" << "300";
    QTest::newRow("number alone") << "400" << "" << true << "400" << "400";
    QTest::newRow("empty") << "" << "" << true << QString() << QString();
    QTest::newRow("blanks around, no closing bracket") << "  \"A B\"  <500" << "A B" << false << "500"
                                                       << "\"A B\" <500>";
    QTest::newRow("text after the bracket") << "Name <600> extra" << "Name" << false << "600" << "\"Name\" <600>";
    QTest::newRow("one quote only") << "\"Sales <700>" << "\"Sales" << false << "700" << "\"\"Sales\" <700>";
    QTest::newRow("quote alone") << "\" <800>" << "" << false << "800" << "800";
}

void TestChannel::callerId()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(bool, nameIsNull);
    QFETCH(QString, number);
    QFETCH(QString, callerId);
    Channel channel;
    channel.setCallerIdName(QStringLiteral("old"));
    channel.setCallerIdNumber(QStringLiteral("999"));
    channel.setCallerId(text);
    QCOMPARE(channel.callerIdName(), name);
    QCOMPARE(channel.callerIdName().isNull(), nameIsNull);
    QCOMPARE(channel.callerIdNumber(), number);
    QCOMPARE(channel.callerIdNumber().isNull(), number.isNull());
    QCOMPARE(channel.callerId(), callerId);
}

void TestChannel::queueIds()
{
    Channel channel;
    QVERIFY(!channel.isInQueue());
    channel.addQueueId(QStringLiteral("0~sales"));
    channel.addQueueId(QStringLiteral("0~support"));
    channel.addQueueId(QStringLiteral("0~sales"));
    QCOMPARE(channel.queueIds(), QStringList({"0~sales", "0~support", "0~sales"}));
    QCOMPARE(channel.lastQueueId(), QStringLiteral("0~sales"));
    QCOMPARE(channel.lastQueueName(), QStringLiteral("sales"));

    channel.removeQueueId(QStringLiteral("0~sales"));
    QCOMPARE(channel.queueIds(), QStringList({"0~support"}));
    QCOMPARE(channel.lastQueueId(), QStringLiteral("0~sales"));
    channel.removeQueueId(QStringLiteral("0~support"));
    QVERIFY(!channel.isInQueue());

    channel.setLastQueueId(QStringLiteral("plain"));
    QCOMPARE(channel.lastQueueName(), QStringLiteral("plain"));
}

void TestChannel::equalityCountsEveryField_data()
{
    QTest::addColumn<ChannelChange>("change");
    QTest::newRow("internal") << ChannelChange([](Channel& c) { c.setInternal(true); });
    QTest::newRow("server id") << ChannelChange([](Channel& c) { c.setServerId(1); });
    QTest::newRow("type") << ChannelChange([](Channel& c) { c.setChannelType(Channel::TypeIax2); });
    QTest::newRow("name") << ChannelChange([](Channel& c) { c.setChannelName(QStringLiteral("101")); });
    QTest::newRow("context") << ChannelChange([](Channel& c) { c.setContext(QStringLiteral("other")); });
    QTest::newRow("caller id name") << ChannelChange([](Channel& c) { c.setCallerIdName(QStringLiteral("X")); });
    QTest::newRow("caller id number") << ChannelChange([](Channel& c) { c.setCallerIdNumber(QStringLiteral("9")); });
    QTest::newRow("last queue") << ChannelChange([](Channel& c) { c.setLastQueueId(QStringLiteral("0~q")); });
    QTest::newRow("queue order") << ChannelChange([](Channel& c) {
        c.setQueueIds({QStringLiteral("0~b"), QStringLiteral("0~a")});
    });
    QTest::newRow("status") << ChannelChange([](Channel& c) { c.setStatus(Channel::StatusRegistered); });
}

void TestChannel::equalityCountsEveryField()
{
    QFETCH(ChannelChange, change);
    Channel base(0, Channel::TypeSip, QStringLiteral("100"));
    base.setContext(QLatin1String(""));
    base.setQueueIds({QStringLiteral("0~a"), QStringLiteral("0~b")});
    Channel changed = base;
    QVERIFY(changed == base);
    change(changed);
    QVERIFY(changed != base);
    QVERIFY(!(changed == base));
}

void TestChannel::typeAndReasonTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("reasonText");
    QTest::newRow("0") << 0 << QString() << "UnknownFailure";
    QTest::newRow("1") << 1 << "SIP" << "NoExtensionOrNumber";
    QTest::newRow("2") << 2 << "IAX2" << "UserHungup";
    QTest::newRow("3") << 3 << "Agent" << "RingTimeout";
    QTest::newRow("4") << 4 << "Zap" << "UserBusy";
    QTest::newRow("5") << 5 << "DAHDI" << "ChannelCongestion";
    QTest::newRow("6") << 6 << "mISDN" << QString();
    QTest::newRow("7") << 7 << "WOOMERA" << QString();
    QTest::newRow("8") << 8 << "Local" << QString();
    QTest::newRow("9") << 9 << "Console" << QString();
    QTest::newRow("10") << 10 << QString() << QString();
    QTest::newRow("-1") << -1 << QString() << QString();
}

void TestChannel::typeAndReasonTexts()
{
    QFETCH(int, value);
    QFETCH(QString, typeText);
    QFETCH(QString, reasonText);
    QCOMPARE(Channel::channelTypeString(Channel::ChannelType(value)), typeText);
    QCOMPARE(Channel::channelTypeString(Channel::ChannelType(value)).isNull(), typeText.isNull());
    QCOMPARE(Channel::failureReasonString(Channel::FailureReason(value)), reasonText);
    QCOMPARE(Channel::failureReasonString(Channel::FailureReason(value)).isNull(), reasonText.isNull());
    if (!typeText.isEmpty())
        QCOMPARE(Channel::channelTypeFromString(typeText + QLatin1String("/x")), Channel::ChannelType(value));
}

void TestChannel::copiesAreIndependent()
{
    Channel original(0, Channel::TypeSip, QStringLiteral("100"));
    const Channel copy = original;
    original.setContext(QStringLiteral("changed"));
    original.addQueueId(QStringLiteral("0~sales"));
    QVERIFY(copy.context().isNull());
    QVERIFY(!copy.isInQueue());

    Channel assigned;
    assigned = original;
    QCOMPARE(assigned, original);
    assigned.setServerId(5);
    QCOMPARE(original.serverId(), 0);

    // A detach of a derived value must keep its own fields, whichever
    // setter (channel part or derived part) triggers it.
    ChannelInstance instance;
    instance.setUniqueId(QStringLiteral("1700000000.1"));
    instance.setChannel(QStringLiteral("SIP/100-0a1b"));
    ChannelInstance instanceCopy = instance;
    instanceCopy.setContext(QStringLiteral("ctx"));
    QCOMPARE(instanceCopy.uniqueId(), QStringLiteral("1700000000.1"));
    QCOMPARE(instanceCopy.instanceId(), QStringLiteral("0a1b"));
    QVERIFY(instance.context().isNull());
    instanceCopy.setUniqueId(QStringLiteral("2"));
    QCOMPARE(instance.uniqueId(), QStringLiteral("1700000000.1"));
}

void TestChannel::derivedValuesThroughChannel()
{
    Peer peer(QStringLiteral("100"));
    peer.setServerId(0);
    peer.setChannelType(Channel::TypeSip);
    peer.setVoiceMailBox(QStringLiteral("100@default"));
    peer.setLoggedAgentName(QStringLiteral("Ana"));

    // A Channel made from a Peer holds the channel fields only.
    const Channel channelPart = peer;
    QCOMPARE(channelPart.id(), QStringLiteral("0~SIP/100"));
    QCOMPARE(channelPart.callerIdNumber(), QStringLiteral("100"));
    Channel plain(0, Channel::TypeSip, QStringLiteral("100"));
    plain.setCallerIdNumber(QStringLiteral("100"));
    plain.setContext(QStringLiteral("default"));
    QCOMPARE(channelPart, plain);

    // Assigning a Channel through a Channel reference replaces only the
    // channel fields of the peer.
    Channel& asChannel = peer;
    asChannel = Channel(QStringLiteral("0~IAX2/200"));
    QCOMPARE(peer.id(), QStringLiteral("0~IAX2/200"));
    QVERIFY(peer.context().isNull());
    QCOMPARE(peer.voiceMailBox(), QStringLiteral("100@default"));
    QCOMPARE(peer.loggedAgentName(), QStringLiteral("Ana"));

    // Overridden operations answer through a Channel reference.
    ChannelInstance instance;
    instance.setServerId(0);
    Channel& instanceAsChannel = instance;
    instanceAsChannel.setChannel(QStringLiteral("AsyncGoto/SIP/100-0a1b"));
    QCOMPARE(instanceAsChannel.id(), QStringLiteral("0~AsyncGoto/SIP/100-0a1b"));
    QCOMPARE(instance.channelName(), QStringLiteral("100"));

    // A plain copy of an instance followed by an assignment into a peer
    // keeps the peer a peer.
    const Channel fromInstance = instance;
    asChannel = fromInstance;
    QCOMPARE(peer.id(), QStringLiteral("0~SIP/100"));
    QCOMPARE(peer.voiceMailBox(), QStringLiteral("100@default"));
    peer.setVoiceMailBox(QStringLiteral("200@default"));
    QCOMPARE(peer.voiceMailBox(), QStringLiteral("200@default"));
}

} // namespace tst_channel

KESTROVANE_TEST_GUILESS_MAIN(tst_channel::TestChannel)
#include "tst_channel.moc"
