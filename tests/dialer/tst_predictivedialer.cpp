#include "ami/managerthread.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/availablecampaignphonesdbaction.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignphonedbwriter.h"
#include "campaigns/timetable.h"
#include "campaigns/timetablecondition.h"
#include "campaigns/unwrittenattempts.h"
#include "dialer/agentstatus.h"
#include "dialer/predictivedialer.h"
#include "dialer/roundcache.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"
#include "users/userlist.h"

#include "support/ami/recordingtelephony.h"
#include "support/ami/managerthreadnotices.h"
#include "support/ami/storefixture.h"
#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cmath>

#include <functional>
#include <memory>

namespace tst_predictivedialer {

// The predictive dialer over the real campaign list, user list, agent model,
// live status store and database thread, with the phone attempts written to
// the test cluster. The manager thread is not started: its notices are
// emitted from another thread, as the relays do, and its operations log that
// they could not reach Asterisk ("Unable to call the telephone id ..."), which
// is how a test sees what was originated. The Originate's bytes are checked
// end to end (tests/e2e).
//
// Users: ann (100) and bob (200) logged in and available, carl (300) in a
// break, erin (500) available without a device, gus (600) available at an
// unregistered device. Campaign 5 ("Sales") is predictive and active, with
// phones 1 to 40 of contacts 70 to 109 in the database.
namespace {

const QDateTime noon(QDate(2026, 3, 4), QTime(12, 0));
const int sales = 5;
const QString campaignContext = QStringLiteral("from-campaign");

// A predictive campaign as the list holds it once read, before its members
// are read after it.
Campaign campaignBeforeItsMembers(int id)
{
    Campaign campaign(id);
    campaign.setPriority(1);
    campaign.setDialingMode(Campaign::Predictive);
    campaign.setEnabled(true);
    Timetable timetable;
    timetable.addCondition(1, TimetableCondition());
    campaign.setTimetable(timetable);
    campaign.setContext(campaignContext);
    campaign.setCallerId(QStringLiteral("Sales <900>"));
    campaign.setTimeout(25);
    campaign.setMaxLaunchSecond(20);
    campaign.setMaxSimultaneousCalls(100);
    campaign.setMaxAutoAttendRate(1.0);
    campaign.setAutoAttendantFile(QStringLiteral("welcome"));
    campaign.setAutoAttendantContext(QStringLiteral("aa-sales"));
    campaign.setAgentPickupTimeout(8);
    return campaign;
}

Campaign predictiveCampaign(int id, const QStringList& agents)
{
    Campaign campaign = campaignBeforeItsMembers(id);
    campaign.setAssignedAgents(agents);
    return campaign;
}

// The users of every test: ann, bob, erin and gus logged in (erin with no
// device, gus with an unregistered one), carl on a break.
QList<User> testUsers()
{
    return {User(QStringLiteral("ann"), QStringLiteral("100"), QString(), User::LoggedIn),
            User(QStringLiteral("bob"), QStringLiteral("200"), QString(), User::LoggedIn),
            User(QStringLiteral("carl"), QStringLiteral("300"), QString(), User::BreakMode),
            User(QStringLiteral("erin"), QStringLiteral("500"), QString(), User::LoggedIn),
            User(QStringLiteral("gus"), QStringLiteral("600"), QString(), User::LoggedIn)};
}

QString number(int phoneId)
{
    return QStringLiteral("600%1").arg(phoneId, 2, 10, QLatin1Char('0'));
}

CampaignPhone attempt(int phoneId, const QString& agent = QString(), int contactId = -2)
{
    return CampaignPhone(phoneId, 1, sales, number(phoneId), CampaignPhone::UNASSIGNED, agent, QString(), 0,
                         contactId == -2 ? 69 + phoneId : contactId);
}

QString originated(int phoneId)
{
    return QStringLiteral("Unable to call the telephone id %1 at '%2': not connected to the server.")
        .arg(phoneId)
        .arg(number(phoneId));
}

// A channel of server 0 from its Asterisk text.
template<typename T>
T onServer(const QString& text)
{
    T channel;
    channel.setServerId(0);
    channel.setChannel(text);
    return channel;
}

} // namespace

class TestPredictiveDialer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void roundCacheKeepsFifteen();
    void cycleTimerFollowsTheConnection();
    void autoAttendCaps_data();
    void autoAttendCaps();
    void launchLimits_data();
    void launchLimits();
    void callsToLaunchIsNegativeOverTheLimit();
    void campaignWithoutPhonesIsSkipped();
    void callBacksWaitForTheirAgent();
    void otherPhoneLaunchedForTheAgent();
    void contactInProcess_data();
    void contactInProcess();
    void launchedPhoneIsNotOriginatedTwice();
    void operationsOfOneCall();
    void lifeCycle_data();
    void lifeCycle();
    void handOver_data();
    void handOver();
    void handOverAtTheTalkingLimit();
    void statisticsFedOnce();
    void unknownPhoneIdsChangeNothing();
    void nextPhoneAfterAHangUp();
    void reconnectionFinishesVanishedCalls();
    void reconnectionFindsTheAgentsAnswerAgain_data();
    void reconnectionFindsTheAgentsAnswerAgain();
    void disconnectionKeepsTheAttempts();
    void launchedWithoutOutcomeTimesOut_data();
    void launchedWithoutOutcomeTimesOut();
    void failedWithoutHangUpTimesOut();
    void refusedOriginateValues_data();
    void refusedOriginateValues();
    void refusedHandOverFreesTheAgent();
    void earlierRunIsSettled();
    void lossOfTheDatabaseSettlesWhatNoDialerFollows();
    void adoptedAnsweredCallIsAWaitingPerson_data();
    void adoptedAnsweredCallIsAWaitingPerson();
    void adoptedCallWaitsForItsCampaignsMembers();
    void answeredCallsTakeWholeAgents_data();
    void answeredCallsTakeWholeAgents();
    void abandonedShareOverTheMaximumCaps_data();
    void abandonedShareOverTheMaximumCaps();
    void unansweredHandOverLeavesTheAgentOut_data();
    void unansweredHandOverLeavesTheAgentOut();
    void phoneShowingLifeBringsTheAgentBack_data();
    void phoneShowingLifeBringsTheAgentBack();
    void originateRefusedByAsterisk_data();
    void originateRefusedByAsterisk();
    void failureBeforeAnyLegIsSettledAtOnce();
    void outcomeOfAnotherSequenceIsNotTaken_data();
    void outcomeOfAnotherSequenceIsNotTaken();
    void retryWaitsWhileAnEarlierCallIsUp();
    void reconnectionSettlesLostAnswers();
    void launchesOutsideTheCycleKeepTheCap_data();
    void launchesOutsideTheCycleKeepTheCap();
    void reconnectionFollowsAnsweredCallsAgain();
    void reconnectionOffersThePersonBeforeTheAttendant_data();
    void reconnectionOffersThePersonBeforeTheAttendant();
    void adoptedCallEndingBeforeItsOutcome_data();
    void adoptedCallEndingBeforeItsOutcome();
    void legCauseTellsACallThePbxCut_data();
    void legCauseTellsACallThePbxCut();
    void databaseRefusingWritesStopsTheDialer();
    void callsHeardAfterTheRingingWeighTheLaunch_data();
    void callsHeardAfterTheRingingWeighTheLaunch();
    void stretchesHeardSizeTheLaunch_data();
    void stretchesHeardSizeTheLaunch();
    void pacingSpendsTheAllowance_data();
    void pacingSpendsTheAllowance();
    void earlierRunsCallsPaceTheFirstLaunches_data();
    void earlierRunsCallsPaceTheFirstLaunches();
    void unreadHistoryIsReadAtTheNextSettling();
    void takeoverReadsTheSpanOfTheDaemonBefore();
    void runningOutListHoldsTheBurst_data();
    void runningOutListHoldsTheBurst();
    void pacingSpanFromTheEnvironment_data();
    void pacingSpanFromTheEnvironment();
    void nextPhoneKeepsTheBurstCap();
    void outcomesKeepTheLaunchOrder();
    void learntFiguresSurviveAReconnection();
    void takeUpAtANewSession_data();
    void takeUpAtANewSession();
    void attendantAheadOfTheHandOver_data();
    void attendantAheadOfTheHandOver();
    void resultKeptThroughARefusedMinute();
    void detectionWaitSurvivesTheClockSetBack();

private:
    // The campaign's statistics after `count` finished attempts of `status`
    // (assigned to ann, launched 2 to 17 seconds before their assignation
    // when complete).
    static void feedOutcomes(Campaign& campaign, int count, CampaignPhone::Status status);
    // Stores the sales campaign with `agents` (ann and bob by default) and
    // a maximum share of abandoned persons of `maxRate`, its statistics
    // expecting a person on few calls: the forecast alone would fill the
    // cap of its rate.
    void storeRarelyAnsweredCampaign(double maxRate,
                                     const QStringList& agents = {QStringLiteral("ann"), QStringLiteral("bob")});
    // The dialer's own start on that campaign (at 0.1), its cycles run by
    // hand once it settled: what the earlier runs stored is read there.
    void startRarelyAnsweredCampaign();
    // One outcome per character, oldest first: '1' a person (complete), '0'
    // none (rejected).
    static void feedPattern(Campaign& campaign, const QString& pattern);
    int launchedOf(int campaignId) const;
    // Phone `phoneId` launched, its callee answered on a channel of its own,
    // which it returns.
    ChannelInstance launchAndAnswer(int phoneId);
    // Phone 1 rings out: one call less. The cycle's one launch goes to phone
    // 3, held back, before the buffer's phone 4.
    void heldPhoneGoesFirst();
    // The persons of phones `firstPhoneId` on (`count` of them) waited for
    // an agent at the current time and were taken by erin (the campaign's
    // only agent meanwhile, her device SIP/500 known from then on); then
    // their calls ended. The campaign's settings are put back afterwards.
    void personsTaken(int firstPhoneId, int count);
    // Phones `firstPhoneId` on (`count` of them) launched, answered by a
    // machine and ended.
    void machinesHeard(int firstPhoneId, int count);
    // The phone's answer, handed over (ann first), rang out at ann's device.
    void handOverRingsOut();
    // Stores `call` again, in the dialplan context `context` and `state`.
    void moveCall(const QString& context, ChannelInstance::State state = ChannelInstance::StateUp);
    bool sql(const QString& statements);
    // Unassigned phones `first` to `last` of the campaign, rows of their own:
    // an attempt write that finds no row empties the campaign's buffer.
    void addPhoneRows(int first, int last);
    bool settle() { return settleDatabaseThread(*runner); }
    // The main log since the test function began.
    QString log() const
    {
        return QString::fromUtf8(environment.readLogFile(QStringLiteral("mainlog")).mid(logStart));
    }
    QVariant value(const QString& select) const { return selectValue(database, select); }
    QString rowStatus(int phoneId, int sequenceId = 1) const;
    // Emits as the manager thread does, from another thread, and waits until
    // the dialer has handled it.
    void fromManagerThread(const std::function<void()>& emitSignals);
    void storeCampaign(const Campaign& campaign);
    void buffer(int campaignId, const QList<CampaignPhone>& phones);
    void cycle();
    void launch(const CampaignPhone& phone);
    // The events of one call, as lifeCycle()'s rows name them.
    void play(const QString& step);
    QString whereHeld(int phoneId) const;

    TestEnvironment environment;
    qsizetype logStart = 0;
    TestDatabase database;
    std::unique_ptr<DatabaseThreads> threads;
    std::unique_ptr<UserListFixture> users;
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> list;
    CampaignPhoneDbWriter writer;
    std::unique_ptr<ManagerThread> manager;
    std::unique_ptr<StoreFixture> store;
    std::unique_ptr<PredictiveDialer> dialer;
    ChannelInstance call;
    ChannelInstance secondLeg;
    ChannelInstance annDevice;
};

bool TestPredictiveDialer::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

void TestPredictiveDialer::addPhoneRows(int first, int last)
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                               "phonenumber) SELECT 5, id, '600' || id FROM generate_series(%1, %2) AS id;\n"
                               "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                               "sequenceid, status, firstincontact) SELECT 5, id, 1, 'unassigned', 1 FROM "
                               "generate_series(%1, %2) AS id")
                    .arg(first)
                    .arg(last)));
}

QString TestPredictiveDialer::rowStatus(int phoneId, int sequenceId) const
{
    return value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                                "sequenceid=%2")
                     .arg(phoneId)
                     .arg(sequenceId))
        .toString();
}

void TestPredictiveDialer::initTestCase()
{
    registerMetaTypes();
    KV_REQUIRE_DATABASE(database);
    AppConstants::settings();
    threads = std::make_unique<DatabaseThreads>();
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
}

void TestPredictiveDialer::cleanupTestCase()
{
    runner.reset();
    threads.reset();
}

void TestPredictiveDialer::init()
{
    // Written out, so that the lines of the functions before are all in.
    Log::closeLog();
    logStart = environment.readLogFile(QStringLiteral("mainlog")).size();
    Clock::setFixed(noon);
    QString phones;
    for (int id = 1; id <= 40; ++id) {
        phones += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                                 "phonenumber, contactid) VALUES (5, %1, '%2', %3);\n"
                                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                 "sequenceid, status, firstincontact) VALUES (5, %1, 1, 'unassigned', 1);\n"
                                 "INSERT INTO mv_contacts (id, status) VALUES (%3, 'new')")
                      .arg(id)
                      .arg(number(id))
                      .arg(69 + id);
    }
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_predictivedialer_campaigns, "
                               "merovantis_predictivedialer_phonestatus, merovantis_predictivedialer_phonenumbers, "
                               "mv_contacts, mv_contacts_laststatus, merovantis_phone_maximums, "
                               "merovantis_callback_sequence;\n"
                               "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode, queuesize) VALUES (5, 1, 'Sales', 'predictive', 64);\n"
                               "INSERT INTO mv_contacts (id, status) VALUES (1, 'new')") +
                phones));

    UnwrittenAttempts::instance().clear();
    users = std::make_unique<UserListFixture>(threads->database());
    list = createQuietCampaignList();
    CampaignPhone::setWriter(&writer);
    CampaignPhoneQueue::setRefillPoster([](int, int) {});
    manager = std::make_unique<ManagerThread>();
    store = std::make_unique<StoreFixture>(manager->asteriskStatus());
    for (const QString& extension : {QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300")})
        store->peer(QStringLiteral("SIP/") + extension);
    Peer unregistered = store->peer(QStringLiteral("SIP/600"));
    unregistered.setStatus(Channel::StatusUnregistered);
    manager->asteriskStatus()->updatePeer(unregistered);
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUserList", Q_ARG(QList<User>, testUsers())));
    call = store->channel(QStringLiteral("Local/60001@from-campaign-00000001;1"), QStringLiteral("1700000000.11"));
    secondLeg =
        store->channel(QStringLiteral("Local/60001@from-campaign-00000001;2"), QStringLiteral("1700000000.12"));
    annDevice = store->channel(QStringLiteral("SIP/100-00000002"), QStringLiteral("1700000000.13"));
    dialer = std::make_unique<PredictiveDialer>(manager.get(), users->list(), list.get(), threads->database());
    storeCampaign(predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob")}));
}

void TestPredictiveDialer::cleanup()
{
    dialer.reset();
    QVERIFY(settle());
    store.reset();
    manager.reset();
    CampaignPhoneQueue::setRefillPoster(nullptr);
    CampaignPhone::setWriter(nullptr);
    list.reset();
    users.reset();
    Clock::reset();
    UnwrittenAttempts::instance().clear();
}

void TestPredictiveDialer::fromManagerThread(const std::function<void()>& emitSignals)
{
    QVERIFY(emitAsManagerThread(dialer.get(), emitSignals));
}

void TestPredictiveDialer::storeCampaign(const Campaign& campaign)
{
    {
        QWriteLocker locker(&list->listLock);
        list->campaignsById.insert(campaign.campaignId(), campaign);
    }
    list->setCampaignAssignedAgents(campaign.campaignId(), campaign.assignedAgents());
}

void TestPredictiveDialer::buffer(int campaignId, const QList<CampaignPhone>& phones)
{
    QWriteLocker locker(&list->listLock);
    CampaignPhoneQueue& queue = list->campaignPhoneQueues[campaignId];
    queue.bind(campaignId, 64);
    for (const CampaignPhone& phone : phones)
        queue.enqueue(phone);
}

void TestPredictiveDialer::cycle()
{
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "checkAgentStatus"));
}

void TestPredictiveDialer::launch(const CampaignPhone& phone)
{
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "launchNewPhone", Q_ARG(CampaignPhone, phone)));
}

void TestPredictiveDialer::play(const QString& step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString event = words.at(0);
    const int argument = words.size() > 1 ? words.at(1).toInt() : 0;
    ManagerThread* thread = manager.get();
    const ChannelInstance dialed = call;
    if (event == QLatin1String("originated")) {
        fromManagerThread([=] { emit thread->callOriginated(dialed, 1, 1); });
    } else if (event == QLatin1String("failed")) {
        const Channel failed = onServer<Channel>(QStringLiteral("Local/60001@from-campaign/n"));
        fromManagerThread([=] { emit thread->callOriginateFailed(failed, 1, 1, Channel::FailureReason(argument)); });
    } else if (event == QLatin1String("fax")) {
        fromManagerThread([=] { emit thread->faxDetected(1, dialed); });
    } else if (event == QLatin1String("machine")) {
        fromManagerThread([=] { emit thread->answeringMachineDetected(1, dialed); });
    } else if (event == QLatin1String("autoattended")) {
        fromManagerThread([=] { emit thread->callAutoAttended(1); });
    } else if (event == QLatin1String("human")) {
        fromManagerThread([=] { emit thread->humanWaiting(1, dialed); });
    } else if (event == QLatin1String("agent")) {
        const ChannelInstance device = annDevice;
        fromManagerThread([=] { emit thread->dialerCallAnswered(dialed, device, 1); });
    } else if (event == QLatin1String("ring")) {
        const ChannelInstance device = annDevice;
        fromManagerThread([=] { emit thread->receivingDialerCall(dialed, device, 1); });
    } else if (event == QLatin1String("agenthangup")) {
        const ChannelInstance device = annDevice;
        fromManagerThread([=] { emit thread->hungUp(device, Channel::HangupCause(argument)); });
    } else if (event == QLatin1String("callid")) {
        fromManagerThread([=] { emit thread->callIdFromPhoneId(argument, 1); });
    } else if (event == QLatin1String("hangup")) {
        fromManagerThread([=] { emit thread->hungUp(dialed, Channel::HangupCause(argument)); });
    } else if (event == QLatin1String("leg2hangup")) {
        const ChannelInstance leg = secondLeg;
        fromManagerThread([=] { emit thread->hungUp(leg, Channel::HangupCause(argument)); });
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

QString TestPredictiveDialer::whereHeld(int phoneId) const
{
    QStringList tables;
    if (dialer->launchedPhones().contains(phoneId))
        tables << QStringLiteral("launched");
    if (dialer->talkingPhones().contains(phoneId))
        tables << QStringLiteral("talking");
    if (dialer->failedPhones().contains(phoneId))
        tables << QStringLiteral("failed");
    return tables.isEmpty() ? QStringLiteral("none") : tables.join(QLatin1Char(','));
}

void TestPredictiveDialer::roundCacheKeepsFifteen()
{
    RoundCache cache;
    for (int i = 1; i <= 16; ++i)
        cache.push(QString::number(i));
    QVERIFY(!cache.contains(QStringLiteral("1")));
    QVERIFY(cache.contains(QStringLiteral("2")));
    QVERIFY(cache.contains(QStringLiteral("16")));
    QCOMPARE(cache.texts().size(), RoundCache::capacity);
}

void TestPredictiveDialer::cycleTimerFollowsTheConnection()
{
    QCOMPARE(dialer->cycleInterval(), 1000);
    QVERIFY(!dialer->isCycleRunning());
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    // Once the attempts of an earlier run are settled.
    QTRY_VERIFY(dialer->isCycleRunning());
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopCycles"));
    QVERIFY(!dialer->isCycleRunning());
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QVERIFY(dialer->isCycleRunning());
}

void TestPredictiveDialer::autoAttendCaps_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("launched");
    QTest::addColumn<int>("launch");
    QTest::addColumn<int>("capped");
    QTest::addColumn<QString>("line");

    QTest::newRow("rate 0") << 0.0 << 3 << 2 << 4 << 1
                            << "Top rate 0.0, Total: 6, launched 2, available 3, launch 1.";
    QTest::newRow("rate 0.1, double") << 0.1 << 2 << 5 << 3 << 1 << "Top double 8, launched 5, launch 1.";
    QTest::newRow("rate 0.3, triple") << 0.3 << 1 << 4 << 3 << 2 << "Top triple 7, launched 4, launch 2.";
    QTest::newRow("rate 0.5: no cap") << 0.5 << 0 << 9 << 3 << 3 << QString();
    QTest::newRow("rate 0 within the agents") << 0.0 << 3 << 1 << 2 << 2 << QString();
    QTest::newRow("rate 0, never below 0") << 0.0 << 1 << 3 << 0 << 0
                                           << "Top rate 0.0, Total: 3, launched 3, available 1, launch 0.";
}

void TestPredictiveDialer::autoAttendCaps()
{
    QFETCH(double, rate);
    QFETCH(int, available);
    QFETCH(int, launched);
    QFETCH(int, launch);
    QFETCH(QString, line);
    QString logged;
    QTEST(PredictiveDialer::autoAttendCap(rate, launched, available, launch, &logged), "capped");
    QCOMPARE(logged, line);
}

void TestPredictiveDialer::launchLimits_data()
{
    QTest::addColumn<int>("agents");
    QTest::addColumn<int>("maxLaunchSecond");
    QTest::addColumn<int>("maxSimultaneous");
    QTest::addColumn<int>("inFlightElsewhere");
    QTest::addColumn<int>("launched");

    QTest::newRow("forecast of two agents") << 2 << 50 << 100 << 0 << 2;
    QTest::newRow("20 a second") << 25 << 50 << 100 << 0 << 20;
    QTest::newRow("the campaign's own per second") << 25 << 3 << 100 << 0 << 3;
    QTest::newRow("the campaign's simultaneous calls") << 25 << 50 << 4 << 0 << 4;
    QTest::newRow("480 in all") << 25 << 50 << 100 << 475 << 5;
}

void TestPredictiveDialer::launchLimits()
{
    QFETCH(int, agents);
    QFETCH(int, maxLaunchSecond);
    QFETCH(int, maxSimultaneous);
    QFETCH(int, inFlightElsewhere);

    QStringList names{QStringLiteral("ann"), QStringLiteral("bob")};
    QList<User> people{User(QStringLiteral("ann"), QStringLiteral("100"), QString(), User::LoggedIn),
                       User(QStringLiteral("bob"), QStringLiteral("200"), QString(), User::LoggedIn)};
    for (int i = 3; i <= agents; ++i) {
        const QString extension = QString::number(1000 + i);
        store->peer(QStringLiteral("SIP/") + extension);
        names << QStringLiteral("agent%1").arg(i);
        people << User(names.constLast(), extension, QString(), User::LoggedIn);
    }
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUserList", Q_ARG(QList<User>, people)));
    Campaign campaign = predictiveCampaign(sales, names);
    campaign.setMaxLaunchSecond(maxLaunchSecond);
    campaign.setMaxSimultaneousCalls(maxSimultaneous);
    storeCampaign(campaign);
    // Another campaign's calls in flight, launched without database rows.
    CampaignPhone::setWriter(nullptr);
    storeCampaign(predictiveCampaign(9, {}));
    for (int i = 0; i < inFlightElsewhere; ++i)
        launch(CampaignPhone(1000 + i, 1, 9, QStringLiteral("7%1").arg(i)));
    CampaignPhone::setWriter(&writer);

    QList<CampaignPhone> phones;
    for (int id = 1; id <= 30; ++id)
        phones << attempt(id);
    buffer(sales, phones);
    cycle();

    int launched = 0;
    for (const CampaignPhone& phone : dialer->launchedPhones())
        launched += phone.campaignId() == sales ? 1 : 0;
    QTEST(launched, "launched");
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE "
                               "status='launched'"))
              .toInt(),
          "launched");
    QTRY_VERIFY(log().contains(originated(1)));
}

void TestPredictiveDialer::callsToLaunchIsNegativeOverTheLimit()
{
    CampaignPhone::setWriter(nullptr);
    storeCampaign(predictiveCampaign(9, {}));
    for (int i = 0; i < 485; ++i)
        launch(CampaignPhone(1000 + i, 1, 9, QStringLiteral("7%1").arg(i)));
    CampaignPhone::setWriter(&writer);
    double calls = 0;
    // No phone of campaign 5 in flight: the forecast (two agents) is free,
    // the limit 480 - 485 is not.
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "callsToLaunch", Q_RETURN_ARG(double, calls),
                                      Q_ARG(Campaign, list->campaign(sales)),
                                      Q_ARG(QSet<QString>, QSet<QString>({"ann", "bob"}))));
    QCOMPARE(calls, -5.0);
    buffer(sales, {attempt(1)});
    cycle();
    QVERIFY(!dialer->launchedPhones().contains(1));
}

void TestPredictiveDialer::campaignWithoutPhonesIsSkipped()
{
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann")});
    storeCampaign(campaign);
    // Two calls launched by the campaign (before its maximum fell to 0) and
    // one agent: the cap of rate 0 would log, were the campaign not skipped
    // for its empty buffer.
    launch(attempt(1));
    launch(attempt(2));
    campaign.setMaxAutoAttendRate(0.0);
    storeCampaign(campaign);
    cycle();
    buffer(sales, {attempt(3)});
    cycle();
    QVERIFY(!dialer->launchedPhones().contains(3));
    QTRY_VERIFY(log().contains(QStringLiteral("Top rate 0.0, Total: 2, launched 2, available 1, launch 0.")));
    QCOMPARE(log().count(QStringLiteral("Top rate")), 1);
}

void TestPredictiveDialer::callBacksWaitForTheirAgent()
{
    // carl is in a break: both call-backs wait for him, one launch per cycle.
    launch(attempt(1, QStringLiteral("carl")));
    QVERIFY(dialer->agentStatus()->isAgentReserved(QStringLiteral("carl")));
    // Reserved: the second is neither launched nor queued.
    launch(attempt(2, QStringLiteral("carl")));
    QCOMPARE(dialer->launchPendingPhones().value(QStringLiteral("carl")).size(), 1);
    QVERIFY(dialer->launchedPhones().isEmpty());
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("launchpending"));
    QCOMPARE(rowStatus(2), QStringLiteral("unassigned"));
    QTRY_VERIFY(log().contains(QStringLiteral(
        "Insert 'carl' in launchPendingPhones and reserved. Phoneid: 1. Number: 60001. Sequence 1.")));

    cycle();
    QVERIFY(dialer->launchedPhones().isEmpty());

    QVERIFY(QMetaObject::invokeMethod(
        users->list(), "updateUser",
        Q_ARG(User, User(QStringLiteral("carl"), QStringLiteral("300"), QString(), User::LoggedIn))));
    cycle();
    QVERIFY(dialer->launchedPhones().contains(1));
    QVERIFY(dialer->launchPendingPhones().isEmpty());
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("launched"));
    QCOMPARE(value(QStringLiteral("SELECT status FROM mv_contacts WHERE id=70")).toString(), QStringLiteral("inprocess"));
    QTRY_VERIFY(log().contains(QStringLiteral("Remove carl. From list LaunchPendignPhones")));
    QTRY_VERIFY(log().contains(originated(1)));
}

void TestPredictiveDialer::otherPhoneLaunchedForTheAgent()
{
    launch(attempt(1, QStringLiteral("ann")));
    QVERIFY(dialer->launchedPhones().contains(1));
    launch(attempt(2, QStringLiteral("ann")));
    QVERIFY(!dialer->launchedPhones().contains(2));
    QTRY_VERIFY(log().contains(QStringLiteral(
        "Exists other phone launched for the user ann. PhoneId 2, number 60002, sequence 1 won't be launched.")));
    QVERIFY(settle());
    QCOMPARE(rowStatus(2), QStringLiteral("unassigned"));
}

void TestPredictiveDialer::contactInProcess_data()
{
    QTest::addColumn<int>("contactId");
    QTest::addColumn<bool>("fromCycle");
    QTest::addColumn<QString>("status");
    QTest::newRow("contact 1 from the cycle") << 1 << true << "inprocess";
    QTest::newRow("contact 70 from the cycle") << 70 << true << "inprocess";
    QTest::newRow("a next phone leaves the contact") << 70 << false << "new";
}

void TestPredictiveDialer::contactInProcess()
{
    QFETCH(int, contactId);
    QFETCH(bool, fromCycle);
    const CampaignPhone phone = attempt(1, QString(), contactId);
    if (fromCycle) {
        buffer(sales, {phone});
        cycle();
    } else {
        launch(phone);
    }
    QVERIFY(dialer->launchedPhones().contains(1));
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT status FROM mv_contacts WHERE id=%1").arg(contactId)).toString(), "status");
}

void TestPredictiveDialer::launchedPhoneIsNotOriginatedTwice()
{
    launch(attempt(1));
    launch(attempt(1));
    buffer(sales, {attempt(1)});
    cycle();
    QTRY_VERIFY(log().contains(originated(1)));
    QCOMPARE(log().count(originated(1)), 1);
}

void TestPredictiveDialer::operationsOfOneCall()
{
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    buffer(sales, {attempt(1)});
    cycle();
    play(QStringLiteral("originated"));
    play(QStringLiteral("human"));
    const QList<QStringList> calls = telephony.callTexts();
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls[0], (QStringList{"originateCall", "60001", "from-campaign", "1", "1", "Sales <900>", "25", "", "",
                                    "Kestrovane_5"}));
    QCOMPARE(calls[1].mid(0, 1), QStringList{"setAutoAttendant"});
    QCOMPARE(calls[1].mid(2), (QStringList{"welcome", "aa-sales"}));
    QCOMPARE(calls[2].constFirst(), QStringLiteral("transferToAttendant"));
    QCOMPARE(calls[2].constLast(), QStringLiteral("8"));
    QCOMPARE(telephony.calls().at(2).arguments.at(1).value<Peer>().channel(), QStringLiteral("SIP/100"));
}

void TestPredictiveDialer::lifeCycle_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<QString>("held");

    QTest::newRow("answered") << QStringList{"originated"} << "answered" << false << "launched";
    QTest::newRow("answered, hung up") << QStringList{"originated", "hangup 16"} << "answered" << true << "none";
    QTest::newRow("handed to ann") << QStringList{"originated", "human"} << "assigned" << false << "launched";
    QTest::newRow("ann answers") << QStringList{"originated", "human", "agent"} << "inprocess" << false << "talking";
    QTest::newRow("ann's call ends") << QStringList{"originated", "human", "agent", "hangup 16"} << "complete"
                                     << true << "none";
    QTest::newRow("ann never picks up") << QStringList{"originated", "human", "hangup 16"} << "rejected" << true
                                        << "none";
    QTest::newRow("fax") << QStringList{"originated", "fax", "hangup 16"} << "fax" << true << "none";
    QTest::newRow("answering machine") << QStringList{"originated", "machine", "hangup 16"} << "answeringmachine"
                                       << true << "none";
    QTest::newRow("automatic attendant") << QStringList{"originated", "autoattended", "hangup 16"} << "autoattended"
                                         << true << "none";
    QTest::newRow("ring time-out, waiting for the hang-up") << QStringList{"failed 3"} << "unanswered" << true
                                                            << "failed";
    QTest::newRow("ring time-out") << QStringList{"failed 3", "hangup 16"} << "unanswered" << true << "none";
    QTest::newRow("busy") << QStringList{"failed 4", "hangup 17"} << "rejected" << true << "none";
    QTest::newRow("unknown failure") << QStringList{"failed 0", "hangup 16"} << "rejected" << true << "none";
    QTest::newRow("user hung up") << QStringList{"failed 2", "hangup 16"} << "rejected" << true << "none";
    QTest::newRow("no such number") << QStringList{"failed 1"} << "invalid" << false << "failed";
    QTest::newRow("invalid, normal clearing") << QStringList{"failed 1", "hangup 3"} << "unanswered" << true
                                              << "none";
    QTest::newRow("invalid, other cause") << QStringList{"failed 1", "hangup 4"} << "invalid" << true << "none";
    QTest::newRow("forced hang-up keeps invalid") << QStringList{"leg2hangup 3", "failed 1"} << "invalid" << true
                                                  << "none";
    QTest::newRow("forced hang-up keeps congestion") << QStringList{"leg2hangup 3", "failed 5"} << "congestion"
                                                     << true << "none";
    QTest::newRow("a first leg is not recorded") << QStringList{"hangup 3", "failed 5"} << "congestion" << true
                                                 << "failed";
}

void TestPredictiveDialer::lifeCycle()
{
    QFETCH(QStringList, steps);
    launch(attempt(1));
    for (const QString& step : std::as_const(steps))
        play(step);
    QTEST(whereHeld(1), "held");
    QVERIFY(settle());
    QTEST(rowStatus(1), "status");
    QTEST(value(QStringLiteral("SELECT hangupdate IS NOT NULL FROM merovantis_predictivedialer_phonestatus WHERE "
                               "phoneid=1 AND sequenceid=1"))
              .toBool(),
          "hungUp");
    if (steps.contains(QStringLiteral("originated"))) {
        QCOMPARE(value(QStringLiteral("SELECT uniqueid FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1"))
                     .toString(),
                 QStringLiteral("1700000000.11"));
    }
    if (steps.contains(QStringLiteral("human"))) {
        QCOMPARE(value(QStringLiteral("SELECT assignedto FROM merovantis_predictivedialer_phonestatus WHERE "
                                      "phoneid=1"))
                     .toString(),
                 QStringLiteral("ann"));
    }
}

void TestPredictiveDialer::handOver_data()
{
    QTest::addColumn<QString>("assigned");
    QTest::addColumn<QStringList>("campaignAgents");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<bool>("busyMark");

    QTest::newRow("the call-back's agent, available")
        << "bob" << QStringList{"ann", "bob"} << "assigned"
        << "Predictive Dialer: The phone number '1' has been assigned to the agent 'bob'. Transferring the call to "
           "this agent."
        << "bob" << false;
    QTest::newRow("the idlest agent of the campaign")
        << "" << QStringList{"carl", "ann"} << "assigned"
        << "Predictive Dialer: The phone number '1' has been assigned to the agent 'ann'. Transferring the call to "
           "this agent."
        << "ann" << true;
    QTest::newRow("no agent free") << "" << QStringList{"carl", "erin", "gus"} << "answered"
                                   << "Predictive Dialer: No available agent to attend the phone with id '1'. Sending "
                                      "it to the automatic attendant."
                                   << "" << false;
}

void TestPredictiveDialer::handOver()
{
    QFETCH(QString, assigned);
    QFETCH(QStringList, campaignAgents);
    QFETCH(QString, line);
    QFETCH(QString, agent);
    storeCampaign(predictiveCampaign(sales, campaignAgents));
    launch(attempt(1, assigned));
    play(QStringLiteral("originated"));
    play(QStringLiteral("human"));
    if (!agent.isEmpty()) {
        QTEST(!dialer->agentStatus()->isAgentReady(agent), "busyMark");
        QCOMPARE(dialer->launchedPhones().value(1).assignedAgent(), agent);
    }
    QVERIFY(settle());
    QTEST(rowStatus(1), "status");
    QTRY_VERIFY(log().contains(QStringLiteral("] ") + line + QLatin1Char('\n')));
    QVERIFY(log().contains(QStringLiteral("Predictive Dialer: Transfer to AvailableAgent. PhoneId: 1. Channel: "
                                          "Local/60001@from-campaign-00000001;1.")));
}

void TestPredictiveDialer::handOverAtTheTalkingLimit()
{
    // 480 calls talking with agents.
    CampaignPhone::setWriter(nullptr);
    storeCampaign(predictiveCampaign(9, {}));
    ManagerThread* thread = manager.get();
    QList<ChannelInstance> calls;
    for (int i = 0; i < 480; ++i) {
        launch(CampaignPhone(1000 + i, 1, 9, QStringLiteral("7%1").arg(i)));
        calls << onServer<ChannelInstance>(QStringLiteral("Local/7%1@from-campaign-%2;1").arg(i).arg(i + 100));
    }
    const ChannelInstance device = annDevice;
    fromManagerThread([=] {
        for (int i = 0; i < 480; ++i) {
            emit thread->callOriginated(calls.at(i), 1000 + i, 1);
            emit thread->dialerCallAnswered(calls.at(i), device, 1000 + i);
        }
    });
    QCOMPARE(dialer->talkingPhones().size(), 480);
    CampaignPhone::setWriter(&writer);

    launch(attempt(1));
    play(QStringLiteral("originated"));
    play(QStringLiteral("human"));
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The maximum allowed number of simultaneous calls "
                                              "(480) has been reached. Sending the call '1' to the automatic "
                                              "attendant.")));
    QVERIFY(dialer->agentStatus()->isAgentReady(QStringLiteral("bob")));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("answered"));
}

void TestPredictiveDialer::statisticsFedOnce()
{
    launch(attempt(1));
    play(QStringLiteral("failed 3"));
    play(QStringLiteral("hangup 16"));
    launch(attempt(2));
    // Phone 2's legs are up: its failure waits for their hang-up.
    store->channel(QStringLiteral("Local/60002@from-campaign-00000007;1"), QStringLiteral("1700000000.71"));
    ManagerThread* thread = manager.get();
    fromManagerThread([=] {
        const Channel failed = onServer<Channel>(QStringLiteral("Local/60002@from-campaign/n"));
        emit thread->callOriginateFailed(failed, 2, 1, Channel::ChannelCongestion);
    });
    QCOMPARE(list->campaign(sales).assignationRatioCalculator().caseCount(), 1);
    QTRY_VERIFY(log().contains(QStringLiteral("Phone id '1' statistics added.")));
    QCOMPARE(log().count(QStringLiteral("Phone id '1' statistics added.")), 1);
    QVERIFY(!log().contains(QStringLiteral("Phone id '2' statistics added.")));
}

void TestPredictiveDialer::unknownPhoneIdsChangeNothing()
{
    launch(attempt(1));
    ManagerThread* thread = manager.get();
    const ChannelInstance dialed = call;
    fromManagerThread([=] {
        emit thread->callOriginated(dialed, 77, 1);
        emit thread->faxDetected(77, dialed);
        emit thread->answeringMachineDetected(77, dialed);
        emit thread->callAutoAttended(77);
        emit thread->callIdFromPhoneId(5, 77);
        emit thread->callOriginateFailed(Channel(), 77, 1, Channel::RingTimeout);
    });
    QCOMPARE(dialer->launchedPhones().keys(), QList<int>{1});
    QCOMPARE(int(dialer->launchedPhones().value(1).status()), int(CampaignPhone::LAUNCHED));
    QVERIFY(dialer->phoneIdByChannel().isEmpty());
    QVERIFY(dialer->failedPhones().isEmpty());
}

void TestPredictiveDialer::nextPhoneAfterAHangUp()
{
    // Phone 1 leads to phone 2 of the same contact.
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonenumbers SET contactid=70 WHERE phoneid=2;\n"
                               "UPDATE merovantis_predictivedialer_phonestatus SET firstincontact=0 WHERE phoneid=2")));
    CampaignPhone phone = attempt(1);
    phone.setNextPhoneToCall(2);
    launch(phone);
    play(QStringLiteral("failed 3"));
    play(QStringLiteral("hangup 16"));
    QTRY_VERIFY(log().contains(QStringLiteral("TempLog: PhoneId '1'. Obtain next phoneToCall 2.")));
    QTRY_VERIFY_WITH_TIMEOUT(dialer->launchedPhones().contains(2), 20000);
}

void TestPredictiveDialer::reconnectionFinishesVanishedCalls()
{
    launch(attempt(1));
    play(QStringLiteral("originated"));
    launch(attempt(2));
    const ChannelInstance gone = onServer<ChannelInstance>(QStringLiteral("Local/60002@from-campaign-00000009;1"));
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->callOriginated(gone, 2, 1); });
    QCOMPARE(dialer->phoneIdByChannel().size(), 2);

    fromManagerThread([=] { emit thread->connected(); });
    QCOMPARE(whereHeld(1), QStringLiteral("launched"));
    QCOMPARE(whereHeld(2), QStringLiteral("none"));
    // Phone 1's person may have waited through the loss: a free agent
    // takes him, once his detection cannot run any more.
    Clock::advance(PredictiveDialer::detectionSecs * 1000);
    cycle();
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("assigned"));
    QCOMPARE(rowStatus(2), QStringLiteral("error"));
    QTRY_VERIFY(log().contains(QStringLiteral(
        "Removing the channel 'Local/60002@from-campaign-00000009;1' corresponding to the phone id '2'.")));
    QVERIFY(log().contains(QStringLiteral("Phone id '2' statistics added.")));
    // The retry maximums of the campaign saw the attempt end.
    QVERIFY(log().contains(QStringLiteral("TempLog: PhoneId '2'. Maximum Slot Type. Status: 'DIALERROR'.")));
}

void TestPredictiveDialer::reconnectionFindsTheAgentsAnswerAgain_data()
{
    QTest::addColumn<bool>("picked");  // ann picked it up before the loss
    QTest::addColumn<bool>("bridged"); // the new connection finds it bridged to her
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("status");

    QTest::newRow("ringing at ann, bridged at the reconnection") << false << true << "talking" << "complete";
    QTest::newRow("ringing at ann, ended during the loss") << false << false << "none" << "error";
    QTest::newRow("talking with ann, ended during the loss") << true << false << "none" << "complete";
}

void TestPredictiveDialer::reconnectionFindsTheAgentsAnswerAgain()
{
    QFETCH(bool, picked);
    QFETCH(bool, bridged);
    QFETCH(QString, held);
    QFETCH(QString, status);
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann")});
    campaign.setMaximum(QStringLiteral("notattended"), 3);
    storeCampaign(campaign);
    launch(attempt(1));
    play(QStringLiteral("originated"));
    play(QStringLiteral("human"));
    QCOMPARE(int(dialer->launchedPhones().value(1).status()), int(CampaignPhone::ASSIGNED));
    if (picked)
        play(QStringLiteral("agent"));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopCycles"));
    // What the status retrieval of the new connection finds.
    if (bridged)
        store->relate(call, annDevice, ChannelRelation::Linked);
    else
        manager->asteriskStatus()->removeChannel(call.id());
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->connected(); });
    QCOMPARE(whereHeld(1), held);
    if (bridged) {
        QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The call of the phone id 1 is bridged to the "
                                                  "agent 'ann' at the new connection: his answer was lost with the "
                                                  "old one.")));
        // Its hang-up ends a conversation, not a refused hand-over.
        play(QStringLiteral("hangup 16"));
    }
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), status);
    // An outcome that is not known is retried within every maximum.
    QCOMPARE(rowStatus(1, 2), status == QLatin1String("error") ? QStringLiteral("unassigned") : QString());
}

void TestPredictiveDialer::disconnectionKeepsTheAttempts()
{
    launch(attempt(1));
    play(QStringLiteral("originated"));
    launch(attempt(2));
    // Its first leg is still up; its second hangs up.
    store->channel(QStringLiteral("Local/60002@from-campaign-00000005;1"), QStringLiteral("1700000000.51"));
    const ChannelInstance leg = onServer<ChannelInstance>(QStringLiteral("Local/60002@from-campaign-00000005;2"));
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->hungUp(leg, Channel::HangupNormalClearing); });

    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopCycles"));
    QCOMPARE(whereHeld(1), QStringLiteral("launched"));
    QCOMPARE(whereHeld(2), QStringLiteral("launched"));
    QCOMPARE(dialer->phoneIdByChannel().value(call.channelWithInstanceId()), 1);
    // The Local leg heard before the disconnection forces no hang-up after it.
    fromManagerThread([=] {
        const Channel failed = onServer<Channel>(QStringLiteral("Local/60002@from-campaign/n"));
        emit thread->callOriginateFailed(failed, 2, 1, Channel::ChannelCongestion);
    });
    QCOMPARE(whereHeld(2), QStringLiteral("failed"));
    play(QStringLiteral("hangup 16"));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("answered"));
}

void TestPredictiveDialer::launchedWithoutOutcomeTimesOut_data()
{
    QTest::addColumn<bool>("live");

    QTest::newRow("no call left") << false;
    QTest::newRow("its call still up") << true;
}

void TestPredictiveDialer::launchedWithoutOutcomeTimesOut()
{
    QFETCH(bool, live);
    launch(attempt(1));
    if (!live) {
        manager->asteriskStatus()->removeChannel(call.id());
        manager->asteriskStatus()->removeChannel(secondLeg.id());
    }
    // 25 s of campaign time-out and 60 s of grace.
    Clock::advance(85 * 1000);
    cycle();
    QCOMPARE(whereHeld(1), QStringLiteral("launched"));
    Clock::advance(1000 + 1);
    cycle();
    if (live) {
        // Its customer may be on the line: never settled, never dialled
        // again while the call is up.
        QCOMPARE(whereHeld(1), QStringLiteral("launched"));
        QVERIFY(settle());
        QCOMPARE(rowStatus(1), QStringLiteral("launched"));
        QCOMPARE(rowStatus(1, 2), QString());
        return;
    }
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("error"));
    // Settled now: hung up at this moment, as far as anyone knows.
    QCOMPARE(value(QStringLiteral("SELECT hangupdate FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1 "
                                  "AND sequenceid=1"))
                 .toDateTime(),
             Clock::currentDateTime());
    QTRY_VERIFY(log().contains(QStringLiteral("Phone id '1' statistics added.")));
}

void TestPredictiveDialer::failedWithoutHangUpTimesOut()
{
    launch(attempt(1));
    play(QStringLiteral("failed 5"));
    Clock::advance(60 * 1000);
    cycle();
    QCOMPARE(whereHeld(1), QStringLiteral("failed"));
    Clock::advance(1001);
    cycle();
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("congestion"));
    QTRY_VERIFY(log().contains(QStringLiteral("Phone id '1' statistics added.")));
    // Its channel's late hang-up finds nothing.
    play(QStringLiteral("hangup 16"));
    QCOMPARE(log().count(QStringLiteral("Phone id '1' statistics added.")), 1);
}

void TestPredictiveDialer::refusedOriginateValues_data()
{
    QTest::addColumn<QString>("phoneNumber");
    QTest::addColumn<QString>("context");
    QTest::newRow("separator in the number") << "600,01" << campaignContext;
    QTest::newRow("line feed in the context") << "60001" << "from-campaign\nAction: Hangup";
    QTest::newRow("carriage return in the context") << "60001" << "from\rcampaign";
    QTest::newRow("NUL in the context") << "60001" << QStringLiteral("from") + QChar(0) + QStringLiteral("x");
}

void TestPredictiveDialer::refusedOriginateValues()
{
    QFETCH(QString, phoneNumber);
    QFETCH(QString, context);
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann")});
    campaign.setContext(context);
    storeCampaign(campaign);
    launch(CampaignPhone(1, 1, sales, phoneNumber, CampaignPhone::UNASSIGNED, QString(), QString(), 0, 70));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("error"));
    // Not retried with the same values.
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1"))
                 .toInt(),
             1);
    QTRY_VERIFY(log().contains(QStringLiteral("] ERROR: The phone id 1 was not dialled")));
    QVERIFY(!log().contains(QStringLiteral("Unable to call the telephone id 1 ")));
}

void TestPredictiveDialer::refusedHandOverFreesTheAgent()
{
    storeCampaign(predictiveCampaign(sales, {QStringLiteral("ann")}));
    launch(attempt(1));
    play(QStringLiteral("originated"));
    play(QStringLiteral("human"));
    QVERIFY(!dialer->agentStatus()->isAgentReady(QStringLiteral("ann")));
    ManagerThread* thread = manager.get();
    const ChannelInstance dialed = call;
    const Peer device = manager->asteriskStatus()->peerFromId(QStringLiteral("0~SIP/100"));
    fromManagerThread([=] { emit thread->transferToAttendantFailed(1, dialed, device); });
    QVERIFY(dialer->agentStatus()->isAgentReady(QStringLiteral("ann")));
    QVERIFY(!dialer->agentStatus()->campaignOfAssignedPhone(QStringLiteral("ann")).isValid());
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The transfer of the phone '1' to the agent 'ann' "
                                              "failed.")));
    QCOMPARE(int(dialer->launchedPhones().value(1).status()), int(CampaignPhone::ASSIGNED));
    play(QStringLiteral("hangup 16"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("rejected"));
}

void TestPredictiveDialer::earlierRunIsSettled()
{
    // Phone 2's call is live (the channel of `call`); phone 41 belongs to a
    // progressive campaign, which no dialer here follows.
    QVERIFY(sql(QStringLiteral(
        "UPDATE merovantis_predictivedialer_phonestatus SET status='launched', launchdate=now() WHERE phoneid=1;\n"
        "UPDATE merovantis_predictivedialer_phonestatus SET status='answered', launchdate=now(), "
        "answerdate='2026-03-04 11:59:00', uniqueid='1700000000.11' WHERE phoneid=2;\n"
        "UPDATE merovantis_predictivedialer_phonestatus SET status='inprocess', uniqueid='1699999999.1', "
        "assignedto='ann' WHERE phoneid=3;\n"
        "UPDATE merovantis_predictivedialer_phonestatus SET status='assigned', assignedto='bob' WHERE phoneid=4;\n"
        "UPDATE merovantis_predictivedialer_phonestatus SET status='assigned', launchdate=now() WHERE phoneid=5;\n"
        "UPDATE merovantis_predictivedialer_phonestatus SET status='launchpending', assignedto='bob' "
        "WHERE phoneid=6;\n"
        "UPDATE merovantis_predictivedialer_phonestatus SET status='launched', launchdate=now() WHERE phoneid=8;\n"
        "UPDATE merovantis_predictivedialer_phonestatus SET status='inprocess', launchdate=now(), "
        "agentpickupdate=now(), assignedto='ann' WHERE phoneid=9;\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queuesize) "
        "VALUES (8, 1, 'Manual', 'progressive-auto', 64);\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (8, 41, '60041', 200);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status) "
        "VALUES (8, 41, 1, 'launched')")));

    // Phone 9 was picked up by ann: its conversation took place, and it is
    // not dialled again whatever its maximums.
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob")});
    campaign.setMaximum(QStringLiteral("notattended"), 3);
    storeCampaign(campaign);
    // Phone 8's call rings: its row has no unique id yet, its Local call
    // tells it. Phone 1's Local call (`call`) is phone 2's by unique id.
    const ChannelInstance ringing = store->channel(QStringLiteral("Local/60008@from-campaign-00000006;1"),
                                                   QStringLiteral("1700000000.31"), ChannelInstance::StateRinging);
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QVERIFY(!dialer->isCycleRunning());
    QTRY_VERIFY(dialer->isSettled());
    QCOMPARE(whereHeld(8), QStringLiteral("launched"));
    QCOMPARE(int(dialer->launchedPhones().value(8).status()), int(CampaignPhone::LAUNCHED));
    QCOMPARE(dialer->phoneIdByChannel().value(ringing.channelWithInstanceId()), 8);
    // Its time-outs count from its launch, not from now.
    QVERIFY(dialer->launchedPhones().value(8).launchDateTime().isValid());
    QVERIFY(dialer->isCycleRunning());
    QCOMPARE(whereHeld(2), QStringLiteral("launched"));
    QCOMPARE(dialer->phoneIdByChannel().value(call.channelWithInstanceId()), 2);
    // Answered a minute ago, and its person's wait told to a run that is
    // gone: a free agent takes him.
    QCOMPARE(int(dialer->launchedPhones().value(2).status()), int(CampaignPhone::ASSIGNED));
    for (int phoneId : {1, 3, 5})
        QCOMPARE(whereHeld(phoneId), QStringLiteral("none"));

    QVERIFY(settle());
    const QList<QVariantList> rows = selectRows(
        database, QStringLiteral("SELECT phoneid, status, hangupdate IS NOT NULL FROM "
                                 "merovantis_predictivedialer_phonestatus WHERE phoneid IN (1, 2, 3, 4, 5, 6, 8, 9, 41) "
                                 "AND sequenceid=1 ORDER BY phoneid"));
    const QList<QVariantList> expected{{1, "error", true},     {2, "assigned", false}, {3, "error", true},
                                       {4, "assigned", false}, {5, "error", true},     {6, "assigned", false},
                                       {8, "launched", false},  {9, "complete", true},  {41, "launched", false}};
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i][0].toInt(), expected[i][0].toInt());
        QCOMPARE(rows[i][1].toString(), expected[i][1].toString());
        QCOMPARE(rows[i][2].toBool(), expected[i][2].toBool());
    }
    QTRY_VERIFY(log().contains(QStringLiteral(
        "Predictive Dialer: Attempt phoneid 3 sequenceid 1 left 'inprocess' by an earlier run, set to 'error'.")));
    QVERIFY(log().contains(QStringLiteral(
        "Predictive Dialer: Attempt phoneid 5 sequenceid 1 left 'assigned' by an earlier run, set to 'error'.")));
    QVERIFY(log().contains(QStringLiteral("TempLog: PhoneId '1'. Status: 'DIALERROR'. HangUp.")));
    QVERIFY(log().contains(QStringLiteral("Predictive Dialer: Attempt phoneid 9 sequenceid 1 left 'inprocess' by an "
                                          "earlier run had been picked up by an agent, set to 'complete'.")));
    QVERIFY(!log().contains(QStringLiteral("statistics added")));
    // The abandoned ones are retried; the one that was talked is not.
    QCOMPARE(rowStatus(1, 2), QStringLiteral("unassigned"));
    QCOMPARE(rowStatus(9, 2), QString());

    // Only the first connection of the process settles.
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='launched' "
                               "WHERE phoneid=7")));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopCycles"));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QVERIFY(dialer->isCycleRunning());
    QVERIFY(settle());
    QCOMPARE(rowStatus(7), QStringLiteral("launched"));
}

void TestPredictiveDialer::adoptedAnsweredCallIsAWaitingPerson_data()
{
    QTest::addColumn<QStringList>("agents");
    QTest::addColumn<bool>("predictive");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QString>("status");

    // The answer's moment is asked of Asterisk first: none comes here.
    QTest::newRow("a free agent takes him")
        << QStringList{"ann"} << true
        << QStringList{"getChannelVariable", "followDialerCall", "transferToAttendant", "setAutoAttendant"}
        << "assigned";
    // erin has no device: nobody can take him.
    QTest::newRow("nobody free: the attendant")
        << QStringList{"erin"} << true << QStringList{"getChannelVariable", "followDialerCall", "setAutoAttendant"}
        << "answered";
    QTest::newRow("a campaign without agents: the attendant")
        << QStringList{} << false << QStringList{"getChannelVariable", "followDialerCall", "setAutoAttendant"}
        << "answered";
}

void TestPredictiveDialer::adoptedAnsweredCallIsAWaitingPerson()
{
    QFETCH(QStringList, agents);
    QFETCH(bool, predictive);
    QFETCH(QStringList, operations);
    QFETCH(QString, status);
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    Campaign campaign = predictiveCampaign(sales, agents);
    if (!predictive)
        campaign.setDialingMode(Campaign::Auto);
    storeCampaign(campaign);
    // Launched by the run before; its Local call (`call`) is up: answered
    // while nobody followed it, its person waits in the dialplan's loop.
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='launched', "
                               "launchdate=now() WHERE phoneid=1")));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QTRY_VERIFY(dialer->isSettled());
    QTRY_VERIFY(!telephony.callTexts().isEmpty());
    const auto done = [&telephony] {
        QStringList names;
        for (const QStringList& operation : telephony.callTexts())
            names << operation.constFirst();
        return names;
    };
    // Answered at any moment before the start: his detection may still
    // run, and nothing sends him anywhere until it cannot any more.
    const QStringList followed{"getChannelVariable", "followDialerCall"};
    cycle();
    QCOMPARE(done(), followed);
    Clock::advance(PredictiveDialer::detectionSecs * 1000 - 1);
    cycle();
    QCOMPARE(done(), followed);
    Clock::advance(1);
    cycle();
    QCOMPARE(done(), operations);
    QCOMPARE(whereHeld(1), QStringLiteral("launched"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), status);
    // Never settled as a call that got no answer, nor dialled again.
    Clock::advance(qint64(25 + 60 + 1) * 1000);
    cycle();
    QCOMPARE(whereHeld(1), QStringLiteral("launched"));
    QVERIFY(!log().contains(QStringLiteral("got no answer to its origination")));
    const QList<QStringList> operationsAfter = telephony.callTexts();
    QVERIFY(std::none_of(operationsAfter.cbegin(), operationsAfter.cend(),
                         [](const QStringList& operation) { return operation.constFirst() == "originateCall"; }));
}

void TestPredictiveDialer::adoptedCallWaitsForItsCampaignsMembers()
{
    // At a start the list reads the campaigns, then their members: a cycle
    // in between sees the campaign without agents. Its adopted person is not
    // left to the attendant for that: he waits, and a free agent takes him
    // once the members are read. Here that read fails at first (its table
    // is away), and he waits for the next reading of the list.
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    // As at a start: the list has not read the campaign yet.
    list->clear();
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, "
                               "'ann');\n"
                               "ALTER TABLE merovantis_predictivedialer_members RENAME TO members_away")));
    const auto restore = qScopeGuard([this] {
        sql(QStringLiteral("ALTER TABLE IF EXISTS members_away RENAME TO merovantis_predictivedialer_members;\n"
                           "DELETE FROM merovantis_predictivedialer_members"));
    });
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='launched', "
                               "launchdate=now() WHERE phoneid=1")));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QTRY_VERIFY(dialer->isSettled());
    QTRY_VERIFY(!telephony.callTexts().isEmpty());
    const auto operations = [&telephony] {
        QStringList done;
        for (const QStringList& operation : telephony.callTexts())
            done << operation.constFirst();
        return done;
    };

    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(list->campaign(sales).isValid());
    QVERIFY(!list->campaign(sales).hasAssignedAgentsRead());
    // Past his detection's time: only the campaign's members are missing.
    Clock::advance(PredictiveDialer::detectionSecs * 1000);
    cycle();
    cycle();
    QCOMPARE(operations(), (QStringList{"getChannelVariable", "followDialerCall"}));

    QVERIFY(sql(QStringLiteral("ALTER TABLE members_away RENAME TO merovantis_predictivedialer_members")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(sales).assignedAgents(), QStringList{QStringLiteral("ann")});
    cycle();
    QCOMPARE(operations().mid(0, 3), (QStringList{"getChannelVariable", "followDialerCall", "transferToAttendant"}));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("assigned"));
}

void TestPredictiveDialer::lossOfTheDatabaseSettlesWhatNoDialerFollows()
{
    // Phone 2's call, answered a minute before, is live and adopted at
    // start-up: this dialer follows it.
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='answered', "
                               "launchdate=now(), answerdate='2026-03-04 11:59:00', uniqueid='1700000000.11' "
                               "WHERE phoneid=2")));
    dialer->setAttemptsFollowedElsewhere([] { return QSet<std::pair<int, int>>{{4, 1}}; });
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QTRY_VERIFY(dialer->isCycleRunning());
    QCOMPARE(whereHeld(2), QStringLiteral("launched"));

    // While the database is away, phone 3's call ends and its last write is
    // lost; phone 4 is the other dialer's.
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "pauseCycles"));
    QVERIFY(!dialer->isCycleRunning());
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='inprocess', "
                               "launchdate=now() WHERE phoneid IN (3, 4)")));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    // Nothing is launched before the settling.
    QVERIFY(!dialer->isCycleRunning());
    QTRY_VERIFY(dialer->isCycleRunning());
    QVERIFY(settle());
    QCOMPARE(rowStatus(3), QStringLiteral("error"));
    // Handed to a free agent at its adoption.
    QCOMPARE(rowStatus(2), QStringLiteral("assigned"));
    QCOMPARE(whereHeld(2), QStringLiteral("launched"));
    QCOMPARE(rowStatus(4), QStringLiteral("inprocess"));
    QVERIFY(log().contains(QStringLiteral("Predictive Dialer: Attempt phoneid 3 sequenceid 1 left 'inprocess' while "
                                          "the database was away, set to 'error'.")));
    QVERIFY(!log().contains(QStringLiteral("Predictive Dialer: Attempt phoneid 2 ")));
}

void TestPredictiveDialer::feedOutcomes(Campaign& campaign, int count, CampaignPhone::Status status)
{
    for (int i = 0; i < count; ++i) {
        const bool complete = status == CampaignPhone::COMPLETE;
        CampaignPhone phone(500 + i, 1, campaign.campaignId(), QStringLiteral("7%1").arg(i), status,
                            complete ? QStringLiteral("ann") : QString());
        const QDateTime launched = noon.addSecs(-600);
        phone.setLaunchDateTime(launched);
        if (complete) {
            phone.setAssignationDateTime(launched.addSecs(2 + i % 16));
            phone.setHangupDateTime(launched.addSecs(120));
        }
        campaign.updateStatsWithPhone(phone);
    }
}

void TestPredictiveDialer::feedPattern(Campaign& campaign, const QString& pattern)
{
    for (const QChar outcome : pattern) {
        feedOutcomes(campaign, 1, outcome == QLatin1Char('1') ? CampaignPhone::COMPLETE : CampaignPhone::REJECTED);
    }
}

void TestPredictiveDialer::storeRarelyAnsweredCampaign(double maxRate, const QStringList& agents)
{
    Campaign campaign = predictiveCampaign(sales, agents);
    campaign.setMaxAutoAttendRate(maxRate);
    CampaignPhone::setWriter(nullptr);
    feedOutcomes(campaign, 32, CampaignPhone::REJECTED);
    CampaignPhone::setWriter(&writer);
    storeCampaign(campaign);
}

void TestPredictiveDialer::startRarelyAnsweredCampaign()
{
    storeRarelyAnsweredCampaign(0.1);
    dialer->setCycleInterval(3600 * 1000);
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QTRY_VERIFY(dialer->isSettled());
}

int TestPredictiveDialer::launchedOf(int campaignId) const
{
    int launched = 0;
    for (const CampaignPhone& phone : dialer->launchedPhones())
        launched += phone.campaignId() == campaignId ? 1 : 0;
    return launched;
}

ChannelInstance TestPredictiveDialer::launchAndAnswer(int phoneId)
{
    launch(attempt(phoneId));
    ManagerThread* thread = manager.get();
    const ChannelInstance answered =
        store->channel(QStringLiteral("Local/%1@from-campaign-000000%2;1").arg(number(phoneId)).arg(phoneId + 10),
                       QStringLiteral("1700000100.%1").arg(phoneId));
    fromManagerThread([=] { emit thread->callOriginated(answered, phoneId, 1); });
    return answered;
}

void TestPredictiveDialer::heldPhoneGoesFirst()
{
    buffer(sales, {attempt(4)});
    play(QStringLiteral("failed 3"));
    play(QStringLiteral("hangup 16"));
    cycle();
    QVERIFY(dialer->launchedPhones().contains(3));
    QVERIFY(!dialer->launchedPhones().contains(4));
    QVERIFY(dialer->heldLaunches().isEmpty());
}

void TestPredictiveDialer::personsTaken(int firstPhoneId, int count)
{
    const Campaign campaign = list->campaign(sales);
    store->peer(QStringLiteral("SIP/500"));
    storeCampaign(predictiveCampaign(sales, {QStringLiteral("erin")}));
    ManagerThread* thread = manager.get();
    for (int id = firstPhoneId; id < firstPhoneId + count; ++id) {
        const ChannelInstance answered = launchAndAnswer(id);
        const ChannelInstance device =
            store->channel(QStringLiteral("SIP/500-000001%1").arg(id), QStringLiteral("1700000200.%1").arg(id));
        fromManagerThread([=] {
            emit thread->humanWaiting(id, answered);
            emit thread->dialerCallAnswered(answered, device, id);
            emit thread->hungUp(answered, Channel::HangupCause(16));
        });
        QCOMPARE(whereHeld(id), QStringLiteral("none"));
    }
    storeCampaign(campaign);
}

void TestPredictiveDialer::answeredCallsTakeWholeAgents_data()
{
    QTest::addColumn<QString>("detection");
    QTest::addColumn<int>("launchedAfter");

    // ann and bob are free; phones 1 and 2 were answered 30 s after their
    // launch, later than most calls of the campaign are assigned.
    QTest::newRow("waiting for the detection: both agents taken") << "" << 2;
    QTest::newRow("answering machines: both agents free") << "machine" << 4;
    QTest::newRow("faxes: both agents free") << "fax" << 4;
}

void TestPredictiveDialer::answeredCallsTakeWholeAgents()
{
    QFETCH(QString, detection);
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob")});
    CampaignPhone::setWriter(nullptr);
    feedOutcomes(campaign, 32, CampaignPhone::COMPLETE);
    CampaignPhone::setWriter(&writer);
    storeCampaign(campaign);
    QList<CampaignPhone> phones;
    for (int id = 3; id <= 12; ++id)
        phones << attempt(id);
    buffer(sales, phones);

    launchAndAnswer(1);
    launchAndAnswer(2);
    ManagerThread* thread = manager.get();
    if (detection == QLatin1String("machine"))
        fromManagerThread([=] {
            emit thread->answeringMachineDetected(1, ChannelInstance());
            emit thread->answeringMachineDetected(2, ChannelInstance());
        });
    else if (detection == QLatin1String("fax"))
        fromManagerThread([=] {
            emit thread->faxDetected(1, ChannelInstance());
            emit thread->faxDetected(2, ChannelInstance());
        });
    Clock::setFixed(noon.addSecs(30));
    cycle();
    QTEST(launchedOf(sales), "launchedAfter");
}

void TestPredictiveDialer::abandonedShareOverTheMaximumCaps_data()
{
    QTest::addColumn<bool>("paced");
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("abandoned");
    QTest::addColumn<int>("machines");
    QTest::addColumn<int>("launchedAfter");
    QTest::addColumn<QString>("line");

    // Two ringing calls of a campaign that rarely reaches anybody, two free
    // agents, a maximum of 0.1: the forecast asks for one more call. Today
    // `taken` persons were taken by an agent, then `abandoned` left to the
    // attendant, then `machines` machines heard: ten persons and ten
    // machines let the pacing's allowance of abandoned persons take a third
    // call.
    const QString top = QStringLiteral("Top rate 0.0, Total: 3, launched 2, available 2, launch 0.");
    QTest::newRow("nobody left to the attendant") << true << 10 << 0 << 10 << 3 << QString();
    // Without the pacing, a share of the latest hundred persons over the
    // maximum makes the campaign launch no more calls than it has free
    // agents, whatever the day's.
    QTest::newRow("without the pacing, the only person today left") << false << 0 << 1 << 0 << 2 << top;
    QTest::newRow("without the pacing, eleven of the latest hundred left")
        << false << 200 << 11 << 60 << 2 << top;
    // The pacing keeps the day's share: the only person today left to the
    // attendant puts the day over its maximum, which it pays back first...
    QTest::newRow("the only person today left") << true << 0 << 1 << 0 << 2 << QString();
    // ... eleven of two hundred and eleven leave the day within it, with
    // room for a call past the forecast: the persons heard of in one
    // stretch and the machines in another tell that its calls go together,
    // which holds the second call the cap of the rate would let go.
    QTest::newRow("eleven of the latest hundred left") << true << 200 << 11 << 60 << 3 << QString();
}

void TestPredictiveDialer::abandonedShareOverTheMaximumCaps()
{
    QFETCH(bool, paced);
    QFETCH(int, taken);
    QFETCH(int, abandoned);
    QFETCH(int, machines);
    QFETCH(QString, line);
    if (!paced) {
        qputenv("KESTROVANE_PACING_WITHOUT_BURST_CAP", "1");
        dialer = std::make_unique<PredictiveDialer>(manager.get(), users->list(), list.get(), threads->database());
        qunsetenv("KESTROVANE_PACING_WITHOUT_BURST_CAP");
    }
    addPhoneRows(1001, 1300);
    // What the campaign heard of came before the calls launched here.
    Clock::setFixed(noon.addSecs(-60));
    if (taken > 0)
        personsTaken(1001, taken);
    if (abandoned > 0) {
        // Nobody of the campaign takes them.
        storeCampaign(predictiveCampaign(sales, {QStringLiteral("gus")}));
        ManagerThread* thread = manager.get();
        for (int id = 1001 + taken; id < 1001 + taken + abandoned; ++id) {
            const ChannelInstance waiting = launchAndAnswer(id);
            fromManagerThread([=] {
                emit thread->humanWaiting(id, waiting);
                emit thread->callAutoAttended(id);
                emit thread->hungUp(waiting, Channel::HangupCause(16));
            });
        }
        QCOMPARE(dialer->abandonedShare(sales), double(abandoned) / std::min(100, taken + abandoned));
    }
    if (machines > 0)
        machinesHeard(1001 + taken + abandoned, machines);
    Clock::setFixed(noon);
    storeRarelyAnsweredCampaign(0.1);
    launch(attempt(1));
    launch(attempt(2));
    buffer(sales, {attempt(3), attempt(4), attempt(5)});
    cycle();
    QTEST(launchedOf(sales), "launchedAfter");
    if (line.isEmpty())
        QVERIFY(!log().contains(QStringLiteral("Top rate 0.0")));
    else
        QTRY_VERIFY(log().contains(QStringLiteral("] ") + line + QLatin1Char('\n')));
}

void TestPredictiveDialer::handOverRingsOut()
{
    launchAndAnswer(1);
    play(QStringLiteral("human"));
    QCOMPARE(dialer->launchedPhones().value(1).assignedAgent(), QStringLiteral("ann"));
    // ann's device rang, stopped ringing unanswered, and the dialplan went
    // on to the attendant.
    play(QStringLiteral("ring"));
    play(QStringLiteral("agenthangup 19"));
    play(QStringLiteral("autoattended"));
}

void TestPredictiveDialer::unansweredHandOverLeavesTheAgentOut_data()
{
    QTest::addColumn<QStringList>("campaignAgents");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<double>("abandoned");

    QTest::newRow("bob free: the person goes to him") << QStringList{"ann", "bob"} << "assigned" << "bob" << 0.0;
    QTest::newRow("nobody else: the attendant") << QStringList{"ann"} << "autoattended" << "ann" << 1.0;
}

void TestPredictiveDialer::unansweredHandOverLeavesTheAgentOut()
{
    QFETCH(QStringList, campaignAgents);
    storeCampaign(predictiveCampaign(sales, campaignAgents));
    handOverRingsOut();
    AgentStatus* agents = dialer->agentStatus();
    QVERIFY(agents->isAgentUnanswering(QStringLiteral("ann")));
    QVERIFY(!agents->isAgentReady(QStringLiteral("ann")));
    QTEST(dialer->launchedPhones().value(1).assignedAgent(), "agent");
    QTEST(dialer->abandonedShare(sales), "abandoned");
    // Free as far as her device says, but out of the forecast and the choice,
    // and no busy-mark expiry brings her back: only the few minutes after
    // which she gets one more hand-over.
    QVERIFY(agents->isAgentAvailable(QStringLiteral("ann")));
    QCOMPARE(agents->availableAgentsInTheFuture({QStringLiteral("ann")}), 0.0);
    const QDateTime leftOut = Clock::currentDateTime();
    Clock::setFixed(leftOut.addSecs(AgentStatus::leftOutSecs - 1));
    agents->checkBusyAgents();
    QVERIFY(agents->idlestAvailableAgent({QStringLiteral("ann")}).isEmpty());
    Clock::setFixed(leftOut.addSecs(AgentStatus::leftOutSecs));
    agents->checkBusyAgents();
    QVERIFY(!agents->isAgentUnanswering(QStringLiteral("ann")));
    QVERIFY(settle());
    QTEST(rowStatus(1), "status");
    QTRY_VERIFY(log().contains(QStringLiteral("] The agent 'ann' is left out of the choice: the call of phone id 1 "
                                              "handed to him was not answered. He stays out until his phone shows "
                                              "life again.\n")));
}

void TestPredictiveDialer::phoneShowingLifeBringsTheAgentBack_data()
{
    QTest::addColumn<QStringList>("signs");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("line");

    const QString deviceLine =
        QStringLiteral("The phone of the agent 'ann' at peer '0~SIP/100' shows life again: he is back in the choice.");
    // A phone nobody answers keeps renewing its registration.
    QTest::newRow("a renewed registration") << QStringList{"registered"} << false << QString();
    QTest::newRow("registered after unreachable")
        << QStringList{"unreachable", "registered"} << true << deviceLine;
    QTest::newRow("unreachable") << QStringList{"unreachable"} << false << QString();
    QTest::newRow("a call from her device") << QStringList{"outgoing"} << true << deviceLine;
    QTest::newRow("a call she answers") << QStringList{"answered"} << true << deviceLine;
    QTest::newRow("another call ringing there") << QStringList{"incoming"} << false << QString();
    QTest::newRow("her own state change")
        << QStringList{"state"} << true
        << QStringLiteral("The agent 'ann' changed his own state: he is back in the choice.");
    QTest::newRow("another agent's state change") << QStringList{"other state"} << false << QString();
}

void TestPredictiveDialer::phoneShowingLifeBringsTheAgentBack()
{
    QFETCH(QStringList, signs);
    QFETCH(QString, line);
    storeCampaign(predictiveCampaign(sales, {QStringLiteral("ann")}));
    handOverRingsOut();
    QVERIFY(dialer->agentStatus()->isAgentUnanswering(QStringLiteral("ann")));

    AsteriskStatus* status = manager->asteriskStatus();
    ManagerThread* thread = manager.get();
    UserList* userList = users->list();
    const ChannelInstance ownCall = annDevice;
    const ChannelInstance other = store->channel(QStringLiteral("SIP/300-00000009"), QStringLiteral("1700000200.1"));
    for (const QString& sign : std::as_const(signs)) {
        if (sign == QLatin1String("registered") || sign == QLatin1String("unreachable")) {
            Peer device = status->peerFromId(QStringLiteral("0~SIP/100"));
            device.setStatus(sign == QLatin1String("registered") ? Channel::StatusRegistered
                                                                 : Channel::StatusUnregistered);
            // As the device extension does, from the manager thread.
            fromManagerThread([=] { status->updatePeer(device); });
        } else if (sign == QLatin1String("outgoing")) {
            fromManagerThread([=] { emit thread->receivingOutgoingCall(ownCall, other); });
        } else if (sign == QLatin1String("answered")) {
            fromManagerThread([=] { emit thread->incomingCallAnswered(other, ownCall); });
        } else if (sign == QLatin1String("incoming")) {
            fromManagerThread([=] { emit thread->receivingIncomingCall(other, ownCall); });
        } else {
            // The user list applies a session row the services wrote.
            const QString name = sign == QLatin1String("state") ? QStringLiteral("ann") : QStringLiteral("bob");
            const User user = userList->user(name);
            emit userList->userStatusChanged(user);
        }
    }
    QTEST(!dialer->agentStatus()->isAgentUnanswering(QStringLiteral("ann")), "back");
    Log::closeLog();
    const QString logged = log();
    if (line.isEmpty())
        QVERIFY(!logged.contains(QStringLiteral("is back in the choice")));
    else
        QCOMPARE(logged.count(line), 1);
}

void TestPredictiveDialer::originateRefusedByAsterisk_data()
{
    QTest::addColumn<int>("phoneId");
    QTest::addColumn<int>("sequenceId");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<bool>("retried");

    const QString failed = QStringLiteral("Originate failed");
    QTest::newRow("its origination") << 1 << 1 << failed << true << true;
    QTest::newRow("no such extension in the dialplan") << 1 << 1 << "Extension does not exist." << true << false;
    QTest::newRow("no such context in the dialplan") << 1 << 1 << "No such context" << true << false;
    QTest::newRow("an earlier sequence of the phone") << 1 << 7 << failed << false << false;
    QTest::newRow("a phone of the other dialer") << 77 << 1 << failed << false << false;
}

void TestPredictiveDialer::originateRefusedByAsterisk()
{
    QFETCH(int, phoneId);
    QFETCH(int, sequenceId);
    QFETCH(QString, message);
    QFETCH(bool, settled);
    QFETCH(bool, retried);
    // One simultaneous call: the refused one holds the only slot until settled.
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann")});
    campaign.setMaxSimultaneousCalls(1);
    campaign.setMaximum(QStringLiteral("notattended"), 3);
    storeCampaign(campaign);
    launch(attempt(1));
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->callOriginateRefused(phoneId, sequenceId, message); });

    QCOMPARE(whereHeld(1), settled ? QStringLiteral("none") : QStringLiteral("launched"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), settled ? QStringLiteral("error") : QStringLiteral("launched"));
    if (!settled)
        return;
    // Settled at once, with Asterisk's text, through the usual finish; a
    // call that never existed feeds no statistics.
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: Asterisk refused the origination of phoneid: 1, "
                                              "sequenceId: 1 reason: '%1'. Set to 'DIALERROR'.")
                                   .arg(message)));
    // A refusal that names the dialplan would meet the retry too.
    QCOMPARE(rowStatus(1, 2), retried ? QStringLiteral("unassigned") : QString());
    QVERIFY(log().contains(QStringLiteral("TempLog: PhoneId '1'. Status: 'DIALERROR'. HangUp.")));
    QVERIFY(!log().contains(QStringLiteral("Phone id '1' statistics added.")));
    // The slot is free: the next phone goes out in the next cycle.
    buffer(sales, {attempt(2)});
    cycle();
    QCOMPARE(whereHeld(2), QStringLiteral("launched"));
}

void TestPredictiveDialer::failureBeforeAnyLegIsSettledAtOnce()
{
    // Phone 2 has no Local leg in the store: Asterisk failed it before
    // making any, and no hang-up will come.
    launch(attempt(2));
    ManagerThread* thread = manager.get();
    const Channel failed = onServer<Channel>(QStringLiteral("Local/60002@from-campaign"));
    fromManagerThread([=] { emit thread->callOriginateFailed(failed, 2, 1, Channel::ChannelCongestion); });
    QCOMPARE(whereHeld(2), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(2), QStringLiteral("congestion"));
    QTRY_VERIFY(log().contains(QStringLiteral("TempLog: Register Forced Hangup channel 'Local/60002@from-campaign'.")));

    // Phone 1's legs are in the store: its failure waits for their hang-up.
    launch(attempt(1));
    play(QStringLiteral("failed 5"));
    QCOMPARE(whereHeld(1), QStringLiteral("failed"));
    play(QStringLiteral("hangup 1"));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("invalid"));
}

void TestPredictiveDialer::outcomeOfAnotherSequenceIsNotTaken_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("sequenceId");
    QTest::addColumn<QString>("held");

    for (const QString& outcome : {QStringLiteral("answer"), QStringLiteral("failure"), QStringLiteral("refusal")}) {
        QTest::newRow(qPrintable(outcome + QStringLiteral(" of an earlier sequence"))) << outcome << 1 << "launched";
        QTest::newRow(qPrintable(outcome + QStringLiteral(" of a later sequence"))) << outcome << 3 << "launched";
    }
    QTest::newRow("answer of its own sequence") << "answer" << 2 << "launched";
    // No leg of it is live: settled at once.
    QTest::newRow("failure of its own sequence") << "failure" << 2 << "none";
    QTest::newRow("refusal of its own sequence") << "refusal" << 2 << "none";
}

void TestPredictiveDialer::outcomeOfAnotherSequenceIsNotTaken()
{
    QFETCH(QString, outcome);
    QFETCH(int, sequenceId);
    QFETCH(QString, held);
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                               "sequenceid, status, firstincontact) VALUES (5, 1, 2, 'unassigned', 1)")));
    // The first attempt's call is over.
    manager->asteriskStatus()->removeChannel(call.id());
    manager->asteriskStatus()->removeChannel(secondLeg.id());
    CampaignPhone second = attempt(1);
    second.setSequenceId(2);
    launch(second);
    ManagerThread* thread = manager.get();
    const ChannelInstance dialed = call;
    const Channel failed = onServer<Channel>(QStringLiteral("Local/60001@from-campaign"));
    fromManagerThread([=] {
        if (outcome == QLatin1String("answer"))
            emit thread->callOriginated(dialed, 1, sequenceId);
        else if (outcome == QLatin1String("failure"))
            emit thread->callOriginateFailed(failed, 1, sequenceId, Channel::RingTimeout);
        else
            emit thread->callOriginateRefused(1, sequenceId, QStringLiteral("Originate failed"));
    });
    QCOMPARE(whereHeld(1), held);
    const bool taken = sequenceId == 2;
    // Only the outcome of the attempt in flight moves it on.
    QCOMPARE(dialer->phone(1).status(), taken && outcome == QLatin1String("answer") ? CampaignPhone::ANSWERED
                                         : taken                                    ? CampaignPhone::UNASSIGNED
                                                                                    : CampaignPhone::LAUNCHED);
    QVERIFY(settle());
    QCOMPARE(rowStatus(1, 1), QStringLiteral("unassigned"));
    if (taken)
        return;
    QCOMPARE(rowStatus(1, 2), QStringLiteral("launched"));
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The origination outcome of the phone id 1 names "
                                              "its sequence id %1, not the attempt 2 in flight; it is not taken.")
                                   .arg(sequenceId)));
    QVERIFY(dialer->phoneIdByChannel().isEmpty());
}

void TestPredictiveDialer::retryWaitsWhileAnEarlierCallIsUp()
{
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    // `call`, the Local call of phone 1's number, is up: an earlier attempt's
    // call this run does not follow (one an earlier run left).
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                               "sequenceid, status, firstincontact) VALUES (5, 1, 2, 'unassigned', 1)")));
    CampaignPhone retry = attempt(1);
    retry.setSequenceId(2);
    launch(retry);
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(telephony.callTexts().isEmpty());
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: Phoneid 1 is not dialled: a call of an earlier "
                                              "attempt of it is still up.")));
    // Once it is over, the retry goes.
    manager->asteriskStatus()->removeChannel(call.id());
    manager->asteriskStatus()->removeChannel(secondLeg.id());
    launch(retry);
    QCOMPARE(whereHeld(1), QStringLiteral("launched"));
    QCOMPARE(telephony.callTexts().value(0).value(0), QStringLiteral("originateCall"));
}

void TestPredictiveDialer::reconnectionSettlesLostAnswers()
{
    // The retrieval after the reconnection finds phone 1's call up (`call`),
    // phone 2's ringing, and nothing of phone 3's.
    store->channel(QStringLiteral("Local/60002@from-campaign-00000004;1"), QStringLiteral("1700000000.21"),
                   ChannelInstance::StateRinging);
    for (int phoneId : {1, 2, 3})
        launch(attempt(phoneId));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopCycles"));
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->connected(); });

    QCOMPARE(whereHeld(1), QStringLiteral("launched"));
    // Answered during the loss, its person waits: a free agent takes him
    // once his detection cannot run any more.
    QCOMPARE(int(dialer->launchedPhones().value(1).status()), int(CampaignPhone::ANSWERED));
    Clock::advance(PredictiveDialer::detectionSecs * 1000);
    cycle();
    QCOMPARE(int(dialer->launchedPhones().value(1).status()), int(CampaignPhone::ASSIGNED));
    QCOMPARE(dialer->phoneIdByChannel().value(call.channelWithInstanceId()), 1);
    QCOMPARE(int(dialer->launchedPhones().value(2).status()), int(CampaignPhone::LAUNCHED));
    QCOMPARE(whereHeld(3), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("assigned"));
    QCOMPARE(value(QStringLiteral("SELECT uniqueid FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1"))
                 .toString(),
             call.uniqueId());
    QCOMPARE(rowStatus(3), QStringLiteral("error"));
    QTRY_VERIFY(log().contains(QStringLiteral("ERROR: The phone id 3 lost the answer to its origination with the "
                                              "connection and has no call any more, set to 'DIALERROR'.")));
    QVERIFY(!log().contains(QStringLiteral("ERROR: The phone id 2 lost")));
    // Phone 1's call is followed again: its hang-up finishes it.
    play(QStringLiteral("hangup 16"));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
}

void TestPredictiveDialer::launchesOutsideTheCycleKeepTheCap_data()
{
    QTest::addColumn<bool>("callBack");
    QTest::addColumn<QString>("capLine");
    QTest::addColumn<QString>("waitLine");

    // A maximum of 0: never more calls waiting for an outcome than free agents.
    QTest::newRow("a contact's next phone")
        << false << "Top rate 0.0, Total: 3, launched 2, available 2, launch 0."
        << "Predictive Dialer: Phoneid 3 waits for a later cycle: the cap of the automatic attendant rate holds "
           "its launch.";
    QTest::newRow("a call-back whose agent is back")
        << true << "Top rate 0.0, Total: 4, launched 3, available 3, launch 0."
        << "The call-back of 'carl' waits for a later cycle: the cap of the automatic attendant rate holds it. "
           "Phoneid: 3. Number: 60003. Sequence 1.";
}

void TestPredictiveDialer::launchesOutsideTheCycleKeepTheCap()
{
    QFETCH(bool, callBack);
    QFETCH(QString, capLine);
    QFETCH(QString, waitLine);
    Campaign campaign =
        predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("carl")});
    campaign.setMaxAutoAttendRate(0.0);
    storeCampaign(campaign);
    // carl is in a break: his call-back waits for him.
    if (callBack)
        launch(attempt(3, QStringLiteral("carl")));
    launch(attempt(1));
    launch(attempt(2));
    QCOMPARE(launchedOf(sales), 2);
    if (callBack) {
        QVERIFY(QMetaObject::invokeMethod(
            users->list(), "updateUser",
            Q_ARG(User, User(QStringLiteral("carl"), QStringLiteral("300"), QString(), User::LoggedIn))));
        // A third call, launched while the campaign's maximum let every
        // person go to the attendant.
        Campaign anyShare = campaign;
        anyShare.setMaxAutoAttendRate(1.0);
        storeCampaign(anyShare);
        launch(attempt(5));
        storeCampaign(campaign);
        QCOMPARE(launchedOf(sales), 3);
        cycle();
        QCOMPARE(dialer->launchPendingPhones().value(QStringLiteral("carl")).size(), 1);
        QVERIFY(dialer->agentStatus()->isAgentReserved(QStringLiteral("carl")));
    } else {
        launch(attempt(3));
        QCOMPARE(dialer->heldLaunches().value(sales).size(), 1);
    }
    QVERIFY(!dialer->launchedPhones().contains(3));
    QTRY_VERIFY(log().contains(QStringLiteral("] ") + capLine + QLatin1Char('\n')));
    QVERIFY(log().contains(QStringLiteral("] ") + waitLine + QLatin1Char('\n')));

    heldPhoneGoesFirst();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(dialer->launchPendingPhones().isEmpty());
    QVERIFY(settle());
    QCOMPARE(rowStatus(3), QStringLiteral("launched"));
    // Its contact was in process before: a next phone does not mark it.
    if (!callBack)
        QCOMPARE(value(QStringLiteral("SELECT status FROM mv_contacts WHERE id=72")).toString(), QStringLiteral("new"));
}

void TestPredictiveDialer::reconnectionFollowsAnsweredCallsAgain()
{
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    // Phone 1 waits for its detection, phone 2 rings at ann's device, phone
    // 3's call ended while the connection was down, phone 4's still rings.
    launchAndAnswer(1);
    launchAndAnswer(2);
    ManagerThread* thread = manager.get();
    const ChannelInstance second = manager->asteriskStatus()->channelInstance(
        QStringLiteral("Local/60002@from-campaign-00000012;1"), 0);
    fromManagerThread([=] { emit thread->humanWaiting(2, second); });
    QCOMPARE(int(dialer->launchedPhones().value(2).status()), int(CampaignPhone::ASSIGNED));
    launch(attempt(3));
    const ChannelInstance gone = onServer<ChannelInstance>(QStringLiteral("Local/60003@from-campaign-00000013;1"));
    fromManagerThread([=] { emit thread->callOriginated(gone, 3, 1); });
    launch(attempt(4));
    const ChannelInstance ringing = store->channel(QStringLiteral("Local/60004@from-campaign-00000014;1"),
                                                   QStringLiteral("1700000100.4"), ChannelInstance::StateRinging);
    telephony.clear();

    Clock::setFixed(noon.addSecs(5));
    // The campaign list is emptied with the connection and read again later.
    const Campaign sold = list->campaign(sales);
    {
        QWriteLocker locker(&list->listLock);
        list->campaignsById.remove(sales);
    }
    fromManagerThread([=] { emit thread->connected(); });
    const QString first = QStringLiteral("0~Local/60001@from-campaign-00000011;1");
    QCOMPARE(telephony.callTexts(),
             (QList<QStringList>{{"followDialerCall", first, "1", "1"},
                                 {"followDialerCall", "0~Local/60002@from-campaign-00000012;1", "2", "1"},
                                 {"followDialerCall", ringing.id(), "4", "1"}}));
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The call 'Local/60001@from-campaign-00000011;1' of "
                                              "the phone id 1 is followed again on the new connection.")));
    QVERIFY(!log().contains(QStringLiteral("of the phone id 3 is followed again")));
    // Phone 4 answers on the new connection, which did not originate it,
    // before the campaign is read again. Its person and phone 1's may wait
    // for the variables: set once the campaign is known again, never empty.
    fromManagerThread([=] { emit thread->callOriginated(ringing, 4, 1); });
    QCOMPARE(telephony.callTexts().value(3), (QStringList{"followDialerCall", ringing.id(), "4", "1"}));
    cycle();
    QCOMPARE(telephony.callTexts().size(), 4);
    storeCampaign(sold);
    cycle();
    QCOMPARE(telephony.callTexts().value(4), (QStringList{"setAutoAttendant", ringing.id(), "welcome", "aa-sales"}));
    // Phone 1, answered a moment before the loss, may still be in its
    // detection: its person goes to a free agent once it cannot run any
    // more, before the variables could send him to the attendant; they are
    // set all the same, for a hand-over that rings out.
    QCOMPARE(telephony.callTexts().size(), 5);
    Clock::setFixed(noon.addSecs(PredictiveDialer::detectionSecs));
    cycle();
    QCOMPARE(telephony.callTexts().value(5).value(0), QStringLiteral("transferToAttendant"));
    QCOMPARE(telephony.callTexts().value(5).value(1), first);
    QCOMPARE(telephony.callTexts().value(6), (QStringList{"setAutoAttendant", first, "welcome", "aa-sales"}));
    cycle();
    QCOMPARE(telephony.callTexts().size(), 7);

    // A call launched on this connection is its extension's own, and its
    // campaign is known: the variables are set at its answer.
    telephony.clear();
    launchAndAnswer(5);
    QCOMPARE(telephony.callTexts().size(), 2);
    QCOMPARE(telephony.callTexts().at(0).constFirst(), QStringLiteral("originateCall"));
    QCOMPARE(telephony.callTexts().at(1).constFirst(), QStringLiteral("setAutoAttendant"));
}

void TestPredictiveDialer::reconnectionOffersThePersonBeforeTheAttendant_data()
{
    // What the login finds not read again yet.
    QTest::addColumn<QString>("missing");
    // What is sent for phone 1 at the login (its call followed again
    // first), then once that is read.
    QTest::addColumn<QStringList>("atLogin");
    QTest::addColumn<QStringList>("onceRead");

    const QStringList handedOver{"transferToAttendant", "setAutoAttendant"};
    QTest::newRow("the campaign read, its members not yet") << "members" << QStringList() << handedOver;
    QTest::newRow("the users not read yet") << "users" << QStringList() << handedOver;
    // Nobody he can be offered to: the variables at once, not silence.
    QTest::newRow("the users read, none of them an agent of the campaign")
        << "agents" << QStringList{"setAutoAttendant"} << QStringList();
}

void TestPredictiveDialer::reconnectionOffersThePersonBeforeTheAttendant()
{
    // Phone 1's person may have waited through the loss of the connection:
    // he is offered to the agents before his attendant variables are set
    // again, which would send him from the dialplan's wait to the attendant.
    // The offer waits for the campaign, its members and the users, read
    // again after the login in no fixed order.
    QFETCH(QString, missing);
    QFETCH(QStringList, atLogin);
    QFETCH(QStringList, onceRead);
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    launchAndAnswer(1);
    telephony.clear();
    if (missing == QLatin1String("members")) {
        QWriteLocker locker(&list->listLock);
        list->campaignsById.insert(sales, campaignBeforeItsMembers(sales));
    } else if (missing == QLatin1String("users")) {
        QVERIFY(QMetaObject::invokeMethod(users->list(), "clear"));
    } else {
        storeCampaign(predictiveCampaign(sales, {QStringLiteral("zed")}));
    }
    const auto sentAfterFollowing = [&telephony] {
        QStringList sent;
        for (const QStringList& operation : telephony.callTexts().mid(1))
            sent << operation.constFirst();
        return sent;
    };
    // Back once his detection cannot run any more.
    Clock::advance(PredictiveDialer::detectionSecs * 1000);
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->connected(); });
    QCOMPARE(telephony.callTexts().value(0).value(0), QStringLiteral("followDialerCall"));
    QCOMPARE(sentAfterFollowing(), atLogin);
    cycle();
    QCOMPARE(sentAfterFollowing(), atLogin);

    if (missing == QLatin1String("members"))
        list->setCampaignAssignedAgents(sales, {QStringLiteral("ann")});
    else if (missing == QLatin1String("users"))
        QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUserList", Q_ARG(QList<User>, testUsers())));
    cycle();
    QCOMPARE(sentAfterFollowing(), atLogin + onceRead);
}

void TestPredictiveDialer::adoptedCallEndingBeforeItsOutcome_data()
{
    QTest::addColumn<int>("reason"); // -1: no origination outcome comes
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("status");

    QTest::newRow("rang out") << int(Channel::RingTimeout) << int(Channel::HangupNoAnswer) << "unanswered";
    QTest::newRow("busy") << int(Channel::UserBusy) << int(Channel::HangupUserBusy) << "rejected";
    QTest::newRow("cut by the PBX") << int(Channel::UserHungup) << int(Channel::HangupUnknown) << "error";
    QTest::newRow("no outcome, rang out") << -1 << int(Channel::HangupNoAnswer) << "unanswered";
    QTest::newRow("no outcome, no cause") << -1 << int(Channel::HangupUnknown) << "error";
}

void TestPredictiveDialer::adoptedCallEndingBeforeItsOutcome()
{
    QFETCH(int, reason);
    QFETCH(int, cause);
    QFETCH(QString, status);
    // Phone 8 rang when the earlier run ended; this run adopts its Local
    // call. Asterisk reports an origination's outcome after the hang-up of
    // its channels, with the earlier run's ActionID.
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann")});
    campaign.setMaximum(QStringLiteral("unanswered"), 2);
    campaign.setMaximum(QStringLiteral("notattended"), 2);
    storeCampaign(campaign);
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status='launched', "
                               "launchdate=now() WHERE phoneid=8")));
    const ChannelInstance first = store->channel(QStringLiteral("Local/60008@from-campaign-00000006;1"),
                                                 QStringLiteral("1700000000.31"), ChannelInstance::StateRinging);
    const ChannelInstance second = store->channel(QStringLiteral("Local/60008@from-campaign-00000006;2"),
                                                  QStringLiteral("1700000000.32"), ChannelInstance::StateRinging);
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QTRY_VERIFY(dialer->isSettled());
    QCOMPARE(whereHeld(8), QStringLiteral("launched"));

    ManagerThread* thread = manager.get();
    const auto hangupCause = Channel::HangupCause(cause);
    fromManagerThread([=] {
        emit thread->hungUp(second, hangupCause);
        emit thread->hungUp(first, hangupCause);
    });
    // The hang-up alone does not end it: the outcome comes next.
    QCOMPARE(whereHeld(8), QStringLiteral("launched"));
    QVERIFY(dialer->phoneIdByChannel().isEmpty());
    if (reason >= 0) {
        const Channel failed = onServer<Channel>(QStringLiteral("Local/60008@from-campaign"));
        fromManagerThread(
            [=] { emit thread->callOriginateFailed(failed, 8, 1, Channel::FailureReason(reason)); });
    } else {
        Clock::advance(5000);
        cycle();
        QCOMPARE(whereHeld(8), QStringLiteral("launched"));
        Clock::advance(1001);
        cycle();
    }
    QCOMPARE(whereHeld(8), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(8), status);
    QVERIFY(!value(QStringLiteral("SELECT hangupdate FROM merovantis_predictivedialer_phonestatus WHERE phoneid=8 "
                                  "AND sequenceid=1"))
                 .isNull());
    // Finished as any attempt: retried by its maximum.
    QCOMPARE(rowStatus(8, 2), QStringLiteral("unassigned"));
}

void TestPredictiveDialer::legCauseTellsACallThePbxCut_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("cause");
    QTest::addColumn<bool>("legsFirst");
    QTest::addColumn<QString>("status");

    // Asterisk hangs up the legs first, then reports the failure.
    QTest::newRow("cut by the PBX") << int(Channel::UserHungup) << int(Channel::HangupUnknown) << true << "error";
    QTest::newRow("refused by the person") << int(Channel::UserHungup) << int(Channel::HangupCallRejected) << true
                                          << "rejected";
    QTest::newRow("busy") << int(Channel::UserBusy) << int(Channel::HangupUserBusy) << true << "rejected";
    QTest::newRow("rang out") << int(Channel::RingTimeout) << int(Channel::HangupUnknown) << true << "unanswered";
    QTest::newRow("congestion keeps its forced cause") << int(Channel::ChannelCongestion)
                                                       << int(Channel::HangupNormalClearing) << true << "congestion";
    // The failure first, the legs after.
    QTest::newRow("cut by the PBX, failure first") << int(Channel::UnknownFailure) << int(Channel::HangupUnknown)
                                                   << false << "error";
    QTest::newRow("busy, failure first") << int(Channel::UserBusy) << int(Channel::HangupUserBusy) << false
                                         << "rejected";
}

void TestPredictiveDialer::legCauseTellsACallThePbxCut()
{
    QFETCH(int, reason);
    QFETCH(int, cause);
    QFETCH(bool, legsFirst);
    QFETCH(QString, status);
    launch(attempt(1));
    if (legsFirst) {
        play(QStringLiteral("leg2hangup %1").arg(cause));
        play(QStringLiteral("failed %1").arg(reason));
    } else {
        play(QStringLiteral("failed %1").arg(reason));
        play(QStringLiteral("hangup %1").arg(cause));
    }
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), status);
}

void TestPredictiveDialer::databaseRefusingWritesStopsTheDialer()
{
    // A standby refuses every write with SQLSTATE 25006; so does this trigger.
    QVERIFY(sql(QStringLiteral(
        "CREATE OR REPLACE FUNCTION refuse_attempt_writes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'cannot execute UPDATE in a read-only transaction' USING ERRCODE = '25006'; END $$;\n"
        "CREATE TRIGGER refuse_attempt_writes BEFORE UPDATE ON merovantis_predictivedialer_phonestatus "
        "FOR EACH ROW EXECUTE FUNCTION refuse_attempt_writes()")));
    auto dropTrigger = qScopeGuard([this] {
        sql(QStringLiteral("DROP TRIGGER IF EXISTS refuse_attempt_writes ON merovantis_predictivedialer_phonestatus"));
    });
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob")});
    campaign.setMaxSimultaneousCalls(1);
    storeCampaign(campaign);
    launch(attempt(1));
    play(QStringLiteral("failed 3"));
    QCOMPARE(whereHeld(1), QStringLiteral("failed"));
    play(QStringLiteral("hangup 5"));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    // Its row still reads as due: the phone is held by its id.
    QCOMPARE(rowStatus(1), QStringLiteral("unassigned"));
    QVERIFY(UnwrittenAttempts::instance().isHeld(1));
    QVERIFY(UnwrittenAttempts::instance().refusesWrites());

    // Nothing is launched, with one line for the campaign; the phone whose
    // write failed is not dialled even when it comes from outside the cycle.
    buffer(sales, {attempt(2)});
    cycle();
    cycle();
    launch(attempt(1));
    QVERIFY(dialer->launchedPhones().isEmpty());
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: Phoneid 1 is not dialled: the write of its last "
                                              "attempt has not reached the database.")));
    QVERIFY(settle());
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The campaign 5 stops dialing")));
    QCOMPARE(log().count(QStringLiteral("Predictive Dialer: The campaign 5 stops dialing: the database refuses "
                                        "writes (cannot execute UPDATE in a read-only transaction). It dials again "
                                        "once they succeed.")),
             1);

    // Writes succeed again: the kept ones land at the next retry, and the
    // phone whose write failed is not dialled again.
    dropTrigger.dismiss();
    QVERIFY(sql(QStringLiteral("DROP TRIGGER refuse_attempt_writes ON merovantis_predictivedialer_phonestatus")));
    Clock::advance(5000);
    cycle();
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("unanswered"));
    QVERIFY(UnwrittenAttempts::instance().isEmpty());
    QVERIFY(!UnwrittenAttempts::instance().refusesWrites());
    cycle();
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The campaign 5 dials again: the database takes "
                                              "writes again.")));
    QCOMPARE(whereHeld(2), QStringLiteral("launched"));
    QCOMPARE(log().count(originated(1)), 1);
}

void TestPredictiveDialer::stretchesHeardSizeTheLaunch_data()
{
    QTest::addColumn<int>("stretch");
    QTest::addColumn<int>("launched");

    // Twelve agents free, a maximum of 5 %, two hundred persons today. The
    // latest hundred calls heard of: twenty without a person, then
    // stretches of persons each followed by three times as many calls
    // without one (a person on a fifth of them). Five calls in a row go
    // together as far in both: read for five calls, fifteen would go in
    // both. Twenty calls in a row, the most a cycle launches, share out
    // stretches of ten in every forty: all go; they may all fall within a
    // stretch of twenty: fifteen.
    QTest::newRow("a stretch of ten in every forty") << 10 << 20;
    QTest::newRow("a stretch of twenty in every eighty") << 20 << 15;
}

void TestPredictiveDialer::stretchesHeardSizeTheLaunch()
{
    QFETCH(int, stretch);
    addPhoneRows(1001, 1300);
    personsTaken(1001, 200);
    machinesHeard(1201, 20);
    for (int first = 1221; first <= 1300; first += 4 * stretch) {
        personsTaken(first, stretch);
        machinesHeard(first + stretch, 3 * stretch);
    }
    QList<User> people{User(QStringLiteral("erin"), QStringLiteral("500"), QString(), User::LoggedIn)};
    QStringList agents;
    for (int agent = 1; agent <= 12; ++agent) {
        const QString extension = QString::number(700 + agent);
        store->peer(QStringLiteral("SIP/") + extension);
        agents << QStringLiteral("agent%1").arg(agent);
        people << User(agents.constLast(), extension, QString(), User::LoggedIn);
    }
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUserList", Q_ARG(QList<User>, people)));
    storeRarelyAnsweredCampaign(0.05, agents);
    QList<CampaignPhone> phones;
    for (int id = 2; id <= 40; ++id)
        phones << attempt(id);
    buffer(sales, phones);
    cycle();
    QTEST(launchedOf(sales), "launched");
}

void TestPredictiveDialer::callsHeardAfterTheRingingWeighTheLaunch_data()
{
    QTest::addColumn<bool>("afterTheRinging");
    QTest::addColumn<int>("launched");

    // Twelve agents free, a maximum of 5 %, two hundred persons today, the
    // latest calls heard of in stretches of ten persons in every forty;
    // six calls ring, launched 30 s ago. Five persons heard of before them
    // are among the outcomes read: 18 new calls. Heard of 10 s after them,
    // they tell that the calls in flight are within a stretch: 10 (20, the
    // most a cycle launches, when such persons told nothing).
    QTest::newRow("five persons heard of before the calls ringing") << false << 18;
    QTest::newRow("five persons heard of after them") << true << 10;
}

void TestPredictiveDialer::callsHeardAfterTheRingingWeighTheLaunch()
{
    QFETCH(bool, afterTheRinging);
    addPhoneRows(1001, 1400);
    Clock::setFixed(noon.addSecs(-120));
    personsTaken(1001, 200);
    machinesHeard(1201, 20);
    for (int first = 1221; first <= 1300; first += 40) {
        personsTaken(first, 10);
        machinesHeard(first + 10, 30);
    }
    if (!afterTheRinging)
        personsTaken(1301, 5);
    QList<User> people{User(QStringLiteral("erin"), QStringLiteral("500"), QString(), User::LoggedIn)};
    QStringList agents;
    for (int agent = 1; agent <= 12; ++agent) {
        const QString extension = QString::number(700 + agent);
        store->peer(QStringLiteral("SIP/") + extension);
        agents << QStringLiteral("agent%1").arg(agent);
        people << User(agents.constLast(), extension, QString(), User::LoggedIn);
    }
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUserList", Q_ARG(QList<User>, people)));
    storeRarelyAnsweredCampaign(0.05, agents);
    Clock::setFixed(noon.addSecs(-30));
    for (int id = 2; id <= 7; ++id)
        launch(attempt(id));
    if (afterTheRinging) {
        Clock::setFixed(noon.addSecs(-20));
        personsTaken(1301, 5);
    }
    Clock::setFixed(noon);
    QList<CampaignPhone> phones;
    for (int id = 20; id <= 60; ++id)
        phones << attempt(id);
    buffer(sales, phones);
    cycle();
    QTEST(launchedOf(sales) - 6, "launched");
}

void TestPredictiveDialer::machinesHeard(int firstPhoneId, int count)
{
    ManagerThread* thread = manager.get();
    for (int id = firstPhoneId; id < firstPhoneId + count; ++id) {
        const ChannelInstance answered = launchAndAnswer(id);
        fromManagerThread([=] {
            emit thread->answeringMachineDetected(id, answered);
            emit thread->hungUp(answered, Channel::HangupCause(16));
        });
        QCOMPARE(whereHeld(id), QStringLiteral("none"));
    }
}

void TestPredictiveDialer::pacingSpendsTheAllowance_data()
{
    QTest::addColumn<int>("machines");
    QTest::addColumn<int>("persons");
    QTest::addColumn<bool>("abandoned");
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("launched");
    QTest::addColumn<QString>("capLine");

    // ann and bob are free; the campaign's maximum rate of 0.1 lets
    // 2 x 2 + 2 = 6 calls ring. Its calls heard of: machines, and persons
    // taken by an agent today, after a person abandoned or not.
    // - None: every call may bring a person, and nobody may be abandoned
    //   yet: two calls.
    // - Twenty machines: at most 5 % of the calls bring a person, but the
    //   persons of a list may come in a stretch, which few calls heard of
    //   cannot rule out: four, not the six of the cap. Nobody is counted
    //   today, so that no call may leave a person without an agent: twenty
    //   machines tell that the persons of six calls find two agents.
    // - Ten machines and ten persons: up to 61 %; ten persons of the day
    //   leave room for one abandoned person, half of it spent at once: three
    //   calls (0.23 persons abandoned expected), not four (0.63).
    // - The same after an abandoned person: less than a whole person left,
    //   nothing is spent ahead: two calls; a third would leave 0.25
    //   abandoned expected.
    const QString prefix = QStringLiteral("Predictive Dialer: The campaign 5 launches 0 calls instead of 1: %1 ring "
                                          "and 0 wait for 2 agents free and 0.00 about to be; with persons on up to "
                                          "%2 % of its calls, more would leave more persons abandoned than its "
                                          "allowance takes (%3 today, %3 in the last 300 seconds).");
    QTest::newRow("nothing heard of") << 0 << 0 << false << 0 << 2 << prefix.arg(2).arg(100).arg("0 of 0");
    QTest::newRow("twenty machines") << 20 << 0 << false << 0 << 4 << prefix.arg(4).arg(5).arg("0 of 0");
    QTest::newRow("ten machines, ten persons")
        << 10 << 10 << false << 0 << 3 << prefix.arg(3).arg(61).arg("0 of 10");
    QTest::newRow("ten machines, ten persons, one abandoned")
        << 10 << 10 << true << 0 << 2 << prefix.arg(2).arg(63).arg("1 of 11");
    // - Twenty machines and a call answered whose detection is due: the
    //   forecast counts it a whole agent and asks for one call at most,
    //   the pacing counts its person at the share of persons among the
    //   answered calls and launches past the forecast: three calls ring
    //   beside it, and no line: nothing was cut from the forecast.
    QTest::newRow("twenty machines, a call answered") << 20 << 0 << false << 1 << 4 << QString();
}

void TestPredictiveDialer::pacingSpendsTheAllowance()
{
    QFETCH(int, machines);
    QFETCH(int, persons);
    QFETCH(bool, abandoned);
    QFETCH(QString, capLine);
    // What the campaign heard of came before the calls launched here.
    Clock::setFixed(noon.addSecs(-60));
    if (abandoned) {
        // Nobody of the campaign can take the person of phone 9.
        storeCampaign(predictiveCampaign(sales, {QStringLiteral("erin")}));
        const ChannelInstance waiting = launchAndAnswer(9);
        ManagerThread* thread = manager.get();
        fromManagerThread([=] {
            emit thread->humanWaiting(9, waiting);
            emit thread->callAutoAttended(9);
            emit thread->hungUp(waiting, Channel::HangupCause(16));
        });
        QCOMPARE(whereHeld(9), QStringLiteral("none"));
        storeCampaign(predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob")}));
    }
    machinesHeard(11, machines);
    personsTaken(31, persons);
    Clock::setFixed(noon);
    storeRarelyAnsweredCampaign(0.1);
    QFETCH(int, answered);
    for (int id = 41; id < 41 + answered; ++id)
        launchAndAnswer(id);
    // The answered call's writes find no row and drop the campaign's buffer
    // in the database thread: they land before the buffer is filled.
    QVERIFY(settle());
    QList<CampaignPhone> phones;
    for (int id = 2; id <= 8; ++id)
        phones << attempt(id);
    buffer(sales, phones);
    // Every call rings on: each cycle launches what the room left allows.
    for (int second = 0; second < 8; ++second) {
        Clock::setFixed(noon.addSecs(second));
        cycle();
    }
    QTEST(launchedOf(sales), "launched");
    Log::closeLog();
    const QString line = QStringLiteral("Predictive Dialer: The campaign 5 launches ");
    QCOMPARE(log().contains(line), !capLine.isEmpty());
    if (!capLine.isEmpty()) {
        const QString first = log().mid(log().indexOf(line)).section(QLatin1Char('\n'), 0, 0);
        QCOMPARE(first, capLine);
    }
}

// Attempt rows an earlier run left of phones `first` on, one a second from
// `launched`: sequence 2 of each phone, with an answer unless unanswered.
static QString earlierAttempts(int campaignId, int first, int count, const QString& status, const QDateTime& launched)
{
    QString statements;
    for (int id = first; id < first + count; ++id) {
        const QString moment = launched.addSecs(id - first).toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        statements += QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                     "sequenceid, status, launchdate, answerdate, assignationdate) VALUES (%1, %2, "
                                     "2, '%3', '%4+00', %5, %6);\n")
                          .arg(campaignId)
                          .arg(id)
                          .arg(status)
                          .arg(moment)
                          .arg(status == QLatin1String("unanswered") ? QStringLiteral("NULL")
                                                                      : QStringLiteral("'%1+00'").arg(moment))
                          .arg(status == QLatin1String("complete") ? QStringLiteral("'%1+00'").arg(moment)
                                                                    : QStringLiteral("NULL"));
    }
    return statements;
}

void TestPredictiveDialer::earlierRunsCallsPaceTheFirstLaunches_data()
{
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<int>("launched");
    QTest::addColumn<int>("share");
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("span");

    // As pacingSpendsTheAllowance, but this process heard of nothing: what
    // the campaign's calls brought, and its persons of the day, are read
    // from what an earlier run stored before the first cycle. ann and bob
    // free, a maximum of 0.1. Without persons today, no launch may leave
    // one without an agent: the calls go only as far as the calls stored
    // tell that none is left without one.
    const QDateTime earlier = noon.addSecs(-3600);
    QTest::newRow("nothing stored") << QString() << 2 << 100 << "0 of 0" << "0 of 0";
    QTest::newRow("twenty machines") << earlierAttempts(5, 11, 20, QStringLiteral("answeringmachine"), earlier) << 4
                                     << 5 << "0 of 0" << "0 of 0";
    QTest::newRow("twenty calls rung out")
        << earlierAttempts(5, 11, 20, QStringLiteral("unanswered"), earlier) << 4 << 5 << "0 of 0" << "0 of 0";
    // Forty persons of the morning, before the latest hundred calls: the
    // day's room lets the calls of a list of machines go, as many as the
    // span takes (twice the maximum of twenty persons), the forecast's six:
    // nothing is cut, no line (-1).
    QTest::newRow("a hundred machines after forty persons of the morning")
        << earlierAttempts(5, 101, 40, QStringLiteral("complete"), noon.addSecs(-4 * 3600)) +
               earlierAttempts(5, 141, 100, QStringLiteral("answeringmachine"), earlier)
        << 6 << -1 << QString() << QString();
    // The calls of another campaign, and calls whose result is unknown or
    // that are still in flight, tell nothing of this one's.
    QTest::newRow("another campaign's machines")
        << QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                          "dialingmode, queuesize) VALUES (6, 1, 'Other', 'predictive', 64);\n") +
               earlierAttempts(6, 11, 20, QStringLiteral("answeringmachine"), earlier)
        << 2 << 100 << "0 of 0" << "0 of 0";
    QTest::newRow("twenty errors") << earlierAttempts(5, 11, 20, QStringLiteral("error"), earlier) << 2 << 100
                                   << "0 of 0" << "0 of 0";
    // Only the latest hundred count: twenty machines before them weigh
    // nothing against a hundred persons taken by an agent.
    QTest::newRow("twenty machines, then a hundred persons")
        << earlierAttempts(5, 1, 20, QStringLiteral("answeringmachine"), earlier) +
               earlierAttempts(5, 21, 100, QStringLiteral("complete"), earlier.addSecs(60))
        << 2 << 100 << "0 of 100" << "0 of 0";
    // The persons an earlier run counted in the last 300 seconds stay in
    // the span: four abandoned a minute before fill its room (twice the
    // maximum of 20 persons); an hour before, only their share of persons
    // counts (a stretch of four among sixty machines). Either way they are
    // the day's, over its maximum: two calls.
    const QString machines = earlierAttempts(5, 11, 60, QStringLiteral("answeringmachine"), earlier);
    QTest::newRow("four persons abandoned a minute before")
        << machines + earlierAttempts(5, 71, 4, QStringLiteral("autoattended"), noon.addSecs(-60)) << 2 << 10
        << "4 of 4" << "4 of 4";
    QTest::newRow("four persons abandoned an hour before")
        << machines + earlierAttempts(5, 71, 4, QStringLiteral("autoattended"), earlier.addSecs(60)) << 2 << 10
        << "4 of 4" << "0 of 0";
}

void TestPredictiveDialer::earlierRunsCallsPaceTheFirstLaunches()
{
    QFETCH(QString, earlier);
    QFETCH(int, share);
    if (!earlier.isEmpty())
        QVERIFY(sql(earlier));
    startRarelyAnsweredCampaign();
    QVERIFY(!QTest::currentTestFailed());
    QList<CampaignPhone> phones;
    for (int id = 2; id <= 8; ++id)
        phones << attempt(id);
    buffer(sales, phones);
    for (int second = 0; second < 8; ++second) {
        Clock::setFixed(noon.addSecs(second));
        cycle();
    }
    Log::closeLog();
    QTEST(launchedOf(sales), "launched");
    if (share < 0) {
        QVERIFY(!log().contains(QStringLiteral("Predictive Dialer: The campaign 5 launches ")));
        return;
    }
    const QString line = QStringLiteral("with persons on up to %1 % of its calls").arg(share);
    QVERIFY2(log().contains(line), qPrintable(log()));
    QFETCH(QString, today);
    QFETCH(QString, span);
    QVERIFY(log().contains(QStringLiteral("%1 today, %2 in the last 300 seconds").arg(today, span)));
}

void TestPredictiveDialer::unreadHistoryIsReadAtTheNextSettling()
{
    // The read of the earlier calls fails (a column it needs is gone): the
    // dialer runs on as if nothing was stored, and the settling after the
    // next loss of the database reads them: a hundred machines after forty
    // persons of the morning, room for the calls of the span.
    QVERIFY(sql(earlierAttempts(5, 101, 40, QStringLiteral("complete"), noon.addSecs(-4 * 3600)) +
                earlierAttempts(5, 141, 100, QStringLiteral("answeringmachine"), noon.addSecs(-3600)) +
                QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN assignationdate "
                               "TO assignationdate_moved")));
    startRarelyAnsweredCampaign();
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(sql(QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN "
                               "assignationdate_moved TO assignationdate")));
    QList<CampaignPhone> phones;
    for (int id = 2; id <= 8; ++id)
        phones << attempt(id);
    buffer(sales, phones);
    cycle();
    cycle();
    QCOMPARE(launchedOf(sales), 2);
    Log::closeLog();
    QVERIFY(log().contains(
        QStringLiteral("ERROR: Unable to read the outcomes of the latest calls of the predictive campaigns. ")));
    QVERIFY(log().contains(QStringLiteral("with persons on up to 100 % of its calls")));

    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "pauseCycles"));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QTRY_VERIFY(dialer->isSettled());
    cycle();
    cycle();
    QCOMPARE(launchedOf(sales), 6);
}

void TestPredictiveDialer::takeoverReadsTheSpanOfTheDaemonBefore()
{
    // A daemon that waited an hour for the one before it to go (its dialer
    // made at noon) takes over: the persons that one left to the attendant
    // a minute before are in the span.
    const QDateTime takeover = noon.addSecs(3600);
    QVERIFY(sql(earlierAttempts(5, 11, 60, QStringLiteral("answeringmachine"), noon) +
                earlierAttempts(5, 71, 4, QStringLiteral("autoattended"), takeover.addSecs(-60))));
    Clock::setFixed(takeover);
    startRarelyAnsweredCampaign();
    QVERIFY(!QTest::currentTestFailed());
    QList<CampaignPhone> phones;
    for (int id = 2; id <= 8; ++id)
        phones << attempt(id);
    buffer(sales, phones);
    cycle();
    cycle();
    Log::closeLog();
    QVERIFY(log().contains(QStringLiteral("4 of 4 today, 4 of 4 in the last 300 seconds")));
}

void TestPredictiveDialer::runningOutListHoldsTheBurst_data()
{
    QTest::addColumn<bool>("runningOut");
    QTest::addColumn<int>("launched");

    // ann and bob free, a maximum of 2 %, fifty persons today and a machine
    // for each: persons on up to 55 % of the calls. While the list may go
    // on, the day bounds the burst: a third call leaves one person
    // abandoned at 17 %, within the day's room (1.03), a fourth two at 9 %
    // and more, over it. When the refill found seven phones of the twelve
    // it asked for, the seven buffered ones end the list: a span starting now
    // holds their persons only (counted as twenty), without room for one
    // abandoned person, and the third call is held.
    QTest::newRow("a list that goes on") << false << 3;
    QTest::newRow("a list running out") << true << 2;
}

void TestPredictiveDialer::runningOutListHoldsTheBurst()
{
    QFETCH(bool, runningOut);
    addPhoneRows(101, 200);
    for (int id = 101; id <= 200; id += 2) {
        machinesHeard(id, 1);
        personsTaken(id + 1, 1);
    }
    storeRarelyAnsweredCampaign(0.02);
    // The refill asks the database for twelve phones: 2 to 8 are due, and
    // the phones after them too while the list goes on.
    QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'complete' WHERE "
                               "phoneid NOT BETWEEN 2 AND %1")
                    .arg(runningOut ? 8 : 40)));
    buffer(sales, {});
    {
        QWriteLocker locker(&list->listLock);
        list->campaignPhoneQueues[sales].setRetrievingMore(true);
    }
    AvailableCampaignPhonesDbAction::trigger(sales, 12);
    QVERIFY(settle());
    QCOMPARE(list->campaignPhoneQueue(sales).size(), runningOut ? 7 : 12);
    QCOMPARE(list->phonesLeftOfRunningOutList(sales), runningOut ? 7 : -1);
    for (int second = 0; second < 8; ++second) {
        Clock::setFixed(noon.addSecs(second));
        cycle();
    }
    QTEST(launchedOf(sales), "launched");
}

void TestPredictiveDialer::pacingSpanFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("spanSecs");

    QTest::newRow("two minutes") << QByteArray("120") << 120;
    QTest::newRow("0 keeps five minutes") << QByteArray("0") << 300;
    QTest::newRow("a word keeps five minutes") << QByteArray("five") << 300;
}

void TestPredictiveDialer::pacingSpanFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(int, spanSecs);
    // Read once, when the dialer is made.
    qputenv("KESTROVANE_PACING_SPAN_SECS", value);
    dialer = std::make_unique<PredictiveDialer>(manager.get(), users->list(), list.get(), threads->database());
    qunsetenv("KESTROVANE_PACING_SPAN_SECS");
    storeRarelyAnsweredCampaign(0.1);
    buffer(sales, {attempt(2), attempt(3), attempt(4)});
    // Nothing heard of: the third call is held, and the line names the span.
    for (int second = 0; second < 3; ++second) {
        Clock::setFixed(noon.addSecs(second));
        cycle();
    }
    QCOMPARE(launchedOf(sales), 2);
    Log::closeLog();
    QVERIFY2(log().contains(QStringLiteral("(0 of 0 today, 0 of 0 in the last %1 seconds).").arg(spanSecs)),
             qPrintable(log().section(QStringLiteral("launches 0 calls"), 1).section(QLatin1Char('\n'), 0, 0)));
}

void TestPredictiveDialer::nextPhoneKeepsTheBurstCap()
{
    // ann and bob free, five persons today and each call of late a person:
    // two ringing calls leave no room for a third, whose person would be
    // abandoned for certain with less than a whole person of allowance left.
    personsTaken(21, 5);
    Campaign campaign = predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob")});
    campaign.setMaxAutoAttendRate(0.1);
    storeCampaign(campaign);
    buffer(sales, {attempt(1), attempt(2)});
    cycle();
    QCOMPARE(launchedOf(sales), 2);
    // A contact's next phone, from outside the cycle: held for a later one.
    launch(attempt(3));
    QCOMPARE(launchedOf(sales), 2);
    QCOMPARE(dialer->heldLaunches().value(sales).size(), 1);
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: Phoneid 3 waits for a later cycle: the persons its "
                                              "campaign's calls may bring would find no free agent.")));
    heldPhoneGoesFirst();
}

void TestPredictiveDialer::outcomesKeepTheLaunchOrder()
{
    // Three calls launched a second apart: the person of the last one is
    // heard of first, the machine of the first when its call ends, then the
    // person of the second. Kept as dialled, a stretch of persons stays
    // one.
    storeCampaign(predictiveCampaign(sales, {QStringLiteral("ann"), QStringLiteral("bob")}));
    QList<ChannelInstance> calls;
    for (int id = 1; id <= 3; ++id) {
        Clock::setFixed(noon.addSecs(id));
        calls << launchAndAnswer(id);
    }
    ManagerThread* thread = manager.get();
    const ChannelInstance first = calls.at(0);
    const ChannelInstance second = calls.at(1);
    const ChannelInstance third = calls.at(2);
    fromManagerThread([=] { emit thread->humanWaiting(3, third); });
    fromManagerThread([=] {
        emit thread->answeringMachineDetected(1, first);
        emit thread->hungUp(first, Channel::HangupCause(16));
    });
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QCOMPARE(dialer->personOutcomes(sales), (QList<bool>{false, true}));
    fromManagerThread([=] { emit thread->humanWaiting(2, second); });
    QTRY_COMPARE(dialer->personOutcomes(sales), (QList<bool>{false, true, true}));
}

void TestPredictiveDialer::learntFiguresSurviveAReconnection()
{
    // A person of phone 40 went to the attendant: nobody could take him.
    storeCampaign(predictiveCampaign(sales, {QStringLiteral("erin")}));
    launchAndAnswer(40);
    ManagerThread* thread = manager.get();
    const ChannelInstance waiting = call;
    fromManagerThread([=] {
        emit thread->humanWaiting(40, waiting);
        emit thread->callAutoAttended(40);
    });
    Campaign campaign = list->campaign(sales);
    CampaignPhone::setWriter(nullptr);
    feedPattern(campaign, QStringLiteral("1001001001"));
    CampaignPhone::setWriter(&writer);
    storeCampaign(campaign);
    QCOMPARE(list->campaign(sales).assignationRatioCalculator().caseCount(), 10);

    // The AMI connection goes: the list is emptied, then read again.
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopCycles"));
    list->clear();
    QVERIFY(!list->campaign(sales).isValid());
    QVERIFY(reloadCampaigns(*runner));
    const Campaign again = list->campaign(sales);
    QVERIFY(again.isValid());
    QCOMPARE(again.assignationRatioCalculator().cases(), campaign.assignationRatioCalculator().cases());
    QCOMPARE(again.launchStats().average(), campaign.launchStats().average());
    QCOMPARE(dialer->abandonedShare(sales), 1.0);

    // A reading after that one starts nothing anew either, and a campaign
    // gone from the database leaves nothing behind.
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(sales).assignationRatioCalculator().caseCount(), 10);
    QVERIFY(sql(QStringLiteral("DELETE FROM merovantis_predictivedialer_campaigns")));
    list->clear();
    QVERIFY(reloadCampaigns(*runner));
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode, queuesize) VALUES (5, 1, 'Sales', 'predictive', 64)")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(sales).assignationRatioCalculator().caseCount(), 0);
}

void TestPredictiveDialer::moveCall(const QString& context, ChannelInstance::State state)
{
    ChannelInstance moved = manager->asteriskStatus()->channelInstance(call.channelWithInstanceId(), 0);
    moved.setContext(context);
    moved.setState(state);
    manager->asteriskStatus()->updateChannelInstance(moved);
}

void TestPredictiveDialer::takeUpAtANewSession_data()
{
    // "start": the row an earlier run left, adopted at a start; "login":
    // the attempt this run follows, taken up after a reconnection.
    QTest::addColumn<QString>("session");
    // What was last known of phone 1: launched, answered (at noon), assigned
    // to ann (handed over at noon), inprocess (picked up at noon).
    QTest::addColumn<QString>("known");
    // How the status retrieval finds its call (`call`, and ann's device
    // `annDevice`): bridged (since the given seconds after noon), handover
    // (ann's device ringing), waiting (up in the candidate-call context),
    // attendant (up in the campaign's attendant context), ringing, gone.
    QTest::addColumn<QString>("found");
    QTest::addColumn<int>("bridgedSecs");
    // Asterisk's answer of the agent's channel (a bridged call) or of the
    // call (an answer not heard), asked at the take-up, in seconds after
    // noon (none: -1000, no answer comes).
    QTest::addColumn<int>("answeredSecs");
    // The attempt right after the take-up, and once no detection runs.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("statusLater");
    // Its pick-up, in seconds after noon (none: -1000).
    QTest::addColumn<int>("pickupSecs");

    const int none = -1000;
    for (const QString& session : {QStringLiteral("start"), QStringLiteral("login")}) {
        const QByteArray tag = session.toUtf8() + ": ";
        // Found at second 20: dated by Asterisk's answer of the agent's
        // channel, until it comes by the bridge as the retrieval dates it,
        // never before the hand-over.
        QTest::newRow(tag + "the agent's answer lost, bridged")
            << session << "assigned" << "bridged" << 10 << 15 << int(CampaignPhone::INPROCESS)
            << int(CampaignPhone::INPROCESS) << 15;
        QTest::newRow(tag + "bridged, no answer moment from Asterisk")
            << session << "assigned" << "bridged" << 10 << none << int(CampaignPhone::INPROCESS)
            << int(CampaignPhone::INPROCESS) << 10;
        QTest::newRow(tag + "bridged before its hand-over, as the retrieval dates it")
            << session << "assigned" << "bridged" << -30 << -30 << int(CampaignPhone::INPROCESS)
            << int(CampaignPhone::INPROCESS) << 0;
        QTest::newRow(tag + "the hand-over still rings")
            << session << "assigned" << "handover" << 0 << none << int(CampaignPhone::ASSIGNED)
            << int(CampaignPhone::ASSIGNED) << none;
        QTest::newRow(tag + "answered unheard: no hand-over while the detection may run")
            << session << "launched" << "waiting" << 0 << none << int(CampaignPhone::ANSWERED)
            << int(CampaignPhone::ASSIGNED) << none;
        QTest::newRow(tag + "answered unheard 10 s before, as Asterisk tells")
            << session << "launched" << "waiting" << 0 << 10 << int(CampaignPhone::ANSWERED)
            << int(CampaignPhone::ASSIGNED) << none;
        QTest::newRow(tag + "answered unheard 18 s after noon, as Asterisk tells")
            << session << "launched" << "waiting" << 0 << 18 << int(CampaignPhone::ANSWERED)
            << int(CampaignPhone::ASSIGNED) << none;
        QTest::newRow(tag + "the attendant took him")
            << session << "answered" << "attendant" << 0 << none << int(CampaignPhone::AUTOATTENDED)
            << int(CampaignPhone::AUTOATTENDED) << none;
        QTest::newRow(tag + "still ringing") << session << "launched" << "ringing" << 0 << none
                                             << int(CampaignPhone::LAUNCHED) << int(CampaignPhone::LAUNCHED) << none;
    }
    QTest::newRow("login: talking, bridged still") << "login" << "inprocess" << "bridged" << 0 << 15
                                                   << int(CampaignPhone::INPROCESS) << int(CampaignPhone::INPROCESS)
                                                   << 0;
    // Answered 20 seconds before: no detection runs any more.
    QTest::newRow("login: answered before the loss, waiting")
        << "login" << "answered" << "waiting" << 0 << none << int(CampaignPhone::ASSIGNED)
        << int(CampaignPhone::ASSIGNED) << none;
}

void TestPredictiveDialer::takeUpAtANewSession()
{
    QFETCH(QString, session);
    QFETCH(QString, known);
    QFETCH(QString, found);
    QFETCH(int, bridgedSecs);
    QFETCH(int, answeredSecs);
    QFETCH(int, pickupSecs);
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    // Campaign `sales` with ann and bob, both free.
    ManagerThread* thread = manager.get();
    const ChannelInstance dialled = call;
    if (session == QLatin1String("start")) {
        const QStringList statements{
            QStringLiteral("status='%1', launchdate='2026-03-04 11:59:30'").arg(known),
            known == QLatin1String("launched") ? QString()
                                               : QStringLiteral("answerdate='2026-03-04 12:00:00', uniqueid='%1'")
                                                     .arg(call.uniqueId()),
            known == QLatin1String("assigned") ? QStringLiteral("assignationdate='2026-03-04 12:00:00', "
                                                                "assignedto='ann'")
                                               : QString()};
        QVERIFY(sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET %1 WHERE phoneid=1")
                        .arg(statements.filter(QRegularExpression(QStringLiteral("."))).join(QStringLiteral(", ")))));
    } else {
        launch(attempt(1));
        if (known != QLatin1String("launched"))
            play(QStringLiteral("originated"));
        if (known == QLatin1String("assigned") || known == QLatin1String("inprocess"))
            play(QStringLiteral("human"));
        if (known == QLatin1String("inprocess"))
            play(QStringLiteral("agent"));
        QVERIFY(QMetaObject::invokeMethod(dialer.get(), "stopCycles"));
    }

    // What the status retrieval of the new session leaves in the store, 20
    // seconds after noon.
    Clock::setFixed(noon.addSecs(20));
    if (found == QLatin1String("bridged")) {
        const ChannelRelation relation = store->relate(call, annDevice, ChannelRelation::Linked);
        manager->asteriskStatus()->setRelationStartTime(relation.id(), noon.addSecs(bridgedSecs));
        moveCall(QStringLiteral("kestrovane-call-attendant"));
    } else if (found == QLatin1String("handover")) {
        moveCall(QStringLiteral("kestrovane-call-attendant"));
        store->channel(annDevice.channelWithInstanceId(), annDevice.uniqueId(), ChannelInstance::StateRinging);
    } else if (found == QLatin1String("waiting")) {
        moveCall(QStringLiteral("kestrovane-candidate-call-14"));
    } else if (found == QLatin1String("attendant")) {
        moveCall(QStringLiteral("aa-sales"));
    } else if (found == QLatin1String("ringing")) {
        moveCall(QString(), ChannelInstance::StateRinging);
    }
    if (session == QLatin1String("start")) {
        QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
        QTRY_VERIFY(dialer->isSettled());
    } else {
        fromManagerThread([=] { emit thread->connected(); });
    }
    QCOMPARE(whereHeld(1), found == QLatin1String("bridged") ? QStringLiteral("talking") : QStringLiteral("launched"));
    QTEST(int(dialer->phone(1).status()), "status");
    QCOMPARE(dialer->phoneIdByChannel().value(call.channelWithInstanceId()), 1);
    // The extension of the new session hears of the call.
    const QList<QStringList> atTakeUp = telephony.callTexts();
    QVERIFY2(std::any_of(atTakeUp.cbegin(), atTakeUp.cend(),
                         [&](const QStringList& sent) {
                             return sent.value(0) == QLatin1String("followDialerCall") && sent.value(2) == "1";
                         }),
             qPrintable(log()));
    // The answer that was not heard is asked of Asterisk, once: the agent's
    // (a call found bridged), the person's (a call found answered).
    const QList<QStringList> asked = telephony.callTexts();
    const qsizetype queries = std::count_if(asked.cbegin(), asked.cend(), [](const QStringList& sent) {
        return sent.value(0) == QLatin1String("getChannelVariable") && sent.value(2) == "CDR(answer)";
    });
    const bool pickupLost = found == QLatin1String("bridged") && known != QLatin1String("inprocess");
    const bool answerLost = found == QLatin1String("waiting") && known == QLatin1String("launched");
    QCOMPARE(queries, pickupLost || answerLost ? 1 : 0);
    if ((pickupLost || answerLost) && answeredSecs != -1000) {
        const ChannelInstance asked = pickupLost ? annDevice : call;
        const QString answered = noon.addSecs(answeredSecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        fromManagerThread([=] {
            // Another variable of the same channel tells nothing.
            emit thread->gotVariable(asked, QStringLiteral("CDR(start)"), QStringLiteral("2026-03-04 11:00:00"));
            emit thread->gotVariable(asked, QStringLiteral("CDR(answer)"), answered);
        });
    }
    if (answerLost && answeredSecs != -1000) {
        // Dated by Asterisk; his detection ended detectionSecs after it, if
        // not long before.
        QCOMPARE(dialer->phone(1).answerDateTime(), noon.addSecs(answeredSecs));
        const bool over = answeredSecs + PredictiveDialer::detectionSecs <= 20;
        QCOMPARE(int(dialer->phone(1).status()), int(over ? CampaignPhone::ASSIGNED : CampaignPhone::ANSWERED));
        if (!over) {
            Clock::setFixed(noon.addSecs(answeredSecs + PredictiveDialer::detectionSecs - 1));
            cycle();
            QCOMPARE(int(dialer->phone(1).status()), int(CampaignPhone::ANSWERED));
            Clock::advance(1000);
            cycle();
            QCOMPARE(int(dialer->phone(1).status()), int(CampaignPhone::ASSIGNED));
        }
    }
    if (found == QLatin1String("handover")) {
        // Busy with the ringing hand-over: the next person goes to bob.
        QVERIFY(!dialer->agentStatus()->isAgentAvailable(QStringLiteral("ann")));
        const ChannelInstance other = launchAndAnswer(2);
        fromManagerThread([=] { emit thread->humanWaiting(2, other); });
        QCOMPARE(dialer->launchedPhones().value(2).assignedAgent(), QStringLiteral("bob"));
        // Its Dial ends unanswered: ann is left out, as for a ring-out heard whole.
        play(QStringLiteral("agenthangup 19"));
        play(QStringLiteral("autoattended"));
        QVERIFY(dialer->agentStatus()->isAgentUnanswering(QStringLiteral("ann")));
    }
    // No hand-over, and no attendant variable, while a detection may run.
    const auto sent = [&telephony](const QString& operation) {
        const QList<QStringList> texts = telephony.callTexts();
        return std::count_if(texts.cbegin(), texts.cend(),
                             [&](const QStringList& text) { return text.value(0) == operation; });
    };
    if (found == QLatin1String("waiting") && dialer->phone(1).status() == CampaignPhone::ANSWERED) {
        Clock::advance(PredictiveDialer::detectionSecs * 1000 - 1);
        cycle();
        QCOMPARE(sent(QStringLiteral("transferToAttendant")), 0);
        QCOMPARE(sent(QStringLiteral("setAutoAttendant")), 0);
    }
    Clock::advance(PredictiveDialer::detectionSecs * 1000);
    cycle();
    if (found != QLatin1String("handover"))
        QTEST(int(dialer->phone(1).status()), "statusLater");
    if (found == QLatin1String("waiting")) {
        // Handed over first, the attendant's variables after it.
        QCOMPARE(telephony.callTexts().value(telephony.callTexts().size() - 2).value(0),
                 QStringLiteral("transferToAttendant"));
        QCOMPARE(telephony.callTexts().constLast().value(0), QStringLiteral("setAutoAttendant"));
    }
    QVERIFY(settle());
    const QVariant pickup =
        value(QStringLiteral("SELECT agentpickupdate FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1"));
    if (pickupSecs == -1000)
        QVERIFY2(pickup.isNull(), qPrintable(pickup.toString()));
    else
        QCOMPARE(pickup.toDateTime(), noon.addSecs(pickupSecs));
    if (found == QLatin1String("bridged")) {
        // Its end is a conversation's, whoever hears it.
        play(QStringLiteral("hangup 16"));
        QVERIFY(settle());
        QCOMPARE(rowStatus(1), QStringLiteral("complete"));
        QCOMPARE(rowStatus(1, 2), QString());
    }
}

void TestPredictiveDialer::attendantAheadOfTheHandOver_data()
{
    // Phone 1's person waits and is handed to ann (bob free too); then, in
    // order: "attendant" (the dialplan's AutoAttending), "ring" (ann's
    // phone rings with the hand-over), "rangout" (it stops unanswered),
    // "answer" (ann answers), "hangup" (the call ends).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("annLeftOut");
    // The agent the person is with at the end, and his attempt's status
    // (the row's once it ended).
    QTest::addColumn<QString>("agent");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("handOvers");
    QTest::addColumn<double>("abandoned");

    QTest::newRow("the attendant first: the hand-over goes on, ann answers")
        << QStringList{"attendant", "ring", "answer"} << false << "ann" << int(CampaignPhone::INPROCESS) << 1 << 0.0;
    QTest::newRow("the attendant while ann's phone rings")
        << QStringList{"ring", "attendant"} << false << "ann" << int(CampaignPhone::ASSIGNED) << 1 << 0.0;
    QTest::newRow("the attendant first, then ann's phone rings out")
        << QStringList{"attendant", "ring", "rangout", "attendant"} << true << "bob" << int(CampaignPhone::ASSIGNED)
        << 2 << 0.0;
    QTest::newRow("ann's phone rings out") << QStringList{"ring", "rangout", "attendant"} << true << "bob"
                                           << int(CampaignPhone::ASSIGNED) << 2 << 0.0;
    // The hand-over never reached him: he ended with the attendant.
    QTest::newRow("the attendant first, and the call ends there")
        << QStringList{"attendant", "hangup"} << false << "ann" << int(CampaignPhone::AUTOATTENDED) << 1 << 1.0;
    QTest::newRow("the attendant first, the hand-over rings, the call ends")
        << QStringList{"attendant", "ring", "hangup"} << false << "ann" << int(CampaignPhone::REJECTED) << 1 << 0.0;
}

void TestPredictiveDialer::attendantAheadOfTheHandOver()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, annLeftOut);
    QFETCH(int, handOvers);
    RecordingTelephony telephony;
    dialer->setTelephony(&telephony);
    launch(attempt(1));
    play(QStringLiteral("originated"));
    play(QStringLiteral("human"));
    QCOMPARE(dialer->launchedPhones().value(1).assignedAgent(), QStringLiteral("ann"));
    for (const QString& step : std::as_const(steps)) {
        if (step == QLatin1String("attendant"))
            play(QStringLiteral("autoattended"));
        else if (step == QLatin1String("ring"))
            play(QStringLiteral("ring"));
        else if (step == QLatin1String("rangout"))
            play(QStringLiteral("agenthangup 19"));
        else if (step == QLatin1String("hangup"))
            play(QStringLiteral("hangup 16"));
        else
            play(QStringLiteral("agent"));
    }
    QCOMPARE(dialer->agentStatus()->isAgentUnanswering(QStringLiteral("ann")), annLeftOut);
    QFETCH(int, status);
    if (steps.constLast() == QLatin1String("hangup")) {
        QCOMPARE(whereHeld(1), QStringLiteral("none"));
        QVERIFY(settle());
        QCOMPARE(rowStatus(1), QString::fromLatin1(status == CampaignPhone::AUTOATTENDED ? "autoattended" : "rejected"));
        // Kept by the attendant, her phone never rang with him: nothing
        // holds her back.
        if (status == CampaignPhone::AUTOATTENDED)
            QVERIFY(dialer->agentStatus()->isAgentReady(QStringLiteral("ann")));
    } else {
        QTEST(dialer->phone(1).assignedAgent(), "agent");
        QCOMPARE(int(dialer->phone(1).status()), status);
    }
    const QList<QStringList> texts = telephony.callTexts();
    const auto transfers = std::count_if(texts.cbegin(), texts.cend(),
                                         [](const QStringList& text) { return text.value(0) == "transferToAttendant"; });
    QCOMPARE(int(transfers), handOvers);
    Log::closeLog();
    QCOMPARE(log().contains(QStringLiteral("The agent 'ann' is left out of the choice")), annLeftOut);
    // Nobody abandoned while a hand-over goes on.
    QTEST(dialer->abandonedShare(sales), "abandoned");
}

void TestPredictiveDialer::resultKeptThroughARefusedMinute()
{
    // Phone 1 rings out while the attempt table refuses writes, as a
    // read-only database does: its result is kept. The database is back,
    // and a settling (after a loss of the database) runs before the kept
    // write: it leaves the row to that write, which lands with the result's
    // own moment.
    launch(attempt(1));
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("launched"));
    QVERIFY(sql(QStringLiteral(
        "CREATE OR REPLACE FUNCTION refuse_writes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
        "'cannot execute UPDATE in a read-only transaction' USING ERRCODE = '25006'; END $$;\n"
        "CREATE TRIGGER refuse_writes BEFORE UPDATE ON merovantis_predictivedialer_phonestatus FOR EACH ROW "
        "EXECUTE FUNCTION refuse_writes()")));
    const auto dropTrigger = qScopeGuard([this] {
        sql(QStringLiteral("DROP TRIGGER IF EXISTS refuse_writes ON merovantis_predictivedialer_phonestatus"));
    });
    play(QStringLiteral("failed 3"));
    play(QStringLiteral("hangup 16"));
    QCOMPARE(whereHeld(1), QStringLiteral("none"));
    QVERIFY(settle());
    QVERIFY(UnwrittenAttempts::instance().keptResults().contains({1, 1}));
    QCOMPARE(rowStatus(1), QStringLiteral("launched"));

    QVERIFY(sql(QStringLiteral("DROP TRIGGER refuse_writes ON merovantis_predictivedialer_phonestatus")));
    Clock::advance(64000);
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "pauseCycles"));
    QVERIFY(QMetaObject::invokeMethod(dialer.get(), "startCycles"));
    QTRY_VERIFY(dialer->isSettled());
    QCOMPARE(rowStatus(1), QStringLiteral("launched"));
    cycle();
    QVERIFY(settle());
    QCOMPARE(rowStatus(1), QStringLiteral("unanswered"));
    QCOMPARE(value(QStringLiteral("SELECT hangupdate FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1 "
                                  "AND sequenceid=1"))
                 .toDateTime(),
             noon);
    Log::closeLog();
    QVERIFY(!log().contains(QStringLiteral("set to 'error'")));
}

void TestPredictiveDialer::detectionWaitSurvivesTheClockSetBack()
{
    // Phone 1 answered while the connection was down; the clock is set back
    // an hour while its person waits for his detection's time to pass: he
    // is not held for the hour.
    launch(attempt(1));
    ManagerThread* thread = manager.get();
    fromManagerThread([=] { emit thread->connected(); });
    QCOMPARE(int(dialer->phone(1).status()), int(CampaignPhone::ANSWERED));
    Clock::setFixed(noon.addSecs(-3600));
    cycle();
    QCOMPARE(int(dialer->phone(1).status()), int(CampaignPhone::ASSIGNED));
}

} // namespace tst_predictivedialer

KESTROVANE_TEST_GUILESS_MAIN(tst_predictivedialer::TestPredictiveDialer)
#include "tst_predictivedialer.moc"
