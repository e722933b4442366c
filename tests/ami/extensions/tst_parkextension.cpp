#include "ami/extensions/parkextension.h"
#include "ami/extensions/versionextension.h"
#include "model/asteriskstatus.h"
#include "model/peer.h"
#include "base/clock.h"
#include "shell/metatypes.h"

#include "support/ami/amicapture.h"
#include "support/ami/extensionharness.h"
#include "support/ami/telephonyvalues.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_parkextension {

namespace {

// The headers of a written action, but its wire ActionID.
QStringHash parameters(const AmiAction& action)
{
    QStringHash headers = action.allValues();
    headers.remove(QStringLiteral("ActionID"));
    return headers;
}

const QString parkedText = QStringLiteral("SIP/100-0000000f");
const QString parkedId = QStringLiteral("0~SIP/100-0000000f");
const QString otherText = QStringLiteral("SIP/101-00000010");

} // namespace

class TestParkExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void park_data();
    void park();
    void parkIgnoresAnInvalidChannel();
    void unpark_data();
    void unpark();
    void parkedCall_data();
    void parkedCall();
    void parkedCallCallerId_data();
    void parkedCallCallerId();
    void callLeavesThePark_data();
    void callLeavesThePark();
    void parkedCallQuery();
    void foreignQueryEndsTheList();
    void failures_data();
    void failures();
    void replayOfAParkedCall();
};

void TestParkExtension::initTestCase()
{
    registerMetaTypes();
}

void TestParkExtension::cleanup()
{
    Clock::reset();
}

// relation: who the parked channel (P) is related to: "none", P calling O
// ("source"), O calling P ("destination"), P calling O and T ("source of two").
// version: what the version extension found; empty: nothing yet (0.0); null:
// no version extension.
void TestParkExtension::park_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("relation");
    QTest::addColumn<bool>("parkAction");

    QTest::newRow("1.4, source") << "1.4.21" << "source" << true;
    QTest::newRow("1.4, destination") << "1.4.21" << "destination" << true;
    QTest::newRow("1.8, destination") << "1.8.32.3" << "destination" << true;
    QTest::newRow("2.0, source") << "2.0.0" << "source" << true;
    QTest::newRow("11.25, destination") << "11.25.3" << "destination" << true;
    QTest::newRow("1.4, source of two") << "1.4.21" << "source of two" << false;
    QTest::newRow("1.4, no relation") << "1.4.21" << "none" << false;
    QTest::newRow("1.2, source") << "1.2.40" << "source" << false;
    QTest::newRow("0.0 (not known yet), source") << "" << "source" << false;
    QTest::newRow("no version extension, source") << QString() << "source" << false;
}

void TestParkExtension::park()
{
    QFETCH(QString, version);
    QFETCH(QString, relation);
    QFETCH(bool, parkAction);

    ExtensionHarness h;
    if (!version.isNull()) {
        auto* versionExtension = h.add<VersionExtension>();
        if (!version.isEmpty()) {
            versionExtension->queryAsteriskVersion();
            QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{"AsteriskVersion", version}}));
            h.clearActions();
        }
    }
    auto* park = h.add<ParkExtension>();

    ChannelInstance parked = liveChannel(parkedText, QStringLiteral("1797238124.15"));
    ChannelInstance other = liveChannel(otherText, QStringLiteral("1797238128.17"));
    ChannelInstance third = liveChannel(QStringLiteral("SIP/102-00000011"), QStringLiteral("1797238128.18"));
    h.status()->updateChannelInstance(parked);
    if (relation == QLatin1String("source")) {
        h.status()->updateChannelRelation(parked, other, ChannelRelation::Linked);
    } else if (relation == QLatin1String("destination")) {
        h.status()->updateChannelRelation(other, parked, ChannelRelation::Linked);
    } else if (relation == QLatin1String("source of two")) {
        h.status()->updateChannelRelation(parked, other, ChannelRelation::Ringing);
        h.status()->updateChannelRelation(parked, third, ChannelRelation::Ringing);
        QCOMPARE(h.status()->channelRelation(parked.relationId()).destinationIdCount(), 2);
    }
    QCOMPARE(parked.hasRelation(), relation != QLatin1String("none"));

    park->park(parked);

    QCOMPARE(h.written().size(), 1);
    const AmiAction sent = h.written().first().action;
    QStringHash expected;
    if (parkAction) {
        expected = {{"Action", "Park"}, {"Channel", parkedText}, {"Channel2", otherText}, {"Timeout", "3600000"}};
    } else {
        expected = {{"Action", "Redirect"}, {"Channel", parkedText}, {"Exten", "700"},
                    {"Context", "parkedcalls"}, {"Priority", "1"}};
    }
    QCOMPARE(parameters(sent), expected);
    QCOMPARE(sent.userValue(QStringLiteral("Description")).toString(), QStringLiteral("Park"));
    // Nothing changes before Asterisk reports the parked call.
    QVERIFY(!h.status()->channelInstanceFromId(parkedId).isParked());
}

void TestParkExtension::parkIgnoresAnInvalidChannel()
{
    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    park->park(ChannelInstance());
    ChannelInstance nameless;
    nameless.setServerId(0);
    park->park(nameless);
    QVERIFY(h.written().isEmpty());
    QVERIFY(h.mainLogEntries().isEmpty());
}

void TestParkExtension::unpark_data()
{
    QTest::addColumn<QString>("receiver"); // "peer", "channel", "invalid peer", "invalid channel"
    QTest::addColumn<bool>("parkedValid");
    QTest::addColumn<QString>("parkedExten");
    QTest::addColumn<QStringHash>("expected"); // empty: nothing sent
    QTest::addColumn<QString>("log");          // empty: nothing logged

    QTest::newRow("to a peer") << "peer" << true << "701"
                               << QStringHash{{"Action", "Originate"}, {"Channel", "SIP/101"}, {"Exten", "701"},
                                              {"Context", "park2"}, {"Priority", "1"},
                                              {"CallerID", "\"Alice 100\" <100>"}, {"Async", "true"}}
                               << QString();
    QTest::newRow("to a channel") << "channel" << true << "701"
                                  << QStringHash{{"Action", "Redirect"}, {"Channel", otherText}, {"Exten", "701"},
                                                 {"Context", "park2"}, {"Priority", "1"}}
                                  << QString();
    QTest::newRow("not parked") << "channel" << true << "" << QStringHash()
                                << "Tried to unpark the channel '0~SIP/100-0000000f', which is not parked.";
    QTest::newRow("invalid peer")
        << "invalid peer" << true << "701" << QStringHash()
        << "Tried to unpark an invalid channel (parkedChannel: '0~SIP/100-0000000f', receiver: '').";
    QTest::newRow("invalid receiving channel")
        << "invalid channel" << true << "701" << QStringHash()
        << "Tried to unpark an invalid channel (parkedChannel: '0~SIP/100-0000000f', receiver: '').";
    QTest::newRow("invalid parked channel, to a peer")
        << "peer" << false << "701" << QStringHash()
        << "Tried to unpark an invalid channel (parkedChannel: '', receiver: '0~SIP/101').";
    QTest::newRow("invalid parked channel, to a channel")
        << "channel" << false << "701" << QStringHash()
        << "Tried to unpark an invalid channel (parkedChannel: '', receiver: '0~SIP/101-00000010').";
}

void TestParkExtension::unpark()
{
    QFETCH(QString, receiver);
    QFETCH(bool, parkedValid);
    QFETCH(QString, parkedExten);
    QFETCH(QStringHash, expected);
    QFETCH(QString, log);

    ExtensionHarness h;
    ManagerData settings;
    settings.setParkContext(QStringLiteral("park2"));
    h.setManagerData(settings);
    auto* park = h.add<ParkExtension>();

    ChannelInstance parked = parkedValid ? liveChannel(parkedText) : ChannelInstance();
    parked.setCallerIdName(QStringLiteral("Alice 100"));
    parked.setCallerIdNumber(QStringLiteral("100"));
    parked.setParked(parkedExten, QDateTime());

    if (receiver == QLatin1String("peer"))
        park->unpark(parked, sipPeer(QStringLiteral("101")));
    else if (receiver == QLatin1String("invalid peer"))
        park->unpark(parked, Peer(QStringLiteral("101")));
    else if (receiver == QLatin1String("channel"))
        park->unpark(parked, liveChannel(otherText));
    else
        park->unpark(parked, ChannelInstance());

    if (expected.isEmpty()) {
        QVERIFY(h.written().isEmpty());
    } else {
        QCOMPARE(h.written().size(), 1);
        const AmiAction sent = h.written().first().action;
        QCOMPARE(parameters(sent), expected);
        QCOMPARE(sent.userValue(QStringLiteral("Description")).toString(), QStringLiteral("Unpark"));
        QCOMPARE(sent.userValue(QStringLiteral("ParkedChannelId")).toString(), parkedId);
    }
    QCOMPARE(h.mainLogEntries(), log.isEmpty() ? QStringList() : QStringList{log});
}

void TestParkExtension::parkedCall_data()
{
    QTest::addColumn<bool>("listed"); // an item of our parked-call query
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("log");

    QTest::newRow("live, stored") << false << true
                                  << "The channel '0~SIP/100-0000000f' has been parked on extension '701'.";
    QTest::newRow("live, not stored") << false << false
                                      << "The channel '0~SIP/100-0000000f' has been parked on extension '701'.";
    QTest::newRow("listed, stored") << true << true
                                    << "The channel '0~SIP/100-0000000f' is parked on extension '701'.";
}

void TestParkExtension::parkedCall()
{
    QFETCH(bool, listed);
    QFETCH(bool, stored);
    QFETCH(QString, log);

    const QDateTime now(QDate(2026, 12, 14), QTime(8, 48, 45, 120));
    Clock::setFixed(now);
    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    QSignalSpy parkedSpy(park, &ParkExtension::callParked);
    ChannelInstance channel = liveChannel(parkedText, QStringLiteral("1797238125.16"));
    if (stored)
        h.status()->updateChannelInstance(channel);

    const ExtensionHarness::Headers headers{{"Channel", parkedText}, {"Exten", "701"}, {"CallerIDNum", "100"},
                                            {"CallerIDName", "Alice 100"}};
    if (listed) {
        park->queryParkedCalls();
        QVERIFY(h.eventForLast(QStringLiteral("ParkedCalls"), QStringLiteral("ParkedCall"), headers));
    } else {
        h.event(QStringLiteral("ParkedCall"), headers);
    }

    const QDateTime expectedTime = listed ? QDateTime() : now;
    QCOMPARE(parkedSpy.count(), 1);
    const auto signalled = parkedSpy.first().first().value<ChannelInstance>();
    QCOMPARE(signalled.channelWithInstanceId(), parkedText);
    QCOMPARE(signalled.parkedExtension(), QStringLiteral("701"));
    QCOMPARE(signalled.parkedDateTime(), expectedTime);
    QCOMPARE(signalled.uniqueId(), stored ? QStringLiteral("1797238125.16") : QString());

    QCOMPARE(h.status()->containsChannelInstanceFromId(parkedId), stored);
    if (stored) {
        const ChannelInstance inStore = h.status()->channelInstanceFromId(parkedId);
        QCOMPARE(inStore.parkedExtension(), QStringLiteral("701"));
        QCOMPARE(inStore.parkedDateTime(), expectedTime);
    }
    QCOMPARE(h.mainLogEntries(), QStringList{log});
}

// The caller id carried by callParked: the event's number unless it is
// unknown, the event's name only in place of an unknown one. The store keeps
// its own caller id.
void TestParkExtension::parkedCallCallerId_data()
{
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<ExtensionHarness::Headers>("callerHeaders");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");

    using H = ExtensionHarness::Headers;
    QTest::newRow("number taken") << "Alice" << H{{"CallerID", "555"}, {"CallerIDName", "Bob"}} << "555" << "Alice";
    QTest::newRow("unknown number kept") << "Alice" << H{{"CallerID", "unknown"}} << "100" << "Alice";
    QTest::newRow("UNKNOWN number kept") << "Alice" << H{{"CallerID", "UNKNOWN"}} << "100" << "Alice";
    QTest::newRow("<unknown> number kept") << "Alice" << H{{"CallerID", "<unknown>"}} << "100" << "Alice";
    QTest::newRow("empty number kept") << "Alice" << H{{"CallerID", ""}} << "100" << "Alice";
    QTest::newRow("empty name filled") << "" << H{{"CallerID", "100"}, {"CallerIDName", "Bob"}} << "100" << "Bob";
    QTest::newRow("unknown name filled") << "unknown" << H{{"CallerIDName", "Bob"}} << "100" << "Bob";
    QTest::newRow("unknown event name cleaned") << "" << H{{"CallerIDName", "<unknown>"}} << "100" << "Unknown";
    QTest::newRow("CallerIDNum of later versions") << "Alice" << H{{"CallerIDNum", "556"}} << "556" << "Alice";
    QTest::newRow("CallerID wins over CallerIDNum")
        << "Alice" << H{{"CallerID", "555"}, {"CallerIDNum", "556"}} << "555" << "Alice";
}

void TestParkExtension::parkedCallCallerId()
{
    QFETCH(QString, storedName);
    QFETCH(ExtensionHarness::Headers, callerHeaders);
    QFETCH(QString, number);
    QFETCH(QString, name);

    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    QSignalSpy parkedSpy(park, &ParkExtension::callParked);
    ChannelInstance channel = liveChannel(parkedText);
    channel.setCallerIdNumber(QStringLiteral("100"));
    channel.setCallerIdName(storedName);
    h.status()->updateChannelInstance(channel);

    ExtensionHarness::Headers headers = callerHeaders;
    headers.insert(QStringLiteral("Channel"), parkedText);
    headers.insert(QStringLiteral("Exten"), QStringLiteral("701"));
    h.event(QStringLiteral("ParkedCall"), headers);

    QCOMPARE(parkedSpy.count(), 1);
    const auto signalled = parkedSpy.first().first().value<ChannelInstance>();
    QCOMPARE(signalled.callerIdNumber(), number);
    QCOMPARE(signalled.callerIdName(), name);
    const ChannelInstance inStore = h.status()->channelInstanceFromId(parkedId);
    QCOMPARE(inStore.callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(inStore.callerIdName(), storedName);
    QVERIFY(inStore.isParked());
}

void TestParkExtension::callLeavesThePark_data()
{
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("log");

    QTest::newRow("picked up, stored")
        << "UnParkedCall" << true
        << "The channel '0~SIP/100-0000000f' was parked on extension '701' and has been unparked by "
           "'0~SIP/101-00000010'.";
    QTest::newRow("picked up, not stored")
        << "UnParkedCall" << false
        << "The channel '0~SIP/100-0000000f' was parked on extension '701' and has been unparked by "
           "'0~SIP/101-00000010'.";
    QTest::newRow("gave up, stored") << "ParkedCallGiveUp" << true
                                     << "The channel '0~SIP/100-0000000f' was parked on extension '701' but has "
                                        "given up.";
    QTest::newRow("gave up, not stored") << "ParkedCallGiveUp" << false
                                         << "The channel '0~SIP/100-0000000f' was parked on extension '701' but has "
                                            "given up.";
}

void TestParkExtension::callLeavesThePark()
{
    QFETCH(QString, eventName);
    QFETCH(bool, stored);
    QFETCH(QString, log);

    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    QSignalSpy unparkedSpy(park, &ParkExtension::callUnparked);
    QSignalSpy gaveUpSpy(park, &ParkExtension::parkedCallGaveUp);
    ChannelInstance channel = liveChannel(parkedText);
    channel.setParked(QStringLiteral("701"), QDateTime());
    if (stored)
        h.status()->updateChannelInstance(channel);

    h.event(eventName, {{"Channel", parkedText}, {"From", otherText}, {"Exten", "701"}, {"CallerIDName", "Alice 100"}});

    const bool pickedUp = eventName == QLatin1String("UnParkedCall");
    QCOMPARE(unparkedSpy.count(), pickedUp ? 1 : 0);
    QCOMPARE(gaveUpSpy.count(), pickedUp ? 0 : 1);
    const QList<QVariant> arguments = pickedUp ? unparkedSpy.first() : gaveUpSpy.first();
    const auto signalled = arguments.at(0).value<ChannelInstance>();
    QCOMPARE(signalled.id(), parkedId);
    QVERIFY(!signalled.isParked());
    QVERIFY(signalled.parkedDateTime().isNull());
    QCOMPARE(signalled.callerIdName(), QStringLiteral("Alice 100"));
    if (pickedUp) {
        QCOMPARE(arguments.at(1).value<ChannelInstance>().id(), QStringLiteral("0~SIP/101-00000010"));
        QCOMPARE(arguments.at(2).toString(), QStringLiteral("701"));
    } else {
        QCOMPARE(arguments.at(1).toString(), QStringLiteral("701"));
    }
    QCOMPARE(h.status()->containsChannelInstanceFromId(parkedId), stored);
    if (stored)
        QVERIFY(!h.status()->channelInstanceFromId(parkedId).isParked());
    QCOMPARE(h.mainLogEntries(), QStringList{log});
}

void TestParkExtension::parkedCallQuery()
{
    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    QSignalSpy readSpy(park, &ParkAbstractExtension::parkedCallsRead);
    QSignalSpy parkedSpy(park, &ParkExtension::callParked);

    park->queryParkedCalls();
    QCOMPARE(parameters(h.lastAction()), (QStringHash{{"Action", "ParkedCalls"}}));
    QVERIFY(h.answerLast(QStringLiteral("ParkedCalls"), {{"Message", "Parked calls will follow"}}));
    QVERIFY(h.manager()->isPending(1));
    QVERIFY(h.eventForLast(QStringLiteral("ParkedCalls"), QStringLiteral("ParkedCall"),
                           {{"Channel", parkedText}, {"Exten", "701"}}));
    QVERIFY(h.eventForLast(QStringLiteral("ParkedCalls"), QStringLiteral("ParkedCall"),
                           {{"Channel", otherText}, {"Exten", "702"}}));
    QCOMPARE(readSpy.count(), 0);
    QVERIFY(h.eventForLast(QStringLiteral("ParkedCalls"), QStringLiteral("ParkedCallsComplete"), {{"Total", "2"}}));

    QCOMPARE(readSpy.count(), 1);
    QVERIFY(!h.manager()->isPending(1));
    QCOMPARE(parkedSpy.count(), 2);
    for (const QList<QVariant>& arguments : parkedSpy)
        QVERIFY(arguments.first().value<ChannelInstance>().parkedDateTime().isNull());
    QCOMPARE(h.mainLogEntries().last(), QStringLiteral("Parked calls read."));
    QVERIFY(h.errors().isEmpty());
}

// Another client's query ends with a "ParkedCallsComplete" that is not ours;
// the list is complete all the same.
void TestParkExtension::foreignQueryEndsTheList()
{
    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    QSignalSpy readSpy(park, &ParkAbstractExtension::parkedCallsRead);
    h.event(QStringLiteral("ParkedCallsComplete"), {{"Total", "0"}, {"ActionID", "other-client-7"}});
    QCOMPARE(readSpy.count(), 1);
    QCOMPARE(h.mainLogEntries(), QStringList{QStringLiteral("Parked calls read.")});
}

void TestParkExtension::failures_data()
{
    QTest::addColumn<QString>("operation"); // park, unpark to peer, unpark to channel, query
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("emissions"); // in emission order

    const QStringList error{QStringLiteral("error")};
    const QString parkPermission = QStringLiteral(
        "Permission to park the channel '0~SIP/100-0000000f' denied.\n\nPlease set the \"call\" permission of your "
        "user in the manager.conf configuration file if you want to be able to park calls.");
    QTest::newRow("park, permission") << "park" << "Permission denied" << 1 << parkPermission << error;
    QTest::newRow("park, unsupported")
        << "park" << "Invalid/unknown command: Park" << 2
        << "Couldn't park the channel '0~SIP/100-0000000f' because Asterisk doesn't support it." << error;
    QTest::newRow("park, no such channel") << "park" << "No such channel" << 4
                                           << "Tried to park the channel '0~SIP/100-0000000f' but it doesn't exist."
                                           << error;
    QTest::newRow("park, channel does not exist and more")
        << "park" << "Channel does not exist: SIP/100-0000000f" << 4
        << "Tried to park the channel '0~SIP/100-0000000f' but it doesn't exist." << error;
    QTest::newRow("park, other (whole-text match only)")
        << "park" << "Permission denied." << 0
        << "Error while trying to park the channel '0~SIP/100-0000000f': Permission denied." << error;
    QTest::newRow("park, other (case-sensitive)")
        << "park" << "no such channel" << 0
        << "Error while trying to park the channel '0~SIP/100-0000000f': no such channel" << error;

    QTest::newRow("unpark to peer, permission")
        << "unpark to peer" << "Permission denied" << 1
        << "Permission to unpark the channel '0~SIP/100-0000000f' and transfer it to '0~SIP/101' denied.\n\nPlease "
           "set the \"call\" permission of your user in the manager.conf configuration file if you want to be able "
           "to park calls."
        << error;
    QTest::newRow("unpark to peer, unsupported")
        << "unpark to peer" << "Invalid/unknown command" << 2
        << "Couldn't unpark the channel '0~SIP/100-0000000f' and transfer it to '0~SIP/101' because Asterisk "
           "doesn't support it."
        << error;
    QTest::newRow("unpark to peer, channel does not exist")
        << "unpark to peer" << "Channel does not exist" << 4
        << "Tried to unpark the channel '0~SIP/100-0000000f' but it doesn't exist." << error;
    QTest::newRow("unpark to channel, no such channel")
        << "unpark to channel" << "No such channel" << 4
        << "Tried to unpark the channel '0~SIP/100-0000000f' but it doesn't exist." << error;
    QTest::newRow("unpark to channel, permission")
        << "unpark to channel" << "Permission denied" << 1
        << "Permission to unpark the channel '0~SIP/100-0000000f' and transfer it to '0~SIP/101-00000010' "
           "denied.\n\nPlease set the \"call\" permission of your user in the manager.conf configuration file if "
           "you want to be able to park calls."
        << error;
    QTest::newRow("unpark to channel, other")
        << "unpark to channel" << "Extension does not exist." << 0
        << "Error while trying to unpark the channel '0~SIP/100-0000000f': Extension does not exist." << error;

    QTest::newRow("query, unsupported")
        << "query" << "Invalid/unknown command" << 2
        << "Couldn't get the list of parked calls because Asterisk doesn't support it."
        << QStringList{QStringLiteral("warning"), QStringLiteral("read")};
    QTest::newRow("query, permission")
        << "query" << "Permission denied" << 0
        << "Error while trying to get the list of parked calls: Permission denied" << error;
}

void TestParkExtension::failures()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QStringList, emissions);

    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    QStringList emitted;
    AmiError reported;
    connect(park, &AmiExtension::errorHappened, this, [&](const AmiError& error) {
        emitted << QStringLiteral("error");
        reported = error;
    });
    connect(park, &AmiExtension::warningHappened, this, [&](const AmiError& error) {
        emitted << QStringLiteral("warning");
        reported = error;
    });
    connect(park, &ParkAbstractExtension::parkedCallsRead, this, [&] { emitted << QStringLiteral("read"); });

    ChannelInstance parked = liveChannel(parkedText);
    parked.setParked(QStringLiteral("701"), QDateTime());
    if (operation == QLatin1String("park"))
        park->park(parked);
    else if (operation == QLatin1String("unpark to peer"))
        park->unpark(parked, sipPeer(QStringLiteral("101")));
    else if (operation == QLatin1String("unpark to channel"))
        park->unpark(parked, liveChannel(otherText));
    else
        park->queryParkedCalls();
    QCOMPARE(h.written().size(), 1);
    h.refuse(h.written().first().action, message);

    QCOMPARE(emitted, emissions);
    QCOMPARE(reported.errorCode(), code);
    QCOMPARE(reported.errorDescription(), text);
    QCOMPARE(reported.extensionName(), QStringLiteral("ParkExtension"));
    QCOMPARE(reported.serverId(), 0);
    QCOMPARE(h.mainLogEntries(), QStringList{text});
    QVERIFY(!h.manager()->isPending(1));
}

// Scenario i of the Asterisk 11 capture: SIP/100 is parked on 701, the list
// of parked calls is asked for while it waits, then SIP/101 picks it up.
void TestParkExtension::replayOfAParkedCall()
{
    AmiCapture capture;
    QString error;
    QVERIFY2(capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-sip-calls.txt")), &error),
             qPrintable(error));
    QStringList live;   // unsolicited messages, as scripts
    QString listAnswer; // the ParkedCalls answer and its events
    for (const AmiCapture::Message& message : capture.messages()) {
        if (!message.scenario.startsWith(QLatin1String("i:")))
            continue;
        QStringList lines = message.lines;
        if (lines.contains(QStringLiteral("ActionID: a-parkedcalls"))) {
            lines.replaceInStrings(QStringLiteral("ActionID: a-parkedcalls"), QStringLiteral("ActionID: ${ActionID}"));
            listAnswer += lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
        } else if (listAnswer.isEmpty()) {
            live << lines.join(QLatin1Char('\n'));
        } else {
            break; // everything up to the pick-up is replayed in two halves
        }
    }
    QVERIFY(!live.isEmpty());
    QVERIFY(listAnswer.contains(QStringLiteral("Event: ParkedCallsComplete")));

    const QDateTime now(QDate(2026, 12, 14), QTime(8, 48, 44));
    Clock::setFixed(now);
    ExtensionHarness h;
    auto* park = h.add<ParkExtension>();
    QSignalSpy parkedSpy(park, &ParkExtension::callParked);
    QSignalSpy unparkedSpy(park, &ParkExtension::callUnparked);
    QSignalSpy readSpy(park, &ParkAbstractExtension::parkedCallsRead);
    // As the call tracker keeps it after the masquerade of the parking.
    ChannelInstance channel = liveChannel(parkedText, QStringLiteral("1797238125.16"));
    h.status()->updateChannelInstance(channel);

    for (const QString& script : live)
        h.receive(script);
    QCOMPARE(parkedSpy.count(), 1);
    auto signalled = parkedSpy.first().first().value<ChannelInstance>();
    QCOMPARE(signalled.id(), parkedId);
    QCOMPARE(signalled.parkedExtension(), QStringLiteral("701"));
    QCOMPARE(signalled.parkedDateTime(), now);
    QCOMPARE(signalled.callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(signalled.callerIdName(), QStringLiteral("Alice 100"));
    QVERIFY(h.status()->channelInstanceFromId(parkedId).isParked());

    park->queryParkedCalls();
    h.reply(h.lastAction(QStringLiteral("ParkedCalls")), listAnswer);
    QCOMPARE(readSpy.count(), 1);
    QCOMPARE(parkedSpy.count(), 2);
    signalled = parkedSpy.last().first().value<ChannelInstance>();
    QCOMPARE(signalled.parkedExtension(), QStringLiteral("701"));
    QVERIFY(signalled.parkedDateTime().isNull());
    QVERIFY(!h.manager()->isPending(1));

    // The rest of the scenario: the pick-up by SIP/101 and the hang-ups.
    bool afterList = false;
    for (const AmiCapture::Message& message : capture.messages()) {
        if (!message.scenario.startsWith(QLatin1String("i:")))
            continue;
        if (message.lines.contains(QStringLiteral("Event: ParkedCallsComplete"))) {
            afterList = true;
            continue;
        }
        if (afterList)
            h.receive(message.lines.join(QLatin1Char('\n')));
    }
    QCOMPARE(unparkedSpy.count(), 1);
    QCOMPARE(unparkedSpy.first().at(0).value<ChannelInstance>().id(), parkedId);
    QCOMPARE(unparkedSpy.first().at(1).value<ChannelInstance>().id(), QStringLiteral("0~SIP/101-00000010"));
    QCOMPARE(unparkedSpy.first().at(2).toString(), QStringLiteral("701"));
    QVERIFY(!h.status()->channelInstanceFromId(parkedId).isParked());
    QCOMPARE(parkedSpy.count(), 2);
    QVERIFY(h.errors().isEmpty());
    QVERIFY(h.warnings().isEmpty());
}

} // namespace tst_parkextension

KESTROVANE_TEST_GUILESS_MAIN(tst_parkextension::TestParkExtension)
#include "tst_parkextension.moc"
