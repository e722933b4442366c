#include "base/clock.h"
#include "model/asteriskstatus.h"
#include "users/userlist.h"
#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/ami/storefixture.h"
#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_userlistservice {

// Agent login, logout and device purge over real HTTP, against the test
// database, the stand-in's live store (filled below) and the real user list
// loaded from the status rows.
//
// The store: SIP/100 and SIP/102 registered in from-internal, SIP/101
// unregistered; queues sales, support2 and outq (SIP/100 a member of sales).
// The campaigns of ana: an inbound one on sales (priority 3), a disabled
// inbound one on support2, an outbound one on outq and an inbound one on a
// queue the store does not know: only sales is joined.
class TestUserListService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void login_data();
    void login();
    void queueOfTwoCampaignsIsJoinedOnce();
    void logout_data();
    void logout();
    void purge_data();
    void purge();
    void wrongPasswordsAreThrottled();

private:
    HttpReply post(const QString& operationXml);
    // The stand-in's calls; a queue member also shows its penalty.
    QList<QStringList> calls();
    // Rows as "user|context|extension|action|length" (length: null, 0 or filled).
    QStringList sessions();
    // Rows as "user|context|extension|userstatus|loginstatus".
    QStringList statusRows();
    QStringList logFrom(qsizetype from) const;
    // Lines equal, or a line ending in "*" a prefix of its counterpart.
    static bool linesMatch(const QStringList& actual, const QStringList& expected);
    // Inserts of that user's rows into the table raise an error.
    bool failInsertsOf(const QString& table, const QString& userName);

    WebServiceFixture m_fixture;
};

namespace {

const QString service = QStringLiteral("/services/userListService: ");

QString line(const QString& text)
{
    return service + text;
}

const QStringList sessionsChanged{"sendUserEvent", "0", "MerovantisDbChanged", "ChangeName=sessions,ExtensionName=UserList"};

QByteArray success()
{
    return BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}

QByteArray composite(const QString& tag, const QString& value, const QString& description)
{
    SoapElement error(QStringLiteral("ERROR"));
    error.appendChild(tag, value);
    error.appendChild(QStringLiteral("description"), description);
    return SoapReply::document({error});
}

} // namespace

HttpReply TestUserListService::post(const QString& operationXml)
{
    SoapClient client(m_fixture.port());
    return client.post(QStringLiteral("/services/userListService"), operationXml);
}

QList<QStringList> TestUserListService::calls()
{
    QList<QStringList> texts;
    for (const RecordingTelephony::Call& call : m_fixture.telephony().calls()) {
        QStringList text = call.text();
        if (call.operation == QLatin1String("addQueueMember"))
            text << call.arguments.first().value<QueueMember>().priority();
        texts << text;
    }
    return texts;
}

QStringList TestUserListService::sessions()
{
    QStringList rows;
    for (const QVariantList& row : selectRows(m_fixture.database(),
                                              QStringLiteral("SELECT username, context, extension, action, CASE WHEN "
                                                             "length IS NULL THEN 'null' WHEN length = 0 THEN '0' "
                                                             "ELSE 'filled' END FROM merovantis_sessions ORDER BY id")))
        rows << QStringList{row.at(0).toString(), row.at(1).toString(), row.at(2).toString(), row.at(3).toString(),
                            row.at(4).toString()}
                    .join(QLatin1Char('|'));
    return rows;
}

QStringList TestUserListService::statusRows()
{
    QStringList rows;
    for (const QVariantList& row : selectRows(m_fixture.database(),
                                              QStringLiteral("SELECT username, context, extension, userstatus, "
                                                             "loginstatus FROM mv_user_status ORDER BY username")))
        rows << QStringList{row.at(0).toString(), row.at(1).toString(), row.at(2).toString(), row.at(3).toString(),
                            row.at(4).toString()}
                    .join(QLatin1Char('|'));
    return rows;
}

QStringList TestUserListService::logFrom(qsizetype from) const
{
    const qsizetype end = WebServiceFixture::markWebLog(m_fixture.environment()) - 1;
    return m_fixture.webLog().mid(from, end - from);
}

bool TestUserListService::linesMatch(const QStringList& actual, const QStringList& expected)
{
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString& want = expected.at(i);
        if (want.endsWith(QLatin1Char('*')) ? !actual.at(i).startsWith(want.chopped(1)) : actual.at(i) != want)
            return false;
    }
    return true;
}

bool TestUserListService::failInsertsOf(const QString& table, const QString& userName)
{
    return m_fixture.database().exec(
        QStringLiteral("CREATE FUNCTION refuse_user() RETURNS trigger AS $$ BEGIN IF NEW.username = '%2' THEN "
                       "RAISE EXCEPTION 'refused for %2'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql;\n"
                       "CREATE TRIGGER refuse_user BEFORE INSERT ON %1 FOR EACH ROW EXECUTE FUNCTION "
                       "refuse_user()")
            .arg(table, userName));
}

void TestUserListService::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
}

void TestUserListService::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "TRUNCATE merovantis_users, mv_user_status, merovantis_sessions, merovantis_predictivedialer_campaigns, "
        "merovantis_predictivedialer_members RESTART IDENTITY;\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue, enabled) "
        "VALUES (1, 1, 'in', 'incoming', 'sales', true), (2, 1, 'off', 'incoming', 'support2', false), "
        "(3, 1, 'out', 'predictive', 'outq', true), (4, 1, 'gone', 'incoming', 'nowhere', true);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) VALUES "
        "(1, 'ana', 3), (2, 'ana', 4), (3, 'ana', 5), (4, 'ana', 6)")));
    m_fixture.store()->clear();
    m_fixture.userList()->clear();
    StoreFixture store(m_fixture.store());
    store.peer(QStringLiteral("SIP/100"), QString(), QStringLiteral("from-internal"));
    Peer unregistered = store.peer(QStringLiteral("SIP/101"), QString(), QStringLiteral("from-internal"));
    unregistered.setStatus(Channel::StatusUnregistered);
    m_fixture.store()->updatePeer(unregistered);
    store.peer(QStringLiteral("SIP/102"), QString(), QStringLiteral("from-internal"));
    store.queue(QStringLiteral("sales"), {QStringLiteral("SIP/100")});
    store.queue(QStringLiteral("support2"));
    store.queue(QStringLiteral("outq"));
    m_fixture.telephony().clear();
    m_fixture.telephony().setConnected(true);
}

void TestUserListService::cleanup()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral("DROP FUNCTION IF EXISTS refuse_user() CASCADE")));
    Clock::reset();
}

void TestUserListService::login_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("listed");   // ana's status row at 102 when the list loads; empty: none
    QTest::addColumn<QString>("previous"); // action of ana's latest session row
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("others"); // users with a "login" status row at 100
    QTest::addColumn<QString>("ownRowLater"); // ana's loginstatus written after the load
    QTest::addColumn<QString>("failingUser"); // session rows of this user cannot be written
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("sessionRows");
    QTest::addColumn<QString>("anaStatus");
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QStringList>("log");

    const QString trying = line("Trying to login user ana in extension %1");
    const QString before = QStringLiteral("ana|from-internal|102|%1|%2");
    const QString loginRow = QStringLiteral("ana|from-internal|100|login|0");
    const QList<QStringList> joined{sessionsChanged, {"addQueueMember", "0~SIP/100", "0~sales", "3"}};
    const QString adding = line("Adding the user 'ana' to the queue 'sales' with priority 3.");
    const QString untouched = QStringLiteral("ana|from-internal|102|lunch|logout");
    const QStringList none;

    QTest::newRow("logged out: joins") << "100" << "logout" << "break" << "pw" << none << QString() << QString()
                                       << success() << QStringList{before.arg("break", "filled"), loginRow}
                                       << "ana|from-internal|100|lunch|login" << joined
                                       << QStringList{trying.arg(100), adding};
    QTest::newRow("latest row a logout keeps no length")
        << "100" << "logout" << "logout" << "pw" << none << QString() << QString() << success()
        << QStringList{before.arg("logout", "null"), loginRow} << "ana|from-internal|100|lunch|login" << joined
        << QStringList{trying.arg(100), adding};
    QTest::newRow("first login creates the status row")
        << "100" << QString() << "logout" << "pw" << none << QString() << QString() << success()
        << QStringList{before.arg("logout", "null"), loginRow} << "ana|from-internal|100|available|login" << joined
        << QStringList{trying.arg(100), adding};
    QTest::newRow("another user's write failing") << "100" << "logout" << "break" << "pw" << none << QString() << "bob"
                                                  << success() << QStringList{before.arg("break", "filled"), loginRow}
                                                  << "ana|from-internal|100|lunch|login" << joined
                                                  << QStringList{trying.arg(100), adding};

    const QStringList notValid{trying.arg(999), line("Error trying to login the user ana at the extension 999. The "
                                                     "extension is not valid.")};
    QTest::newRow("unknown peer") << "999" << "logout" << "break" << "pw" << none << QString() << QString()
                                  << BaseWebService::errorResponse("Peer '999' not valid")
                                  << QStringList{before.arg("break", "null")} << untouched << QList<QStringList>()
                                  << notValid;
    QTest::newRow("unregistered peer")
        << "101" << "logout" << "break" << "pw" << none << QString() << QString()
        << BaseWebService::errorResponse("Peer '101' not valid") << QStringList{before.arg("break", "null")}
        << untouched << QList<QStringList>()
        << QStringList{trying.arg(101), line("Error trying to login the user ana at the extension 101. The extension "
                                             "is not valid.")};

    const QByteArray elsewhere = composite("currentPeer", "102", "User logged in at other extension.");
    const QStringList loggedIn{trying.arg(100), line("The user 'ana' is logged In currently.")};
    QTest::newRow("listed logged in, password not looked at")
        << "100" << "login" << "break" << "wrong" << none << QString() << QString() << elsewhere
        << QStringList{before.arg("break", "null")} << "ana|from-internal|102|lunch|login" << QList<QStringList>()
        << loggedIn;
    QTest::newRow("listed on a break") << "100" << "break" << "break" << "pw" << none << QString() << QString()
                                       << elsewhere << QStringList{before.arg("break", "null")}
                                       << "ana|from-internal|102|lunch|break" << QList<QStringList>() << loggedIn;
    QTest::newRow("status row logged in before the list reloaded")
        << "100" << "logout" << "break" << "pw" << none << "login" << QString() << elsewhere
        << QStringList{before.arg("break", "null")} << "ana|from-internal|102|lunch|login" << QList<QStringList>()
        << loggedIn;

    QTest::newRow("wrong password") << "100" << "logout" << "break" << "wrong" << none << QString() << QString()
                                    << BaseWebService::errorResponse("Error with username or password")
                                    << QStringList{before.arg("break", "null")} << untouched << QList<QStringList>()
                                    << QStringList{trying.arg(100), line("Error checking user ana and password.")};
    QTest::newRow("one other user at the device")
        << "100" << "logout" << "break" << "pw" << QStringList{"bob"} << QString() << QString()
        << composite("otherUser", "bob", "other user logged in") << QStringList{before.arg("break", "null")}
        << untouched << QList<QStringList>()
        << QStringList{trying.arg(100),
                       line("User ana can't log in because user bob is already logged in at the extension 100")};
    QTest::newRow("two other users at the device")
        << "100" << "logout" << "break" << "pw" << QStringList{"bob", "carl"} << QString() << QString()
        << composite("otherUser", "bob", "other user logged in") << QStringList{before.arg("break", "null")}
        << untouched << QList<QStringList>()
        << QStringList{trying.arg(100),
                       line("User ana can't log in because users (bob, carl) are already logged in at the extension "
                            "100")};
    QTest::newRow("session row not written: all rolled back")
        << "100" << "logout" << "break" << "pw" << none << QString() << "ana"
        << BaseWebService::errorResponse("Error updating database") << QStringList{before.arg("break", "null")}
        << untouched << QList<QStringList>()
        << QStringList{trying.arg(100), line("Error registering the start of the sessión at database for ana")};
}

void TestUserListService::login()
{
    QFETCH(QString, extension);
    QFETCH(QString, listed);
    QFETCH(QString, previous);
    QFETCH(QString, password);
    QFETCH(QStringList, others);
    QFETCH(QString, ownRowLater);
    QFETCH(QString, failingUser);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, sessionRows);
    QFETCH(QString, anaStatus);
    QFETCH(QList<QStringList>, calls);
    QFETCH(QStringList, log);

    QList<TestUserRow> users{{"ana", "pw", listed, "102"}};
    users.first().userStatus = QStringLiteral("lunch");
    for (const QString& other : others)
        users << TestUserRow{other, "pw", "login", "100"};
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action) VALUES "
                       "('ana', 'from-internal', '102', now() - interval '1 hour', '%1')")
            .arg(previous)));
    QVERIFY(m_fixture.loadUsers(users));
    if (!ownRowLater.isEmpty())
        QVERIFY(m_fixture.database().exec(
            QStringLiteral("UPDATE mv_user_status SET loginstatus = '%1' WHERE username = 'ana'").arg(ownRowLater)));
    if (!failingUser.isEmpty())
        QVERIFY(failInsertsOf(QStringLiteral("merovantis_sessions"), failingUser));

    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    QCOMPARE(post(QStringLiteral("<login><userName>ana</userName><extension>%1</extension><password>%2</password>"
                                 "</login>")
                      .arg(extension, password))
                 .body,
             reply);
    QCOMPARE(sessions(), sessionRows);
    QCOMPARE(statusRows().first(), anaStatus);
    QCOMPARE(this->calls(), calls);
    QCOMPARE(logFrom(from), log);
}

void TestUserListService::queueOfTwoCampaignsIsJoinedOnce()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue) VALUES "
        "(5, 1, 'in again', 'incoming', 'sales');\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) VALUES (5, 'ana', 9)")));
    QVERIFY(m_fixture.loadUsers({{"ana", "pw"}}));
    QCOMPARE(post(QStringLiteral("<login><userName>ana</userName><extension>100</extension><password>pw</password>"
                                 "</login>"))
                 .body,
             success());
    const QList<QStringList> recorded = calls();
    QCOMPARE(recorded.size(), 2);
    QCOMPARE(recorded.at(1).mid(0, 3), (QStringList{"addQueueMember", "0~SIP/100", "0~sales"}));
    QVERIFY(recorded.at(1).at(3) == QLatin1String("3") || recorded.at(1).at(3) == QLatin1String("9"));
}

void TestUserListService::logout_data()
{
    QTest::addColumn<QString>("listedAt"); // ana's extension in her "login" status row; empty: logged out
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("sessionFails");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("sessionRows");
    QTest::addColumn<QString>("anaStatus");
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QStringList>("log");

    const QString trying = line("Trying to logout user %1");
    const QString loggedOut = line("User name 'ana' logged out from the database successfully.");
    QTest::newRow("leaves the queues where the store shows the device")
        << "100" << "ana" << "pw" << true << false << success()
        << QStringList{"ana|from-internal|100|login|filled", "ana|from-internal|100|logout|null"}
        << "ana|from-internal|100|available|logout"
        << QList<QStringList>{{"removeQueueMember", "0~SIP/100", "0~sales"}, sessionsChanged}
        << QStringList{trying.arg("ana"), loggedOut, line("Removing peer '100' from the queues")};
    QTest::newRow("extension of no peer") << "555" << "ana" << "pw" << true << false << success()
                                          << QStringList{"ana|from-internal|555|login|filled",
                                                         "ana|from-internal|555|logout|null"}
                                          << "ana|from-internal|555|available|logout"
                                          << QList<QStringList>{sessionsChanged}
                                          << QStringList{trying.arg("ana"), loggedOut,
                                                         line("The user 'ana' at extension '555' can't be removed "
                                                              "from the queues.")};
    QTest::newRow("AMI link down") << "100" << "ana" << "pw" << false << false << success()
                                   << QStringList{"ana|from-internal|100|login|filled",
                                                  "ana|from-internal|100|logout|null"}
                                   << "ana|from-internal|100|available|logout" << QList<QStringList>{sessionsChanged}
                                   << QStringList{trying.arg("ana"), loggedOut,
                                                  line("Can't remove 'ana' from the queues.")};
    QTest::newRow("session row not written: still logged in and in the queues")
        << "100" << "ana" << "pw" << true << true << BaseWebService::errorResponse("Database update error")
        << QStringList{"ana|from-internal|100|login|0"} << "ana|from-internal|100|available|login"
        << QList<QStringList>() << QStringList{trying.arg("ana"), line("Error logging out user name 'ana' from the database.")};
    QTest::newRow("wrong password") << "100" << "ana" << "wrong" << true << false
                                    << BaseWebService::errorResponse("Error with username or password")
                                    << QStringList{"ana|from-internal|100|login|0"}
                                    << "ana|from-internal|100|available|login" << QList<QStringList>()
                                    << QStringList{trying.arg("ana"), line("Error checking user ana and password.")};
    QTest::newRow("not logged in") << QString() << "ana" << "pw" << true << false
                                   << BaseWebService::errorResponse("User is not logged in.")
                                   << QStringList{"ana|from-internal|100|login|0"}
                                   << "ana|from-internal|100|available|logout" << QList<QStringList>()
                                   << QStringList{trying.arg("ana"), line("The user 'ana'' is not logged.")};
    QTest::newRow("unknown user") << "100" << "zed" << "pw" << true << false
                                  << BaseWebService::errorResponse("The user 'zed' is not valid.")
                                  << QStringList{"ana|from-internal|100|login|0"}
                                  << "ana|from-internal|100|available|login" << QList<QStringList>()
                                  << QStringList{trying.arg("zed"), line("The user 'zed' is not valid.")};
}

void TestUserListService::logout()
{
    QFETCH(QString, listedAt);
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(bool, connected);
    QFETCH(bool, sessionFails);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, sessionRows);
    QFETCH(QString, anaStatus);
    QFETCH(QList<QStringList>, calls);
    QFETCH(QStringList, log);

    const QString extension = listedAt.isEmpty() ? QStringLiteral("100") : listedAt;
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action, length) VALUES "
                       "('ana', 'from-internal', '%1', now() - interval '1 hour', 'login', 0)")
            .arg(extension)));
    QVERIFY(m_fixture.loadUsers({{"ana", "pw", listedAt.isEmpty() ? "logout" : "login", extension}}));
    m_fixture.telephony().setConnected(connected);
    if (sessionFails)
        QVERIFY(failInsertsOf(QStringLiteral("merovantis_sessions"), QStringLiteral("ana")));

    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    QCOMPARE(post(QStringLiteral("<logout><userName>%1</userName><password>%2</password></logout>")
                      .arg(userName, password))
                 .body,
             reply);
    QCOMPARE(sessions(), sessionRows);
    QCOMPARE(statusRows(), QStringList{anaStatus});
    QCOMPARE(this->calls(), calls);
    QCOMPARE(logFrom(from), log);
}

void TestUserListService::purge_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("loggedIn"); // users with a "login" status row at the extension
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("failingUser");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("sessionRows");
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QStringList>("log");

    const QString trying = line("Trying to purge extension %1.");
    const QList<QStringList> removedAndNotified{{"removeQueueMember", "0~SIP/100", "0~sales"}, sessionsChanged};
    QTest::newRow("two users at the device")
        << "100" << QStringList{"bob", "carl"} << true << QString() << success()
        << QStringList{"bob|from-internal|100|logout|null", "carl|from-internal|100|logout|null"}
        << QStringList{"bob|default|100|available|logout", "carl|default|100|available|logout"} << removedAndNotified
        << QStringList{trying.arg(100), line("Removing peer '100' from the queues"),
                       line("User name 'bob' kicked out successfully from the database."),
                       line("User name 'carl' kicked out successfully from the database.")};
    QTest::newRow("unknown device") << "777" << QStringList{"bob"} << true << QString() << success()
                                    << QStringList{"bob|default|777|logout|null"}
                                    << QStringList{"bob|default|777|available|logout"}
                                    << QList<QStringList>{sessionsChanged}
                                    << QStringList{trying.arg(777), line("The peer 777 is not valid."),
                                                   line("Removing peer '' from the queues"),
                                                   line("User name 'bob' kicked out successfully from the database.")};
    QTest::newRow("AMI link down") << "100" << QStringList{"bob"} << false << QString() << success()
                                   << QStringList{"bob|from-internal|100|logout|null"}
                                   << QStringList{"bob|default|100|available|logout"}
                                   << QList<QStringList>{sessionsChanged}
                                   << QStringList{trying.arg(100),
                                                  line("Failed to remove the peer '100¡' from the queues."),
                                                  line("User name 'bob' kicked out successfully from the database.")};
    QTest::newRow("one kick failing") << "100" << QStringList{"bob", "carl"} << true << "bob"
                                      << BaseWebService::errorResponse("Database update error")
                                      << QStringList{"carl|from-internal|100|logout|null"}
                                      << QStringList{"bob|from-internal|100|available|login",
                                                     "carl|default|100|available|logout"}
                                      << removedAndNotified
                                      << QStringList{trying.arg(100), line("Removing peer '100' from the queues"),
                                                     line("Error kicking out user name 'bob' from the database. *"),
                                                     line("User name 'carl' kicked out successfully from the "
                                                          "database."),
                                                     "/services/userListService: purgeExtension 100 finished with "
                                                     "errors."};
    QTest::newRow("nobody at the device") << "100" << QStringList() << true << QString() << success()
                                          << QStringList() << QStringList()
                                          << QList<QStringList>{{"removeQueueMember", "0~SIP/100", "0~sales"}}
                                          << QStringList{trying.arg(100), line("Removing peer '100' from the queues"),
                                                         line("purgeExtension called at 100, but weren't logged in "
                                                              "users ")};
}

void TestUserListService::purge()
{
    QFETCH(QString, extension);
    QFETCH(QStringList, loggedIn);
    QFETCH(bool, connected);
    QFETCH(QString, failingUser);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, sessionRows);
    QFETCH(QStringList, status);
    QFETCH(QList<QStringList>, calls);
    QFETCH(QStringList, log);

    QList<TestUserRow> users;
    for (const QString& user : loggedIn)
        users << TestUserRow{user, "pw", "login", extension};
    QVERIFY(m_fixture.loadUsers(users));
    m_fixture.telephony().setConnected(connected);
    if (!failingUser.isEmpty())
        QVERIFY(failInsertsOf(QStringLiteral("merovantis_sessions"), failingUser));

    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    QCOMPARE(post(QStringLiteral("<purgeExtension><extension>%1</extension></purgeExtension>").arg(extension)).body,
             reply);
    QCOMPARE(sessions(), sessionRows);
    QCOMPARE(statusRows(), status);
    QCOMPARE(this->calls(), calls);
    const QStringList logged = logFrom(from);
    QVERIFY2(linesMatch(logged, log), qPrintable(logged.join(QLatin1Char('\n'))));
}

void TestUserListService::wrongPasswordsAreThrottled()
{
    // Names of their own: the service keeps its count across the other tests.
    QVERIFY(m_fixture.loadUsers({{"eve", "pw"}, {"fay", "pw"}}));
    Clock::setFixed(QDateTime::currentDateTime());
    const QString login = QStringLiteral(
        "<login><userName>%1</userName><extension>100</extension><password>%2</password></login>");
    const QByteArray refused = BaseWebService::errorResponse(QStringLiteral("Error with username or password"));
    const QString checked = line("Error checking user eve and password.");
    const QString throttled = line("Too many wrong passwords for the user eve: refused without checking.");
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
        QCOMPARE(post(login.arg("eve", "wrong")).body, refused);
        QCOMPARE(logFrom(from).last(), checked);
        Clock::advance(10000);
    }
    // Within the minute of the first: even the right one is not checked.
    qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    QCOMPARE(post(login.arg("eve", "pw")).body, refused);
    QCOMPARE(logFrom(from).last(), throttled);
    // Another name is not held back.
    from = WebServiceFixture::markWebLog(m_fixture.environment());
    QCOMPARE(post(login.arg("fay", "wrong")).body, refused);
    QCOMPARE(logFrom(from).last(), line("Error checking user fay and password."));
    QVERIFY(sessions().isEmpty());

    // The window ends a minute after the first wrong password.
    Clock::advance(10000);
    QCOMPARE(post(login.arg("eve", "pw")).body, success());
    QCOMPARE(sessions(), QStringList{"eve|from-internal|100|login|0"});
}

} // namespace tst_userlistservice

KESTROVANE_TEST_GUILESS_MAIN(tst_userlistservice::TestUserListService)
#include "tst_userlistservice.moc"
