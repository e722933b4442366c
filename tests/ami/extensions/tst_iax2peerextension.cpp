#include "ami/extensions/iax2peerextension.h"
#include "ami/extensions/versionextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/amicapture.h"
#include "support/ami/amimessageaccess.h"
#include "support/ami/extensionharness.h"
#include "support/asterisk/simulatedasteriskpeers.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_iax2peerextension {

namespace {

typedef ExtensionHarness::Headers Headers;

const QString tableListAction = QStringLiteral("IAXpeers");
const QString eventListAction = QStringLiteral("IAXpeerlist");
const QString command = QStringLiteral("Command");

// Finds the given Asterisk version through the real version extension
// (empty: the version stays unknown).
void findVersion(ExtensionHarness& h, const QString& version)
{
    auto* extension = h.add<VersionExtension>();
    if (version.isEmpty())
        return;
    extension->queryAsteriskVersion();
    h.answerLast(QStringLiteral("CoreSettings"), {{"AsteriskVersion", version}});
}

SimulatedAsteriskPeer iaxPeer(const QString& name)
{
    SimulatedAsteriskPeer peer;
    peer.channelType = QStringLiteral("IAX2");
    peer.name = name;
    peer.context = QStringLiteral("from-internal");
    peer.callerIdName = QStringLiteral("Bob");
    peer.callerIdNumber = name;
    peer.mailbox = name + QStringLiteral("@default");
    peer.status = QStringLiteral("OK (3 ms)");
    return peer;
}

// An answer to a "Command" this extension did not send in this form.
AmiResponse commandAnswer(const QString& sentCommand, const QStringList& output)
{
    AmiAction sent(command);
    sent.setParameter(command, sentCommand);
    AmiResponse answer = AmiMessageAccess::response({{"Response", "Follows"}, {"Privilege", "Command"}}, output);
    AmiMessageAccess::attach(answer, sent);
    return answer;
}

} // namespace

class TestIax2PeerExtension : public QObject
{
    Q_OBJECT

private slots:
    void listActionFollowsTheVersion_data();
    void listActionFollowsTheVersion();
    void tableList_data();
    void tableList();
    void answerWithoutTable();
    void eventList();
    void recordedEmptyEventList();
    void eventListEntries_data();
    void eventListEntries();
    void details_data();
    void details();
    void registrationFromTheAddress_data();
    void registrationFromTheAddress();
    void detailsAboutAnotherPeer();
    void detailsCommandIsMatchedWithoutCase();
    void answersToOtherCommandsAreIgnored();
    void peerNotFound_data();
    void peerNotFound();
    void onlyPlainNamesGoIntoTheCommand_data();
    void onlyPlainNamesGoIntoTheCommand();
    void parseDetails_data();
    void parseDetails();
    void refusals_data();
    void refusals();
    void peerStatusIsLeftToTheSipExtension();
    void unknownDeviceIsAskedFor_data();
    void unknownDeviceIsAskedFor();
};

void TestIax2PeerExtension::listActionFollowsTheVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("versionExtension");
    QTest::addColumn<QString>("action");

    QTest::newRow("1.2") << "1.2.30" << true << tableListAction;
    QTest::newRow("1.4") << "1.4.21" << true << tableListAction;
    QTest::newRow("1.6") << "1.6.2.24" << true << eventListAction;
    QTest::newRow("1.8") << "1.8.32.3" << true << eventListAction;
    QTest::newRow("11") << "11.25.3" << true << eventListAction;
    QTest::newRow("unknown version") << "" << true << eventListAction;
    QTest::newRow("no version extension") << "" << false << eventListAction;
}

void TestIax2PeerExtension::listActionFollowsTheVersion()
{
    QFETCH(QString, version);
    QFETCH(bool, versionExtension);
    QFETCH(QString, action);

    ExtensionHarness h;
    if (versionExtension)
        findVersion(h, version);
    auto* iax = h.add<Iax2PeerExtension>();
    QCOMPARE(iax->name(), QStringLiteral("Iax2PeerExtension"));
    QCOMPARE(iax->channelType(), Channel::TypeIax2);
    h.clearActions();

    iax->queryPeerList();
    QCOMPARE(h.written().size(), 1);
    QCOMPARE(h.lastAction().actionType(), action);
    QVERIFY(h.lastAction().hasAssociatedEvents());
    QVERIFY(h.mainLogEntries().endsWith(QStringLiteral("Requesting the list of IAX peers.")));
}

// Asterisk 1.4 answers "IAXpeers" with its console table, without a
// "Response" line.
void TestIax2PeerExtension::tableList_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("names");

    auto table = [](const QStringList& lines) {
        return QStringLiteral("ActionID: ${ActionID}\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    };
    const QString heading = QStringLiteral("Name/Username    Host                 Mask             Port          Status");
    QTest::newRow("two peers") << table({heading,
                                         "200/200          (Unspecified)   (D)  255.255.255.255  0             Unmonitored",
                                         "201              10.0.0.7        (S)  255.255.255.255  4569          OK (3 ms)",
                                         "2 iax2 peers [0 online, 0 offline, 2 unmonitored]"})
                               << QStringList{"200", "201"};
    QTest::newRow("a line with a name only") << table({heading, "  202  ", "203/x 10.0.0.8",
                                                       "2 iax2 peers [0 online, 0 offline, 2 unmonitored]"})
                                             << QStringList{"203"};
    QTest::newRow("repeated and indented")
        << table({heading, "   200/a  (Unspecified)", "Server: pbx", "200 (Unspecified)"}) << QStringList{"200", "200"};
    QTest::newRow("heading and summary only")
        << table({heading, "0 iax2 peers [0 online, 0 offline, 0 unmonitored]"}) << QStringList();
    SimulatedAsteriskPeer longName = iaxPeer(QStringLiteral("abcdefghijklmnopq"));
    QTest::newRow("a long name is cut") << SimulatedAsteriskPeers::iaxPeersTableAnswer({iaxPeer("200"), longName})
                                        << QStringList{"200", "abcdefghijklmno"};
}

void TestIax2PeerExtension::tableList()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, names);

    ExtensionHarness h;
    findVersion(h, QStringLiteral("1.4.21"));
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy namesRead(iax, &PeerAbstractExtension::peerNamesRead);
    iax->queryPeerList();
    const AmiAction request = h.lastAction(tableListAction);
    h.reply(request, answer);

    QCOMPARE(namesRead.size(), 1);
    QCOMPARE(namesRead.first().first().toStringList(), names);
    QVERIFY(h.errors().isEmpty());
    // The table was the whole answer: nothing that follows counts again.
    QVERIFY(!h.manager()->isPending(request.id()));
    h.eventFor(request, QStringLiteral("PeerlistComplete"));
    QCOMPARE(namesRead.size(), 1);
}

void TestIax2PeerExtension::answerWithoutTable()
{
    ExtensionHarness h;
    findVersion(h, QStringLiteral("1.4.21"));
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy namesRead(iax, &PeerAbstractExtension::peerNamesRead);
    iax->queryPeerList();
    QVERIFY(h.answerLast(tableListAction));
    QVERIFY(namesRead.isEmpty());
    // The names may still come as events.
    h.eventForLast(tableListAction, QStringLiteral("PeerEntry"), {{"Channeltype", "IAX2"}, {"ObjectName", "200"}});
    h.eventForLast(tableListAction, QStringLiteral("PeerlistComplete"));
    QCOMPARE(namesRead.size(), 1);
    QCOMPARE(namesRead.first().first().toStringList(), QStringList{"200"});
}

// Newer versions answer with events; the answer itself has no text.
void TestIax2PeerExtension::eventList()
{
    ExtensionHarness h;
    findVersion(h, QStringLiteral("11.25.3"));
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy namesRead(iax, &PeerAbstractExtension::peerNamesRead);
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(iax, &PeerAbstractExtension::peerIgnored);
    iax->queryPeerList();

    const QList<SimulatedAsteriskPeer> peers{iaxPeer(QStringLiteral("200")), iaxPeer(QStringLiteral("trunk"))};
    QVERIFY(h.replyToLast(eventListAction, SimulatedAsteriskPeers::iaxPeerListAnswer(peers)));

    QCOMPARE(namesRead.size(), 1);
    QCOMPARE(namesRead.first().first().toStringList(), QStringList({"200", "trunk"}));
    // Asterisk 11's entries carry no context: each is reported as ignored,
    // and only the details decide what is stored.
    QVERIFY(read.isEmpty());
    QCOMPARE(ignored.size(), 2);
    QCOMPARE(ignored.first().first().value<Peer>().id(), QStringLiteral("0~IAX2/200"));
    QVERIFY(!h.manager()->isPending(h.lastAction(eventListAction).id()));
    QVERIFY(h.status()->peers().isEmpty());
    QVERIFY(!h.mainLogEntries().contains(QStringLiteral("The list of peers IAX2 is empty.")));
}

// The recorded session's IAX2 list of a server without IAX2 peers, answering
// the extension's own request.
void TestIax2PeerExtension::recordedEmptyEventList()
{
    AmiCapture capture;
    QVERIFY(capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-session.txt"))));
    QString answer;
    for (const AmiCapture::Message& message : capture.messages()) {
        if (message.lines.contains(QStringLiteral("ActionID: a-iaxpeerlist"))) {
            QStringList lines = message.lines;
            lines.replaceInStrings(QStringLiteral("a-iaxpeerlist"), QStringLiteral("${ActionID}"));
            answer += lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
        }
    }
    QVERIFY(answer.contains(QStringLiteral("PeerlistComplete")));

    ExtensionHarness h;
    findVersion(h, QStringLiteral("11.25.3"));
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy namesRead(iax, &PeerAbstractExtension::peerNamesRead);
    iax->queryPeerList();
    QVERIFY(h.replyToLast(eventListAction, answer));

    QCOMPARE(namesRead.size(), 1);
    QCOMPARE(namesRead.first().first().toStringList(), QStringList());
    QCOMPARE(h.mainLogEntries().mid(h.mainLogEntries().size() - 2),
             QStringList({"Requesting the list of IAX peers.", "The list of peers IAX2 is empty."}));
}

// One "PeerEntry" after the entry of peer 200 of the running request.
void TestIax2PeerExtension::eventListEntries_data()
{
    QTest::addColumn<Headers>("entry");
    QTest::addColumn<bool>("ownActionId");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("logEntry");
    QTest::addColumn<QStringList>("names");

    const Headers withContext{{"Channeltype", "IAX2"}, {"ObjectName", "201"}, {"Context", "from-internal"},
                              {"Callerid", "\"Bob\" <>"}, {"VoiceMailbox", "201@default"}, {"Status", "UNREACHABLE"}};
    QTest::newRow("with a context: read, even without a number")
        << withContext << true << "read" << "IAX2 iax2 peer '201' status read (@from-internal, status UNREACHABLE)."
        << QStringList{"200", "201"};
    QTest::newRow("foreign entries count too") << withContext << false << "read"
                                               << "IAX2 iax2 peer '201' status read (@from-internal, status UNREACHABLE)."
                                               << QStringList{"200", "201"};
    QTest::newRow("without a context") << Headers{{"Channeltype", "IAX"}, {"ObjectName", "201"}} << true << "ignored"
                                       << "" << QStringList{"200", "201"};
    QTest::newRow("a name seen before") << Headers{{"Channeltype", "IAX2"}, {"ObjectName", "200"}, {"Context", "x"}}
                                        << true << "" << "" << QStringList{"200"};
    QTest::newRow("a SIP entry") << Headers{{"Channeltype", "SIP"}, {"ObjectName", "100"}, {"Context", "x"}} << true
                                 << "" << "" << QStringList{"200"};
}

void TestIax2PeerExtension::eventListEntries()
{
    QFETCH(Headers, entry);
    QFETCH(bool, ownActionId);
    QFETCH(QString, signal);
    QFETCH(QString, logEntry);
    QFETCH(QStringList, names);

    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy namesRead(iax, &PeerAbstractExtension::peerNamesRead);
    iax->queryPeerList();
    h.eventForLast(eventListAction, QStringLiteral("PeerEntry"), {{"Channeltype", "IAX"}, {"ObjectName", "200"}});
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(iax, &PeerAbstractExtension::peerIgnored);
    const QStringList logBefore = h.mainLogEntries();

    if (ownActionId)
        h.eventForLast(eventListAction, QStringLiteral("PeerEntry"), entry);
    else
        h.event(QStringLiteral("PeerEntry"), entry);

    QCOMPARE(read.size(), signal == QLatin1String("read") ? 1 : 0);
    QCOMPARE(ignored.size(), signal == QLatin1String("ignored") ? 1 : 0);
    if (!signal.isEmpty()) {
        const Peer peer = (signal == QLatin1String("read") ? read : ignored).first().first().value<Peer>();
        QCOMPARE(peer.id(), QStringLiteral("0~IAX2/201"));
        QVERIFY(peer.isInternal());
        QCOMPARE(peer.context(), entry.value(QStringLiteral("Context")));
        QCOMPARE(peer.voiceMailBox(), entry.value(QStringLiteral("VoiceMailbox")));
    }
    const QStringList logAfter = h.mainLogEntries();
    QCOMPARE(logAfter.mid(logBefore.size()), logEntry.isEmpty() ? QStringList() : QStringList{logEntry});

    h.eventForLast(eventListAction, QStringLiteral("PeerlistComplete"));
    QCOMPARE(namesRead.size(), 1);
    QCOMPARE(namesRead.first().first().toStringList(), names);
}

void TestIax2PeerExtension::details_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("callerIdNumber");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("registration");
    QTest::addColumn<QString>("logEntry");

    QTest::newRow("reachable") << "from-internal" << "200" << "OK (3 ms)" << true << int(Channel::StatusRegistered)
                               << "IAX2 peer '200' status read (200@from-internal, status OK (3 ms)).";
    QTest::newRow("unreachable in upper case")
        << "from-internal" << "200" << "UNREACHABLE" << true << int(Channel::StatusUnknown)
        << "IAX2 peer '200' status read (200@from-internal, status UNREACHABLE).";
    QTest::newRow("no number") << "from-internal" << "" << "Unmonitored" << false << int(Channel::StatusUnregistered)
                               << "IAX2 peer '200' status read but ignored (@from-internal, status Unmonitored).";
    QTest::newRow("no context") << "" << "200" << "OK (3 ms)" << false << int(Channel::StatusRegistered)
                                << "IAX2 peer '200' status read but ignored (200@, status OK (3 ms)).";
}

void TestIax2PeerExtension::details()
{
    QFETCH(QString, context);
    QFETCH(QString, callerIdNumber);
    QFETCH(QString, status);
    QFETCH(bool, kept);
    QFETCH(int, registration);
    QFETCH(QString, logEntry);

    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(iax, &PeerAbstractExtension::peerIgnored);
    iax->queryPeerInfo(QStringLiteral("200"));
    QCOMPARE(h.wireText(), QStringLiteral("Action: Command\r\nCommand: iax2 show peer 200\r\nActionID: Merovantis-1\r\n\r\n"));
    QCOMPARE(h.mainLogEntries(), QStringList{"Requesting information about the IAX peer: 200"});

    SimulatedAsteriskPeer shown = iaxPeer(QStringLiteral("200"));
    shown.context = context;
    shown.callerIdNumber = callerIdNumber;
    shown.status = status;
    QVERIFY(h.replyToLast(command, SimulatedAsteriskPeers::iaxShowPeerAnswer(shown)));

    QCOMPARE(read.size(), kept ? 1 : 0);
    QCOMPARE(ignored.size(), kept ? 0 : 1);
    const Peer peer = (kept ? read : ignored).first().first().value<Peer>();
    QCOMPARE(peer.id(), QStringLiteral("0~IAX2/200"));
    QCOMPARE(peer.peerName(), QStringLiteral("200"));
    QVERIFY(peer.isInternal());
    QCOMPARE(peer.context(), context);
    QCOMPARE(peer.callerIdName(), QStringLiteral("Bob"));
    QCOMPARE(peer.callerIdNumber(), callerIdNumber);
    QCOMPARE(peer.voiceMailBox(), QStringLiteral("200@default"));
    QCOMPARE(int(peer.status()), registration);
    QCOMPARE(h.mainLogEntries().last(), logEntry);
    QVERIFY(h.errors().isEmpty());
    QVERIFY(h.status()->peers().isEmpty());
}

void TestIax2PeerExtension::registrationFromTheAddress_data()
{
    // "iax2 show peer" shows "Unmonitored" for a peer without "qualify"; its
    // "Addr->IP" line tells whether the device registered. The list's
    // entries give the address as "IPaddress".
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("address"); // in the details' form
    QTest::addColumn<QString>("listAddress");
    QTest::addColumn<int>("registration");

    QTest::newRow("unmonitored, registered")
        << "Unmonitored" << "127.0.0.1 Port 4569" << "127.0.0.1" << int(Channel::StatusRegistered);
    QTest::newRow("unmonitored, never registered")
        << "Unmonitored" << "(Unspecified) Port 0" << "(null)" << int(Channel::StatusUnregistered);
    QTest::newRow("unmonitored, no address") << "Unmonitored" << "" << "-none-" << int(Channel::StatusUnregistered);
    QTest::newRow("qualified: the status decides")
        << "UNREACHABLE" << "127.0.0.1 Port 4569" << "127.0.0.1" << int(Channel::StatusUnknown);
}

void TestIax2PeerExtension::registrationFromTheAddress()
{
    QFETCH(QString, status);
    QFETCH(QString, address);
    QFETCH(QString, listAddress);
    QFETCH(int, registration);

    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    iax->queryPeerInfo(QStringLiteral("200"));
    SimulatedAsteriskPeer shown = iaxPeer(QStringLiteral("200"));
    shown.status = status;
    QString answer = SimulatedAsteriskPeers::iaxShowPeerAnswer(shown);
    answer.replace(QStringLiteral("Addr->IP     : (Unspecified) Port 0"), QStringLiteral("Addr->IP     : ") + address);
    QVERIFY(h.replyToLast(command, answer));

    iax->queryPeerList();
    h.eventForLast(eventListAction, QStringLiteral("PeerEntry"),
                   {{"Channeltype", "IAX"}, {"ObjectName", "201"}, {"Context", "from-internal"},
                    {"IPaddress", listAddress}, {"Status", status}});

    QCOMPARE(read.size(), 2);
    QCOMPARE(read.at(0).first().value<Peer>().peerName(), QStringLiteral("200"));
    QCOMPARE(int(read.at(0).first().value<Peer>().status()), registration);
    QCOMPARE(read.at(1).first().value<Peer>().peerName(), QStringLiteral("201"));
    QCOMPARE(int(read.at(1).first().value<Peer>().status()), registration);
    QVERIFY(h.mainLogEntries().contains(
        QStringLiteral("IAX2 peer '200' status read (200@from-internal, status %1).").arg(status)));
}

void TestIax2PeerExtension::detailsAboutAnotherPeer()
{
    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    QSignalSpy mismatched(iax, &PeerAbstractExtension::peerInfoMismatched);
    iax->queryPeerInfo(QStringLiteral("200"));
    QVERIFY(h.replyToLast(command, SimulatedAsteriskPeers::iaxShowPeerAnswer(iaxPeer(QStringLiteral("201")))));
    QCOMPARE(read.size(), 1);
    QCOMPARE(mismatched.size(), 1);
    QCOMPARE(mismatched.first().first().toString(), QStringLiteral("200"));

    iax->queryPeerInfo(QStringLiteral("201"));
    QVERIFY(h.replyToLast(command, SimulatedAsteriskPeers::iaxShowPeerAnswer(iaxPeer(QStringLiteral("201")))));
    QCOMPARE(read.size(), 2);
    QCOMPARE(mismatched.size(), 1);
}

void TestIax2PeerExtension::detailsCommandIsMatchedWithoutCase()
{
    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    iax->attendResponse(commandAnswer(QStringLiteral("IAX2 SHOW PEER 200"),
                                      {"", "  * Name       : 200", "  Context      : default",
                                       "  Callerid     : \"Bob\" <200>", "  Status       : OK (1 ms)"}));
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().first().value<Peer>().id(), QStringLiteral("0~IAX2/200"));
}

void TestIax2PeerExtension::answersToOtherCommandsAreIgnored()
{
    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(iax, &PeerAbstractExtension::peerIgnored);
    QSignalSpy namesRead(iax, &PeerAbstractExtension::peerNamesRead);
    iax->attendResponse(commandAnswer(QStringLiteral("show version"), {"Peer 123456789012345 not found."}));
    iax->attendResponse(commandAnswer(QStringLiteral("sip show peer 200"), {"", "  * Name       : 200",
                                                                            "  Context      : default"}));
    AmiResponse other = AmiMessageAccess::response({{"Response", "Success"}}, {"Peer 200 not found."});
    AmiMessageAccess::attach(other, AmiAction(QStringLiteral("SIPshowPeer")));
    iax->attendResponse(other);

    QVERIFY(read.isEmpty());
    QVERIFY(ignored.isEmpty());
    QVERIFY(namesRead.isEmpty());
    QVERIFY(h.errors().isEmpty());
    QVERIFY(h.mainLogEntries().isEmpty());
}

// Short answers: the long-name case is skipped, anything else fails.
void TestIax2PeerExtension::peerNotFound_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<bool>("skipped");
    QTest::addColumn<QString>("text");

    QTest::newRow("15 characters") << "abcdefghijklmno" << QStringList{"Peer abcdefghijklmno not found.", ""} << true
                                   << "Warning: Iax2 peer 'abcdefghijklmno' couldn't be read because the peer name is "
                                      "too long. The maximum allowed name length is 15 characters.";
    QTest::newRow("16 characters, one line") << "abcdefghijklmnop" << QStringList{"Peer abcdefghijklmnop not found."}
                                             << true
                                             << "Warning: Iax2 peer 'abcdefghijklmnop' couldn't be read because the "
                                                "peer name is too long. The maximum allowed name length is 15 "
                                                "characters.";
    QTest::newRow("14 characters") << "abcdefghijklmn" << QStringList{"Peer abcdefghijklmn not found.", ""} << false
                                   << "Couldn't read the iax2 peer 'abcdefghijklmn'. Peer abcdefghijklmn not found.";
    QTest::newRow("short name") << "200" << QStringList{"Peer 200 not found.", ""} << false
                                << "Couldn't read the iax2 peer '200'. Peer 200 not found.";
    QTest::newRow("other text") << "abcdefghijklmno" << QStringList{"No such command 'iax2 show peer' (type 'core show "
                                                                    "help iax2 show' for other possible commands)"}
                                << false
                                << "Couldn't read the iax2 peer 'abcdefghijklmno'. No such command 'iax2 show peer' "
                                   "(type 'core show help iax2 show' for other possible commands)";
    QTest::newRow("indented: the whole line must match")
        << "abcdefghijklmno" << QStringList{" Peer abcdefghijklmno not found.", ""} << false
        << "Couldn't read the iax2 peer 'abcdefghijklmno'.  Peer abcdefghijklmno not found.";
}

void TestIax2PeerExtension::peerNotFound()
{
    QFETCH(QString, name);
    QFETCH(QStringList, output);
    QFETCH(bool, skipped);
    QFETCH(QString, text);

    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(iax, &PeerAbstractExtension::peerIgnored);
    QSignalSpy errors(iax, &AmiExtension::errorHappened);
    iax->queryPeerInfo(name);
    QVERIFY(h.replyToLast(command, SimulatedAsteriskScript::commandResponse(output)));

    QVERIFY(read.isEmpty());
    QCOMPARE(h.mainLogEntries().last(), text);
    if (skipped) {
        QVERIFY(errors.isEmpty());
        QCOMPARE(ignored.size(), 1);
        const Peer peer = ignored.first().first().value<Peer>();
        QCOMPARE(peer.id(), QStringLiteral("0~IAX2/") + name);
        QCOMPARE(peer.peerName(), name);
        QVERIFY(!peer.isInternal());
    } else {
        QVERIFY(ignored.isEmpty());
        QCOMPARE(errors.size(), 1);
        const AmiError error = errors.first().first().value<AmiError>();
        QCOMPARE(error.errorCode(), int(AmiError::PeerReadError));
        QCOMPARE(error.errorDescription(), text);
        QCOMPARE(error.extensionName(), QStringLiteral("Iax2PeerExtension"));
    }
}

// The name becomes part of a console command: only a plain name is sent.
void TestIax2PeerExtension::onlyPlainNamesGoIntoTheCommand_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownName");

    QTest::newRow("plain") << "trunk-2.b_c" << "";
    QTest::newRow("a blank") << "200 200" << "200 200";
    QTest::newRow("a second command") << "200\r\nAction: Hangup" << "200\\u000d\\u000aAction: Hangup";
    QTest::newRow("a tab") << "200\t" << "200\\u0009";
    QTest::newRow("no-break space") << QString::fromUtf8("200\u00a0") << "200\\u00a0";
    QTest::newRow("a control character") << QStringLiteral("20") + QChar(0x1b) + QStringLiteral("0") << "20\\u001b0";
    QTest::newRow("empty") << "" << "";
}

void TestIax2PeerExtension::onlyPlainNamesGoIntoTheCommand()
{
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    const bool plain = name == QLatin1String("trunk-2.b_c");
    QCOMPARE(Iax2PeerExtension::isPlainPeerName(name), plain);

    ExtensionHarness h;
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy ignored(iax, &PeerAbstractExtension::peerIgnored);
    iax->queryPeerInfo(name);

    if (plain) {
        QCOMPARE(h.lastAction(command).value(command), QStringLiteral("iax2 show peer trunk-2.b_c"));
        QVERIFY(ignored.isEmpty());
        return;
    }
    QVERIFY(h.written().isEmpty());
    // The retrieval waits for an answer about exactly this name.
    QCOMPARE(ignored.size(), 1);
    const Peer peer = ignored.first().first().value<Peer>();
    QCOMPARE(peer.peerName(), name);
    QCOMPARE(peer.channelType(), Channel::TypeIax2);
    QCOMPARE(peer.serverId(), 0);
    QCOMPARE(h.mainLogEntries(), QStringList{QStringLiteral("Warning: Iax2 peer '%1' skipped: a peer name must not be "
                                                            "empty nor hold white space or control characters.")
                                                 .arg(shownName)});
    QVERIFY(h.errors().isEmpty());
}

void TestIax2PeerExtension::parseDetails_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<Headers>("table");

    QTest::newRow("padded labels and values") << QStringList{"  * Name       : 200  ", "  Context      :from-internal"}
                                              << Headers{{"* Name", "200"}, {"Context", "from-internal"}};
    QTest::newRow("colons in the value") << QStringList{"  Addr->IP     : 10.0.0.7:4569 Port 4569"}
                                         << Headers{{"Addr->IP", "10.0.0.7:4569 Port 4569"}};
    QTest::newRow("a later label wins") << QStringList{"Status: Unmonitored", "Status : OK (3 ms)"}
                                        << Headers{{"Status", "OK (3 ms)"}};
    QTest::newRow("lines without a label") << QStringList{"", "   ", "no colon here", " : no label", "Mailbox :"}
                                           << Headers{{"Mailbox", ""}};
}

void TestIax2PeerExtension::parseDetails()
{
    QFETCH(QStringList, lines);
    QFETCH(Headers, table);
    QCOMPARE(Iax2PeerExtension::parseIaxPeerInfoAttachment(lines), table);
}

void TestIax2PeerExtension::refusals_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    const QString listDenied = QStringLiteral(
        "Permission to get the list of IAX2 peers denied.\n\nPlease set the \"system\" permission of your user in the "
        "manager.conf configuration file. It is required in order to be aware of IAX2 peers.");
    for (const QString& list : {tableListAction, eventListAction}) {
        QTest::addRow("%s: permission", qPrintable(list)) << list << "Permission denied" << int(AmiError::PermissionDenied)
                                                          << listDenied;
        QTest::addRow("%s: unknown command", qPrintable(list))
            << list << "Invalid/unknown command: " + list << int(AmiError::UnsupportedAction)
            << "Couldn't get the list of IAX2 peers because Asterisk doesn't support it.";
        QTest::addRow("%s: other", qPrintable(list)) << list << "Permission denied." << int(AmiError::UnknownError)
                                                     << "Error while trying to get the list of IAX2 peers: Permission "
                                                        "denied.";
    }
    QTest::newRow("details: permission")
        << command << "Permission denied" << int(AmiError::PermissionDenied)
        << "Permission to get the details about the IAX2 '2%1' peer denied.\n\nPlease set the \"command\" permission "
           "of your user in the manager.conf configuration file. It is required in order to be aware of IAX2 peers.";
    QTest::newRow("details: unknown command")
        << command << "Invalid/unknown command: Command." << int(AmiError::UnsupportedAction)
        << "Couldn't get the details about the IAX2 '2%1' peer because Asterisk doesn't support it.";
    QTest::newRow("details: other") << command << "Command blacklisted" << int(AmiError::UnknownError)
                                    << "Error while trying to get the details about the IAX2 '2%1' peer: Command "
                                       "blacklisted";
    QTest::newRow("details: permission in another case")
        << command << "PERMISSION DENIED" << int(AmiError::UnknownError)
        << "Error while trying to get the details about the IAX2 '2%1' peer: PERMISSION DENIED";
}

void TestIax2PeerExtension::refusals()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);

    ExtensionHarness h;
    findVersion(h, action == tableListAction ? QStringLiteral("1.4.21") : QStringLiteral("11.25.3"));
    auto* iax = h.add<Iax2PeerExtension>();
    QSignalSpy errors(iax, &AmiExtension::errorHappened);
    QSignalSpy namesRead(iax, &PeerAbstractExtension::peerNamesRead);
    QSignalSpy read(iax, &PeerAbstractExtension::peerRead);
    QSignalSpy ignored(iax, &PeerAbstractExtension::peerIgnored);
    if (action == command)
        iax->queryPeerInfo(QStringLiteral("2%1"));
    else
        iax->queryPeerList();
    QVERIFY(h.refuseLast(action, message));

    QCOMPARE(errors.size(), 1);
    const AmiError error = errors.first().first().value<AmiError>();
    QCOMPARE(error.errorCode(), code);
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(error.extensionName(), QStringLiteral("Iax2PeerExtension"));
    QCOMPARE(error.serverId(), 0);
    QCOMPARE(h.mainLogEntries().last(), text);
    QVERIFY(namesRead.isEmpty());
    QVERIFY(read.isEmpty());
    QVERIFY(ignored.isEmpty());
}

void TestIax2PeerExtension::peerStatusIsLeftToTheSipExtension()
{
    ExtensionHarness h;
    Peer stored(QStringLiteral("200"));
    stored.setServerId(0);
    stored.setChannelType(Channel::TypeIax2);
    stored.setStatus(Channel::StatusRegistered);
    h.status()->updatePeer(stored);
    h.add<Iax2PeerExtension>();
    QSignalSpy updated(h.status(), &AsteriskStatus::peerUpdated);
    h.event(QStringLiteral("PeerStatus"), {{"ChannelType", "IAX2"}, {"Peer", "IAX2/200"}, {"PeerStatus", "Unreachable"}});
    QVERIFY(updated.isEmpty());
    QCOMPARE(h.status()->peerFromId(QStringLiteral("0~IAX2/200")).status(), Channel::StatusRegistered);
}

// An IAX2 device added on the PBX after the login: its first "PeerStatus"
// asks for its details once, and a kept answer stores it; a failure is only
// logged, never reported as an error that would fail a running retrieval.
void TestIax2PeerExtension::unknownDeviceIsAskedFor_data()
{
    QTest::addColumn<QString>("answer");  // null: refused
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("logEntry");

    QTest::newRow("described: stored") << SimulatedAsteriskPeers::iaxShowPeerAnswer(iaxPeer(QStringLiteral("200")))
                                       << true << "IAX2 peer '200' status read (200@from-internal, status OK (3 ms)).";
    QTest::newRow("another peer described")
        << SimulatedAsteriskPeers::iaxShowPeerAnswer(iaxPeer(QStringLiteral("201"))) << false
        << "IAX2 peer '201' status read (201@from-internal, status OK (3 ms)).";
    QTest::newRow("not found") << SimulatedAsteriskPeers::iaxPeerNotFoundAnswer(QStringLiteral("200")) << false
                               << "Warning: the details of the IAX2 peer '200' could not be read: Peer 200 not found.";
    QTest::newRow("refused") << QString() << false
                             << "Warning: the details of the IAX2 peer '200' could not be read: Permission denied";
}

void TestIax2PeerExtension::unknownDeviceIsAskedFor()
{
    QFETCH(QString, answer);
    QFETCH(bool, stored);
    QFETCH(QString, logEntry);

    ExtensionHarness h;
    h.add<Iax2PeerExtension>();
    auto status = [&h](const QString& peer) {
        h.event(QStringLiteral("PeerStatus"), {{"ChannelType", peer.section(QLatin1Char('/'), 0, 0)}, {"Peer", peer},
                                                {"PeerStatus", "Registered"}});
    };
    // SIP devices are the SIP extension's; a name with a blank is not put
    // into the console command.
    status(QStringLiteral("SIP/200"));
    status(QStringLiteral("IAX2/a b"));
    status(QStringLiteral("IAX2/200"));
    status(QStringLiteral("IAX2/200"));
    QCOMPARE(h.wireText(), QStringLiteral("Action: Command\r\nCommand: iax2 show peer 200\r\nActionID: Merovantis-1\r\n\r\n"));
    if (answer.isNull())
        QVERIFY(h.refuseLast(command, QStringLiteral("Permission denied")));
    else
        QVERIFY(h.replyToLast(command, answer));

    QVERIFY(h.errors().isEmpty());
    QCOMPARE(h.mainLogEntries().last(), logEntry);
    QVERIFY(h.mainLogEntries().contains(QStringLiteral(
        "Warning: the details of the IAX2 peer 'a b' could not be read: the name is not a plain peer name.")));
    QCOMPARE(h.status()->peers().count(), stored ? 1 : 0);
    const Peer peer = h.status()->peerFromId(QStringLiteral("0~IAX2/200"));
    QCOMPARE(peer.isValid(), stored);
    if (stored) {
        QCOMPARE(peer.context(), QStringLiteral("from-internal"));
        QCOMPARE(peer.callerIdNumber(), QStringLiteral("200"));
        QCOMPARE(peer.status(), Channel::StatusRegistered);
    }
    status(QStringLiteral("IAX2/200"));
    QCOMPARE(h.actions(command).size(), 1);
}

} // namespace tst_iax2peerextension

KESTROVANE_TEST_GUILESS_MAIN(tst_iax2peerextension::TestIax2PeerExtension)
#include "tst_iax2peerextension.moc"
