#include "cdr/callsmonitor.h"
#include "cdr/findcampaignidaction.h"
#include "ami/managerthread.h"
#include "campaigns/campaignlist.h"
#include "db/dbthread.h"
#include "shell/metatypes.h"

#include "support/ami/storefixture.h"
#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QAtomicInt>
#include <QTest>
#include <QThread>

#include <memory>

namespace tst_callsmonitorshutdown {

// The monitor's teardown while the threads that reach it are still at work:
// the database thread's campaign look-ups (FindCampaignIdAction calling
// setCampaignId) and a web-service thread asking for an agent's last
// hang-up. They find the monitor through its registration, which the
// teardown withdraws before the monitor goes.
class TestCallsMonitorShutdown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void deletedWhileOtherThreadsReachIt();

private:
    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> campaigns;
};

void TestCallsMonitorShutdown::initTestCase()
{
    registerMetaTypes();
    KV_REQUIRE_DATABASE(database);
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
    campaigns = createQuietCampaignList();
    QVERIFY(database.exec(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) "
        "VALUES (9, 1, 'Dialer', 'predictive');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, enabled) "
        "VALUES (9, 512, '600100200', true)")));
}

void TestCallsMonitorShutdown::cleanupTestCase()
{
    if (runner)
        runner->stop();
    campaigns.reset();
}

void TestCallsMonitorShutdown::deletedWhileOtherThreadsReachIt()
{
    ManagerThread manager; // never started: its store and its signals
    StoreFixture store(manager.asteriskStatus());
    store.peer(QStringLiteral("SIP/100"));
    const ChannelInstance caller = store.channel(QStringLiteral("SIP/trunk-00000001"), QStringLiteral("1700.1"));
    const ChannelInstance callee = store.channel(QStringLiteral("SIP/100-00000002"), QStringLiteral("1700.2"));

    auto* monitor = new CallsMonitor(&manager, threads.database(), campaigns.get(), users.list());
    CallsMonitor::setInstance(monitor);
    monitor->registerRingingCall(caller, callee);

    // A web-service thread that keeps asking until told to stop, counting
    // the answers it got before and after the monitor went away.
    QAtomicInt stop(0);
    QAtomicInt reached(0);
    QAtomicInt missed(0);
    QThread* web = QThread::create([&] {
        while (!stop.loadAcquire()) {
            const bool found = CallsMonitor::withInstance([](CallsMonitor& m) {
                m.lastAgentsHangup(QStringLiteral("ana"));
                m.rowCount();
            });
            (found ? reached : missed).fetchAndAddOrdered(1);
        }
    });
    web->start();

    // A long queue of look-ups, each ending in setCampaignId.
    for (int i = 0; i < 500; ++i)
        FindCampaignIdAction::trigger(threads.database(), caller.id(), 512);
    QVERIFY(QTest::qWaitFor([&] { return reached.loadAcquire() > 100; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return monitor->row(caller.id())->campaignId == 9; }, 10000));

    CallsMonitor::setInstance(nullptr);
    delete monitor;
    QVERIFY(QTest::qWaitFor([&] { return missed.loadAcquire() > 100; }, 10000));
    QVERIFY(settleDatabaseThread(*runner));

    stop.storeRelease(1);
    QVERIFY(web->wait(10000));
    delete web;
    QCOMPARE(CallsMonitor::instance(), nullptr);
}

} // namespace tst_callsmonitorshutdown

KESTROVANE_TEST_MAIN(tst_callsmonitorshutdown::TestCallsMonitorShutdown)
#include "tst_callsmonitorshutdown.moc"
