#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_daemonagents {

// An agent's session through the built daemon and the simulated Asterisk: a
// login writes its rows and asks Asterisk to add the device to the queue of
// the agent's inbound campaign; the sessions notice comes back through
// Asterisk and the daemon's user list learns of the login, so a second login
// of the same agent elsewhere is refused before any password check; the
// queue membership Asterisk reports reaches the live store, so the logout
// takes the device out of the queue again. The test functions are one story
// and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonAgents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loadsTheAgents();
    void loginWritesTheRowsAndJoinsTheQueue();
    void theNoticeReloadsTheUserList();
    void secondLoginElsewhereIsRefused();
    void logoutLeavesTheQueueAsteriskReported();
    void terminateEndsCleanly();

private:
    bool sql(const QString& statements);
    bool play(const QString& name, const QByteArray& script);
    // The raw bytes simasterisk reported for the actions of `type`.
    QStringList rawActions(const QString& type) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonAgents::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

bool TestDaemonAgents::play(const QString& name, const QByteArray& script)
{
    const QString path = m_scripts.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    return m_run->asterisk().command(QStringLiteral("play ") + path)
           == QStringLiteral("played %1 to 1 connection(s)").arg(path);
}

QStringList TestDaemonAgents::rawActions(const QString& type) const
{
    QStringList raw;
    const QString marker = QStringLiteral(": raw \"Action: ") + type + QLatin1String("\\r\\n");
    for (const QString& line : m_run->asterisk().lines()) {
        if (line.contains(marker))
            raw << line;
    }
    return raw;
}

void TestDaemonAgents::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections(E2e::tableCreationLines()));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonAgents::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonAgents::loadsTheAgents()
{
    // ana and her inbound campaign on the queue sales; bob logged in at 101.
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_users (username, password) VALUES ('ana', 'pw'), ('bob', 'pw');\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ana', 'from-internal', '', 'available', 'logout'), ('bob', 'from-internal', '101', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue) VALUES "
        "(7, 1, 'Inbound', 'incoming', 'sales');\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) VALUES (7, 'ana', 4)")));
    QVERIFY(play(QStringLiteral("users-changed.txt"),
                 "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nExtensionName: UserList\n"
                 "ChangeName: users\n\n"));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("User list retrieved. 2 user(s) in the list.")}));
    // The devices of the idle PBX are unmonitored until they register.
    QVERIFY(play(QStringLiteral("registered.txt"),
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\nPeerStatus: Registered\n"
                 "Address: 127.0.0.1:25100\n\n"
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\nPeerStatus: Registered\n"
                 "Address: 127.0.0.1:25102\n\n"));
    // 100 and 102 are free, 101 is bob's.
    SoapElement free100(QStringLiteral("getAvailablePeers"));
    free100.appendChild(QStringLiteral("peer"), QStringLiteral("100"));
    SoapElement free102(QStringLiteral("getAvailablePeers"));
    free102.appendChild(QStringLiteral("peer"), QStringLiteral("102"));
    const QByteArray available = m_run->post(QStringLiteral("/services/getAvailablePeers"), QStringLiteral("<getAvailablePeers/>")).body;
    QVERIFY2(available == SoapReply::document({free100, free102}) || available == SoapReply::document({free102, free100}),
             available.constData());
}

void TestDaemonAgents::loginWritesTheRowsAndJoinsTheQueue()
{
    const QString login = QStringLiteral(
        "<login><userName>ana</userName><extension>100</extension><password>pw</password></login>");
    const QByteArray success = BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
    // Refused without a write until the registration has reached the store.
    const QByteArray notValid = BaseWebService::errorResponse(QStringLiteral("Peer '100' not valid"));
    QByteArray reply;
    QVERIFY(QTest::qWaitFor([&] { return (reply = m_run->post(QStringLiteral("/services/userListService"), login).body) != notValid; },
                            stepTimeout));
    QCOMPARE(reply, success);

    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT username, context, extension, action, length FROM "
                                             "merovantis_sessions ORDER BY id")),
             (QList<QVariantList>{{"ana", "from-internal", "100", "login", 0.0}}));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT context, extension, loginstatus FROM mv_user_status WHERE "
                                             "username = 'ana'")),
             (QList<QVariantList>{{"from-internal", "100", "login"}}));
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("QueueAdd")).size(), 1, stepTimeout);
    const QString queueAdd = rawActions(QStringLiteral("QueueAdd")).first();
    for (const char* header : {"Queue: sales\\r\\n", "Interface: SIP/100\\r\\n", "Penalty: 4\\r\\n"})
        QVERIFY2(queueAdd.contains(QLatin1String(header)), qPrintable(queueAdd));
    // Asterisk's event puts the device into the store's queue.
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("The member '0~SIP/100' was added to the queue '0~sales' (not paused, status 1)")}));
}

void TestDaemonAgents::theNoticeReloadsTheUserList()
{
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("UserEvent")).size(), 1, stepTimeout);
    const QString notice = rawActions(QStringLiteral("UserEvent")).first();
    for (const char* header : {"UserEvent: MerovantisDbChanged\\r\\n", "ExtensionName: UserList\\r\\n",
                               "ChangeName: sessions\\r\\n"})
        QVERIFY2(notice.contains(QLatin1String(header)), qPrintable(notice));
    // Once the list has read the new session row, 100 is no longer free.
    SoapElement free102(QStringLiteral("getAvailablePeers"));
    free102.appendChild(QStringLiteral("peer"), QStringLiteral("102"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_run->post(QStringLiteral("/services/getAvailablePeers"), QStringLiteral("<getAvailablePeers/>")).body,
        SoapReply::document({free102}), stepTimeout);
}

void TestDaemonAgents::secondLoginElsewhereIsRefused()
{
    // The list answers before the password is looked at.
    SoapElement error(QStringLiteral("ERROR"));
    error.appendChild(QStringLiteral("currentPeer"), QStringLiteral("100"));
    error.appendChild(QStringLiteral("description"), QStringLiteral("User logged in at other extension."));
    QCOMPARE(m_run->post(QStringLiteral("/services/userListService"),
                         QStringLiteral("<login><userName>ana</userName><extension>102</extension><password>wrong</password>"
                                        "</login>"))
                 .body,
             SoapReply::document({error}));
    QTRY_VERIFY_WITH_TIMEOUT(WebServiceFixture::webLogOf(m_run->env()).contains(
                                 QStringLiteral("/services/userListService: The user 'ana' is logged In currently.")),
                             stepTimeout);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM merovantis_sessions")).toInt(), 1);
}

void TestDaemonAgents::logoutLeavesTheQueueAsteriskReported()
{
    QCOMPARE(m_run->post(QStringLiteral("/services/userListService"),
                         QStringLiteral("<logout><userName>ana</userName><password>pw</password></logout>"))
                 .body,
             BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success")));
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("QueueRemove")).size(), 1, stepTimeout);
    const QString queueRemove = rawActions(QStringLiteral("QueueRemove")).first();
    for (const char* header : {"Queue: sales\\r\\n", "Interface: SIP/100\\r\\n"})
        QVERIFY2(queueRemove.contains(QLatin1String(header)), qPrintable(queueRemove));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("The member '0~SIP/100' was removed from the queue '0~sales'")}));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT action, length IS NOT NULL FROM merovantis_sessions ORDER BY id")),
             (QList<QVariantList>{{"login", true}, {"logout", false}}));
}

void TestDaemonAgents::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
}

} // namespace tst_daemonagents

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonagents::TestDaemonAgents)
#include "tst_daemonagents.moc"
