#include "ami/extensions/agentloginextension.h"
#include "ami/extensions/versionextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_agentloginextension {

namespace {

typedef ExtensionHarness::Headers Headers;

// The action's headers other than its ActionID.
Headers headersOf(const AmiAction& action)
{
    Headers headers = action.allValues();
    headers.remove(QStringLiteral("ActionID"));
    return headers;
}

Headers setVar(const QString& variable, const QString& value)
{
    return {{"Action", "SetVar"}, {"Variable", variable}, {"Value", value}};
}

// An extension with its emitted recorded in order.
struct Login {
    explicit Login(ExtensionHarness& h)
        : extension(h.add<AgentLoginExtension>())
    {
        QObject::connect(extension, &AgentLoginExtension::agentLoggedIn, extension,
                         [this](const QString& name, int serverId) {
                             emitted << QStringLiteral("loggedIn %1 %2").arg(name).arg(serverId);
                         });
        QObject::connect(extension, &AgentLoginExtension::agentLoggedOut, extension,
                         [this] { emitted << QStringLiteral("loggedOut"); });
        QObject::connect(extension, &AgentLoginExtension::agentLoginFailed, extension,
                         [this] { emitted << QStringLiteral("loginFailed"); });
        QObject::connect(extension, &AgentLoginExtension::agentLogoutFailed, extension,
                         [this] { emitted << QStringLiteral("logoutFailed"); });
    }

    AgentLoginExtension* extension;
    QStringList emitted;
};

} // namespace

class TestAgentLoginExtension : public QObject
{
    Q_OBJECT

private slots:
    void withoutAgentSupport_data();
    void withoutAgentSupport();
    void loginOfAnUnknownAgent();
    void login_data();
    void login();
    void loginOfAnAgentLoggedInAlready();
    void logout();
    void logoutRefusedAsLoggedOut();
    void logoutOfAnAgentWithoutPeers_data();
    void logoutOfAnAgentWithoutPeers();
    void logoutPendingAgent();
    void refusals_data();
    void refusals();
    void answersAboutUnknownAgentsAreIgnored();
    void globalVariables();
    void loginEvent_data();
    void loginEvent();
    void logoffEvent_data();
    void logoffEvent();
};

void TestAgentLoginExtension::withoutAgentSupport_data()
{
    QTest::addColumn<QString>("logoutName");
    QTest::addColumn<QStringList>("emitted");
    QTest::newRow("same name") << "Ann" << QStringList {"loggedIn Ann 0", "loggedOut"};
    QTest::newRow("other name") << "Bob" << QStringList {"loggedIn Ann 0"};
}

void TestAgentLoginExtension::withoutAgentSupport()
{
    QFETCH(QString, logoutName);
    QFETCH(QStringList, emitted);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.agent("1001", "Ann");
    auto* version = h.add<VersionExtension>();
    version->queryAsteriskVersion();
    QVERIFY(h.answerLast("CoreSettings", {{"AsteriskVersion", "1.8.32.3"}}));
    h.clearActions();
    Login login(h);

    login.extension->loginAgent("Ann", store.peer("SIP/100"));
    QCOMPARE(login.extension->loggedAgent(), QStringLiteral("Ann"));
    login.extension->logoutAgent(logoutName);

    QVERIFY(h.written().isEmpty());
    QCOMPARE(login.emitted, emitted);
}

void TestAgentLoginExtension::loginOfAnUnknownAgent()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    Login login(h);

    login.extension->loginAgent("Nobody", store.peer("SIP/100"));

    QVERIFY(h.written().isEmpty());
    QCOMPARE(login.emitted, QStringList {"loginFailed"});
    QVERIFY(login.extension->loggedAgent().isEmpty());
    QCOMPARE(h.mainLogEntries(),
             QStringList {"Tried to log in agent 'Nobody' but it's not in the list of valid agents provided by Asterisk."});
}

void TestAgentLoginExtension::login_data()
{
    QTest::addColumn<QString>("version"); // empty: no version extension
    QTest::addColumn<bool>("ownPeer");
    QTest::newRow("no version extension, no own peer") << "" << false;
    QTest::newRow("Asterisk 1.4, own peer") << "1.4.21" << true;
}

void TestAgentLoginExtension::login()
{
    QFETCH(QString, version);
    QFETCH(bool, ownPeer);

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer phone = store.peer("SIP/200", "\"Desk\" <200>", "from-internal");
    const Peer own = store.peer("SIP/kestrovane", "<300>");
    store.agent("1001", "Ann");
    if (!version.isEmpty()) {
        h.add<VersionExtension>()->queryAsteriskVersion();
        QVERIFY(h.answerLast("CoreSettings", {{"AsteriskVersion", version}}));
        h.clearActions();
    }
    Login login(h);
    if (ownPeer)
        login.extension->setOwnPeerName("kestrovane");
    const int earlierLines = h.mainLogEntries().size();

    // As other threads call it: by name.
    QVERIFY(QMetaObject::invokeMethod(login.extension, "loginAgent", Q_ARG(QString, "Ann"), Q_ARG(Peer, phone)));

    QCOMPARE(h.actions().size(), 1);
    QCOMPARE(headersOf(h.lastAction()), (Headers {{"Action", "AgentCallBackLogin"},
                                                   {"Agent", "1001"},
                                                   {"Exten", "200"},
                                                   {"Context", "from-internal"},
                                                   {"AckCall", "false"},
                                                   {"WrapupTime", "0"}}));
    QCOMPARE(login.extension->loggedAgent(), QStringLiteral("Ann"));
    QVERIFY(login.emitted.isEmpty());

    h.answerLast("AgentCallBackLogin", {{"Message", "Agent logged in"}});

    QCOMPARE(login.emitted, QStringList {"loggedIn Ann 0"});
    QStringList logged {"Logging in agent 'Ann' on extension '200' and context 'from-internal'."};
    if (ownPeer) {
        QCOMPARE(h.status()->peerFromId(own.id()).loggedAgentName(), QStringLiteral("Ann"));
        QCOMPARE(headersOf(h.lastAction()), setVar("AGENTBYCALLERID_300", "1001"));
        logged << "Global variable AGENTBYCALLERID_300 set to agent number 1001 ('Ann').";
    } else {
        QCOMPARE(h.actions().size(), 1);
        QVERIFY(h.status()->peerFromId(own.id()).loggedAgentName().isEmpty());
    }
    QCOMPARE(h.mainLogEntries().mid(earlierLines), logged);
}

void TestAgentLoginExtension::loginOfAnAgentLoggedInAlready()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer second = store.peer("SIP/201", "<201>");
    const Peer first = store.peer("SIP/200", "<200>");
    store.agent("1001", "Ann", {"SIP/200", "SIP/201", "SIP/gone"});
    Login login(h);
    login.extension->loginAgent("Ann", first);

    h.refuseLast("AgentCallBackLogin", "Agent already logged in");

    QCOMPARE(login.emitted, QStringList {"loggedIn Ann 0"});
    QCOMPARE(h.status()->peerFromId(first.id()).loggedAgentName(), QStringLiteral("Ann"));
    QCOMPARE(h.status()->peerFromId(second.id()).loggedAgentName(), QStringLiteral("Ann"));
    QVERIFY(!h.status()->peers().contains(QString()));
    // The variable names the first of the agent's peers.
    QCOMPARE(headersOf(h.lastAction()), setVar("AGENTBYCALLERID_200", "1001"));
    QVERIFY(h.errors().isEmpty());
}

void TestAgentLoginExtension::logout()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer phone = store.peer("SIP/200");
    store.agent("1001", "Ann", {"SIP/200"});
    Login login(h);
    login.extension->loginAgent("Ann", phone);
    h.answerLast("AgentCallBackLogin", {{"Message", "Agent logged in"}});
    login.emitted.clear();

    // No argument: the logged agent.
    QVERIFY(QMetaObject::invokeMethod(login.extension, "logoutAgent"));

    QCOMPARE(headersOf(h.lastAction()), (Headers {{"Action", "AgentLogoff"}, {"Agent", "1001"}, {"Soft", "true"}}));
    QVERIFY(login.extension->loggedAgent().isEmpty());
    QCOMPARE(login.extension->agentBeingLoggedOut(), QStringLiteral("Ann"));
    QVERIFY(login.emitted.isEmpty());

    h.answerLast("AgentLogoff", {{"Message", "Agent logged out"}});
    QCOMPARE(login.emitted, QStringList {"loggedOut"});
    QCOMPARE(h.mainLogEntries().last(), QStringLiteral("Logging out agent 'Ann'."));
}

void TestAgentLoginExtension::logoutRefusedAsLoggedOut()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.agent("1001", "Ann", {"SIP/200"});
    Login login(h);
    login.extension->loginAgent("Ann", store.peer("SIP/200"));
    login.extension->logoutAgent("Ann");

    h.refuseLast("AgentLogoff", "Agent logged out");

    QCOMPARE(login.emitted, QStringList {"logoutFailed"});
    QVERIFY(login.extension->agentBeingLoggedOut().isEmpty());
    QVERIFY(h.errors().isEmpty());
}

void TestAgentLoginExtension::logoutOfAnAgentWithoutPeers_data()
{
    QTest::addColumn<QString>("loggedAgent");
    QTest::addColumn<QStringList>("emitted");
    QTest::newRow("the logged agent") << "Ann" << QStringList {"loggedOut"};
    QTest::newRow("another agent") << "Bob" << QStringList();
}

void TestAgentLoginExtension::logoutOfAnAgentWithoutPeers()
{
    QFETCH(QString, loggedAgent);
    QFETCH(QStringList, emitted);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.agent("1001", "Ann");
    store.agent("1002", "Bob");
    Login login(h);
    login.extension->loginAgent(loggedAgent, store.peer("SIP/200"));
    h.clearActions();
    login.emitted.clear();

    login.extension->logoutAgent("Ann");

    QVERIFY(h.written().isEmpty());
    QCOMPARE(login.emitted, emitted);
    QCOMPARE(login.extension->loggedAgent(), emitted.isEmpty() ? loggedAgent : QString());
    QCOMPARE(h.mainLogEntries().last(), QStringLiteral("Tried to log out an agent that has already logged out."));
}

void TestAgentLoginExtension::logoutPendingAgent()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.agent("1001", "Ann", {"SIP/200"});
    Login login(h);

    // Nothing pending: nothing happens, whatever the name.
    login.extension->logoutPendingAgent(QString());
    login.extension->logoutPendingAgent("Ann");
    QVERIFY(h.written().isEmpty());
    QVERIFY(login.emitted.isEmpty());

    login.extension->loginAgent("Ann", store.peer("SIP/200"));
    login.extension->logoutAgent();
    h.clearActions();
    login.extension->logoutPendingAgent("Bob");
    QVERIFY(h.written().isEmpty());
    login.extension->logoutPendingAgent("Ann");
    QCOMPARE(headersOf(h.lastAction()), (Headers {{"Action", "AgentLogoff"}, {"Agent", "1001"}, {"Soft", "true"}}));
}

void TestAgentLoginExtension::refusals_data()
{
    QTest::addColumn<bool>("loggingIn");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("login, permission")
        << true << "Permission denied" << 1
        << "Permission to log in the agent denied.\n\nPlease set the \"agent\" permission of your user in the "
           "manager.conf configuration file if you want to be able to log in/out agents.";
    QTest::newRow("logout, permission")
        << false << "Permission denied" << 1
        << "Permission to log out the agent denied.\n\nPlease set the \"agent\" permission of your user in the "
           "manager.conf configuration file if you want to be able to log in/out agents.";
    QTest::newRow("login, unsupported") << true << "Invalid/unknown command: AgentCallBackLogin" << 2
                                        << "Couldn't log in the agent because Asterisk doesn't support it.";
    QTest::newRow("logout, unsupported") << false << "Invalid/unknown command" << 2
                                         << "Couldn't log out the agent because Asterisk doesn't support it.";
    QTest::newRow("login, no such agent") << true << "No such agent" << 3
                                          << "Couldn't log in the agent because it's not defined.";
    QTest::newRow("logout, no such agent") << false << "No such agent 1001" << 3
                                           << "Couldn't log out the agent because it's not defined.";
    QTest::newRow("login, other") << true << "Permission denied." << 0
                                  << "Error while trying to log in the agent: Permission denied.";
    QTest::newRow("logout, other") << false << "Out of memory" << 0
                                   << "Error while trying to log out the agent: Out of memory";
}

void TestAgentLoginExtension::refusals()
{
    QFETCH(bool, loggingIn);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.agent("1001", "Ann", {"SIP/200"});
    Login login(h);
    login.extension->loginAgent("Ann", store.peer("SIP/200"));
    if (!loggingIn)
        login.extension->logoutAgent("Ann");

    h.refuse(h.lastAction(), message);

    QCOMPARE(h.mainLogEntries().last(), text);
    QCOMPARE(h.errors(), QList<AmiError> {AmiError::standardError(AmiError::StandardErrorCode(code), 0,
                                                                  "AgentLoginExtension", text)});
    QVERIFY(login.emitted.isEmpty());
}

void TestAgentLoginExtension::answersAboutUnknownAgentsAreIgnored()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.agent("1001", "Ann");
    Login login(h);
    login.extension->loginAgent("Ann", store.peer("SIP/200"));
    const QStringList logged = h.mainLogEntries();
    // The agent disappears from the store before Asterisk answers.
    h.status()->clearAgents();

    h.answerLast("AgentCallBackLogin", {{"Message", "Agent logged in"}});
    h.refuseLast("AgentCallBackLogin", "Permission denied");

    QVERIFY(login.emitted.isEmpty());
    QVERIFY(h.errors().isEmpty());
    QCOMPARE(h.mainLogEntries(), logged);
}

void TestAgentLoginExtension::globalVariables()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    const Agent agent = store.agent("1001", "Ann");
    Login login(h);

    QVERIFY(!login.extension->clearVarsForExtension(QString()));
    QVERIFY(!login.extension->setVarsForAgent(Agent(), "100"));
    QVERIFY(h.written().isEmpty());

    QVERIFY(login.extension->clearVarsForExtension("100"));
    QVERIFY(login.extension->setVarsForAgent(agent, "101"));

    QCOMPARE(h.actions().size(), 2);
    QCOMPARE(headersOf(h.actions().at(0)), setVar("AGENTBYCALLERID_100", " "));
    QCOMPARE(headersOf(h.actions().at(1)), setVar("AGENTBYCALLERID_101", "1001"));
    // The blank goes on the wire as it is.
    QVERIFY(h.wireText().contains("\r\nValue:  \r\n"));
    QCOMPARE(h.mainLogEntries(), (QStringList {"Global variable AGENTBYCALLERID_100 cleared.",
                                               "Global variable AGENTBYCALLERID_101 set to agent number 1001 ('Ann')."}));
}

void TestAgentLoginExtension::loginEvent_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("loginChannel");
    QTest::addColumn<QStringList>("peerIds");
    QTest::addColumn<QString>("logged");

    QTest::newRow("one peer") << "1001" << "100@from-internal" << QStringList {"0~SIP/100"}
                              << "The agent '1001' has logged in at peers 0~SIP/100.";
    QTest::newRow("two peers") << "1001" << "101@from-internal" << QStringList {"0~IAX2/101", "0~SIP/101"}
                               << "The agent '1001' has logged in at peers 0~IAX2/101, 0~SIP/101.";
    QTest::newRow("no peer there") << "1001" << "100@other" << QStringList()
                                   << "The agent '1001' has logged in at an invalid extension '100@other'!";
    QTest::newRow("no context") << "1001" << "100" << QStringList()
                                << "The agent '1001' has logged in at an invalid extension '100'!";
    QTest::newRow("unknown agent")
        << "2002" << "100@from-internal" << QStringList()
        << "The agent '2002' is not in the list of valid agents provided by Asterisk; its login is ignored.";
}

void TestAgentLoginExtension::loginEvent()
{
    QFETCH(QString, agent);
    QFETCH(QString, loginChannel);
    QFETCH(QStringList, peerIds);
    QFETCH(QString, logged);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer("SIP/100", "<100>", "from-internal");
    store.peer("SIP/101", "<101>", "from-internal");
    store.peer("IAX2/101", "<101>", "from-internal");
    const Agent ann = store.agent("1001", "Ann");
    Login login(h);

    h.event("Agentcallbacklogin", {{"Agent", agent}, {"Loginchan", loginChannel}});

    QCOMPARE(h.status()->agentById(ann.id()).loggedInPeerIds(), peerIds);
    QCOMPARE(h.status()->agents().count(), 1);
    for (const Peer& peer : h.status()->peers())
        QCOMPARE(peer.loggedAgentName(), peerIds.contains(peer.id()) ? QStringLiteral("Ann") : QString());
    QCOMPARE(h.mainLogEntries(), QStringList {logged});
    QVERIFY(login.emitted.isEmpty());
    QVERIFY(h.written().isEmpty());
}

void TestAgentLoginExtension::logoffEvent_data()
{
    QTest::addColumn<bool>("onOwnPeer");
    QTest::newRow("elsewhere") << false;
    QTest::newRow("on the own peer") << true;
}

void TestAgentLoginExtension::logoffEvent()
{
    QFETCH(bool, onOwnPeer);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer("SIP/100", "<100>", "from-internal");
    store.peer("SIP/kestrovane", "<300>");
    const QString phone = onOwnPeer ? QStringLiteral("SIP/kestrovane") : QStringLiteral("SIP/100");
    Login login(h);
    login.extension->setOwnPeerName("kestrovane");
    const Agent ann = store.agent("1001", "Ann", {phone});
    login.extension->loginAgent("Ann", h.status()->peerFromId("0~" + phone));
    login.extension->logoutAgent();
    QCOMPARE(login.extension->agentBeingLoggedOut(), QStringLiteral("Ann"));
    h.status()->setLoggedAgentName({h.status()->peerFromId("0~" + phone)}, "Ann");
    h.clearActions();

    h.event("Agentcallbacklogoff", {{"Agent", "1001"}, {"Loginchan", "100@from-internal"}});

    const Agent stored = h.status()->agentById(ann.id());
    QVERIFY(stored.isValid());
    QVERIFY(stored.loggedInPeerIds().isEmpty());
    QVERIFY(h.status()->peerFromId("0~" + phone).loggedAgentName().isEmpty());
    QVERIFY(login.extension->agentBeingLoggedOut().isEmpty());
    QCOMPARE(h.mainLogEntries().last(), QStringLiteral("The agent 'Ann' has logged out."));
    if (onOwnPeer) {
        QCOMPARE(headersOf(h.lastAction()), setVar("AGENTBYCALLERID_300", " "));
        QCOMPARE(login.emitted, QStringList {"loggedOut"});
    } else {
        QVERIFY(h.written().isEmpty());
        QVERIFY(login.emitted.isEmpty());
    }
}

} // namespace tst_agentloginextension

KESTROVANE_TEST_GUILESS_MAIN(tst_agentloginextension::TestAgentLoginExtension)
#include "tst_agentloginextension.moc"
