#include "ami/managerthread.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "dialer/agentstatus.h"
#include "model/asteriskstatus.h"
#include "support/ami/managerthreadnotices.h"
#include "support/ami/storefixture.h"
#include "support/db/databasethreads.h"
#include "support/testenvironment.h"
#include "users/userlist.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <cmath>

#include <memory>

namespace tst_agentstatus {

namespace {

const QDateTime noon(QDate(2026, 3, 2), QTime(12, 0));

} // namespace

// The model against a real live status store (devices SIP/100 to SIP/400,
// caller-id numbers their extensions) and a real user list: ann (100) and bob
// (200) logged in and available, carl (300) in a break, dave (400) logged in
// but busy, erin (500) available without a device. The call notices come
// from the manager-thread side, queued as in the daemon.
class TestAgentStatus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void twoCallsOnOneDevice();
    void untrackedHangUpChangesNothing();
    void unregisteredDeviceLosesItsCalls();
    void renameMovesTheCall();
    void availability_data();
    void availability();
    void peerBusyCauseString_data();
    void peerBusyCauseString();
    void idlestAvailableAgent();
    void reservedAgentsAreSkipped();
    void busyMarkExpiry_data();
    void busyMarkExpiry();
    void leftOutAgentComesBackForOneHandOver();
    void reconnectionDropsCallsTheStoreLost();
    void logoutForgetsTheLastHangUp();
    void idleTimer();
    void forecast();
    void forecastFromKnownTables();

private:
    // Emits as the manager thread does: from another thread.
    template<typename Emit>
    void fromManagerThread(Emit emitSignal);
    void incoming(const ChannelInstance& callee);
    void hungUp(const ChannelInstance& channel);
    void setWorkStatus(const QString& agent, UserStatus::Status status);
    void storeCampaign(int id, int maxIdleSeconds);
    void assign(const QString& agent, int campaignId);
    void setLoginStatus(const QString& agent, User::LoginStatus status);
    QString mainLog() const { return QString::fromUtf8(environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment environment;
    std::unique_ptr<DatabaseThreads> threads;
    std::unique_ptr<UserListFixture> users;
    std::unique_ptr<CampaignList> campaigns;
    std::unique_ptr<ManagerThread> manager;
    std::unique_ptr<StoreFixture> store;
    std::unique_ptr<AgentStatus> agents;
    ChannelInstance trunk;
};

void TestAgentStatus::init()
{
    Clock::setFixed(noon);
    threads = std::make_unique<DatabaseThreads>();
    users = std::make_unique<UserListFixture>(threads->database());
    campaigns = std::make_unique<CampaignList>(threads->database());
    manager = std::make_unique<ManagerThread>();
    store = std::make_unique<StoreFixture>(manager->asteriskStatus());
    for (const QString& extension : {QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300"),
                                     QStringLiteral("400")})
        store->peer(QStringLiteral("SIP/") + extension);
    store->peer(QStringLiteral("SIP/trunk"), QStringLiteral("\"Trunk\" <999>"));
    trunk = store->channel(QStringLiteral("SIP/trunk-00000001"), QStringLiteral("1700000000.1"));
    const QList<User> list{
        User(QStringLiteral("ann"), QStringLiteral("100"), QString(), User::LoggedIn),
        User(QStringLiteral("bob"), QStringLiteral("200"), QString(), User::LoggedIn),
        User(QStringLiteral("carl"), QStringLiteral("300"), QString(), User::BreakMode),
        User(QStringLiteral("dave"), QStringLiteral("400"), QString(), User::LoggedIn, UserStatus::busy),
        User(QStringLiteral("erin"), QStringLiteral("500"), QString(), User::LoggedIn)};
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUserList", Q_ARG(QList<User>, list)));
    agents = std::make_unique<AgentStatus>(manager.get(), users->list(), campaigns.get());
    agents->followCallNotices();
}

void TestAgentStatus::cleanup()
{
    agents.reset();
    store.reset();
    manager.reset();
    campaigns.reset();
    users.reset();
    threads.reset();
    Clock::reset();
}

template<typename Emit>
void TestAgentStatus::fromManagerThread(Emit emitSignal)
{
    QVERIFY(emitAsManagerThread(agents.get(), [&] { emitSignal(); }));
}

void TestAgentStatus::incoming(const ChannelInstance& callee)
{
    fromManagerThread([&] { emit manager->receivingIncomingCall(trunk, callee); });
}

void TestAgentStatus::hungUp(const ChannelInstance& channel)
{
    fromManagerThread([&] { emit manager->hungUp(channel, Channel::HangupNormalClearing); });
}

void TestAgentStatus::twoCallsOnOneDevice()
{
    const ChannelInstance first = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    const ChannelInstance second = store->channel(QStringLiteral("SIP/100-00000002"), QStringLiteral("1700000000.3"));
    incoming(first);
    incoming(second);
    QVERIFY(!agents->isAgentAvailable(QStringLiteral("ann")));
    QVERIFY(agents->isAgentConnected(QStringLiteral("ann")));
    QCOMPARE(agents->peerBusyCause(QStringLiteral("ann")), AgentStatus::AgentIsTalking);
    QTRY_VERIFY(mainLog().contains(QStringLiteral("The agent 'ann' at peer '0~SIP/100' is now busy. He has 2 calls.")));

    hungUp(first);
    QTRY_VERIFY(mainLog().contains(
        QStringLiteral("The user ann, has finished a call, but he is busy due to '0~SIP/100-00000002'.")));
    QVERIFY(!agents->isAgentAvailable(QStringLiteral("ann")));
    QCOMPARE(agents->lastAgentsHangup(QStringLiteral("ann")), noon);

    Clock::advance(5000);
    hungUp(second);
    QTRY_VERIFY(mainLog().contains(QStringLiteral("The agent 'ann' at peer '0~SIP/100' is now idle.")));
    QVERIFY(agents->isAgentAvailable(QStringLiteral("ann")));
    QCOMPARE(agents->peerBusyCause(QStringLiteral("ann")), AgentStatus::NoBusy);
    QCOMPARE(agents->lastAgentsHangup(QStringLiteral("ann")), noon.addSecs(5));
}

void TestAgentStatus::untrackedHangUpChangesNothing()
{
    QCOMPARE(agents->selectAvailableAgent({QStringLiteral("ann")}), QStringLiteral("ann"));
    QVERIFY(!agents->isAgentReady(QStringLiteral("ann")));
    hungUp(store->channel(QStringLiteral("SIP/100-00000009"), QStringLiteral("1700000000.9")));
    QVERIFY(agents->lastAgentsHangup(QStringLiteral("ann")).isNull());
    QVERIFY(!agents->isAgentReady(QStringLiteral("ann")));
}

void TestAgentStatus::unregisteredDeviceLosesItsCalls()
{
    const ChannelInstance call = store->channel(QStringLiteral("SIP/200-00000001"), QStringLiteral("1700000000.2"));
    incoming(call);
    QVERIFY(!agents->isAgentAvailable(QStringLiteral("bob")));

    Peer device = manager->asteriskStatus()->peerFromId(QStringLiteral("0~SIP/200"));
    device.setStatus(Channel::StatusUnregistered);
    manager->asteriskStatus()->updatePeer(device);
    QTRY_VERIFY(mainLog().contains(QStringLiteral("Clearing calls of 200")));
    QCOMPARE(agents->peerBusyCause(QStringLiteral("bob")), AgentStatus::NoPeer);

    hungUp(call);
    QCOMPARE(agents->lastAgentsHangup(QStringLiteral("bob")), noon);
    QTRY_VERIFY(mainLog().contains(QStringLiteral("The agent 'bob' at peer '0~SIP/200' is now idle.")));
}

void TestAgentStatus::renameMovesTheCall()
{
    const ChannelInstance before = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    const ChannelInstance after = store->channel(QStringLiteral("SIP/100-00000003"), QStringLiteral("1700000000.4"));
    incoming(before);
    fromManagerThread([&] { emit manager->channelRenamed(before, after); });
    QVERIFY(!agents->isAgentAvailable(QStringLiteral("ann")));
    hungUp(after);
    QVERIFY(agents->isAgentAvailable(QStringLiteral("ann")));
}

void TestAgentStatus::availability_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("cause");

    QTest::newRow("logged in, available") << QStringLiteral("ann") << true << true << int(AgentStatus::NoBusy);
    QTest::newRow("break mode") << QStringLiteral("carl") << false << false << int(AgentStatus::NoBusy);
    QTest::newRow("busy work status") << QStringLiteral("dave") << false << false << int(AgentStatus::NoBusy);
    QTest::newRow("no device") << QStringLiteral("erin") << false << false << int(AgentStatus::NoPeer);
    QTest::newRow("unknown user") << QStringLiteral("nobody") << false << false << int(AgentStatus::NoPeer);
}

void TestAgentStatus::availability()
{
    QFETCH(QString, agent);
    QFETCH(bool, connected);
    QFETCH(bool, available);
    QFETCH(int, cause);
    QCOMPARE(agents->isAgentConnected(agent), connected);
    QCOMPARE(agents->isAgentAvailable(agent), available);
    QCOMPARE(int(agents->peerBusyCause(agent)), cause);
    // Neither a forecast certainty nor a probability for agents not connected.
    if (!connected)
        QCOMPARE(agents->availableAgentsInTheFuture({agent}), 0.0);
}

void TestAgentStatus::peerBusyCauseString_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("NoBusy");
    QTest::newRow("1") << 1 << QStringLiteral("UnregisteredPeer");
    QTest::newRow("2") << 2 << QStringLiteral("NoPeer");
    QTest::newRow("3") << 3 << QStringLiteral("AgentIsTalking");
    QTest::newRow("7") << 7 << QStringLiteral("NoBusy");
}

void TestAgentStatus::peerBusyCauseString()
{
    QFETCH(int, cause);
    QFETCH(QString, text);
    QCOMPARE(AgentStatus::peerBusyCauseString(AgentStatus::PeerBusyCause(cause)), text);
}

void TestAgentStatus::idlestAvailableAgent()
{
    const QString ann = QStringLiteral("ann");
    const QString bob = QStringLiteral("bob");
    QCOMPARE(agents->idlestAvailableAgent({}), QString());
    QCOMPARE(agents->idlestAvailableAgent({QStringLiteral("carl"), QStringLiteral("dave")}), QString());
    // Neither has hung up: the first wins at once.
    QCOMPARE(agents->idlestAvailableAgent({bob, ann}), bob);

    // Both hang up at the same instant: list order decides.
    const ChannelInstance annCall = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    const ChannelInstance bobCall = store->channel(QStringLiteral("SIP/200-00000001"), QStringLiteral("1700000000.3"));
    incoming(annCall);
    incoming(bobCall);
    hungUp(annCall);
    hungUp(bobCall);
    // A hang-up at this very instant is not earlier than now.
    QCOMPARE(agents->idlestAvailableAgent({bob, ann}), QString());
    Clock::advance(1000);
    QCOMPARE(agents->idlestAvailableAgent({bob, ann}), bob);
    QCOMPARE(agents->idlestAvailableAgent({ann, bob}), ann);

    // A later hang-up loses to the earlier one.
    Clock::advance(1000);
    incoming(annCall);
    hungUp(annCall);
    Clock::advance(1000);
    QCOMPARE(agents->idlestAvailableAgent({ann, bob}), bob);
    // A busy-marked agent is passed over.
    QCOMPARE(agents->selectAvailableAgent({ann, bob}), bob);
    QCOMPARE(agents->idlestAvailableAgent({ann, bob}), ann);
}

void TestAgentStatus::reservedAgentsAreSkipped()
{
    agents->reserveAgentForCallback(CampaignPhone(1, 1, 7, QStringLiteral("555"), CampaignPhone::ASSIGNED, QStringLiteral("ann")));
    QVERIFY(agents->isAgentReserved(QStringLiteral("ann")));
    QCOMPARE(agents->selectAvailableAgent({QStringLiteral("ann"), QStringLiteral("bob")}), QStringLiteral("bob"));
    QCOMPARE(agents->availableAgentsInTheFuture({QStringLiteral("ann")}), 0.0);
    agents->releaseAgent(QStringLiteral("ann"));
    QCOMPARE(agents->removeReservedAgents({QStringLiteral("ann")}), QStringList{QStringLiteral("ann")});
}

void TestAgentStatus::leftOutAgentComesBackForOneHandOver()
{
    const QString ann = QStringLiteral("ann");
    agents->markUnanswering(ann, QStringLiteral("the call of phone id 1 handed to him was not answered"));
    QVERIFY(agents->isAgentLeftOut(ann));
    // What the services that tell whether he can take a call read.
    QVERIFY(AgentStatus::isLeftOut(ann));
    QVERIFY(!AgentStatus::isLeftOut(QStringLiteral("bob")));
    QCOMPARE(agents->idlestAvailableAgent({ann}), QString());
    // No sign of life: out until the few minutes are over, to the second.
    Clock::advance(qint64(AgentStatus::leftOutSecs) * 1000 - 1);
    agents->checkBusyAgents();
    QVERIFY(agents->isAgentLeftOut(ann));
    Clock::advance(1);
    agents->checkBusyAgents();
    QVERIFY(!agents->isAgentLeftOut(ann));
    QVERIFY(!AgentStatus::isLeftOut(ann));
    QCOMPARE(agents->idlestAvailableAgent({ann}), ann);
    QTRY_VERIFY(mainLog().contains(QStringLiteral("The agent 'ann' was left out of the choice 3 minutes ago with no "
                                                  "sign of life since: he is back in it for one hand-over.")));
    // That hand-over rings out too: out again, for as long, from then on.
    agents->markUnanswering(ann, QStringLiteral("the call of phone id 2 handed to him was not answered"));
    Clock::advance(qint64(AgentStatus::leftOutSecs) * 1000 - 1);
    agents->checkBusyAgents();
    QVERIFY(agents->isAgentLeftOut(ann));
    Clock::advance(1);
    agents->checkBusyAgents();
    QVERIFY(!agents->isAgentLeftOut(ann));
    // A model that ends takes its marks with it.
    agents->markUnanswering(ann, QStringLiteral("the call of phone id 3 handed to him was not answered"));
    QVERIFY(AgentStatus::isLeftOut(ann));
    agents.reset();
    QVERIFY(!AgentStatus::isLeftOut(ann));
}

void TestAgentStatus::busyMarkExpiry_data()
{
    QTest::addColumn<QDateTime>("marked");
    QTest::addColumn<int>("stillBusyAfterSecs");
    QTest::newRow("noon") << noon << 60;
    QTest::newRow("23:59:30") << QDateTime(QDate(2026, 3, 2), QTime(23, 59, 30)) << 60;
    QTest::newRow("23:59:59") << QDateTime(QDate(2026, 3, 2), QTime(23, 59, 59)) << 60;
}

void TestAgentStatus::busyMarkExpiry()
{
    QFETCH(QDateTime, marked);
    QFETCH(int, stillBusyAfterSecs);
    Clock::setFixed(marked);
    QCOMPARE(agents->selectAvailableAgent({QStringLiteral("ann")}), QStringLiteral("ann"));
    agents->checkBusyAgents();
    QVERIFY(!agents->isAgentReady(QStringLiteral("ann")));
    Clock::setFixed(marked.addSecs(stillBusyAfterSecs));
    agents->checkBusyAgents();
    QVERIFY(!agents->isAgentReady(QStringLiteral("ann")));

    // A mark of an agent who is not available stays past the minute.
    setWorkStatus(QStringLiteral("ann"), UserStatus::busy);
    Clock::setFixed(marked.addSecs(stillBusyAfterSecs + 1));
    agents->checkBusyAgents();
    QVERIFY(!agents->isAgentReady(QStringLiteral("ann")));
    // Available again: the first check drops it, across midnight too.
    setWorkStatus(QStringLiteral("ann"), UserStatus::available);
    agents->checkBusyAgents();
    QVERIFY(agents->isAgentReady(QStringLiteral("ann")));
}

void TestAgentStatus::reconnectionDropsCallsTheStoreLost()
{
    const ChannelInstance kept = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    // Known to the model, gone from the store while the connection was down.
    const ChannelInstance lost = manager->asteriskStatus()->channelInstance(QStringLiteral("SIP/200-0000000a"), 0);
    QVERIFY(lost.isInternal());
    QVERIFY(!manager->asteriskStatus()->containsChannelInstanceFromId(lost.id()));
    incoming(kept);
    incoming(lost);
    QVERIFY(!agents->isAgentAvailable(QStringLiteral("ann")));
    QVERIFY(!agents->isAgentAvailable(QStringLiteral("bob")));

    fromManagerThread([&] { emit manager->connected(); });
    QVERIFY(!agents->isAgentAvailable(QStringLiteral("ann")));
    QVERIFY(agents->isAgentAvailable(QStringLiteral("bob")));
    // bob's device has no entry left: a hang-up of the lost call is untracked.
    hungUp(lost);
    QVERIFY(agents->lastAgentsHangup(QStringLiteral("bob")).isNull());
}

void TestAgentStatus::logoutForgetsTheLastHangUp()
{
    const ChannelInstance call = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    incoming(call);
    hungUp(call);
    QCOMPARE(agents->lastAgentsHangup(QStringLiteral("ann")), noon);
    setLoginStatus(QStringLiteral("ann"), User::BreakMode);
    QCOMPARE(agents->lastAgentsHangup(QStringLiteral("ann")), noon);
    setLoginStatus(QStringLiteral("ann"), User::LoggedOut);
    QVERIFY(agents->lastAgentsHangup(QStringLiteral("ann")).isNull());
}

void TestAgentStatus::setWorkStatus(const QString& agent, UserStatus::Status status)
{
    User user = users->list()->user(agent);
    user.setUserStatus(UserStatus(status));
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUser", Q_ARG(User, user)));
}

void TestAgentStatus::setLoginStatus(const QString& agent, User::LoginStatus status)
{
    User user = users->list()->user(agent);
    user.setLoginStatus(status);
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUser", Q_ARG(User, user)));
}

void TestAgentStatus::storeCampaign(int id, int maxIdleSeconds)
{
    Campaign campaign(id);
    campaign.setMaxIdleSeconds(maxIdleSeconds);
    QWriteLocker locker(&campaigns->listLock);
    campaigns->campaignsById.insert(id, campaign);
}

void TestAgentStatus::assign(const QString& agent, int campaignId)
{
    CampaignPhone phone(1, 1, campaignId, QStringLiteral("555"), CampaignPhone::ASSIGNED, agent);
    agents->setAgentAssignedToPhone(agent, phone);
}

void TestAgentStatus::idleTimer()
{
    QSignalSpy idle(agents.get(), &AgentStatus::idleAgent);
    // No assigned phone: idle at once.
    agents->setAgentIdleTimer(QStringLiteral("bob"));
    QCOMPARE(idle.count(), 1);
    QCOMPARE(idle.takeFirst().at(0).toString(), QStringLiteral("bob"));
    agents->setAgentIdleTimer(QString());
    QCOMPARE(idle.count(), 0);

    storeCampaign(7, 3600);
    assign(QStringLiteral("ann"), 7);
    agents->setAgentIdleTimer(QStringLiteral("ann"));
    // A new idle timer replaces the running one.
    agents->setAgentIdleTimer(QStringLiteral("ann"));
    QCOMPARE(agents->findChildren<QTimer*>().size(), 1);
    QCOMPARE(agents->findChildren<QTimer*>().constFirst()->interval(), 3600 * 1000);

    storeCampaign(8, 0);
    assign(QStringLiteral("ann"), 8);
    const ChannelInstance call = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    incoming(call);
    hungUp(call);
    QTRY_COMPARE(idle.count(), 1);
    QCOMPARE(idle.at(0).at(0).toString(), QStringLiteral("ann"));
    // A fired timer is gone.
    QTRY_VERIFY(agents->findChildren<QTimer*>().isEmpty());
}

void TestAgentStatus::forecast()
{
    storeCampaign(7, 30);
    assign(QStringLiteral("ann"), 7);
    const QSet<QString> both{QStringLiteral("ann"), QStringLiteral("bob")};
    // Neither has hung up: both are certain.
    QCOMPARE(agents->availableAgentsInTheFuture(both), 2.0);

    const ChannelInstance call = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    incoming(call);
    // ann talks; without a duration table her probability is 0.
    QCOMPARE(agents->availableAgentsInTheFuture(both), 1.0);
    hungUp(call);
    // Inside her 30 idle seconds ann adds nothing, past them 1.
    Clock::advance(29000);
    QCOMPARE(agents->availableAgentsInTheFuture(both), 1.0);
    Clock::advance(2000);
    QCOMPARE(agents->availableAgentsInTheFuture(both), 2.0);
    // A busy mark moves her to the probabilities.
    QCOMPARE(agents->selectAvailableAgent({QStringLiteral("ann")}), QStringLiteral("ann"));
    QCOMPARE(agents->availableAgentsInTheFuture(both), 1.0);
}

void TestAgentStatus::forecastFromKnownTables()
{
    // Campaign 7, 30 idle seconds. Eight finished calls of bob: 20 seconds
    // of talk each, launched 4.6 seconds before they were assigned. Eight
    // values are read through the exponential models: the launch time
    // (lambda 0.85) reached with probability 0.5 is round(4.6 ln 2 / 0.85)
    // = 4 seconds, and bob is free again within x seconds past his idle
    // time with 1 - exp(-1.2 x / 20). The average launch time rounds to 5.
    Campaign campaign(7);
    campaign.setMaxIdleSeconds(30);
    campaign.setMaxAutoAttendRate(0.5);
    campaign.setAssignedAgents({QStringLiteral("ann"), QStringLiteral("bob")});
    for (int call = 0; call < 8; ++call) {
        CampaignPhone finished(100 + call, 1, 7, QStringLiteral("555"), CampaignPhone::COMPLETE, QStringLiteral("bob"));
        finished.setLaunchDateTime(noon.addMSecs(-24600));
        finished.setAssignationDateTime(noon.addSecs(-20));
        finished.setHangupDateTime(noon);
        campaign.updateStatsWithPhone(finished);
    }
    {
        QWriteLocker locker(&campaigns->listLock);
        campaigns->campaignsById.insert(7, campaign);
    }
    assign(QStringLiteral("ann"), 7);
    const ChannelInstance annCall = store->channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.2"));
    incoming(annCall);
    hungUp(annCall);
    const QDateTime annHungUp = Clock::currentDateTime();

    // bob talks on the call he was assigned 11.5 seconds before ann hung up.
    CampaignPhone talking(1, 1, 7, QStringLiteral("555"), CampaignPhone::ASSIGNED, QStringLiteral("bob"));
    talking.setAssignationDateTime(annHungUp.addMSecs(-11500));
    agents->setAgentAssignedToPhone(QStringLiteral("bob"), talking);
    incoming(store->channel(QStringLiteral("SIP/200-00000002"), QStringLiteral("1700000000.3")));

    const QSet<QString> both{QStringLiteral("ann"), QStringLiteral("bob")};
    const auto bobFree = [](double talkSeconds) { return 1 - std::exp(-1.2 * (talkSeconds + 4 - 30) / 20); };
    // 25 seconds after her hang-up ann reaches the instant when a call
    // launched now finds her idle (30 - 5), not yet past it.
    Clock::setFixed(annHungUp.addSecs(25));
    QCOMPARE(agents->availableAgentsInTheFuture(both), bobFree(36.5));
    QCOMPARE(agents->certainlyAvailableAgents(both), 0);
    Clock::setFixed(annHungUp.addMSecs(25500));
    QCOMPARE(agents->availableAgentsInTheFuture(both), 1 + bobFree(37));
    // bob, still talking, is not certain to be free.
    QCOMPARE(agents->certainlyAvailableAgents(both), 1);
}

} // namespace tst_agentstatus

KESTROVANE_TEST_GUILESS_MAIN(tst_agentstatus::TestAgentStatus)
#include "tst_agentstatus.moc"
