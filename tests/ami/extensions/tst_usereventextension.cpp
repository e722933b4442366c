#include "ami/extensions/usereventextension.h"
#include "ami/extensions/versionextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/amicapture.h"
#include "support/ami/extensionharness.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/ami/storefixture.h"
#include "support/ami/versionfixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_usereventextension {

namespace {

const QString parkText = QStringLiteral(
    "Couldn't send a user event because the extension or the context to park calls is wrong.\n\nPlease modify your "
    "configuration and specify the right settings.");

struct Received {
    QString channel;
    QString name;
    QStringHash headers;
    bool own;
};

Received received(const QSignalSpy& spy, int index = 0)
{
    const QList<QVariant> arguments = spy.at(index);
    return {arguments.at(0).value<ChannelInstance>().channelWithInstanceId(), arguments.at(1).toString(),
            arguments.at(2).value<QStringHash>(), arguments.at(3).toBool()};
}

// Another extension's Originate that stays pending for its events.
class ProbeExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit ProbeExtension(AmiExtensionManager* manager)
        : AmiExtension(manager)
    {
    }
    QString name() const override { return QStringLiteral("ProbeExtension"); }
    void originate()
    {
        AmiAction action(QStringLiteral("Originate"));
        action.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/100"));
        action.setAssociatedEvents(true);
        sendAction(action);
    }
};

} // namespace

class TestUserEventExtension : public QObject
{
    Q_OBJECT

private slots:
    void receive_data();
    void receive();
    void receivedChannelIsTheLiveInstance();
    void replayOfARealSession();
    void ownFlagFollowsThePendingAction();
    void sendForm_data();
    void sendForm();
    void userEventAction();
    void originateForm_data();
    void originateForm();
    void originateFormSettles_data();
    void originateFormSettles();
    void foreignOriginateIsNotSettled();
    void refusedAnswer_data();
    void refusedAnswer();
};

void TestUserEventExtension::receive_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringHash>("headers");
    QTest::addColumn<QString>("channel");

    QTest::newRow("1.4 form") << "Event: UserEvent\nPrivilege: user,all\nUserEvent: HumanWaiting\n"
                                 "Channel: Local/600@sales-00000012;1\nUniqueid: 1700000000.5\nPhoneId: 12\n"
                              << "HumanWaiting"
                              << QStringHash{{"PhoneId", "12"}, {"Uniqueid", "1700000000.5"}}
                              << "Local/600@sales-00000012;1";
    QTest::newRow("1.2 form") << "Event: UserEventFaxDetected\nPrivilege: user,all\nChannel: SIP/100-0000000a\n"
                                 "Uniqueid: 1700000000.6\nPhoneId: 7\n"
                              << "FaxDetected" << QStringHash{{"PhoneId", "7"}, {"Uniqueid", "1700000000.6"}}
                              << "SIP/100-0000000a";
    QTest::newRow("1.2 packed body") << "Event: UserEventMerovantisRegisterCallId\nChannel: SIP/100-0000000a\n"
                                        "PhoneId: 7|CallId: 9\n"
                                     << "MerovantisRegisterCallId" << QStringHash{{"PhoneId", "7"}, {"CallId", "9"}}
                                     << "SIP/100-0000000a";
    QTest::newRow("packed value") << "Event: UserEvent\nUserEvent: Notice\nFoo: a|PhoneId: 7|CallId: 9|x\n"
                                  << "Notice"
                                  << QStringHash{{"Foo", "a"}, {"PhoneId", "7"}, {"CallId", "9"}, {"x", "x"}}
                                  << "";
    QTest::newRow("empty parts and blanks") << "Event: UserEvent\nUserEvent: Notice\nFoo: ||a|| Key :  v  ||\n"
                                            << "Notice" << QStringHash{{"Foo", "a"}, {"Key", "v"}} << "";
    QTest::newRow("colon in a packed value") << "Event: UserEvent\nUserEvent: Notice\nFoo: a|Time: 10:20\n"
                                             << "Notice" << QStringHash{{"Foo", "a"}, {"Time", "10:20"}} << "";
    QTest::newRow("1.4 value holding a bar is cut")
        << "Event: UserEvent\nUserEvent: Notice\nNote: hello|world\n"
        << "Notice" << QStringHash{{"Note", "hello"}, {"world", "world"}} << "";
    QTest::newRow("a header outranks a packed entry")
        << "Event: UserEvent\nUserEvent: Notice\nPhoneId: 7\nAaa: a|PhoneId: 99\nZzz: z|PhoneId: 98\n"
        << "Notice" << QStringHash{{"PhoneId", "7"}, {"Aaa", "a"}, {"Zzz", "z"}} << "";
    QTest::newRow("empty and bar-only values left out")
        << "Event: UserEvent\nUserEvent: Notice\nEmpty: \nBars: |||\nKept: k\n"
        << "Notice" << QStringHash{{"Kept", "k"}} << "";
    QTest::newRow("capitals") << "Event: USEREVENT\nUserEvent: HumanWaiting\nPhoneId: 3\n"
                              << "HumanWaiting" << QStringHash{{"PhoneId", "3"}} << "";
    QTest::newRow("1.2 form in small letters") << "Event: usereventfaxdetected\nPhoneId: 3\n"
                                               << "faxdetected" << QStringHash{{"PhoneId", "3"}} << "";
    QTest::newRow("empty UserEvent header") << "Event: UserEventAutoAttending\nUserEvent: \nPhoneId: 3\n"
                                            << "AutoAttending" << QStringHash{{"PhoneId", "3"}} << "";
    QTest::newRow("bare") << "Event: UserEvent\nPhoneId: 3\n" << "" << QStringHash{{"PhoneId", "3"}} << "";
    QTest::newRow("channel packed by Asterisk 1.4")
        << "Event: UserEvent\nUserEvent: HumanWaiting\nPhoneId: 7|Channel: Local/600@sales-00000012;1\n"
        << "HumanWaiting" << QStringHash{{"PhoneId", "7"}, {"Channel", "Local/600@sales-00000012;1"}}
        << "Local/600@sales-00000012;1";
    QTest::newRow("channel header with packed rest")
        << "Event: UserEvent\nUserEvent: HumanWaiting\nChannel: SIP/100-0000000a|PhoneId: 5\n"
        << "HumanWaiting" << QStringHash() << "SIP/100-0000000a";
}

void TestUserEventExtension::receive()
{
    QFETCH(QString, script);
    QFETCH(QString, name);
    QFETCH(QStringHash, headers);
    QFETCH(QString, channel);

    ExtensionHarness h;
    auto* extension = h.add<UserEventExtension>();
    QSignalSpy spy(extension, &UserEventExtension::userEvent);
    h.receive(script);
    QCOMPARE(spy.count(), 1);
    const Received event = received(spy);
    QCOMPARE(event.name, name);
    QCOMPARE(event.headers, headers);
    QCOMPARE(event.channel, channel);
    QVERIFY(!event.own);
    QVERIFY(h.written().isEmpty());
}

void TestUserEventExtension::receivedChannelIsTheLiveInstance()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"));
    store.channel(QStringLiteral("SIP/100-0000000a"), QStringLiteral("1700000000.9"));
    auto* extension = h.add<UserEventExtension>();
    QSignalSpy spy(extension, &UserEventExtension::userEvent);

    h.receive(QStringLiteral("Event: UserEvent\nUserEvent: Monitor\nChannel: SIP/100-0000000a\n"));
    h.receive(QStringLiteral("Event: UserEvent\nUserEvent: Monitor\nChannel: SIP/100-0000000b\n"));
    QCOMPARE(spy.count(), 2);
    const ChannelInstance live = spy.at(0).at(0).value<ChannelInstance>();
    QCOMPARE(live.uniqueId(), QStringLiteral("1700000000.9"));
    // Not stored: built from the text and completed from its device.
    const ChannelInstance built = spy.at(1).at(0).value<ChannelInstance>();
    QCOMPARE(built.channelWithInstanceId(), QStringLiteral("SIP/100-0000000b"));
    QVERIFY(built.uniqueId().isEmpty());
    QCOMPARE(built.callerIdName(), QStringLiteral("Ann"));
}

void TestUserEventExtension::replayOfARealSession()
{
    ExtensionHarness h;
    auto* extension = h.add<UserEventExtension>();
    QSignalSpy spy(extension, &UserEventExtension::userEvent);
    const QString script =
        SimulatedAsteriskScript::readCaptureFile(AmiCapture::path(QStringLiteral("asterisk-11.25.3-session.txt")));
    QVERIFY(!script.isNull());
    h.receive(script);

    QStringList names;
    for (int i = 0; i < spy.count(); ++i)
        names << received(spy, i).name;
    // Three from the dialplan application, one from a UserEvent action.
    QCOMPARE(names, (QStringList{"PlaybackDone", "TestEvent", "TestEvent", "FromAMI"}));
    QCOMPARE(received(spy, 0).headers, (QStringHash{{"Uniqueid", "1797237123.7"}, {"Status", "SUCCESS"}}));
    QCOMPARE(received(spy, 0).channel, QString());
    QCOMPARE(received(spy, 3).headers,
             (QStringHash{{"Action", "UserEvent"}, {"Header1", "x: y"}, {"ActionID", "a-userevent"}}));
    QVERIFY(h.written().isEmpty());
}

void TestUserEventExtension::ownFlagFollowsThePendingAction()
{
    ExtensionHarness h;
    auto* extension = h.add<UserEventExtension>();
    QSignalSpy spy(extension, &UserEventExtension::userEvent);
    // Before the version is known the send is an Originate that stays
    // pending until its originate event.
    extension->sendUserEvent(QStringLiteral("Ping"), QStringHash());
    const AmiAction sent = h.lastAction(QStringLiteral("Originate"));
    QVERIFY(h.answerLast(QStringLiteral("Originate")));

    h.eventFor(sent, QStringLiteral("UserEvent"), {{QStringLiteral("UserEvent"), QStringLiteral("Ping")}});
    h.eventFor(sent, QStringLiteral("OriginateResponse"), {{QStringLiteral("Response"), QStringLiteral("Success")}});
    h.eventFor(sent, QStringLiteral("UserEvent"), {{QStringLiteral("UserEvent"), QStringLiteral("Ping")}});
    h.event(QStringLiteral("UserEvent"), {{QStringLiteral("UserEvent"), QStringLiteral("Ping")}});
    QCOMPARE(spy.count(), 3);
    QVERIFY(received(spy, 0).own);
    QVERIFY(!received(spy, 1).own);
    QVERIFY(!received(spy, 2).own);
}

void TestUserEventExtension::sendForm_data()
{
    QTest::addColumn<bool>("versionExtension");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("type");
    QTest::newRow("no version extension") << false << QString() << "Originate";
    QTest::newRow("version not known") << true << QString() << "Originate";
    QTest::newRow("1.2") << true << "1.2.17" << "Originate";
    QTest::newRow("1.3") << true << "1.3.0" << "Originate";
    QTest::newRow("1.4") << true << "1.4.21" << "UserEvent";
    QTest::newRow("1.6") << true << "1.6.2.9" << "UserEvent";
    QTest::newRow("11") << true << "11.25.3" << "UserEvent";
    QTest::newRow("2.0") << true << "2.0.0" << "UserEvent";
}

void TestUserEventExtension::sendForm()
{
    QFETCH(bool, versionExtension);
    QFETCH(QString, version);
    QFETCH(QString, type);

    ExtensionHarness h;
    if (versionExtension)
        addAsteriskVersion(h, version);
    auto* extension = h.add<UserEventExtension>();
    extension->sendUserEvent(QString(), {{QStringLiteral("Key"), QStringLiteral("value")}});
    QVERIFY(h.written().isEmpty());
    extension->sendUserEvent(QStringLiteral("Ping"), {{QStringLiteral("Key"), QStringLiteral("value")}});
    QCOMPARE(h.written().size(), 1);
    QCOMPARE(h.written().first().action.actionType(), type);
}

void TestUserEventExtension::userEventAction()
{
    ExtensionHarness h;
    addAsteriskVersion(h, QStringLiteral("1.4.21"));
    auto* extension = h.add<UserEventExtension>();
    extension->sendUserEvent(QStringLiteral("MerovantisContactChanged"),
                             {{QStringLiteral("ContactId"), QStringLiteral(" 12\r\n")},
                              {QStringLiteral("\nNote"), QStringLiteral("first line\nsecond|part")},
                              {QStringLiteral("Empty"), QString()},
                              {QStringLiteral("   "), QStringLiteral("no key")},
                              // These would rewrite the action itself.
                              {QStringLiteral("action"), QStringLiteral("Originate")},
                              {QStringLiteral("ActionID"), QStringLiteral("Kestrovane-7-1")},
                              {QStringLiteral("USEREVENT"), QStringLiteral("HumanWaiting")}});
    QCOMPARE(h.wireText(), QStringLiteral("Action: UserEvent\r\nContactId: 12\r\nEmpty: \r\n"
                                          "Note: first linesecond|part\r\nUserEvent: MerovantisContactChanged\r\n"
                                          "ActionID: Merovantis-2\r\n\r\n")); // 1 asked for the version
    const AmiAction sent = h.lastAction();
    QVERIFY(!sent.hasAssociatedEvents());
    QVERIFY(sent.userValues().isEmpty());
    QVERIFY(h.answerLast(QStringLiteral("UserEvent")));
    QVERIFY(!h.manager()->isPending(sent.id()));
    QVERIFY(h.errors().isEmpty());
}

void TestUserEventExtension::originateForm_data()
{
    QTest::addColumn<QString>("parkExtension");
    QTest::addColumn<QString>("parkContext");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringHash>("headers");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("data");

    QTest::newRow("default park, one entry") << QString() << QString() << "Monitor"
                                            << QStringHash{{"MonitoredChannel", "SIP/100-0000000a"}}
                                            << "Local/700@parkedcalls" << "Monitor|MonitoredChannel: SIP/100-0000000a";
    QTest::newRow("configured park") << "800" << "parking" << "Monitor" << QStringHash()
                                     << "Local/800@parking" << "Monitor";
    QTest::newRow("entries in key order, empty ones left out")
        << QString() << QString() << "Changed"
        << QStringHash{{"Zeta", "z"}, {"Alpha", " a "}, {"Empty", ""}, {"", "no key"}, {"Mid\r\n", "m\n"}}
        << "Local/700@parkedcalls" << "Changed|Alpha: a|Mid: m|Zeta: z";
    QTest::newRow("bars cannot forge entries")
        << QString() << QString() << "Cha|nged"
        << QStringHash{{"Note", "x|PhoneId: 7"}, {"Ke|y", "v"}, {"Bars", "||"}}
        << "Local/700@parkedcalls" << "Changed|Key: v|Note: xPhoneId: 7";
}

void TestUserEventExtension::originateForm()
{
    QFETCH(QString, parkExtension);
    QFETCH(QString, parkContext);
    QFETCH(QString, name);
    QFETCH(QStringHash, headers);
    QFETCH(QString, channel);
    QFETCH(QString, data);

    ExtensionHarness h;
    ManagerData settings;
    if (!parkExtension.isEmpty()) {
        settings.setParkExtension(parkExtension);
        settings.setParkContext(parkContext);
    }
    h.setManagerData(settings);
    auto* extension = h.add<UserEventExtension>();
    extension->sendUserEvent(name, headers);
    QCOMPARE(h.written().size(), 1);
    const AmiAction sent = h.lastAction();
    QCOMPARE(sent.allValues(), (QHash<QString, QString>{{"Action", "Originate"},
                                                        {"Channel", channel},
                                                        {"Application", "UserEvent"},
                                                        {"Data", data},
                                                        {"Async", "true"},
                                                        {"ActionID", "Merovantis-1"}}));
    QVERIFY(sent.hasAssociatedEvents());
    QCOMPARE(sent.userValue(QStringLiteral("UserEvent")).toString(), name);
    QVERIFY(h.answerLast(QStringLiteral("Originate")));
    QVERIFY(h.manager()->isPending(sent.id()));
}

void TestUserEventExtension::originateFormSettles_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("response");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<bool>("failed");
    QTest::newRow("OriginateSuccess") << "OriginateSuccess" << QString() << true << false;
    QTest::newRow("OriginateResponse Success") << "OriginateResponse" << "Success" << true << false;
    QTest::newRow("OriginateFailure") << "OriginateFailure" << QString() << true << true;
    QTest::newRow("OriginateResponse Failure") << "OriginateResponse" << "Failure" << true << true;
    QTest::newRow("OriginateResponse other") << "OriginateResponse" << "Maybe" << false << false;
}

void TestUserEventExtension::originateFormSettles()
{
    QFETCH(QString, event);
    QFETCH(QString, response);
    QFETCH(bool, settled);
    QFETCH(bool, failed);

    ExtensionHarness h;
    auto* extension = h.add<UserEventExtension>();
    QSignalSpy userEvents(extension, &UserEventExtension::userEvent);
    extension->sendUserEvent(QStringLiteral("Monitor"), QStringHash());
    const AmiAction sent = h.lastAction();
    QVERIFY(h.answerLast(QStringLiteral("Originate")));
    const int logged = int(h.mainLogEntries().size());

    ExtensionHarness::Headers headers;
    if (!response.isNull())
        headers.insert(QStringLiteral("Response"), response);
    h.eventFor(sent, event, headers);
    QCOMPARE(h.manager()->isPending(sent.id()), !settled);
    QCOMPARE(userEvents.count(), 0);
    if (failed) {
        QCOMPARE(h.errors(), (QList<AmiError>{AmiError::standardError(AmiError::WrongParkSettings, 0,
                                                                      QStringLiteral("UserEventExtension"), parkText)}));
        QCOMPARE(h.mainLogEntries().mid(logged), QStringList{parkText});
    } else {
        QVERIFY(h.errors().isEmpty());
        QCOMPARE(h.mainLogEntries().size(), logged);
    }
}

void TestUserEventExtension::foreignOriginateIsNotSettled()
{
    ExtensionHarness h;
    h.add<UserEventExtension>();
    auto* probe = h.add<ProbeExtension>();
    probe->originate();
    const AmiAction sent = h.lastAction();
    QVERIFY(h.answerLast(QStringLiteral("Originate")));
    h.eventFor(sent, QStringLiteral("OriginateFailure"));
    QVERIFY(h.manager()->isPending(sent.id()));
    QVERIFY(h.errors().isEmpty());
    // And an originate event without any ActionID is nobody's.
    h.event(QStringLiteral("OriginateFailure"));
    QVERIFY(h.errors().isEmpty());
}

void TestUserEventExtension::refusedAnswer_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("text");

    const QString permission = QStringLiteral(
        "Permission to send a user event denied.\n\nPlease set the \"user\" permission (Asterisk 1.4 or above) or the "
        "\"call\" permission (Asterisk 1.2) of your user in the manager.conf configuration file. It is required in "
        "order to send notifications of changes.");
    const QString unsupported = QStringLiteral(
        "Couldn't send a user event because Asterisk doesn't support it. Notification changes won't work.");
    QTest::newRow("permission") << "1.4.21" << "Permission denied" << int(AmiError::PermissionDenied) << false
                                << permission;
    QTest::newRow("permission, originate form") << QString() << "Permission denied"
                                                 << int(AmiError::PermissionDenied) << false << permission;
    QTest::newRow("unknown command") << "1.4.21" << "Invalid/unknown command: UserEvent"
                                     << int(AmiError::UnsupportedAction) << true << unsupported;
    QTest::newRow("unknown command, other case") << "1.4.21" << "invalid/unknown command"
                                                 << int(AmiError::UnknownError) << false
                                                 << "Error while trying to send a user event: invalid/unknown command";
    QTest::newRow("permission with more text") << "1.4.21" << "Permission denied." << int(AmiError::UnknownError)
                                               << false << "Error while trying to send a user event: Permission denied.";
    QTest::newRow("other") << QString() << "Extension does not exist." << int(AmiError::UnknownError) << false
                           << "Error while trying to send a user event: Extension does not exist.";
}

void TestUserEventExtension::refusedAnswer()
{
    QFETCH(QString, version);
    QFETCH(QString, message);
    QFETCH(int, kind);
    QFETCH(bool, warning);
    QFETCH(QString, text);

    ExtensionHarness h;
    if (!version.isEmpty())
        addAsteriskVersion(h, version);
    auto* extension = h.add<UserEventExtension>();
    extension->sendUserEvent(QStringLiteral("Monitor"), QStringHash());
    const AmiAction sent = h.lastAction();
    const int logged = int(h.mainLogEntries().size());
    h.refuse(sent, message);

    const QList<AmiError> expected{
        AmiError::standardError(AmiError::StandardErrorCode(kind), 0, QStringLiteral("UserEventExtension"), text)};
    QCOMPARE(warning ? h.warnings() : h.errors(), expected);
    QVERIFY((warning ? h.errors() : h.warnings()).isEmpty());
    QCOMPARE(h.mainLogEntries().mid(logged), QStringList{text});
    QVERIFY(!h.manager()->isPending(sent.id()));
}

} // namespace tst_usereventextension

KESTROVANE_TEST_GUILESS_MAIN(tst_usereventextension::TestUserEventExtension)
#include "tst_usereventextension.moc"
