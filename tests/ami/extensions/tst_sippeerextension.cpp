#include "ami/extensions/iax2peerextension.h"
#include "ami/extensions/sippeerextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/amicapture.h"
#include "support/ami/extensionharness.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_sippeerextension {

namespace {

typedef ExtensionHarness::Headers Headers;

const QString sipPeers = QStringLiteral("SIPpeers");
const QString sipShowPeer = QStringLiteral("SIPshowPeer");

// The answer to "SIPshowPeer" for peer 100 in the recorded session, as a
// script (its ActionID line left out: the harness puts the test's own in).
QString recordedShowPeerAnswer()
{
    AmiCapture capture;
    if (!capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-sip-calls.txt"))))
        return QString();
    return capture.answerScript(QStringLiteral("a-sipshowpeer-100"));
}

Headers withForeignActionId(Headers headers)
{
    headers.insert(QStringLiteral("ActionID"), QStringLiteral("a-sippeers"));
    return headers;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

} // namespace

class TestSipPeerExtension : public QObject
{
    Q_OBJECT

private slots:
    void listRequest();
    void peerEntries_data();
    void peerEntries();
    void newListStartsEmpty();
    void listsOfBothTypesDoNotMix();
    void recordedDetailsAnswer_data();
    void recordedDetailsAnswer();
    void answerAboutAnotherPeer_data();
    void answerAboutAnotherPeer();
    void details_data();
    void details();
    void answersToOtherActionsBuildNothing();
    void refusals_data();
    void refusals();
    void peerStatus_data();
    void peerStatus();
    void peerStatusOfAnUnknownDevice();
    void unknownDeviceIsAskedFor_data();
    void unknownDeviceIsAskedFor();
    void unknownDeviceIsAskedForOncePerLogin();
    void recordedRegistrationChanges();
};

void TestSipPeerExtension::listRequest()
{
    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QVERIFY(sip);
    QCOMPARE(sip->name(), QStringLiteral("SipPeerExtension"));
    QCOMPARE(sip->channelType(), Channel::TypeSip);
    QSignalSpy names(sip, &PeerAbstractExtension::peerNamesRead);

    sip->queryPeerList();
    QCOMPARE(h.lastAction().actionType(), sipPeers);
    QVERIFY(h.lastAction().hasAssociatedEvents());
    QCOMPARE(h.wireText(), QStringLiteral("Action: SIPpeers\r\nActionID: Merovantis-1\r\n\r\n"));
    QCOMPARE(h.mainLogEntries(), QStringList{"Requesting the list of SIP peers."});

    // Asterisk 11's answer: a success, the entries, the closing event.
    QVERIFY(h.replyToLast(sipPeers, QStringLiteral("Response: Success\nEventList: start\n"
                                                   "Message: Peer status list will follow\n")));
    QVERIFY(names.isEmpty());
    QVERIFY(h.replyToLast(sipPeers, QStringLiteral("Event: PeerEntry\nActionID: ${ActionID}\nChanneltype: SIP\n"
                                                   "ObjectName: 101\nChanObjectType: peer\nStatus: Unmonitored\n\n"
                                                   "Event: PeerEntry\nActionID: ${ActionID}\nChanneltype: SIP\n"
                                                   "ObjectName: 100\nChanObjectType: peer\nStatus: OK (4 ms)\n")));
    QVERIFY(names.isEmpty());
    QVERIFY(h.replyToLast(sipPeers, QStringLiteral("Event: PeerlistComplete\nEventList: Complete\nListItems: 2\n"
                                                   "ActionID: ${ActionID}\n")));
    QCOMPARE(names.size(), 1);
    QCOMPARE(names.first().first().toStringList(), QStringList({"101", "100"}));
    QVERIFY(!h.manager()->isPending(1));
    QVERIFY(h.errors().isEmpty());

    // A second closing event of the same list reports nothing more.
    QVERIFY(h.eventForLast(sipPeers, QStringLiteral("PeerlistComplete")));
    QCOMPARE(names.size(), 1);
}

// Which "PeerEntry" events of a running list request count.
void TestSipPeerExtension::peerEntries_data()
{
    QTest::addColumn<QString>("channelType");
    QTest::addColumn<QString>("ownership");
    QTest::addColumn<bool>("counted");

    QTest::newRow("SIP of the request") << "SIP" << "request" << true;
    QTest::newRow("IAX2") << "IAX2" << "request" << false;
    QTest::newRow("sip in lower case") << "sip" << "request" << false;
    QTest::newRow("no channel type") << "" << "request" << false;
    QTest::newRow("foreign ActionID") << "SIP" << "foreign" << false;
    QTest::newRow("no ActionID") << "SIP" << "none" << false;
    QTest::newRow("of a finished request") << "SIP" << "finished" << false;
}

void TestSipPeerExtension::peerEntries()
{
    QFETCH(QString, channelType);
    QFETCH(QString, ownership);
    QFETCH(bool, counted);

    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy names(sip, &PeerAbstractExtension::peerNamesRead);
    sip->queryPeerList();
    const AmiAction finished = h.lastAction();
    h.eventFor(finished, QStringLiteral("PeerlistComplete"));
    sip->queryPeerList();
    const AmiAction request = h.lastAction();

    Headers entry{{"Channeltype", channelType}, {"ObjectName", "300"}};
    if (ownership == QLatin1String("request"))
        h.eventFor(request, QStringLiteral("PeerEntry"), entry);
    else if (ownership == QLatin1String("finished"))
        h.eventFor(finished, QStringLiteral("PeerEntry"), entry);
    else if (ownership == QLatin1String("foreign"))
        h.event(QStringLiteral("PeerEntry"), withForeignActionId(entry));
    else
        h.event(QStringLiteral("PeerEntry"), entry);
    // The same name twice is listed once.
    h.eventFor(request, QStringLiteral("PeerEntry"), {{"Channeltype", "SIP"}, {"ObjectName", "100"}});
    h.eventFor(request, QStringLiteral("PeerEntry"), {{"Channeltype", "SIP"}, {"ObjectName", "100"}});
    h.eventFor(request, QStringLiteral("PeerlistComplete"));

    QCOMPARE(names.size(), 2);
    const QStringList expected = counted ? QStringList{"100", "300"} : QStringList{"100"};
    QCOMPARE(sorted(names.last().first().toStringList()), expected);
}

void TestSipPeerExtension::newListStartsEmpty()
{
    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy names(sip, &PeerAbstractExtension::peerNamesRead);
    sip->queryPeerList();
    h.eventForLast(sipPeers, QStringLiteral("PeerEntry"), {{"Channeltype", "SIP"}, {"ObjectName", "100"}});
    h.eventForLast(sipPeers, QStringLiteral("PeerlistComplete"));

    // A server without SIP peers now: the list is empty, not the old one.
    sip->queryPeerList();
    QVERIFY(h.answerLast(sipPeers, {{"Message", "Peer status list will follow"}}));
    h.eventForLast(sipPeers, QStringLiteral("PeerlistComplete"), {{"ListItems", "0"}});
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.at(0).first().toStringList(), QStringList{"100"});
    QCOMPARE(names.at(1).first().toStringList(), QStringList());
}

// The retrieval runs both lists side by side: each extension sees the other's
// entries and closing event and must keep to its own.
void TestSipPeerExtension::listsOfBothTypesDoNotMix()
{
    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy sipNames(sip, &PeerAbstractExtension::peerNamesRead);
    QSignalSpy iaxNames(iax, &PeerAbstractExtension::peerNamesRead);

    sip->queryPeerList();
    iax->queryPeerList();
    QCOMPARE(h.actions(sipPeers).size(), 1);
    QCOMPARE(h.actions(QStringLiteral("IAXpeerlist")).size(), 1);

    h.eventForLast(sipPeers, QStringLiteral("PeerEntry"), {{"Channeltype", "SIP"}, {"ObjectName", "100"}});
    h.eventForLast(QStringLiteral("IAXpeerlist"), QStringLiteral("PeerEntry"),
                   {{"Channeltype", "IAX"}, {"ObjectName", "200"}});
    h.eventForLast(QStringLiteral("IAXpeerlist"), QStringLiteral("PeerlistComplete"));
    QVERIFY(sipNames.isEmpty());
    QCOMPARE(iaxNames.size(), 1);
    QCOMPARE(iaxNames.first().first().toStringList(), QStringList{"200"});

    h.eventForLast(sipPeers, QStringLiteral("PeerEntry"), {{"Channeltype", "SIP"}, {"ObjectName", "101"}});
    h.eventForLast(sipPeers, QStringLiteral("PeerlistComplete"));
    QCOMPARE(sipNames.size(), 1);
    QCOMPARE(sipNames.first().first().toStringList(), QStringList({"100", "101"}));
    QCOMPARE(iaxNames.size(), 1);
}

void TestSipPeerExtension::recordedDetailsAnswer_data()
{
    // Asterisk 11 answers "Status: Unmonitored" for every peer it does not
    // qualify ("qualify = no"); the address in the same answer tells whether
    // the device is registered.
    QTest::addColumn<QString>("address"); // the answer's "Address-IP" line as Asterisk writes it
    QTest::addColumn<int>("status");

    QTest::newRow("as recorded: registered from 127.0.0.1")
        << "Address-IP: 127.0.0.1" << int(Channel::StatusRegistered);
    QTest::newRow("no address yet") << "Address-IP: (null)" << int(Channel::StatusUnregistered);
    QTest::newRow("no address, the list's form") << "IPaddress: -none-" << int(Channel::StatusUnregistered);
    QTest::newRow("an address in the list's form") << "IPaddress: 10.0.0.7" << int(Channel::StatusRegistered);
    QTest::newRow("no address line at all") << "" << int(Channel::StatusUnregistered);
}

void TestSipPeerExtension::recordedDetailsAnswer()
{
    QFETCH(QString, address);
    QFETCH(int, status);

    QString answer = recordedShowPeerAnswer();
    QVERIFY(answer.contains(QStringLiteral("\nAddress-IP: 127.0.0.1\n")));
    answer.replace(QStringLiteral("\nAddress-IP: 127.0.0.1\n"),
                   address.isEmpty() ? QStringLiteral("\n") : QLatin1Char('\n') + address + QLatin1Char('\n'));

    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy read(sip, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(sip, &PeerAbstractExtension::peerIgnored);
    QSignalSpy mismatched(sip, &PeerAbstractExtension::peerInfoMismatched);
    sip->queryPeerInfo(QStringLiteral("100"));
    QCOMPARE(h.wireText(), QStringLiteral("Action: SIPshowPeer\r\nPeer: 100\r\nActionID: Merovantis-1\r\n\r\n"));
    QVERIFY(h.replyToLast(sipShowPeer, answer));

    QVERIFY(ignored.isEmpty());
    QVERIFY(mismatched.isEmpty());
    QCOMPARE(read.size(), 1);
    const Peer peer = read.first().first().value<Peer>();
    QCOMPARE(peer.id(), QStringLiteral("0~SIP/100"));
    QCOMPARE(peer.peerName(), QStringLiteral("100"));
    QCOMPARE(peer.channelType(), Channel::TypeSip);
    QVERIFY(peer.isInternal());
    QCOMPARE(peer.context(), QStringLiteral("from-internal"));
    QCOMPARE(peer.callerIdName(), QStringLiteral("Alice 100"));
    QCOMPARE(peer.callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(peer.voiceMailBox(), QString());
    QCOMPARE(int(peer.status()), status);
    // The status as Asterisk wrote it.
    QCOMPARE(h.mainLogEntries(), QStringList{"SIP peer '100' status read (100@from-internal, status Unmonitored)."});
    // Storing is the retrieval's decision, not the answer's.
    QVERIFY(h.status()->peers().isEmpty());
}

void TestSipPeerExtension::answerAboutAnotherPeer_data()
{
    QTest::addColumn<Headers>("answer");
    QTest::addColumn<bool>("mismatched");

    QTest::newRow("the peer asked for") << Headers{{"Channeltype", "SIP"}, {"ObjectName", "100"}} << false;
    QTest::newRow("another peer") << Headers{{"Channeltype", "SIP"}, {"ObjectName", "101"}} << true;
    QTest::newRow("the name in other case") << Headers{{"Channeltype", "SIP"}, {"ObjectName", "Trunk"}} << true;
    QTest::newRow("no channel type") << Headers{{"ObjectName", "100"}} << true;
    QTest::newRow("another channel type") << Headers{{"Channeltype", "IAX2"}, {"ObjectName", "100"}} << true;
}

// The answer to a details query ends it whatever it names: the retrieval
// hears of a useless one instead of waiting for an answer that will not come.
void TestSipPeerExtension::answerAboutAnotherPeer()
{
    QFETCH(Headers, answer);
    QFETCH(bool, mismatched);

    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy read(sip, &PeerAbstractExtension::peerRead);
    QSignalSpy mismatches(sip, &PeerAbstractExtension::peerInfoMismatched);
    const QString asked = answer.value(QStringLiteral("ObjectName")) == QLatin1String("Trunk")
                              ? QStringLiteral("trunk")
                              : QStringLiteral("100");
    sip->queryPeerInfo(asked);
    answer.insert({{"Context", "from-internal"}, {"Callerid", "100"}, {"Status", "OK (5 ms)"}});
    QVERIFY(h.answerLast(sipShowPeer, answer));
    QCOMPARE(read.size(), 1);
    QCOMPARE(mismatches.size(), mismatched ? 1 : 0);
    if (mismatched)
        QCOMPARE(mismatches.first().first().toString(), asked);
}

void TestSipPeerExtension::details_data()
{
    QTest::addColumn<Headers>("answer");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("callerIdName");
    QTest::addColumn<QString>("callerIdNumber");
    QTest::addColumn<QString>("voiceMailBox");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("logEntry");

    const Headers base{{"Channeltype", "SIP"}, {"ObjectName", "100"}, {"Context", "from-internal"},
                       {"Callerid", "\"Ann\" <100>"}, {"VoiceMailbox", "100@default"}, {"Status", "OK (5 ms)"}};
    auto with = [&base](const Headers& changes, const QStringList& removed = {}) {
        Headers answer = base;
        answer.insert(changes);
        for (const QString& key : removed)
            answer.remove(key);
        return answer;
    };

    QTest::newRow("reachable") << base << true << "Ann" << "100" << "100@default" << int(Channel::StatusRegistered)
                               << "SIP peer '100' status read (100@from-internal, status OK (5 ms)).";
    QTest::newRow("caller id without name and number")
        << with({{"Callerid", "\"\" <>"}}) << false << "" << "" << "100@default" << int(Channel::StatusRegistered)
        << "SIP peer '100' status read but ignored (@from-internal, status OK (5 ms)).";
    QTest::newRow("bare number") << with({{"Callerid", "2100"}}) << true << "" << "2100" << "100@default"
                                 << int(Channel::StatusRegistered)
                                 << "SIP peer '100' status read (2100@from-internal, status OK (5 ms)).";
    QTest::newRow("no caller id: the name is the number")
        << with({}, {"Callerid"}) << true << "" << "100" << "100@default" << int(Channel::StatusRegistered)
        << "SIP peer '100' status read (100@from-internal, status OK (5 ms)).";
    QTest::newRow("empty context") << with({{"Context", ""}}) << false << "Ann" << "100" << "100@default"
                                   << int(Channel::StatusRegistered)
                                   << "SIP peer '100' status read but ignored (100@, status OK (5 ms)).";
    QTest::newRow("no context") << with({}, {"Context"}) << false << "Ann" << "100" << "100@default"
                                << int(Channel::StatusRegistered)
                                << "SIP peer '100' status read but ignored (100@, status OK (5 ms)).";
    QTest::newRow("unreachable") << with({{"Status", "UNREACHABLE"}}) << true << "Ann" << "100" << "100@default"
                                 << int(Channel::StatusUnknown)
                                 << "SIP peer '100' status read (100@from-internal, status UNREACHABLE).";
    QTest::newRow("unknown") << with({{"Status", "UNKNOWN"}}) << true << "Ann" << "100" << "100@default"
                             << int(Channel::StatusUnknown)
                             << "SIP peer '100' status read (100@from-internal, status UNKNOWN).";
    QTest::newRow("unregistered") << with({{"Status", "Unregistered"}}, {"VoiceMailbox"}) << true << "Ann" << "100"
                                  << "" << int(Channel::StatusUnregistered)
                                  << "SIP peer '100' status read (100@from-internal, status Unregistered).";
}

void TestSipPeerExtension::details()
{
    QFETCH(Headers, answer);
    QFETCH(bool, kept);
    QFETCH(QString, callerIdName);
    QFETCH(QString, callerIdNumber);
    QFETCH(QString, voiceMailBox);
    QFETCH(int, status);
    QFETCH(QString, logEntry);

    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy read(sip, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(sip, &PeerAbstractExtension::peerIgnored);
    sip->queryPeerInfo(QStringLiteral("100"));
    QVERIFY(h.answerLast(sipShowPeer, answer));

    QCOMPARE(read.size(), kept ? 1 : 0);
    QCOMPARE(ignored.size(), kept ? 0 : 1);
    const Peer peer = (kept ? read : ignored).first().first().value<Peer>();
    QCOMPARE(peer.id(), QStringLiteral("0~SIP/100"));
    QVERIFY(peer.isInternal());
    QCOMPARE(peer.context(), answer.value(QStringLiteral("Context")));
    QCOMPARE(peer.callerIdName(), callerIdName);
    QCOMPARE(peer.callerIdNumber(), callerIdNumber);
    QCOMPARE(peer.voiceMailBox(), voiceMailBox);
    QCOMPARE(int(peer.status()), status);
    QCOMPARE(h.mainLogEntries().last(), logEntry);
    QVERIFY(h.errors().isEmpty());
}

void TestSipPeerExtension::answersToOtherActionsBuildNothing()
{
    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy read(sip, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(sip, &PeerAbstractExtension::peerIgnored);
    QSignalSpy names(sip, &PeerAbstractExtension::peerNamesRead);
    sip->queryPeerList();
    QVERIFY(h.answerLast(sipPeers, {{"Channeltype", "SIP"}, {"ObjectName", "100"}, {"Context", "default"}}));
    QVERIFY(read.isEmpty());
    QVERIFY(ignored.isEmpty());
    QVERIFY(names.isEmpty());
    QCOMPARE(h.mainLogEntries(), QStringList{"Requesting the list of SIP peers."});
}

void TestSipPeerExtension::refusals_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("list: permission") << sipPeers << "Permission denied" << int(AmiError::PermissionDenied)
                                      << "Permission to get the list of SIP peers denied.\n\nPlease set the \"system\" "
                                         "permission of your user in the manager.conf configuration file. It is "
                                         "required in order to be aware of SIP peers.";
    QTest::newRow("list: unknown command")
        << sipPeers << "Invalid/unknown command: SIPpeers. Use Action: ListCommands to show available commands."
        << int(AmiError::UnsupportedAction) << "Couldn't get the list of SIP peers because Asterisk doesn't support it.";
    QTest::newRow("list: other") << sipPeers << "Internal failure" << int(AmiError::UnknownError)
                                 << "Error while trying to get the list of SIP peers: Internal failure";
    QTest::newRow("list: permission in another case")
        << sipPeers << "permission denied" << int(AmiError::UnknownError)
        << "Error while trying to get the list of SIP peers: permission denied";
    QTest::newRow("list: unknown command in another case")
        << sipPeers << "invalid/unknown command" << int(AmiError::UnknownError)
        << "Error while trying to get the list of SIP peers: invalid/unknown command";
    QTest::newRow("details: permission")
        << sipShowPeer << "Permission denied" << int(AmiError::PermissionDenied)
        << "Permission to get the details about the '10%1' peer denied.\n\nPlease set the \"command\" permission of "
           "your user in the manager.conf configuration file. It is required in order to be aware of SIP peers.";
    QTest::newRow("details: unknown command")
        << sipShowPeer << "Invalid/unknown command: SIPshowPeer." << int(AmiError::UnsupportedAction)
        << "Couldn't get the details about the SIP '10%1' peer because Asterisk doesn't support it.";
    QTest::newRow("details: other") << sipShowPeer << "Peer 10%1 not found." << int(AmiError::UnknownError)
                                    << "Error while trying to get the details about the SIP '10%1' peer: Peer 10%1 "
                                       "not found.";
}

void TestSipPeerExtension::refusals()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);

    ExtensionHarness h;
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy errors(sip, &AmiExtension::errorHappened);
    QSignalSpy names(sip, &PeerAbstractExtension::peerNamesRead);
    QSignalSpy read(sip, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(sip, &PeerAbstractExtension::peerIgnored);
    // A peer name with a placeholder in it must come out as it is.
    if (action == sipPeers)
        sip->queryPeerList();
    else
        sip->queryPeerInfo(QStringLiteral("10%1"));
    QVERIFY(h.refuseLast(action, message));

    QCOMPARE(errors.size(), 1);
    const AmiError error = errors.first().first().value<AmiError>();
    QCOMPARE(error.errorCode(), code);
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(error.extensionName(), QStringLiteral("SipPeerExtension"));
    QCOMPARE(error.serverId(), 0);
    QCOMPARE(h.mainLogEntries().last(), text);
    QVERIFY(names.isEmpty());
    QVERIFY(read.isEmpty());
    QVERIFY(ignored.isEmpty());
    QVERIFY(h.warnings().isEmpty());
}

// "PeerStatus" keeps every stored device current, IAX2 ones included.
void TestSipPeerExtension::peerStatus_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("peerStatus");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("announced");

    QTest::newRow("unregistered") << "SIP/100" << "Unregistered" << int(Channel::StatusUnregistered) << true;
    QTest::newRow("unreachable") << "SIP/100" << "Unreachable" << int(Channel::StatusUnregistered) << true;
    QTest::newRow("lagged") << "SIP/100" << "Lagged" << int(Channel::StatusUnknown) << true;
    QTest::newRow("rejected") << "SIP/100" << "Rejected" << int(Channel::StatusUnknown) << true;
    QTest::newRow("unchanged") << "SIP/100" << "Registered" << int(Channel::StatusRegistered) << false;
    QTest::newRow("reachable again") << "SIP/100" << "Reachable" << int(Channel::StatusRegistered) << false;
    QTest::newRow("an IAX2 device") << "IAX2/200" << "Unreachable" << int(Channel::StatusUnregistered) << true;
}

void TestSipPeerExtension::peerStatus()
{
    QFETCH(QString, peer);
    QFETCH(QString, peerStatus);
    QFETCH(int, expected);
    QFETCH(bool, announced);

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer sip100 = store.peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"));
    const Peer iax200 = store.peer(QStringLiteral("IAX2/200"));
    h.add<SipPeerExtension>();
    QSignalSpy updated(h.status(), &AsteriskStatus::peerUpdated);

    h.event(QStringLiteral("PeerStatus"), {{"Privilege", "system,all"}, {"ChannelType", peer.section('/', 0, 0)},
                                            {"Peer", peer}, {"PeerStatus", peerStatus}});

    const Peer before = peer == QLatin1String("SIP/100") ? sip100 : iax200;
    const Peer after = h.status()->peerFromId(before.id());
    QCOMPARE(int(after.status()), expected);
    QCOMPARE(after.callerIdName(), before.callerIdName());
    QCOMPARE(after.context(), before.context());
    QCOMPARE(updated.size(), announced ? 1 : 0);
    // The other device is left alone.
    const Peer other = peer == QLatin1String("SIP/100") ? iax200 : sip100;
    QCOMPARE(h.status()->peerFromId(other.id()), other);
}

void TestSipPeerExtension::peerStatusOfAnUnknownDevice()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer sip100 = store.peer(QStringLiteral("SIP/100"));
    h.add<SipPeerExtension>();
    QSignalSpy updated(h.status(), &AsteriskStatus::peerUpdated);

    h.event(QStringLiteral("PeerStatus"), {{"Peer", "SIP/101"}, {"PeerStatus", "Unregistered"}});
    h.event(QStringLiteral("PeerStatus"), {{"Peer", "100"}, {"PeerStatus", "Unregistered"}});
    h.event(QStringLiteral("PeerStatus"), {{"PeerStatus", "Unregistered"}});

    QVERIFY(updated.isEmpty());
    QCOMPARE(h.status()->peers().count(), 1);
    QCOMPARE(h.status()->peerFromId(sip100.id()), sip100);
}

// A device added on the PBX after the login: its first "PeerStatus" asks for
// its details, and a kept answer stores it. A failed request is only logged:
// an error signal would fail a status retrieval that runs meanwhile.
void TestSipPeerExtension::unknownDeviceIsAskedFor_data()
{
    QTest::addColumn<Headers>("answer");
    QTest::addColumn<QString>("refusal"); // null: answered with `answer`
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("logEntry");

    const Headers described{{"Channeltype", "SIP"}, {"ObjectName", "300"}, {"Context", "from-internal"},
                            {"Callerid", "\"Carol\" <300>"}, {"Status", "OK (4 ms)"}};
    Headers withoutContext = described;
    withoutContext.insert(QStringLiteral("Context"), QString());
    Headers another = described;
    another.insert(QStringLiteral("ObjectName"), QStringLiteral("301"));

    QTest::newRow("described: stored") << described << QString() << true
                                       << "SIP peer '300' status read (300@from-internal, status OK (4 ms)).";
    QTest::newRow("described without context: ignored")
        << withoutContext << QString() << false << "SIP peer '300' status read but ignored (300@, status OK (4 ms)).";
    QTest::newRow("another peer described") << another << QString() << false
                                            << "SIP peer '301' status read (300@from-internal, status OK (4 ms)).";
    QTest::newRow("not found") << Headers() << "Peer 300 not found." << false
                               << "Warning: the details of the SIP peer '300' could not be read: Peer 300 not found.";
    QTest::newRow("permission denied") << Headers() << "Permission denied" << false
                                       << "Warning: the details of the SIP peer '300' could not be read: Permission denied";
}

void TestSipPeerExtension::unknownDeviceIsAskedFor()
{
    QFETCH(Headers, answer);
    QFETCH(QString, refusal);
    QFETCH(bool, stored);
    QFETCH(QString, logEntry);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"));
    h.add<SipPeerExtension>();
    QSignalSpy updated(h.status(), &AsteriskStatus::peerUpdated);

    h.event(QStringLiteral("PeerStatus"), {{"Privilege", "system,all"}, {"ChannelType", "SIP"}, {"Peer", "SIP/300"},
                                            {"PeerStatus", "Registered"}, {"Address", "127.0.0.1:25300"}});
    QCOMPARE(h.wireText(), QStringLiteral("Action: SIPshowPeer\r\nPeer: 300\r\nActionID: Merovantis-1\r\n\r\n"));
    QCOMPARE(h.mainLogEntries(), QStringList{"SIP peer '300' is not known yet: requesting its details."});
    if (refusal.isNull())
        QVERIFY(h.answerLast(sipShowPeer, answer));
    else
        QVERIFY(h.refuseLast(sipShowPeer, refusal));

    QVERIFY(h.errors().isEmpty());
    QCOMPARE(h.mainLogEntries().last(), logEntry);
    QCOMPARE(h.status()->peers().count(), stored ? 2 : 1);
    QCOMPARE(updated.size(), stored ? 1 : 0);
    const Peer peer = h.status()->peerFromId(QStringLiteral("0~SIP/300"));
    QCOMPARE(peer.isValid(), stored);
    if (stored) {
        QCOMPARE(peer.context(), QStringLiteral("from-internal"));
        QCOMPARE(peer.callerIdName(), QStringLiteral("Carol"));
        QCOMPARE(peer.callerIdNumber(), QStringLiteral("300"));
        QCOMPARE(peer.status(), Channel::StatusRegistered);
        QVERIFY(peer.isInternal());
    }
}

void TestSipPeerExtension::unknownDeviceIsAskedForOncePerLogin()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"));
    auto* sip = h.add<SipPeerExtension>();
    auto status = [&h](const QString& peer, const QString& peerStatus) {
        h.event(QStringLiteral("PeerStatus"), {{"Peer", peer}, {"PeerStatus", peerStatus}});
    };

    // Other types, names without a device and stored devices ask nothing.
    status(QStringLiteral("SIP/300"), QStringLiteral("Registered"));
    status(QStringLiteral("SIP/300"), QStringLiteral("Reachable"));
    status(QStringLiteral("IAX2/300"), QStringLiteral("Registered"));
    status(QStringLiteral("SIP/"), QStringLiteral("Registered"));
    status(QStringLiteral("300"), QStringLiteral("Registered"));
    status(QStringLiteral("SIP/100"), QStringLiteral("Unreachable"));
    QCOMPARE(h.actions(sipShowPeer).size(), 1);
    QVERIFY(h.refuseLast(sipShowPeer, QStringLiteral("Peer 300 not found.")));
    status(QStringLiteral("SIP/300"), QStringLiteral("Registered"));
    QCOMPARE(h.actions(sipShowPeer).size(), 1);

    // The next login lets it be asked for again; once stored, its changes are
    // written like any other device's.
    sip->queryPeerList();
    status(QStringLiteral("SIP/300"), QStringLiteral("Registered"));
    QCOMPARE(h.actions(sipShowPeer).size(), 2);
    QVERIFY(h.answerLast(sipShowPeer, {{"Channeltype", "SIP"}, {"ObjectName", "300"}, {"Context", "from-internal"},
                                       {"Callerid", "300"}, {"Status", "OK (4 ms)"}}));
    status(QStringLiteral("SIP/300"), QStringLiteral("Unreachable"));
    QCOMPARE(h.actions(sipShowPeer).size(), 2);
    QCOMPARE(h.status()->peerFromId(QStringLiteral("0~SIP/300")).status(), Channel::StatusUnregistered);
    QCOMPARE(h.status()->peerFromId(QStringLiteral("0~SIP/100")).status(), Channel::StatusUnregistered);
    QVERIFY(h.errors().isEmpty());
}

// The registration changes of the recorded calls, replayed through the reader
// over a store that knows the three devices (and not the unknown SIP/100x).
void TestSipPeerExtension::recordedRegistrationChanges()
{
    const QString script =
        SimulatedAsteriskScript::readCaptureFile(AmiCapture::path(QStringLiteral("asterisk-11.25.3-sip-calls.txt")));
    QVERIFY(!script.isEmpty());

    ExtensionHarness h;
    StoreFixture store(h.status());
    for (const QString& device : {QStringLiteral("SIP/100"), QStringLiteral("SIP/101"), QStringLiteral("SIP/102")}) {
        Peer peer = store.peer(device);
        peer.setStatus(Channel::StatusUnknown);
        h.status()->updatePeer(peer);
    }
    auto* sip = h.add<SipPeerExtension>();
    QSignalSpy names(sip, &PeerAbstractExtension::peerNamesRead);
    QStringList changes;
    connect(h.status(), &AsteriskStatus::peerUpdated, this,
            [&changes](const Peer& peer) { changes << peer.id() + QLatin1Char(' ') + QString::number(peer.status()); });
    h.receive(script);

    // 100 and 101 register; 102 registers, unregisters, registers again and
    // expires.
    // (Status numbers: 2 registered, 1 unregistered.)
    QCOMPARE(changes, QStringList({"0~SIP/100 2", "0~SIP/101 2", "0~SIP/102 2", "0~SIP/102 1", "0~SIP/102 2",
                                   "0~SIP/102 1"}));
    QCOMPARE(h.status()->peerFromId(QStringLiteral("0~SIP/102")).status(), Channel::StatusUnregistered);
    QCOMPARE(h.status()->peers().count(), 3);
    // The recorded list answered somebody else's request.
    QVERIFY(names.isEmpty());
}

} // namespace tst_sippeerextension

KESTROVANE_TEST_GUILESS_MAIN(tst_sippeerextension::TestSipPeerExtension)
#include "tst_sippeerextension.moc"
