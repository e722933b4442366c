#include "ami/client/amiclient.h"
#include "ami/client/amiconnection.h"
#include "ami/client/amiextensionmanager.h"
#include "shell/connectionmanager.h"
#include "ami/extensions/kestrovaneextension.h"
#include "ami/managerthread.h"
#include "campaigns/campaignlist.h"
#include "cdr/callsmonitor.h"
#include "db/dbschema.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "log/log.h"
#include "users/userlist.h"
#include "shell/kestrovane.h"
#include "shell/metatypes.h"
#include "shell/shutdown.h"

#include "support/ami/retrievalextensions.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/db/testdatabase.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QTest>

#include <csignal>
#include <memory>

namespace tst_launch {

// The application object's launch over real connections: the simulated
// Asterisk and a test database. What it wires to the connection manager, and
// what SIGHUP's reload reaches on the AMI side.
namespace {

void answerRetrieval(SimulatedAsterisk& asterisk)
{
    asterisk.setReply("CoreSettings", "Response: Success\nAsteriskVersion: 11.25.3\n");
    asterisk.setReply("SIPpeers", "Response: Success\n\nEvent: PeerlistComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("IAXpeerlist", "Response: Success\n\nEvent: PeerlistComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("QueueStatus", "Response: Success\n\nEvent: QueueStatusComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("Status", "Response: Success\n\nEvent: StatusComplete\nActionID: ${ActionID}\n");
    asterisk.setReply("ParkedCalls", "Response: Success\n\nEvent: ParkedCallsComplete\nActionID: ${ActionID}\n");
}

QStringList userNames()
{
    QStringList names = UserList::instance()->users().keys();
    names.sort();
    return names;
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void userListFollowsTheConnections();
    void reloadReachesTheAmiSide();

private:
    // The application object, launched on the next turn of the event loop.
    Kestrovane* launch();
    bool connectedNow() const;

    TestDatabase m_db;
    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
    Kestrovane* m_application = nullptr;
};

void TestLaunch::initTestCase()
{
    registerMetaTypes();
    // One program root for the case: the database settings are read through
    // the shared settings object, which is loaded once.
    m_env = new TestEnvironment;
    KV_REQUIRE_DATABASE(m_db);
    {
        QSqlDatabase db = m_db.open(QStringLiteral("launch-schema"));
        QVERIFY(db.isOpen());
        QVERIFY(DbSchema::createMissingTables(db));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("launch-schema"));

    ConnectionManager::setDefaultIntervals(50, 5000);
}

void TestLaunch::init()
{
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    answerRetrieval(*m_asterisk);
    m_env->writeConfig(m_asterisk->configSection() + m_db.configSection());
    Log::openLog();
    QVERIFY(m_db.exec(QStringLiteral("TRUNCATE merovantis_users, mv_user_status")));
}

void TestLaunch::cleanup()
{
    delete m_application;
    m_application = nullptr;
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
}

void TestLaunch::cleanupTestCase()
{
    m_db.drop();
    delete m_env;
    m_env = nullptr;
}

Kestrovane* TestLaunch::launch()
{
    m_application = new Kestrovane();
    m_application->setManagerClientSetup([](AmiClient* client) {
        addRetrievalDoubles(client->extensionManager());
        KestrovaneExtensionFactory dialer;
        client->extensionManager()->addExtension(&dialer);
        client->connection()->setWaitIntervals(2000, 2000, 2000);
    });
    return m_application;
}

bool TestLaunch::connectedNow() const
{
    return m_application->connectionManager()
        && m_application->connectionManager()->stateName() == QLatin1String("ConnectedState");
}

void TestLaunch::userListFollowsTheConnections()
{
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('ana', 'x'), "
                                     "('bob', 'x');\n"
                                     "INSERT INTO mv_user_status (username, extension, userstatus, loginstatus) "
                                     "VALUES ('ana', '200', 'available', 'login'), "
                                     "('bob', '201', 'available', 'login')")));
    Kestrovane* application = launch();
    QCOMPARE(application->connectionManager(), nullptr);

    QTRY_VERIFY_WITH_TIMEOUT(connectedNow(), 10000);
    QCOMPARE(application->connectionManager()->managerThread(), ManagerThread::instance());
    // connected() comes twice for one connection; the list is loaded as once.
    QTRY_COMPARE(userNames(), QStringList({"ana", "bob"}));
    QCOMPARE(UserList::instance()->userAtExtension(QStringLiteral("201")).userName(), QStringLiteral("bob"));

    // Asterisk goes away for good: the loss empties the list.
    m_asterisk->stopListening();
    m_asterisk->closeConnection();
    QTRY_VERIFY_WITH_TIMEOUT(userNames().isEmpty(), 10000);
    QVERIFY(!connectedNow());

    // Back again: a fresh load, with what changed meanwhile.
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('carl', 'x');\n"
                                     "INSERT INTO mv_user_status (username, extension, userstatus, loginstatus) "
                                     "VALUES ('carl', '202', 'available', 'login')")));
    QVERIFY(m_asterisk->listen(m_asterisk->port()));
    QTRY_VERIFY_WITH_TIMEOUT(connectedNow(), 10000);
    QTRY_COMPARE(userNames(), QStringList({"ana", "bob", "carl"}));

    // The teardown ends every thread the launch started: it deletes a thread
    // object only once its thread has ended, and unregisters each.
    const QPointer<ManagerThread> managerThread = ManagerThread::instance();
    const QPointer<DbThread> databaseThread = DbThread::instance();
    const QPointer<KeepAliveThread> watchdog = KeepAliveThread::instance();
    QCOMPARE(databaseThread.data(), application->databaseThread());
    QCOMPARE(UserList::instance(), application->userList());
    QVERIFY(application->campaignList());
    QCOMPARE(CampaignList::instance(), application->campaignList());
    QVERIFY(application->callsMonitor());
    QCOMPARE(CallsMonitor::instance(), application->callsMonitor());
    delete m_application;
    m_application = nullptr;
    QVERIFY(managerThread.isNull());
    QVERIFY(databaseThread.isNull());
    QVERIFY(watchdog.isNull());
    QCOMPARE(ManagerThread::instance(), nullptr);
    QCOMPARE(DbThread::instance(), nullptr);
    QCOMPARE(KeepAliveThread::instance(), nullptr);
    QCOMPARE(UserList::instance(), nullptr);
    QCOMPARE(CampaignList::instance(), nullptr);
    QCOMPARE(CallsMonitor::instance(), nullptr);
    QTRY_COMPARE(m_asterisk->openConnectionCount(), 0);
}

void TestLaunch::reloadReachesTheAmiSide()
{
    // At login the prefix comes from the server's group; a reload reads the
    // group-less key.
    m_env->writeConfig(m_asterisk->configSection() + QStringLiteral("ExternalPrefix=9\n") + m_db.configSection());
    server = launch();
    QTRY_VERIFY_WITH_TIMEOUT(connectedNow(), 10000);
    ManagerThread* managerThread = ManagerThread::instance();

    QVERIFY(managerThread->originateCall(QStringLiteral("5551234"), QStringLiteral("campaign-7")));
    QTRY_COMPARE(m_asterisk->actions(QStringLiteral("Originate")).size(), 1);
    QCOMPARE(m_asterisk->actions(QStringLiteral("Originate")).at(0).value(QStringLiteral("Exten")),
             QStringLiteral("95551234"));

    m_env->writeConfig(QStringLiteral("[General]\nExternalPrefix=0\n") + m_asterisk->configSection()
                       + QStringLiteral("ExternalPrefix=9\n") + m_db.configSection());
    reloadConfig(SIGHUP);
    QVERIFY(managerThread->originateCall(QStringLiteral("5551234"), QStringLiteral("campaign-7")));
    QTRY_COMPARE(m_asterisk->actions(QStringLiteral("Originate")).size(), 2);
    QCOMPARE(m_asterisk->actions(QStringLiteral("Originate")).at(1).value(QStringLiteral("Exten")),
             QStringLiteral("05551234"));
    // Without a reconnection.
    QCOMPARE(m_asterisk->actions(QStringLiteral("Login")).size(), 1);
}

} // namespace tst_launch

KESTROVANE_TEST_GUILESS_MAIN(tst_launch::TestLaunch)
#include "tst_launch.moc"
