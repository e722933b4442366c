#include "ami/extensions/callmanagementextension.h"
#include "ami/extensions/versionextension.h"
#include "phone/phonetools.h"
#include "shell/metatypes.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_callmanagementextension {

namespace {

typedef ExtensionHarness::Headers Headers;

// The headers of the actions written, without their ActionIDs.
QList<Headers> sentHeaders(const ExtensionHarness& h)
{
    QList<Headers> sent;
    for (const ExtensionHarness::WrittenAction& written : h.written()) {
        Headers headers = written.action.allValues();
        headers.remove(QStringLiteral("ActionID"));
        sent << headers;
    }
    return sent;
}

// Adds the version extension; a non-empty `version` is what Asterisk answers.
void addVersionExtension(ExtensionHarness& h, const QString& version)
{
    auto* extension = h.add<VersionExtension>();
    if (!version.isEmpty()) {
        extension->queryAsteriskVersion();
        QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), version}}));
    }
    h.clearActions();
}

// A harness with the calling peer SIP/100 (extension 100, context
// "from-agents") and the external prefix "0".
struct CallStand {
    CallStand()
    {
        ManagerData data;
        data.setExternalPrefix(QStringLiteral("0"));
        h.setManagerData(data);
        peer = StoreFixture(h.status()).peer(QStringLiteral("SIP/100"), QString(), QStringLiteral("from-agents"));
        extension = h.add<CallManagementExtension>();
    }

    ExtensionHarness h;
    Peer peer;
    CallManagementExtension* extension = nullptr;
};

} // namespace

class TestCallManagementExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void call_data();
    void call();
    void callerId_data();
    void callerId();
    void callerIdFormatFromConfiguration_data();
    void callerIdFormatFromConfiguration();
    void webServiceActionId_data();
    void webServiceActionId();
    void callRefused_data();
    void callRefused();
    void cdrData_data();
    void cdrData();
    void transferToPeer_data();
    void transferToPeer();
    void transferToExtension_data();
    void transferToExtension();
    void hangUpIgnoresTheAnswer_data();
    void hangUpIgnoresTheAnswer();
    void musicOnHoldChannel();
    void slotsInvokedByName();
};

void TestCallManagementExtension::initTestCase()
{
    registerMetaTypes();
}

void TestCallManagementExtension::call_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("otherPeers");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("exten");
    QTest::addColumn<QString>("sentContext");

    const QStringList none;
    QTest::newRow("brackets, blanks and hyphens removed, cut at the slash")
        << "(9) 1-2/3" << "0" << none << "" << "0912" << "from-agents";
    QTest::newRow("a stored peer's extension goes without prefix")
        << "(9) 1-2/3" << "0" << QStringList {"SIP/912"} << "" << "912" << "from-agents";
    QTest::newRow("the calling peer's own extension") << "100" << "0" << none << "" << "100" << "from-agents";
    QTest::newRow("extensions are compared exactly") << "0912" << "0" << QStringList {"SIP/912"} << "" << "00912"
                                                     << "from-agents";
    QTest::newRow("no prefix configured") << "912 345" << "" << none << "" << "912345" << "from-agents";
    QTest::newRow("longer prefix") << "912" << "90" << none << "" << "90912" << "from-agents";
    QTest::newRow("feature code") << "*21" << "" << none << "" << "*21" << "from-agents";
    QTest::newRow("international form")
        << "+34 91 234" << "0" << none << "" << "0" + PhoneTools::defaultInternationalPrefix() + "3491234"
        << "from-agents";
    QTest::newRow("the context argument replaces the peer's") << "912" << "0" << none << "from-web" << "0912"
                                                              << "from-web";
}

void TestCallManagementExtension::call()
{
    QFETCH(QString, number);
    QFETCH(QString, prefix);
    QFETCH(QStringList, otherPeers);
    QFETCH(QString, context);
    QFETCH(QString, exten);
    QFETCH(QString, sentContext);

    ExtensionHarness h;
    ManagerData data;
    data.setExternalPrefix(prefix);
    h.setManagerData(data);
    StoreFixture store(h.status());
    const Peer peer = store.peer(QStringLiteral("SIP/100"), QString(), QStringLiteral("from-agents"));
    for (const QString& other : std::as_const(otherPeers))
        store.peer(other);
    auto* extension = h.add<CallManagementExtension>();

    extension->call(number, peer, QString(), QString(), context);

    const Headers expected {{"Action", "Originate"},
                            {"Channel", "SIP/100"},
                            {"Context", sentContext},
                            {"Exten", exten},
                            {"Priority", "1"},
                            {"CallerID", "100_Kestrovane"},
                            {"ActionID", "Merovantis-1-WebService-"},
                            {"Async", "true"}};
    QCOMPARE(h.actions().size(), 1);
    QCOMPARE(h.lastAction().allValues(), expected);
    // The log shows the number as the caller gave it.
    QCOMPARE(h.mainLogEntries(), QStringList {QStringLiteral("Calling '%1' from 'SIP/100'.").arg(number)});
    QVERIFY(h.warnings().isEmpty());
}

void TestCallManagementExtension::callerId_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("sent");

    QTest::newRow("given caller id, format 0") << 0 << "\"Sales\" <900>" << true << "\"Sales\" <900>";
    QTest::newRow("given caller id, format 1") << 1 << "900" << true << "900";
    QTest::newRow("given caller id, format 2") << 2 << "900" << true << "900";
    QTest::newRow("format 0: no header") << 0 << "" << false << "";
    QTest::newRow("format 1: the peer's number") << 1 << "" << true << "100";
    QTest::newRow("format 2: the peer's number marked") << 2 << "" << true << "100_Kestrovane";
    QTest::newRow("other format acts as 2") << 7 << "" << true << "100_Kestrovane";
    QTest::newRow("negative format acts as 2") << -1 << "" << true << "100_Kestrovane";
}

void TestCallManagementExtension::callerId()
{
    QFETCH(int, format);
    QFETCH(QString, callerId);
    QFETCH(bool, present);
    QFETCH(QString, sent);

    CallStand stand;
    // A display name on the peer must not leak into the generated forms.
    stand.peer.setCallerId(QStringLiteral("\"Ann\" <100>"));
    stand.extension->setCallerIdFormat(format);
    stand.extension->call(QStringLiteral("912"), stand.peer, callerId, QString(), QString());

    const AmiAction originate = stand.h.lastAction(QStringLiteral("Originate"));
    QCOMPARE(originate.contains(QStringLiteral("CallerID")), present);
    QCOMPARE(originate.value(QStringLiteral("CallerID")), sent);
}

void TestCallManagementExtension::callerIdFormatFromConfiguration_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("sent");

    QTest::newRow("no key") << "" << 2 << "100_Kestrovane";
    QTest::newRow("key in another group") << "[AsteriskServer]\nOriginateCallerIdFormat=1\n" << 2 << "100_Kestrovane";
    QTest::newRow("1") << "[%General]\nOriginateCallerIdFormat=1\n" << 1 << "100";
    QTest::newRow("0") << "[%General]\nOriginateCallerIdFormat=0\n" << 0 << "";
}

void TestCallManagementExtension::callerIdFormatFromConfiguration()
{
    QFETCH(QString, config);
    QFETCH(int, format);
    QFETCH(QString, sent);

    ExtensionHarness h;
    h.environment().writeConfig(config);
    const Peer peer = StoreFixture(h.status()).peer(QStringLiteral("SIP/100"));
    CallManagementExtensionFactory factory;
    auto* extension = qobject_cast<CallManagementExtension*>(h.add(factory));
    QVERIFY(extension);
    QCOMPARE(extension->name(), QStringLiteral("CallManagementExtension"));
    QCOMPARE(extension->callerIdFormat(), format);

    // Read once, at creation.
    h.environment().writeConfig(QStringLiteral("[%General]\nOriginateCallerIdFormat=1\n"));
    extension->call(QStringLiteral("912"), peer, QString(), QString(), QString());
    QCOMPARE(h.lastAction().value(QStringLiteral("CallerID")), sent);
}

void TestCallManagementExtension::webServiceActionId_data()
{
    QTest::addColumn<QString>("userData");
    QTest::addColumn<QString>("actionId");

    QTest::newRow("call id") << "abc" << "Merovantis-1-WebService-abc";
    QTest::newRow("call id with hyphens") << "a-1-b" << "Merovantis-1-WebService-a-1-b";
    QTest::newRow("no call id") << "" << "Merovantis-1-WebService-";
    QTest::newRow("line feed") << "abc\nAction: Hangup" << "Merovantis-1-WebService-";
    QTest::newRow("carriage return") << "abc\r" << "Merovantis-1-WebService-";
}

void TestCallManagementExtension::webServiceActionId()
{
    QFETCH(QString, userData);
    QFETCH(QString, actionId);

    CallStand stand;
    stand.extension->call(QStringLiteral("912"), stand.peer, QString(), userData, QString());

    QCOMPARE(stand.h.written().size(), 1);
    QVERIFY(stand.h.wireText().endsWith(QStringLiteral("\r\nActionID: %1\r\n\r\n").arg(actionId)));
}

void TestCallManagementExtension::callRefused_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("warned");

    const QString refused =
        QStringLiteral("ERROR: Refused to call '%1' from 'SIP/100': it is not a number that can be dialled.");
    QTest::newRow("empty") << "" << "Tried to call an empty number." << false;
    QTest::newRow("only separators") << " ( ) - - " << "Tried to call an empty number." << false;
    QTest::newRow("only a slash and more") << "/123" << "Tried to call an empty number." << false;
    QTest::newRow("extension in another context") << "100@default" << refused.arg("100@default") << true;
    QTest::newRow("second destination") << "912&SIP/555" << refused.arg("912&SIP") << true;
    QTest::newRow("dialplan pattern") << "_9X." << refused.arg("_9X.") << true;
    QTest::newRow("special extension") << "s" << refused.arg("s") << true;
    QTest::newRow("letters") << "91abc" << refused.arg("91abc") << true;
    QTest::newRow("sign inside") << "91*2" << refused.arg("91*2") << true;
    QTest::newRow("two plus signs") << "++34" << refused.arg(PhoneTools::defaultInternationalPrefix() + "+34") << true;
}

void TestCallManagementExtension::callRefused()
{
    QFETCH(QString, number);
    QFETCH(QString, logged);
    QFETCH(bool, warned);

    CallStand stand;
    stand.extension->call(number, stand.peer, QString(), QStringLiteral("abc"), QString());

    QVERIFY(stand.h.written().isEmpty());
    QCOMPARE(stand.h.mainLogEntries(), QStringList {logged});
    QVERIFY(stand.h.errors().isEmpty());
    QCOMPARE(stand.h.warnings().size(), warned ? 1 : 0);
    if (warned) {
        const AmiError warning = stand.h.warnings().first();
        QCOMPARE(warning.errorCode(), int(AmiError::UnknownError));
        QCOMPARE(warning.extensionName(), QStringLiteral("CallManagementExtension"));
        QCOMPARE(warning.errorDescription(), logged);
    }
}

void TestCallManagementExtension::cdrData_data()
{
    QTest::addColumn<bool>("versionExtension");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QList<Headers>>("sent");

    const QString channel = QStringLiteral("SIP/100-0a1b2c3d");
    const Headers oldUserField {{"Action", "SetCDRUserField"}, {"Channel", channel}, {"UserField", "sale"}};
    const Headers newUserField {
        {"Action", "SetVar"}, {"Channel", channel}, {"Variable", "CDR(UserField)"}, {"Value", "sale"}};
    const Headers accountCode {
        {"Action", "SetVar"}, {"Channel", channel}, {"Variable", "CDR(AccountCode)"}, {"Value", "ann"}};

    QTest::newRow("no version extension") << false << "" << "ann" << QList<Headers>();
    QTest::newRow("version not known yet") << true << "" << "ann" << QList<Headers> {oldUserField, accountCode};
    QTest::newRow("1.2") << true << "1.2.30" << "ann" << QList<Headers> {oldUserField, accountCode};
    QTest::newRow("1.3") << true << "1.3.0" << "ann" << QList<Headers> {oldUserField, accountCode};
    QTest::newRow("1.4") << true << "1.4.21" << "ann" << QList<Headers> {newUserField, accountCode};
    QTest::newRow("1.8") << true << "1.8.32.3" << "ann" << QList<Headers> {newUserField, accountCode};
    QTest::newRow("13") << true << "13.38.3" << "ann" << QList<Headers> {newUserField, accountCode};
    QTest::newRow("2.0 (major above 1)") << true << "2.0.0" << "ann" << QList<Headers> {newUserField, accountCode};
    // An empty one would clear the account code the call already has.
    QTest::newRow("empty account code not sent") << true << "1.4.21" << "" << QList<Headers> {newUserField};
    QTest::newRow("empty account code not sent, 1.2") << true << "1.2.30" << "" << QList<Headers> {oldUserField};
}

void TestCallManagementExtension::cdrData()
{
    QFETCH(bool, versionExtension);
    QFETCH(QString, version);
    QFETCH(QString, userName);
    QFETCH(QList<Headers>, sent);

    ExtensionHarness h;
    if (versionExtension)
        addVersionExtension(h, version);
    auto* extension = h.add<CallManagementExtension>();
    const ChannelInstance channel =
        StoreFixture(h.status()).channel(QStringLiteral("SIP/100-0a1b2c3d"), QStringLiteral("1700000000.1"));
    const int logged = h.mainLogEntries().size();

    extension->setDataForCdrUserField(channel, userName, QStringLiteral("sale"));

    QCOMPARE(sentHeaders(h), sent);
    QCOMPARE(h.mainLogEntries().mid(logged),
             QStringList {QStringLiteral("Filling data at channel '0~SIP/100-0a1b2c3d' with sale, %1.").arg(userName)});
}

void TestCallManagementExtension::transferToPeer_data()
{
    QTest::addColumn<bool>("subjectValid");
    QTest::addColumn<bool>("receiverValid");

    QTest::newRow("both valid") << true << true;
    QTest::newRow("invalid subject") << false << true;
    QTest::newRow("invalid receiver") << true << false;
}

void TestCallManagementExtension::transferToPeer()
{
    QFETCH(bool, subjectValid);
    QFETCH(bool, receiverValid);

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer receiver = store.peer(QStringLiteral("SIP/two"), QStringLiteral("\"Bob\" <200>"), QStringLiteral("agents"));
    const ChannelInstance subject = store.channel(QStringLiteral("SIP/100-0a1b2c3d"), QStringLiteral("1700000000.1"));
    auto* extension = h.add<CallManagementExtension>();

    extension->transfer(subjectValid ? subject : ChannelInstance(), receiverValid ? receiver : Peer());

    if (!subjectValid || !receiverValid) {
        QVERIFY(h.written().isEmpty());
        QVERIFY(h.mainLogEntries().isEmpty());
        return;
    }
    const Headers redirect {
        {"Action", "Redirect"}, {"Channel", "SIP/100-0a1b2c3d"}, {"Exten", "200"}, {"Context", "agents"}, {"Priority", "1"}};
    QCOMPARE(sentHeaders(h), QList<Headers> {redirect});
    QCOMPARE(h.mainLogEntries(), QStringList {"Transfering the channel 'SIP/100-0a1b2c3d' to 'SIP/two'."});
}

void TestCallManagementExtension::transferToExtension_data()
{
    QTest::addColumn<bool>("subjectValid");
    QTest::addColumn<QString>("exten");
    QTest::addColumn<QString>("context");
    QTest::addColumn<bool>("sent");

    QTest::newRow("all given") << true << "700" << "parkedcalls" << true;
    QTest::newRow("invalid subject") << false << "700" << "parkedcalls" << false;
    QTest::newRow("no extension") << true << "" << "parkedcalls" << false;
    QTest::newRow("no context") << true << "700" << "" << false;
}

void TestCallManagementExtension::transferToExtension()
{
    QFETCH(bool, subjectValid);
    QFETCH(QString, exten);
    QFETCH(QString, context);
    QFETCH(bool, sent);

    ExtensionHarness h;
    const ChannelInstance subject =
        StoreFixture(h.status()).channel(QStringLiteral("SIP/100-0a1b2c3d"), QStringLiteral("1700000000.1"));
    auto* extension = h.add<CallManagementExtension>();

    extension->transfer(subjectValid ? subject : ChannelInstance(), exten, context);

    if (!sent) {
        QVERIFY(h.written().isEmpty());
        QVERIFY(h.mainLogEntries().isEmpty());
        return;
    }
    const Headers redirect {{"Action", "Redirect"},
                           {"Channel", "SIP/100-0a1b2c3d"},
                           {"Exten", exten},
                           {"Context", context},
                           {"Priority", "1"}};
    QCOMPARE(sentHeaders(h), QList<Headers> {redirect});
    QCOMPARE(h.mainLogEntries(), QStringList {"Transfering the channel 'SIP/100-0a1b2c3d' to '700@parkedcalls'."});
}

void TestCallManagementExtension::hangUpIgnoresTheAnswer_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("success") << false;
    QTest::newRow("no such channel") << true;
}

void TestCallManagementExtension::hangUpIgnoresTheAnswer()
{
    QFETCH(bool, refused);

    ExtensionHarness h;
    const ChannelInstance channel =
        StoreFixture(h.status()).channel(QStringLiteral("SIP/100-0a1b2c3d"), QStringLiteral("1700000000.1"));
    auto* extension = h.add<CallManagementExtension>();

    extension->hangUp(channel);
    const Headers hangup {{"Action", "Hangup"}, {"Channel", "SIP/100-0a1b2c3d"}};
    QCOMPARE(sentHeaders(h), QList<Headers> {hangup});
    if (refused)
        QVERIFY(h.refuseLast(QStringLiteral("Hangup"), QStringLiteral("No such channel")));
    else
        QVERIFY(h.answerLast(QStringLiteral("Hangup")));

    QCOMPARE(h.written().size(), 1);
    QCOMPARE(h.mainLogEntries(), QStringList {"Hanging up the channel '0~SIP/100-0a1b2c3d'."});
    QVERIFY(h.errors().isEmpty());
    QVERIFY(h.warnings().isEmpty());
}

void TestCallManagementExtension::musicOnHoldChannel()
{
    ExtensionHarness h;
    ManagerData data;
    data.setParkExtension(QStringLiteral("701"));
    data.setParkContext(QStringLiteral("parking"));
    h.setManagerData(data);
    auto* extension = h.add<CallManagementExtension>();

    extension->createMusicOnHoldChannel();

    const Headers originate {{"Action", "Originate"},
                             {"Channel", "Local/701@parking"},
                             {"Application", "MusicOnHold"},
                             {"CallerID", "MusicOnHold"},
                             {"Async", "true"}};
    QCOMPARE(sentHeaders(h), QList<Headers> {originate});
    QVERIFY(h.mainLogEntries().isEmpty());
}

void TestCallManagementExtension::slotsInvokedByName()
{
    // The manager thread reaches these slots only by name and argument type
    // names, in queued calls.
    CallStand stand;
    addVersionExtension(stand.h, QStringLiteral("1.4.21"));
    const ChannelInstance channel =
        StoreFixture(stand.h.status()).channel(QStringLiteral("SIP/100-0a1b2c3d"), QStringLiteral("1700000000.1"));
    const QString empty;

    QVERIFY(QMetaObject::invokeMethod(stand.extension, "call", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("912")), Q_ARG(Peer, stand.peer),
                                      Q_ARG(QString, empty), Q_ARG(QString, empty), Q_ARG(QString, empty)));
    QVERIFY(QMetaObject::invokeMethod(stand.extension, "hangUp", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, channel)));
    QVERIFY(QMetaObject::invokeMethod(stand.extension, "transfer", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, channel), Q_ARG(Peer, stand.peer)));
    QVERIFY(QMetaObject::invokeMethod(stand.extension, "setDataForCdrUserField", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, channel), Q_ARG(QString, QStringLiteral("ann")),
                                      Q_ARG(QString, QStringLiteral("sale"))));
    QVERIFY(stand.h.written().isEmpty());

    QTRY_COMPARE(stand.h.written().size(), 5);
    QStringList types;
    for (const AmiAction& action : stand.h.actions())
        types << action.actionType();
    QCOMPARE(types, QStringList({"Originate", "Hangup", "Redirect", "SetVar", "SetVar"}));
}

} // namespace tst_callmanagementextension

KESTROVANE_TEST_GUILESS_MAIN(tst_callmanagementextension::TestCallManagementExtension)
#include "tst_callmanagementextension.moc"
