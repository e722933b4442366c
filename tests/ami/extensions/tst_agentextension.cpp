#include "ami/extensions/agentextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_agentextension {

namespace {

typedef ExtensionHarness::Headers Headers;
typedef QHash<QString, QString> Passwords;

const QString agentsConfFile = QStringLiteral("agents.conf");
const QString usersConfFile = QStringLiteral("users.conf");

AmiAction getConfig(const ExtensionHarness& h, const QString& fileName)
{
    for (const AmiAction& action : h.actions(QStringLiteral("GetConfig"))) {
        if (action.value(QStringLiteral("Filename")) == fileName)
            return action;
    }
    return AmiAction();
}

} // namespace

class TestAgentExtension : public QObject
{
    Q_OBJECT

private slots:
    void queryAgentList();
    void agentsEvent_data();
    void agentsEvent();
    void agentReplacedByALaterAnswer();
    void eventsOfNoPendingQuery_data();
    void eventsOfNoPendingQuery();
    void queryAgentPasswords();
    void agentsConf_data();
    void agentsConf();
    void usersConf_data();
    void usersConf();
    void passwordsAreNotLogged();
    void agentListRefused_data();
    void agentListRefused();
    void passwordFileRefused_data();
    void passwordFileRefused();
};

void TestAgentExtension::queryAgentList()
{
    ExtensionHarness h;
    auto* agents = h.add<AgentExtension>();
    QCOMPARE(agents->name(), QStringLiteral("AgentExtension"));

    agents->queryAgentList();

    QCOMPARE(h.wireText(), QStringLiteral("Action: Agents\r\nActionID: Merovantis-1\r\n\r\n"));
    QCOMPARE(h.mainLogEntries(), QStringList {QStringLiteral("Requesting the list of agents.")});
    QVERIFY(h.answerLast("Agents", {{"Message", "Agents will follow"}}));
    QVERIFY(h.manager()->isPending(1));
}

void TestAgentExtension::agentsEvent_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("loggedInChannel");
    QTest::addColumn<QStringList>("peerIds");

    QTest::newRow("logged off") << "AGENT_LOGGEDOFF" << "SIP/100-0a1b2c3d" << QStringList();
    QTest::newRow("no channel") << "AGENT_IDLE" << "n/a" << QStringList();
    QTest::newRow("device channel") << "AGENT_IDLE" << "SIP/100-0a1b2c3d" << QStringList {"0~SIP/100"};
    QTest::newRow("device without suffix") << "AGENT_ONCALL" << "IAX2/100" << QStringList {"0~IAX2/100"};
    QTest::newRow("unknown device") << "AGENT_IDLE" << "SIP/999-00000001" << QStringList();
    QTest::newRow("call-back extension") << "AGENT_IDLE" << "100@from-internal"
                                         << QStringList {"0~IAX2/100", "0~SIP/100"};
    QTest::newRow("extension elsewhere") << "AGENT_IDLE" << "100@other" << QStringList();
    QTest::newRow("no at sign") << "AGENT_IDLE" << "100" << QStringList();
}

void TestAgentExtension::agentsEvent()
{
    QFETCH(QString, status);
    QFETCH(QString, loggedInChannel);
    QFETCH(QStringList, peerIds);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer("SIP/100", "\"Ann\" <100>", "from-internal");
    store.peer("IAX2/100", "\"Ann\" <100>", "from-internal");
    store.peer("SIP/101", "\"Other\" <100>", "other-context");
    store.peer("SIP/102", QString(), "from-internal");
    auto* agents = h.add<AgentExtension>();
    QSignalSpy read(agents, &AgentExtension::agentsRead);

    agents->queryAgentList();
    h.eventForLast("Agents", "Agents",
                   {{"Agent", "1001"}, {"Name", "Ann Smith"}, {"Status", status}, {"LoggedInChan", loggedInChannel}});

    const Agent agent = h.status()->agentById("0~Agent/1001");
    QVERIFY(agent.isValid());
    QCOMPARE(agent.agentNumber(), QStringLiteral("1001"));
    QCOMPARE(agent.agentName(), QStringLiteral("Ann Smith"));
    QCOMPARE(agent.loggedInPeerIds(), peerIds);
    QCOMPARE(h.status()->agentByName("Ann Smith").id(), agent.id());
    for (const Peer& peer : h.status()->peers()) {
        QCOMPARE(peer.loggedAgentName(), peerIds.contains(peer.id()) ? QStringLiteral("Ann Smith") : QString());
    }
    QCOMPARE(read.count(), 0);

    h.eventForLast("Agents", "AgentsComplete");
    QCOMPARE(read.count(), 1);
    QVERIFY(!h.manager()->isPending(1));
    QCOMPARE(h.mainLogEntries(), (QStringList {"Requesting the list of agents.", "Agent list retrieved."}));
}

void TestAgentExtension::agentReplacedByALaterAnswer()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer("SIP/100");
    store.agent("1001", "Ann", {"SIP/100"});
    auto* agents = h.add<AgentExtension>();

    agents->queryAgentList();
    h.eventForLast("Agents", "Agents",
                   {{"Agent", "1001"}, {"Name", "Ann"}, {"Status", "AGENT_LOGGEDOFF"}, {"LoggedInChan", "n/a"}});

    QVERIFY(h.status()->agentById("0~Agent/1001").loggedInPeerIds().isEmpty());
}

void TestAgentExtension::eventsOfNoPendingQuery_data()
{
    QTest::addColumn<bool>("afterCompletion");
    QTest::newRow("origin 0: no ActionID") << false;
    QTest::newRow("origin 2: the query has ended") << true;
}

void TestAgentExtension::eventsOfNoPendingQuery()
{
    QFETCH(bool, afterCompletion);

    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer("SIP/100");
    auto* agents = h.add<AgentExtension>();
    QSignalSpy read(agents, &AgentExtension::agentsRead);
    const Headers agent {{"Agent", "1001"}, {"Name", "Ann"}, {"Status", "AGENT_IDLE"}, {"LoggedInChan", "SIP/100-1"}};

    if (afterCompletion) {
        agents->queryAgentList();
        h.eventForLast("Agents", "AgentsComplete");
        read.clear();
        h.eventForLast("Agents", "Agents", agent);
        h.eventForLast("Agents", "AgentsComplete");
    } else {
        h.event("Agents", agent);
        h.event("AgentsComplete");
    }

    QCOMPARE(read.count(), 0);
    QVERIFY(h.status()->agents().isEmpty());
    QVERIFY(h.status()->peerFromId("0~SIP/100").loggedAgentName().isEmpty());
}

void TestAgentExtension::queryAgentPasswords()
{
    ExtensionHarness h;
    auto* agents = h.add<AgentExtension>();

    agents->queryAgentPasswords();

    QCOMPARE(h.wireText(), QStringLiteral("Action: GetConfig\r\nFilename: agents.conf\r\nActionID: Merovantis-1\r\n\r\n"
                                          "Action: GetConfig\r\nFilename: users.conf\r\nActionID: Merovantis-2\r\n\r\n"));
    QCOMPARE(h.mainLogEntries(), QStringList {QStringLiteral("Requesting the agents' passwords for authentication.")});
}

void TestAgentExtension::agentsConf_data()
{
    QTest::addColumn<Headers>("lines");
    QTest::addColumn<Passwords>("passwords");

    QTest::newRow("agents") << Headers {{"Category-000000", "general"},
                                        {"Line-000000-000000", "persistentagents=yes"},
                                        {"Category-000001", "agents"},
                                        {"Line-000001-000000", "agent=1001,4321,Ann Smith"},
                                        {"Line-000001-000001", " agent = 1002 , 8765 , Bob Jones "}}
                            << Passwords {{"Ann Smith", "4321"}, {"Bob Jones", "8765"}};
    QTest::newRow("two fields") << Headers {{"Line-000001-000000", "agent=1001,4321"}} << Passwords();
    QTest::newRow("four fields") << Headers {{"Line-000001-000000", "agent=1001,4321,Ann,extra"}} << Passwords();
    QTest::newRow("second equals sign") << Headers {{"Line-000001-000000", "agent=1001,43=21,Ann"}} << Passwords();
    QTest::newRow("other variable") << Headers {{"Line-000001-000000", "agents=1001,4321,Ann"}} << Passwords();
    QTest::newRow("not a line header") << Headers {{"line-000001-000000", "agent=1001,4321,Ann"},
                                                   {"Category-000001", "agent=1001,4321,Ann"}}
                                       << Passwords();
    QTest::newRow("empty password kept") << Headers {{"Line-000001-000000", "agent=1001,,Ann"}}
                                         << Passwords {{"Ann", ""}};
    QTest::newRow("nothing") << Headers() << Passwords();
}

void TestAgentExtension::agentsConf()
{
    QFETCH(Headers, lines);
    QFETCH(Passwords, passwords);

    ExtensionHarness h;
    auto* agents = h.add<AgentExtension>();
    QSignalSpy available(agents, &AgentExtension::agentPasswordsAvailable);
    agents->queryAgentPasswords();

    h.answer(getConfig(h, agentsConfFile), lines);

    QCOMPARE(agents->agentPasswords(), passwords);
    QCOMPARE(available.count(), 1);
    QCOMPARE(available.first(), (QVariantList {0, true}));
}

void TestAgentExtension::usersConf_data()
{
    QTest::addColumn<Headers>("lines");
    QTest::addColumn<Passwords>("passwords");

    QTest::newRow("agent users") << Headers {{"Category-000000", "general"},
                                             {"Line-000000-000000", "hasagent=no"},
                                             {"Category-000001", "6001"},
                                             {"Line-000001-000000", "fullname = Ann Smith"},
                                             {"Line-000001-000001", "secret = s3cr=t"},
                                             {"Line-000001-000002", "hasagent = yes"},
                                             {"Category-000002", "6002"},
                                             {"Line-000002-000000", "fullname=Bob Jones"},
                                             {"Line-000002-000001", "secret=1234"},
                                             {"Line-000002-000002", "hasagent=no"}}
                                 << Passwords {{"Ann Smith", "s3cr=t"}};
    QTest::newRow("agent without name") << Headers {{"Line-000003-000000", "secret=99"},
                                                    {"Line-000003-000001", "hasagent=yes"}}
                                        << Passwords {{"", "99"}};
    QTest::newRow("agent without secret") << Headers {{"Line-000003-000000", "fullname=Ann"},
                                                      {"Line-000003-000001", "hasagent=yes"}}
                                          << Passwords {{"Ann", ""}};
    QTest::newRow("hasagent is case-sensitive") << Headers {{"Line-000004-000000", "fullname=Ann"},
                                                            {"Line-000004-000001", "secret=1"},
                                                            {"Line-000004-000002", "hasagent=Yes"}}
                                                << Passwords();
    QTest::newRow("line without equals sign") << Headers {{"Line-000005-000000", "fullname=Ann"},
                                                          {"Line-000005-000001", "secret"},
                                                          {"Line-000005-000002", "hasagent=yes"}}
                                              << Passwords {{"Ann", ""}};
    QTest::newRow("later line of a key wins") << Headers {{"Line-000006-000000", "fullname=Ann"},
                                                          {"Line-000006-000001", "hasagent=yes"},
                                                          {"Line-000006-000002", "secret=2"}}
                                              << Passwords {{"Ann", "2"}};
    QTest::newRow("categories apart") << Headers {{"Line-000007-000000", "fullname=Ann"},
                                                  {"Line-000007-000001", "hasagent=yes"},
                                                  {"Line-000008-000000", "secret=3"}}
                                      << Passwords {{"Ann", ""}};
    QTest::newRow("nothing") << Headers() << Passwords();
}

void TestAgentExtension::usersConf()
{
    QFETCH(Headers, lines);
    QFETCH(Passwords, passwords);

    ExtensionHarness h;
    auto* agents = h.add<AgentExtension>();
    QSignalSpy available(agents, &AgentExtension::agentPasswordsAvailable);
    agents->queryAgentPasswords();

    h.answer(getConfig(h, usersConfFile), lines);

    QCOMPARE(agents->agentPasswords(), passwords);
    QCOMPARE(available.count(), 1);
    QCOMPARE(available.first(), (QVariantList {0, true}));
}

void TestAgentExtension::passwordsAreNotLogged()
{
    ExtensionHarness h;
    auto* agents = h.add<AgentExtension>();
    QSignalSpy available(agents, &AgentExtension::agentPasswordsAvailable);
    agents->queryAgentPasswords();

    h.answer(getConfig(h, agentsConfFile), {{"Line-000001-000000", "agent=1001,pw-agents-conf,Ann"}});
    h.answer(getConfig(h, usersConfFile), {{"Line-000001-000000", "fullname=Bob"},
                                       {"Line-000001-000001", "secret=pw-users-conf"},
                                       {"Line-000001-000002", "hasagent=yes"}});
    // A refused read keeps what the table holds.
    agents->queryAgentPasswords();
    h.refuse(h.actions("GetConfig").at(2), "Config file not found");

    QCOMPARE(agents->agentPasswords(), (Passwords {{"Ann", "pw-agents-conf"}, {"Bob", "pw-users-conf"}}));
    const QString logged = h.mainLogEntries().join('\n') + h.webServiceLogEntries().join('\n');
    QVERIFY(!logged.contains("pw-"));
    for (const QList<QVariant>& arguments : std::as_const(available)) {
        for (const QVariant& argument : arguments)
            QVERIFY(!argument.toString().contains("pw-"));
    }
}

void TestAgentExtension::agentListRefused_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("permission") << "Permission denied" << 1
                                << "Couldn't get the list of Asterisk agents. Permission denied.\n\nPlease set the "
                                   "\"agent\" permission of your user in the manager.conf configuration file.";
    QTest::newRow("permission is compared whole")
        << "Permission denied." << 0 << "Error while trying to get the list of Asterisk agents: Permission denied.";
    QTest::newRow("unsupported") << "Invalid/unknown command: Agents." << 2
                                 << "Couldn't get the list of Asterisk agents because Asterisk doesn't support it.";
    QTest::newRow("other") << "Out of memory" << 0 << "Error while trying to get the list of Asterisk agents: Out of memory";
}

void TestAgentExtension::agentListRefused()
{
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);

    ExtensionHarness h;
    auto* agents = h.add<AgentExtension>();
    QSignalSpy read(agents, &AgentExtension::agentsRead);
    agents->queryAgentList();

    h.refuseLast("Agents", message);

    QCOMPARE(h.mainLogEntries(), (QStringList {"Requesting the list of agents.", text}));
    QCOMPARE(h.errors().size(), 1);
    QCOMPARE(h.errors().first(), AmiError::standardError(AmiError::StandardErrorCode(code), 0, "AgentExtension", text));
    QVERIFY(h.warnings().isEmpty());
    QCOMPARE(read.count(), 0);
}

void TestAgentExtension::passwordFileRefused_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("logAsWarning");
    QTest::addColumn<int>("unavailable"); // agentPasswordsAvailable(0, false) emitted

    QTest::newRow("unsupported") << agentsConfFile << "Invalid/unknown command: GetConfig" << true << 2
                                 << "Couldn't get the agent passwords because Asterisk doesn't support it." << true << 1;
    QTest::newRow("permission")
        << usersConfFile << "Permission denied" << false << 1
        << "Permission to read configuration files denied.\n\nIt is required in order to read the users.conf "
           "configuration file to get the passwords of the agents. Please set the \"config\" permission of your user in "
           "the manager.conf configuration file if you want to be able to use this feature."
        << true << 0;
    QTest::newRow("not found") << agentsConfFile << "Config file not found" << true << 5
                               << "agents.conf configuration file not found, so the passwords of the agents defined in "
                                  "it can't be read."
                               << true << 1;
    QTest::newRow("other") << usersConfFile << "Config file has invalid format" << false << 0
                           << "Error while trying to read the users.conf configuration file: Config file has invalid "
                              "format"
                           << false << 0;
}

void TestAgentExtension::passwordFileRefused()
{
    QFETCH(QString, fileName);
    QFETCH(QString, message);
    QFETCH(bool, warning);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, logAsWarning);
    QFETCH(int, unavailable);

    ExtensionHarness h;
    auto* agents = h.add<AgentExtension>();
    QSignalSpy available(agents, &AgentExtension::agentPasswordsAvailable);
    agents->queryAgentPasswords();

    h.refuse(getConfig(h, fileName), message);

    QCOMPARE(h.mainLogEntries().mid(1), QStringList {logAsWarning ? QStringLiteral("Warning: ") + text : text});
    const AmiError expected = AmiError::standardError(AmiError::StandardErrorCode(code), 0, "AgentExtension", text);
    QCOMPARE(h.warnings(), warning ? QList<AmiError> {expected} : QList<AmiError>());
    QCOMPARE(h.errors(), warning ? QList<AmiError>() : QList<AmiError> {expected});
    QCOMPARE(available.count(), unavailable);
    if (unavailable)
        QCOMPARE(available.first(), (QVariantList {0, false}));
    QVERIFY(agents->agentPasswords().isEmpty());
}

} // namespace tst_agentextension

KESTROVANE_TEST_GUILESS_MAIN(tst_agentextension::TestAgentExtension)
#include "tst_agentextension.moc"
