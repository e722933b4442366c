#include "model/asteriskstatus.h"
#include "users/userlist.h"
#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/ami/storefixture.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

Q_DECLARE_METATYPE(SoapElement)
Q_DECLARE_METATYPE(TestUserRow)
namespace tst_agentqueries {

// The read-only agent services over real HTTP: the user and group queries
// against the test database, the available peers against the stand-in's
// live store and the real user list.
class TestAgentQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void getUsers_data();
    void getUsers();
    void getGroupUsers_data();
    void getGroupUsers();
    void isGroupWithUsers_data();
    void isGroupWithUsers();
    void getUserExtension_data();
    void getUserExtension();
    void queryFailure_data();
    void queryFailure();
    void wrongOperation_data();
    void wrongOperation();
    void availablePeers_data();
    void availablePeers();

private:
    HttpReply post(const QString& path, const QString& operationXml);
    // The web-service log lines written from `from` on.
    QStringList logFrom(qsizetype from) const;

    WebServiceFixture m_fixture;
};

namespace {

SoapElement userRow(const QString& name, const QString& description, bool dealer, bool agent)
{
    SoapElement row(QStringLiteral("getUsers"));
    row.appendChild(QStringLiteral("userName"), name);
    row.appendChild(QStringLiteral("description"), description);
    row.appendChild(QStringLiteral("isDealer"), dealer ? QStringLiteral("true") : QStringLiteral("false"));
    row.appendChild(QStringLiteral("isAgent"), agent ? QStringLiteral("true") : QStringLiteral("false"));
    return row;
}

SoapElement nameRow(const QString& tag, const QString& name)
{
    SoapElement row(tag);
    row.appendChild(QStringLiteral("userName"), name);
    return row;
}

const SoapElement ana = userRow(QStringLiteral("ana"), QStringLiteral("Ana Alba"), true, true);
const SoapElement bob = userRow(QStringLiteral("bob"), QStringLiteral("Bob Bell"), false, true);
const SoapElement carl = userRow(QStringLiteral("carl"), QString(), false, false);
const SoapElement dora = userRow(QStringLiteral("dora"), QStringLiteral("Dora Dean"), true, false);

} // namespace

HttpReply TestAgentQueries::post(const QString& path, const QString& operationXml)
{
    SoapClient client(m_fixture.port());
    return client.post(path, operationXml);
}

QStringList TestAgentQueries::logFrom(qsizetype from) const
{
    // A mark behind the request's lines: everything the request logged is above it.
    const qsizetype end = WebServiceFixture::markWebLog(m_fixture.environment()) - 1;
    return m_fixture.webLog().mid(from, end - from);
}

void TestAgentQueries::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
}

void TestAgentQueries::init()
{
    // Inserted in this order: the group statement has no ORDER BY and a
    // fresh table answers in insertion order.
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "TRUNCATE merovantis_users, merovantis_groups, merovantis_sessions, mv_user_status RESTART IDENTITY;\n"
        "INSERT INTO merovantis_users (username, password, description, isdealer, isagent, groupname) VALUES "
        "('dora', 'x', 'Dora Dean', true, false, 'support'), ('bob', 'x', 'Bob Bell', false, true, 'sales'), "
        "('carl', 'x', NULL, false, false, 'ghosts'), ('ana', 'x', 'Ana Alba', true, true, 'sales');\n"
        "INSERT INTO merovantis_groups (groupname) VALUES ('sales'), ('support'), ('empty');")));
    m_fixture.store()->clear();
    m_fixture.userList()->clear();
}

void TestAgentQueries::getUsers_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<SoapElement>>("rows");
    QTest::addColumn<QStringList>("log");

    const QList<SoapElement> groups{nameRow(QStringLiteral("getUsers"), QStringLiteral("sales")),
                                    nameRow(QStringLiteral("getUsers"), QStringLiteral("support")),
                                    nameRow(QStringLiteral("getUsers"), QStringLiteral("empty"))};
    QTest::newRow("all, by name") << QString() << QString() << QList<SoapElement>{ana, bob, carl, dora}
                                  << QStringList();
    QTest::newRow("dealers") << QString() << "<dealer>1</dealer>" << QList<SoapElement>{ana, dora} << QStringList();
    QTest::newRow("agents") << QString() << "<agent>1</agent>" << QList<SoapElement>{ana, bob} << QStringList();
    QTest::newRow("dealer wins over agent") << QString() << "<agent>1</agent><dealer>1</dealer>"
                                            << QList<SoapElement>{ana, dora} << QStringList();
    QTest::newRow("other flag values filter nothing")
        << QString() << "<agent>true</agent><dealer>yes</dealer>" << QList<SoapElement>{ana, bob, carl, dora}
        << QStringList();
    QTest::newRow("groups \"0\" lists the groups after the users")
        << QString() << "<agent>1</agent><groups>0</groups>" << (QList<SoapElement>{ana, bob} + groups)
        << QStringList();
    QTest::newRow("empty groups element lists none")
        << QString() << "<groups></groups>" << QList<SoapElement>{ana, bob, carl, dora} << QStringList();
    QTest::newRow("no groups")
        << "TRUNCATE merovantis_groups" << "<dealer>1</dealer><groups>x</groups>"
        << QList<SoapElement>{ana, dora,
                              SoapElement(QStringLiteral("getUsers"),
                                          QStringLiteral("GetUsers WARNING: No Groups could be retrieved"))}
        << QStringList{"GetUsers WARNING: No Groups could be retrieved."};
    QTest::newRow("no users: the warning alone, no groups")
        << "DELETE FROM merovantis_users WHERE isdealer" << "<dealer>1</dealer><groups>x</groups>"
        << QList<SoapElement>{SoapElement(QStringLiteral("getUsers"),
                                          QStringLiteral("GetUsers WARNING: No Users could be retrieved"))}
        << QStringList{"GetUsers WARNING: No Users could be retrieved."};
}

void TestAgentQueries::getUsers()
{
    QFETCH(QString, setup);
    QFETCH(QString, arguments);
    QFETCH(QList<SoapElement>, rows);
    QFETCH(QStringList, log);
    if (!setup.isEmpty())
        QVERIFY(m_fixture.database().exec(setup));
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    for (const QString& path : {QStringLiteral("/w3k/getUsers"), QStringLiteral("/services/getUsers")}) {
        const HttpReply reply = post(path, QStringLiteral("<getUsers>%1</getUsers>").arg(arguments));
        QCOMPARE(reply.body, SoapReply::document(rows));
    }
    QCOMPARE(logFrom(from), log + log);
}

void TestAgentQueries::getGroupUsers_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<SoapElement>>("rows");
    QTest::addColumn<QStringList>("log");

    const QString tag = QStringLiteral("getGroupUsers");
    QTest::newRow("sales") << "<group>sales</group>"
                           << QList<SoapElement>{nameRow(tag, QStringLiteral("bob")), nameRow(tag, QStringLiteral("ana"))}
                           << QStringList();
    QTest::newRow("a group only the users name") << "<group>ghosts</group>"
                                                 << QList<SoapElement>{nameRow(tag, QStringLiteral("carl"))}
                                                 << QStringList();
    QTest::newRow("unknown group")
        << "<group>nobody</group>"
        << QList<SoapElement>{SoapElement(tag, QStringLiteral("GetGroupUsers WARNING: No Users could be retrieved"))}
        << QStringList{"GetGroupUsers: No Users could be retrieved from group nobody."};
}

void TestAgentQueries::getGroupUsers()
{
    QFETCH(QString, arguments);
    QFETCH(QList<SoapElement>, rows);
    QFETCH(QStringList, log);
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    const HttpReply reply = post(QStringLiteral("/w3k/getGroupUsers"),
                                 QStringLiteral("<getGroupUsers>%1</getGroupUsers>").arg(arguments));
    QCOMPARE(reply.body, SoapReply::document(rows));
    QCOMPARE(logFrom(from), log);
}

void TestAgentQueries::isGroupWithUsers_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("value");

    QTest::newRow("group with users") << "<name>sales</name>" << "1";
    QTest::newRow("group without users") << "<name>empty</name>" << "0";
    QTest::newRow("users of a group the table does not hold") << "<name>ghosts</name>" << "-1";
    QTest::newRow("unknown") << "<name>nobody</name>" << "-1";
    QTest::newRow("no name") << QString() << "-1";
}

void TestAgentQueries::isGroupWithUsers()
{
    QFETCH(QString, arguments);
    QFETCH(QString, value);
    const HttpReply reply = post(QStringLiteral("/services/isGroupWithUsers"),
                                 QStringLiteral("<isGroupWithUsers>%1</isGroupWithUsers>").arg(arguments));
    SoapElement answer(QStringLiteral("isGroupWithUsers"));
    answer.appendChild(QStringLiteral("Value"), value);
    QCOMPARE(reply.body, SoapReply::document({answer}));
}

void TestAgentQueries::getUserExtension_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("log");

    SoapElement newest(QStringLiteral("getUserExtension"));
    newest.appendChild(QStringLiteral("extension"), QStringLiteral("101"));
    QTest::newRow("the newest row, whatever it records") << "<userName>ana</userName>" << SoapReply::document({newest})
                                                         << QStringList();
    QTest::newRow("no rows") << "<userName>bob</userName>"
                             << SoapReply::error(QStringLiteral("GetUserExtensionWARNING: No User extension could be "
                                                                "retrieved"))
                             << QStringList{"/w3K/getUserExtension WARNING: No User bob extension could be retrieved."};
    QTest::newRow("no user name") << QString()
                                  << SoapReply::error(QStringLiteral("GetUserExtensionWARNING: No User extension "
                                                                     "could be retrieved"))
                                  << QStringList{"/w3K/getUserExtension WARNING: No User  extension could be "
                                                 "retrieved."};
}

void TestAgentQueries::getUserExtension()
{
    QFETCH(QString, arguments);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, log);
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "INSERT INTO merovantis_sessions (username, context, extension, date, action) VALUES "
        "('ana', 'c', '100', now(), 'login'), ('carl', 'c', '300', now(), 'login'), "
        "('ana', 'c', '101', now() - interval '1 day', 'logout')")));
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    QCOMPARE(post(QStringLiteral("/w3k/getUserExtension"),
                  QStringLiteral("<getUserExtension>%1</getUserExtension>").arg(arguments))
                 .body,
             reply);
    QCOMPARE(logFrom(from), log);
}

void TestAgentQueries::queryFailure_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logStart");

    QTest::newRow("getUsers") << "merovantis_users" << "/w3k/getUsers" << "<getUsers><groups>1</groups></getUsers>"
                              << SoapReply::simple(QStringLiteral("getUsers"),
                                                   QStringLiteral("GetUsers ERROR: Error getting Users"))
                              << "GetUsers ERROR: Error getting Users: ";
    QTest::newRow("getUsers, groups") << "merovantis_groups" << "/w3k/getUsers"
                                      << "<getUsers><dealer>1</dealer><groups>1</groups></getUsers>"
                                      << SoapReply::document({ana, dora, SoapElement(QStringLiteral("getUsers"),
                                                                                     QStringLiteral("GetUsers ERROR: "
                                                                                                    "Error getting "
                                                                                                    "Groups"))})
                                      << "GetUsers ERROR: Error getting Groups: ";
    QTest::newRow("getGroupUsers") << "merovantis_users" << "/w3k/getGroupUsers"
                                   << "<getGroupUsers><group>sales</group></getGroupUsers>"
                                   << SoapReply::simple(QStringLiteral("getGroupUsers"),
                                                        QStringLiteral("GetGroupUsers ERROR: Error getting Users"))
                                   << "GetGroupUsers ERROR: Error getting Users from group sales: ";
    QTest::newRow("isGroupWithUsers, groups") << "merovantis_groups" << "/w3k/isGroupWithUsers"
                                              << "<isGroupWithUsers><name>sales</name></isGroupWithUsers>"
                                              << SoapReply::error(QStringLiteral("IsGroupWithUsers ERROR: Error "
                                                                                 "getting Group"))
                                              << "/w3K/isGroupWithUsers ERROR: Error getting Group sales: ";
    QTest::newRow("isGroupWithUsers, users") << "merovantis_users" << "/w3k/isGroupWithUsers"
                                             << "<isGroupWithUsers><name>sales</name></isGroupWithUsers>"
                                             << SoapReply::error(QStringLiteral("IsGroupWithUsers ERROR: Error users "
                                                                                "for a Group"))
                                             << "/w3K/isGroupWithUsers ERROR: Error getting users for group sales: ";
    QTest::newRow("getUserExtension") << "merovantis_sessions" << "/w3k/getUserExtension"
                                      << "<getUserExtension><userName>ana</userName></getUserExtension>"
                                      << SoapReply::error(QStringLiteral("GetUserExtensionERROR: Error getting User "
                                                                         "extension"))
                                      << "/w3K/getUserExtension ERROR: Error getting the extension of user ana: ";
}

void TestAgentQueries::queryFailure()
{
    QFETCH(QString, table);
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logStart);
    QVERIFY(m_fixture.database().exec(QStringLiteral("ALTER TABLE %1 RENAME TO renamed_away").arg(table)));
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    const QByteArray body = post(path, operation).body;
    const QStringList log = logFrom(from);
    QVERIFY(m_fixture.database().exec(QStringLiteral("ALTER TABLE renamed_away RENAME TO %1").arg(table)));
    QCOMPARE(body, reply);
    QCOMPARE(log.size(), 1);
    // The driver's text follows: the statement names the table it misses.
    QVERIFY2(log.first().startsWith(logStart) && log.first().contains(table), qPrintable(log.first()));
}

void TestAgentQueries::wrongOperation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("getUsers") << "/w3k/getUsers" << "/w3K/getUsers: Wrong Service";
    QTest::newRow("getGroupUsers") << "/w3k/getGroupUsers" << "/w3K/getGroupUsers: Wrong Service";
    QTest::newRow("isGroupWithUsers") << "/w3k/isGroupWithUsers" << "/w3K/isGroupWithUsers: Wrong Service";
    QTest::newRow("getUserExtension") << "/w3k/getUserExtension" << "/w3K/getUserExtension: Wrong Service";
    QTest::newRow("getAvailablePeers") << "/services/getAvailablePeers" << "/services/getAvailablePeers: Wrong Service";
    QTest::newRow("changeAgentState") << "/services/changeAgentState" << "/services/changeAgentStateWrong Service.";
    QTest::newRow("userListService") << "/services/userListService" << "/services/userListService: Wrong service Login";
}

void TestAgentQueries::wrongOperation()
{
    QFETCH(QString, path);
    QFETCH(QString, logLine);
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    QCOMPARE(post(path, QStringLiteral("<Login><userName>ana</userName></Login>")).body,
             SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(logFrom(from), QStringList{logLine});
    QVERIFY(m_fixture.telephony().calls().isEmpty());
}

void TestAgentQueries::availablePeers_data()
{
    QTest::addColumn<QStringList>("peers");
    QTest::addColumn<QList<TestUserRow>>("users");
    QTest::addColumn<QStringList>("available");

    const QStringList three{"SIP/100", "SIP/101", "SIP/102"};
    QTest::newRow("no peers") << QStringList() << QList<TestUserRow>() << QStringList();
    QTest::newRow("user list not loaded: every peer") << three << QList<TestUserRow>() << three;
    QTest::newRow("logged in, on a break, logged out")
        << three
        << QList<TestUserRow>{{"pia", "x", "login", "100"}, {"pol", "x", "break", "101"}, {"pam", "x", "logout", "102"}}
        << QStringList{"SIP/102"};
    QTest::newRow("an unregistered peer without user is listed")
        << QStringList{"SIP/100", "SIP/103~unregistered"} << QList<TestUserRow>{{"pia", "x", "login", "100"}}
        << QStringList{"SIP/103"};
    QTest::newRow("same-named SIP and IAX2 peers are judged together")
        << QStringList{"SIP/200", "IAX2/200", "SIP/100"} << QList<TestUserRow>{{"pia", "x", "login", "100"}}
        << QStringList{"SIP/200", "IAX2/200"};
    QTest::newRow("same-named SIP and IAX2 peers of a logged-in user")
        << QStringList{"SIP/200", "IAX2/200"} << QList<TestUserRow>{{"pia", "x", "continue", "200"}} << QStringList();
}

void TestAgentQueries::availablePeers()
{
    QFETCH(QStringList, peers);
    QFETCH(QList<TestUserRow>, users);
    QFETCH(QStringList, available);
    StoreFixture store(m_fixture.store());
    for (const QString& spec : peers) {
        const QStringList parts = spec.split(QLatin1Char('~'));
        Peer peer = store.peer(parts.first());
        if (parts.size() > 1) {
            peer.setStatus(Channel::StatusUnregistered);
            m_fixture.store()->updatePeer(peer);
        }
    }
    if (!users.isEmpty())
        QVERIFY(m_fixture.loadUsers(users));

    const HttpReply reply = post(QStringLiteral("/services/getAvailablePeers"), QStringLiteral("<getAvailablePeers/>"));
    // The reply follows the store's own order; expect the same order of the same peers.
    QList<SoapElement> expected;
    for (const Peer& peer : m_fixture.store()->peers()) {
        if (!available.contains(peer.channel()))
            continue;
        SoapElement element(QStringLiteral("getAvailablePeers"));
        element.appendChild(QStringLiteral("peer"), peer.peerName());
        expected << element;
    }
    QCOMPARE(expected.size(), available.size());
    QCOMPARE(reply.body, SoapReply::document(expected));
}

} // namespace tst_agentqueries

KESTROVANE_TEST_GUILESS_MAIN(tst_agentqueries::TestAgentQueries)
#include "tst_agentqueries.moc"
