#include "model/channelinstance.h"
#include "base/clock.h"
#include "support/testmain.h"

#include <QTest>

#include <ctime>
#include <functional>

namespace tst_channelinstance {

using InstanceChange = std::function<void(ChannelInstance&)>;
} // namespace tst_channelinstance
Q_DECLARE_METATYPE(tst_channelinstance::InstanceChange)
namespace tst_channelinstance {

namespace {
const QDateTime morning(QDate(2024, 3, 5), QTime(10, 0, 0));
}

class TestChannelInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void defaults();
    void parseChannel_data();
    void parseChannel();
    void invalidInstanceIds();
    void stateFromText_data();
    void stateFromText();
    void stateChangeTime();
    void elapsedSinceStateChange_data();
    void elapsedSinceStateChange();
    void parking();
    void equality_data();
    void equality();
    void spyChannel_data();
    void spyChannel();
    void instanceIdHelpers_data();
    void instanceIdHelpers();
    void copyKeepsEveryField();
    void keysFollowTheirParts_data();
    void keysFollowTheirParts();
};

void TestChannelInstance::initTestCase()
{
    // A zone with summer time: durations are measured across its changes.
    qputenv("TZ", "Europe/Madrid");
    tzset();
}

void TestChannelInstance::cleanup()
{
    Clock::reset();
}

void TestChannelInstance::defaults()
{
    Clock::setFixed(morning);
    const ChannelInstance instance;
    QCOMPARE(instance.relationId(), -1);
    QVERIFY(!instance.hasRelation());
    QCOMPARE(instance.hangUpCause(), Channel::HangupNone);
    QCOMPARE(int(instance.hangUpCause()), 13);
    QCOMPARE(instance.state(), ChannelInstance::StateDown);
    QCOMPARE(instance.stateChangeTime(), morning);
    QCOMPARE(instance.elapsedMilliseconds(), 0);
    QCOMPARE(instance.serverId(), -1);
    QVERIFY(!instance.isValid());
    QVERIFY(!instance.hangupDateTime().isValid());
    QVERIFY(!instance.ringDateTime().isValid());
    QVERIFY(!instance.joinDateTime().isValid());
    QVERIFY(!instance.parkedDateTime().isValid());
    QVERIFY(!instance.receivedCdrEvent());
    QVERIFY(!instance.receivedHangUpEvent());
    QCOMPARE(instance.recordingSequence(), 0);
    QVERIFY(instance.uniqueId().isNull());
    QCOMPARE(instance.peerId(), QStringLiteral("-1~/"));
}

void TestChannelInstance::parseChannel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Channel::ChannelType>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("instanceId");
    QTest::addColumn<bool>("asyncGoto");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("peerId");
    QTest::addColumn<bool>("zombie");
    QTest::newRow("SIP") << "SIP/100-0a1b2c3d" << Channel::TypeSip << "100" << "0a1b2c3d" << false
                         << "0~SIP/100-0a1b2c3d" << "0~SIP/100" << false;
    QTest::newRow("AsyncGoto") << "AsyncGoto/SIP/100-0a1b2c3d" << Channel::TypeSip << "100" << "0a1b2c3d" << true
                               << "0~AsyncGoto/SIP/100-0a1b2c3d" << "0~SIP/100" << false;
    QTest::newRow("Local") << "Local/200@from-internal-ab12;1" << Channel::TypeLocal << "200@from-internal"
                           << "ab12;1" << false << "0~Local/200@from-internal-ab12;1"
                           << "0~Local/200@from-internal" << false;
    QTest::newRow("Zap") << "Zap/1-1" << Channel::TypeZap << "1" << "1" << false << "0~Zap/1-1" << "0~Zap/1"
                         << false;
    QTest::newRow("agent without instance") << "Agent/1001" << Channel::TypeAgent << "1001" << QString() << false
                                            << "0~Agent/1001" << "0~Agent/1001" << false;
    QTest::newRow("zombie") << "SIP/100-0a1b2c3d<ZOMBIE>" << Channel::TypeSip << "100" << "0a1b2c3d<ZOMBIE>"
                            << false << "0~SIP/100-0a1b2c3d<ZOMBIE>" << "0~SIP/100" << true;
    QTest::newRow("lower-case zombie") << "SIP/100-0a1b<zombie>" << Channel::TypeSip << "100" << "0a1b<zombie>"
                                       << false << "0~SIP/100-0a1b<zombie>" << "0~SIP/100" << false;
    QTest::newRow("trunk with hyphen") << "SIP/trunk-provider-00000001" << Channel::TypeSip << "trunk-provider"
                                       << "00000001" << false << "0~SIP/trunk-provider-00000001"
                                       << "0~SIP/trunk-provider" << false;
}

void TestChannelInstance::parseChannel()
{
    QFETCH(QString, text);
    QFETCH(Channel::ChannelType, type);
    QFETCH(QString, name);
    QFETCH(QString, instanceId);
    QFETCH(bool, asyncGoto);
    QFETCH(QString, id);
    QFETCH(QString, peerId);
    QFETCH(bool, zombie);
    ChannelInstance instance;
    instance.setChannel(QStringLiteral("AsyncGoto/IAX2/old-1"));
    instance.setChannel(text);
    instance.setServerId(0);
    QCOMPARE(instance.channelType(), type);
    QCOMPARE(instance.channelName(), name);
    QCOMPARE(instance.instanceId(), instanceId);
    QCOMPARE(instance.isAsyncGotoChannel(), asyncGoto);
    QCOMPARE(instance.id(), id);
    QCOMPARE(instance.peerId(), peerId);
    QCOMPARE(instance.isZombie(), zombie);
    QCOMPARE(instance.channelWithInstanceId(), text);
    QVERIFY(instance.isValid());
}

void TestChannelInstance::invalidInstanceIds()
{
    ChannelInstance instance;
    instance.setChannel(QStringLiteral("SIP/100-0a1b"));
    QVERIFY(instance.id().isNull());
    QVERIFY(instance.channelWithInstanceId().isNull());
    QCOMPARE(instance.peerId(), QStringLiteral("-1~SIP/100"));

    instance.setServerId(0);
    instance.setChannelName(QLatin1String(""));
    QVERIFY(instance.id().isNull());
    QVERIFY(instance.channelWithInstanceId().isNull());
}

void TestChannelInstance::stateFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ChannelInstance::State>("state");
    QTest::newRow("Down") << "Down" << ChannelInstance::StateDown;
    QTest::newRow("Rsrvd") << "Rsrvd" << ChannelInstance::StateReserved;
    QTest::newRow("OffHook") << "OffHook" << ChannelInstance::StateOffHook;
    QTest::newRow("Dialing") << "Dialing" << ChannelInstance::StateDialing;
    QTest::newRow("Ring") << "Ring" << ChannelInstance::StateRing;
    QTest::newRow("Ringing") << "Ringing" << ChannelInstance::StateRinging;
    QTest::newRow("Up") << "Up" << ChannelInstance::StateUp;
    QTest::newRow("Busy") << "Busy" << ChannelInstance::StateBusy;
    QTest::newRow("Dialing Offhook") << "Dialing Offhook" << ChannelInstance::StateDialingOffHook;
    QTest::newRow("Pre-ring") << "Pre-ring" << ChannelInstance::StatePreRing;
    QTest::newRow("up lower case") << "up" << ChannelInstance::StateUnknown;
    QTest::newRow("trailing blank") << "Up " << ChannelInstance::StateUnknown;
    QTest::newRow("Reserved spelled out") << "Reserved" << ChannelInstance::StateUnknown;
    QTest::newRow("empty") << "" << ChannelInstance::StateUnknown;
}

void TestChannelInstance::stateFromText()
{
    QFETCH(QString, text);
    QFETCH(ChannelInstance::State, state);
    ChannelInstance instance;
    instance.setState(ChannelInstance::StateBusy);
    instance.setState(text);
    QCOMPARE(instance.state(), state);
    QCOMPARE(instance.isTalking(), state == ChannelInstance::StateUp);
}

void TestChannelInstance::stateChangeTime()
{
    Clock::setFixed(morning);
    ChannelInstance instance;
    Clock::advance(1500);
    QCOMPARE(instance.elapsedMilliseconds(), 1500);
    instance.setState(QStringLiteral("Down"));
    QCOMPARE(instance.state(), ChannelInstance::StateDown);
    QCOMPARE(instance.stateChangeTime(), morning.addMSecs(1500));
    QCOMPARE(instance.elapsedMilliseconds(), 0);
    Clock::advance(250);
    instance.setState(ChannelInstance::StateDown);
    QCOMPARE(instance.stateChangeTime(), morning.addMSecs(1750));

    // A copy carries the source's state change time.
    Clock::advance(1000);
    const ChannelInstance copy = instance;
    QCOMPARE(copy.stateChangeTime(), morning.addMSecs(1750));
}

void TestChannelInstance::elapsedSinceStateChange_data()
{
    QTest::addColumn<QDateTime>("changed");
    QTest::addColumn<qint64>("later");
    QTest::newRow("across midnight") << QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59)) << qint64(2000);
    // Madrid's clocks go from 02:00 to 03:00 and from 03:00 back to 02:00.
    QTest::newRow("summer time starts") << QDateTime(QDate(2024, 3, 31), QTime(1, 59, 59)) << qint64(2000);
    QTest::newRow("summer time ends") << QDateTime(QDate(2024, 10, 27), QTime(1, 30)) << qint64(3) * 3600000;
    QTest::newRow("past a day") << morning << qint64(25) * 3600000;
    QTest::newRow("past a month") << morning << qint64(40) * 86400000;
}

void TestChannelInstance::elapsedSinceStateChange()
{
    QFETCH(QDateTime, changed);
    QFETCH(qint64, later);
    Clock::setFixed(changed);
    ChannelInstance instance;
    instance.setState(ChannelInstance::StateUp);
    Clock::advance(later);
    QCOMPARE(instance.stateChangeTime(), changed);
    QCOMPARE(instance.elapsedMilliseconds(), later);

    // A clock set back reads as no time at all, never as a negative one.
    Clock::setFixed(changed.addSecs(-60));
    QCOMPARE(instance.elapsedMilliseconds(), qint64(0));
}

void TestChannelInstance::parking()
{
    Clock::setFixed(morning);
    ChannelInstance instance;
    QVERIFY(!instance.isParked());
    instance.setParked(QStringLiteral("701"));
    QVERIFY(instance.isParked());
    QCOMPARE(instance.parkedExtension(), QStringLiteral("701"));
    QCOMPARE(instance.parkedDateTime(), morning);

    const QDateTime earlier = morning.addSecs(-30);
    instance.setParked(QStringLiteral("702"), earlier);
    QCOMPARE(instance.parkedDateTime(), earlier);

    instance.setUnParked();
    QVERIFY(!instance.isParked());
    QVERIFY(instance.parkedExtension().isNull());
    QVERIFY(!instance.parkedDateTime().isValid());

    instance.setParked(QLatin1String(""), morning);
    QVERIFY(!instance.isParked());
}

void TestChannelInstance::equality_data()
{
    QTest::addColumn<InstanceChange>("change");
    QTest::addColumn<bool>("equal");
    // Fields that take part.
    QTest::newRow("channel part") << InstanceChange([](ChannelInstance& i) { i.setContext(QStringLiteral("x")); })
                                  << false;
    QTest::newRow("originated here") << InstanceChange([](ChannelInstance& i) { i.setKestrovaneChannel(true); })
                                     << false;
    QTest::newRow("initial context")
        << InstanceChange([](ChannelInstance& i) { i.setInitialContext(QStringLiteral("c")); }) << false;
    QTest::newRow("initial extension")
        << InstanceChange([](ChannelInstance& i) { i.setInitialExtension(QStringLiteral("s")); }) << false;
    QTest::newRow("instance id") << InstanceChange([](ChannelInstance& i) { i.setInstanceId(QStringLiteral("ff")); })
                                 << false;
    QTest::newRow("AsyncGoto mark")
        << InstanceChange([](ChannelInstance& i) { i.setChannel(QStringLiteral("AsyncGoto/SIP/100-0a1b")); })
        << false;
    QTest::newRow("parking extension")
        << InstanceChange([](ChannelInstance& i) { i.setParked(QStringLiteral("701"), QDateTime()); }) << false;
    QTest::newRow("parking time") << InstanceChange([](ChannelInstance& i) {
        i.setParked(QString(), QDateTime(QDate(2024, 1, 1), QTime(1, 0)));
    }) << false;
    QTest::newRow("relation id") << InstanceChange([](ChannelInstance& i) { i.setRelationId(4); }) << false;
    QTest::newRow("state") << InstanceChange([](ChannelInstance& i) { i.setState(ChannelInstance::StateUp); })
                           << false;
    QTest::newRow("unique id") << InstanceChange([](ChannelInstance& i) { i.setUniqueId(QStringLiteral("9.9")); })
                               << false;
    QTest::newRow("bridged mark") << InstanceChange([](ChannelInstance& i) { i.setWasLinked(); }) << false;
    // Fields that do not.
    QTest::newRow("hang-up cause")
        << InstanceChange([](ChannelInstance& i) { i.setHangUpCause(Channel::HangupUserBusy); }) << true;
    QTest::newRow("account code")
        << InstanceChange([](ChannelInstance& i) { i.setAccountCode(QStringLiteral("c12")); }) << true;
    QTest::newRow("recording marks") << InstanceChange([](ChannelInstance& i) {
        i.setRecording(true);
        i.setRecordingServer(true);
        i.setRecordingTransferred(true);
        i.increaseRecordingSequence();
        i.setRecordName(QStringLiteral("rec"));
    }) << true;
    QTest::newRow("times and counters") << InstanceChange([](ChannelInstance& i) {
        const QDateTime t(QDate(2024, 1, 1), QTime(1, 0));
        i.setHangUpDateTime(t);
        i.setJoinDateTime(t);
        i.setRingDateTime(t);
        i.setSecondsInQueue(3);
        i.setSecondsRinging(4);
        i.setJoinQueue(QStringLiteral("sales"));
    }) << true;
    QTest::newRow("event and transfer marks") << InstanceChange([](ChannelInstance& i) {
        i.setReceivedCdrEvent(true);
        i.setReceivedHangUpEvent(true);
        i.setTransferredChannel(true);
        i.setXepIdForTransferred(QStringLiteral("call-1"));
    }) << true;
    QTest::newRow("same state set later") << InstanceChange([](ChannelInstance& i) {
        Clock::advance(5000);
        i.setState(ChannelInstance::StateDown);
    }) << true;
}

void TestChannelInstance::equality()
{
    QFETCH(InstanceChange, change);
    QFETCH(bool, equal);
    Clock::setFixed(morning);
    ChannelInstance base;
    base.setServerId(0);
    base.setChannel(QStringLiteral("SIP/100-0a1b"));
    ChannelInstance changed = base;
    change(changed);
    QCOMPARE(changed == base, equal);
    QCOMPARE(changed != base, !equal);
}

void TestChannelInstance::spyChannel_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("spy");
    QTest::newRow("Spy") << "Spy 100" << true;
    QTest::newRow("Whisper") << "Whisper 100" << true;
    QTest::newRow("Espiar a") << "Espiar a 100" << true;
    QTest::newRow("Susurrar a") << "Susurrar a 100" << true;
    QTest::newRow("beobachten") << "100 beobachten" << true;
    QTest::newRow("flüstern") << QStringLiteral("100 flüstern") << true;
    QTest::newRow("spy lower case") << "spy 100" << false;
    QTest::newRow("beobachten not at the end") << "beobachten 100" << false;
    QTest::newRow("ordinary number") << "100" << false;
    QTest::newRow("none") << QString() << false;
}

void TestChannelInstance::spyChannel()
{
    QFETCH(QString, number);
    QFETCH(bool, spy);
    ChannelInstance instance;
    instance.setCallerIdNumber(number);
    QCOMPARE(instance.isSpyChannel(), spy);
}

void TestChannelInstance::instanceIdHelpers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("extracted");
    QTest::addColumn<QString>("removed");
    QTest::newRow("SIP") << "SIP/100-0a1b2c3d" << "0a1b2c3d" << "SIP/100";
    QTest::newRow("agent") << "Agent/1001" << QString() << "Agent/1001";
    QTest::newRow("last hyphen") << "SIP/trunk-a-01" << "01" << "SIP/trunk-a";
    QTest::newRow("Local") << "Local/200@from-internal-ab12;1" << "ab12;1" << "Local/200@from-internal";
}

void TestChannelInstance::instanceIdHelpers()
{
    QFETCH(QString, text);
    QFETCH(QString, extracted);
    QFETCH(QString, removed);
    QCOMPARE(ChannelInstance::extractChannelInstanceId(text), extracted);
    QCOMPARE(ChannelInstance::extractChannelInstanceId(text).isNull(), extracted.isNull());
    QCOMPARE(ChannelInstance::removeChannelInstanceId(text), removed);
}

void TestChannelInstance::copyKeepsEveryField()
{
    // The fields that equality ignores must travel with a copy too.
    Clock::setFixed(morning);
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(QStringLiteral("SIP/100-0a1b"));
    instance.setHangUpCause(Channel::HangupNoAnswer);
    instance.setHangUpDateTime(morning);
    instance.setReceivedCdrEvent(true);
    instance.setRecordingSequence(3);
    instance.setXepIdForTransferred(QStringLiteral("call-1"));
    instance.setSecondsRinging(7);

    ChannelInstance assigned;
    assigned = instance;
    for (const ChannelInstance& copy : {ChannelInstance(instance), assigned}) {
        QCOMPARE(copy.id(), QStringLiteral("0~SIP/100-0a1b"));
        QCOMPARE(copy.hangUpCause(), Channel::HangupNoAnswer);
        QCOMPARE(copy.hangupDateTime(), morning);
        QVERIFY(copy.receivedCdrEvent());
        QCOMPARE(copy.recordingSequence(), 3);
        QCOMPARE(copy.xepIdForTransferred(), QStringLiteral("call-1"));
        QCOMPARE(copy.secondsRinging(), 7);
    }
    assigned.increaseRecordingSequence();
    QCOMPARE(assigned.recordingSequence(), 4);
    QCOMPARE(instance.recordingSequence(), 3);
}

void TestChannelInstance::keysFollowTheirParts_data()
{
    QTest::addColumn<InstanceChange>("change");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("channelText");
    QTest::addColumn<QString>("peerId");
    QTest::newRow("server id") << InstanceChange([](ChannelInstance& i) { i.setServerId(3); })
                               << "3~SIP/100-0a1b" << "SIP/100-0a1b" << "3~SIP/100";
    QTest::newRow("type") << InstanceChange([](ChannelInstance& i) { i.setChannelType(Channel::TypeIax2); })
                          << "0~IAX2/100-0a1b" << "IAX2/100-0a1b" << "0~IAX2/100";
    QTest::newRow("type from text")
        << InstanceChange([](ChannelInstance& i) { i.setChannelType(QStringLiteral("DAHDI/1")); })
        << "0~DAHDI/100-0a1b" << "DAHDI/100-0a1b" << "0~DAHDI/100";
    QTest::newRow("name") << InstanceChange([](ChannelInstance& i) { i.setChannelName(QStringLiteral("200")); })
                          << "0~SIP/200-0a1b" << "SIP/200-0a1b" << "0~SIP/200";
    QTest::newRow("instance id") << InstanceChange([](ChannelInstance& i) { i.setInstanceId(QStringLiteral("ff")); })
                                 << "0~SIP/100-ff" << "SIP/100-ff" << "0~SIP/100";
    QTest::newRow("no instance id") << InstanceChange([](ChannelInstance& i) { i.setInstanceId(QString()); })
                                    << "0~SIP/100" << "SIP/100" << "0~SIP/100";
    QTest::newRow("channel text")
        << InstanceChange([](ChannelInstance& i) { i.setChannel(QStringLiteral("AsyncGoto/Local/7@ctx-1;2")); })
        << "0~AsyncGoto/Local/7@ctx-1;2" << "AsyncGoto/Local/7@ctx-1;2" << "0~Local/7@ctx";
    QTest::newRow("channel part assigned") << InstanceChange([](ChannelInstance& i) {
        Channel& part = i;
        part = Channel(5, Channel::TypeZap, QStringLiteral("4"));
    }) << "5~Zap/4-0a1b" << "Zap/4-0a1b" << "5~Zap/4";
    QTest::newRow("no server") << InstanceChange([](ChannelInstance& i) { i.setServerId(-1); }) << QString()
                               << QString() << "-1~SIP/100";
    QTest::newRow("empty name") << InstanceChange([](ChannelInstance& i) { i.setChannelName(QLatin1String("")); })
                                << QString() << QString() << "0~SIP/";
}

void TestChannelInstance::keysFollowTheirParts()
{
    // The id, channel text and peer id are kept built; every change of a
    // part renews them in the changed value only, never in its copies.
    QFETCH(InstanceChange, change);
    QFETCH(QString, id);
    QFETCH(QString, channelText);
    QFETCH(QString, peerId);
    ChannelInstance base;
    base.setServerId(0);
    base.setChannel(QStringLiteral("SIP/100-0a1b"));
    QCOMPARE(base.id(), QStringLiteral("0~SIP/100-0a1b"));
    ChannelInstance changed = base;
    change(changed);
    QCOMPARE(changed.id(), id);
    QCOMPARE(changed.id().isNull(), id.isNull());
    QCOMPARE(changed.channelWithInstanceId(), channelText);
    QCOMPARE(changed.channelWithInstanceId().isNull(), channelText.isNull());
    QCOMPARE(changed.peerId(), peerId);
    QCOMPARE(base.id(), QStringLiteral("0~SIP/100-0a1b"));
    QCOMPARE(base.channelWithInstanceId(), QStringLiteral("SIP/100-0a1b"));
    QCOMPARE(base.peerId(), QStringLiteral("0~SIP/100"));
}

} // namespace tst_channelinstance

KESTROVANE_TEST_GUILESS_MAIN(tst_channelinstance::TestChannelInstance)
#include "tst_channelinstance.moc"
