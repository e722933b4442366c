#include "ami/managerthread.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignphonedbwriter.h"
#include "campaigns/timetable.h"
#include "campaigns/timetablecondition.h"
#include "dialer/agentstatus.h"
#include "dialer/predictivedialer.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"
#include "users/userlist.h"

#include "support/ami/managerthreadnotices.h"
#include "support/ami/storefixture.h"
#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QTest>

#include <functional>
#include <memory>

namespace tst_predictivestatuslogs {

// The predictive dialer's status logs as its decision cycle writes them, over
// the real campaign list (loaded from the test cluster), user list, agent
// model and live status store, on a pinned clock. The log files are read
// back after the logger is closed; each line starts with its stamp and a tab.
//
// Campaign 5 is predictive with agents bob, ann, carl, dave, gus, hank, ivy,
// judy and zed (unknown) and no auto-attend rate stored; campaign 6 is
// automatic. Neither has calling hours: the cycle launches only where a test
// gives campaign 5 some.
namespace {

const QDateTime quarterPast(QDate(2026, 3, 4), QTime(12, 15, 15));
const int sales = 5;
const int robot = 6;

QString salesNumber(int phoneId)
{
    return QStringLiteral("600%1").arg(phoneId, 2, 10, QLatin1Char('0'));
}

CampaignPhone salesAttempt(int phoneId)
{
    return CampaignPhone(phoneId, 1, sales, salesNumber(phoneId));
}

ChannelInstance external(int phoneId)
{
    ChannelInstance channel;
    channel.setServerId(0);
    channel.setChannel(QStringLiteral("Local/%1@from-campaign-0000000%2;1").arg(salesNumber(phoneId)).arg(phoneId));
    return channel;
}

} // namespace

class TestPredictiveStatusLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void dialerAndCampaignLines();
    void headerCadence_data();
    void headerCadence();
    void verbosePicture();

private:
    void cycle() { QVERIFY(QMetaObject::invokeMethod(dialer.get(), "checkAgentStatus")); }
    void launch(const CampaignPhone& phone)
    {
        QVERIFY(QMetaObject::invokeMethod(dialer.get(), "launchNewPhone", Q_ARG(CampaignPhone, phone)));
    }
    void buffer(const QList<CampaignPhone>& phones);
    void fromManagerThread(const std::function<void()>& emitSignals);
    // The lines of a log file, without their stamps.
    QStringList lines(const QString& fileGlob) const;
    // The whole text of the campaign's verbose log, as the dialer handed it over.
    QString verboseText(int campaignId) const;
    // A last hang-up of the agent at his device, `secondsAgo` before the clock.
    void hangUpAgo(const QString& device, int secondsAgo);

    TestEnvironment environment;
    TestDatabase database;
    std::unique_ptr<DatabaseThreads> threads;
    std::unique_ptr<UserListFixture> users;
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> list;
    CampaignPhoneDbWriter writer;
    std::unique_ptr<ManagerThread> manager;
    std::unique_ptr<StoreFixture> store;
    std::unique_ptr<PredictiveDialer> dialer;
};

void TestPredictiveStatusLogs::initTestCase()
{
    registerMetaTypes();
    KV_REQUIRE_DATABASE(database);
    AppConstants::settings();
    threads = std::make_unique<DatabaseThreads>();
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
}

void TestPredictiveStatusLogs::cleanupTestCase()
{
    runner.reset();
    threads.reset();
}

void TestPredictiveStatusLogs::init()
{
    Log::closeLog();
    environment.writeConfig(QString());
    QDir(environment.logDirectory()).removeRecursively();
    QDir().mkpath(environment.logDirectory());
    Clock::setFixed(quarterPast);
    QString members;
    for (const char* agent : {"bob", "ann", "carl", "dave", "gus", "hank", "ivy", "judy", "zed"})
        members += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_members (campaignid, username) "
                                  "VALUES (5, '%1')")
                       .arg(QLatin1String(agent));
    // The attempts the tests launch: a write for an attempt without its row
    // empties the campaign's buffer.
    for (int phoneId = 1; phoneId <= 9; ++phoneId)
        members += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                  "sequenceid, status) VALUES (5, %1, 1, 'unassigned')")
                       .arg(phoneId);
    QVERIFY2(database.exec(QStringLiteral("TRUNCATE merovantis_predictivedialer_campaigns, "
                                          "merovantis_predictivedialer_members, "
                                          "merovantis_predictivedialer_phonestatus, "
                                          "merovantis_predictivedialer_phonenumbers;\n"
                                          "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, "
                                          "name, dialingmode, queuesize, context, maxlaunchsecond, "
                                          "maxsimultaneouscalls, maxautoattendrate) VALUES "
                                          "(5, 1, 'Sales', 'predictive', 64, 'from-campaign', 2, 100, NULL), "
                                          "(6, 2, 'Robot', 'auto', 64, 'from-campaign', 2, 100, 0.5)") +
                               members),
             qPrintable(database.lastError()));

    users = std::make_unique<UserListFixture>(threads->database());
    list = createQuietCampaignList();
    CampaignPhone::setWriter(&writer);
    CampaignPhoneQueue::setRefillPoster([](int, int) {});
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(list->campaign(sales).assignedAgents().size(), 9);

    manager = std::make_unique<ManagerThread>();
    store = std::make_unique<StoreFixture>(manager->asteriskStatus());
    for (const char* extension : {"100", "200", "300", "400", "700", "800", "900"})
        store->peer(QStringLiteral("SIP/") + QLatin1String(extension));
    Peer unregistered = store->peer(QStringLiteral("SIP/600"));
    unregistered.setStatus(Channel::StatusUnregistered);
    manager->asteriskStatus()->updatePeer(unregistered);
    const QList<User> people{
        User(QStringLiteral("ann"), QStringLiteral("100"), QString(), User::LoggedIn),
        User(QStringLiteral("bob"), QStringLiteral("200"), QString(), User::LoggedIn),
        User(QStringLiteral("carl"), QStringLiteral("300"), QString(), User::BreakMode),
        User(QStringLiteral("dave"), QStringLiteral("400"), QString(), User::LoggedOut),
        User(QStringLiteral("gus"), QStringLiteral("600"), QString(), User::LoggedIn),
        User(QStringLiteral("hank"), QStringLiteral("700"), QString(), User::LoggedIn),
        User(QStringLiteral("ivy"), QStringLiteral("800"), QString(), User::LoggedIn, UserStatus::backoffice),
        User(QStringLiteral("judy"), QStringLiteral("900"), QString(), User::LoggedIn)};
    QVERIFY(QMetaObject::invokeMethod(users->list(), "updateUserList", Q_ARG(QList<User>, people)));
    dialer = std::make_unique<PredictiveDialer>(manager.get(), users->list(), list.get(), nullptr);
}

void TestPredictiveStatusLogs::cleanup()
{
    dialer.reset();
    QVERIFY(settleDatabaseThread(*runner));
    store.reset();
    manager.reset();
    CampaignPhoneQueue::setRefillPoster(nullptr);
    CampaignPhone::setWriter(nullptr);
    list.reset();
    users.reset();
    Clock::reset();
}

void TestPredictiveStatusLogs::buffer(const QList<CampaignPhone>& phones)
{
    QWriteLocker locker(&list->listLock);
    CampaignPhoneQueue& queue = list->campaignPhoneQueues[sales];
    queue.bind(sales, 64);
    for (const CampaignPhone& phone : phones)
        queue.enqueue(phone);
}

void TestPredictiveStatusLogs::fromManagerThread(const std::function<void()>& emitSignals)
{
    QVERIFY(emitAsManagerThread(dialer.get(), emitSignals));
}

QStringList TestPredictiveStatusLogs::lines(const QString& fileGlob) const
{
    QStringList found;
    for (const QString& file : QDir(environment.logDirectory()).entryList({fileGlob})) {
        for (const QString& line :
             QString::fromUtf8(environment.readLogFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            found << line.section(QLatin1Char('\t'), 1);
    }
    return found;
}

QString TestPredictiveStatusLogs::verboseText(int campaignId) const
{
    const QStringList files = QDir(environment.logDirectory())
                                  .entryList({QStringLiteral("verbose_stats-Campaign%1-*.log").arg(campaignId)});
    if (files.isEmpty())
        return QString();
    const QString text = QString::fromUtf8(environment.readLogFile(files.constFirst()));
    // The logger ends the entry with a line feed of its own.
    const QString entry = text.section(QLatin1Char('\t'), 1);
    return entry.endsWith(QLatin1Char('\n')) ? entry.chopped(1) : entry;
}

void TestPredictiveStatusLogs::hangUpAgo(const QString& device, int secondsAgo)
{
    const ChannelInstance channel = store->channel(device + QStringLiteral("-0000000a"), device + QStringLiteral(".1"));
    dialer->agentStatus()->notifyOutgoing(channel, ChannelInstance());
    Clock::setFixed(quarterPast.addSecs(-secondsAgo));
    dialer->agentStatus()->notifyHungUp(channel);
    Clock::setFixed(quarterPast);
}

void TestPredictiveStatusLogs::dialerAndCampaignLines()
{
    Campaign open = list->campaign(sales);
    Timetable always;
    always.addCondition(1, TimetableCondition());
    open.setTimetable(always);
    open.setEnabled(true);
    {
        QWriteLocker locker(&list->listLock);
        list->campaignsById.insert(sales, open);
    }
    list->setCampaignAssignedAgents(sales, open.assignedAgents());
    buffer({salesAttempt(1), salesAttempt(2), salesAttempt(3)});
    cycle();
    Log::closeLog();
    // Campaign 5's 9 agents, of whom ann, bob, hank and judy are available;
    // its cycle asked for 2 calls (its launches a second) and launched them.
    QCOMPARE(lines(QStringLiteral("stats-2*.csv")), QStringList{QStringLiteral("9\t4\t2.00\t2\t0")});
    // The rate stored NULL reads as its default; nine attempts were due at
    // the reload.
    QCOMPARE(lines(QStringLiteral("stats-Campaign5-*.log")),
             QStringList{QStringLiteral("9\t4\t2\t0\t0\t0.13\t0.00\t0.00\t1\t2\t9")});
    QVERIFY(lines(QStringLiteral("stats-Campaign6-*.log")).isEmpty());
    // Verbose logging is off.
    QVERIFY(lines(QStringLiteral("verbose_stats-*.log")).isEmpty());
}

void TestPredictiveStatusLogs::headerCadence_data()
{
    QTest::addColumn<int>("clockSecond");
    QTest::addColumn<bool>("header");

    QTest::newRow("second 0") << 0 << true;
    QTest::newRow("second 30") << 30 << true;
    QTest::newRow("second 1") << 1 << false;
    QTest::newRow("second 29") << 29 << false;
    QTest::newRow("second 31") << 31 << false;
    QTest::newRow("second 59") << 59 << false;
}

void TestPredictiveStatusLogs::headerCadence()
{
    QFETCH(int, clockSecond);
    QFETCH(bool, header);
    Clock::setFixed(QDateTime(quarterPast.date(), QTime(12, 15, clockSecond)));
    cycle();
    Log::closeLog();
    QStringList expected{QStringLiteral("9\t4\t0\t0\t0\t0.13\t0.00\t0.00\t0\t0\t9")};
    if (header)
        expected << QStringLiteral("Agents\tAvailab\tLaunch\tAssign\tAttend\tMaxRate\tCurRate\tAvgRate\tInQueue\t"
                                   "Dequeue\tPhones");
    QCOMPARE(lines(QStringLiteral("stats-Campaign5-*.log")), expected);
    QVERIFY(lines(QStringLiteral("stats-Campaign6-*.log")).isEmpty());
}

void TestPredictiveStatusLogs::verbosePicture()
{
    // ann's last hang-up 40 s before the first call, hank's 13 s ahead of
    // the clock of the verbose cycle.
    hangUpAgo(QStringLiteral("SIP/100"), 40);
    hangUpAgo(QStringLiteral("SIP/700"), -30);
    // Every person may go to the attendant: the calls below go whatever the
    // caps for bursts of answers would say.
    Campaign anyShare = list->campaign(sales);
    anyShare.setMaxAutoAttendRate(1.0);
    {
        QWriteLocker locker(&list->listLock);
        list->campaignsById.insert(sales, anyShare);
    }
    // judy waits for a call-back of hers.
    CampaignPhone callBack = salesAttempt(9);
    callBack.setAssignedAgent(QStringLiteral("judy"));
    dialer->agentStatus()->reserveAgentForCallback(callBack);

    // Phone 1 goes to bob, who has never hung up, and he answers it; phone 3
    // then goes to the idlest, ann; phone 2 rings.
    launch(salesAttempt(1));
    ManagerThread* thread = manager.get();
    const ChannelInstance first = external(1);
    const ChannelInstance bobDevice = store->channel(QStringLiteral("SIP/200-00000001"), QStringLiteral("200.1"));
    fromManagerThread([=] {
        emit thread->callOriginated(first, 1, 1);
        emit thread->humanWaiting(1, first);
        emit thread->dialerCallAnswered(first, bobDevice, 1);
    });
    QCOMPARE(dialer->talkingPhones().value(1).assignedAgent(), QStringLiteral("bob"));
    Clock::setFixed(quarterPast.addSecs(5));
    launch(salesAttempt(3));
    const ChannelInstance third = external(3);
    fromManagerThread([=] {
        emit thread->callOriginated(third, 3, 1);
        emit thread->humanWaiting(3, third);
    });
    QCOMPARE(dialer->launchedPhones().value(3).assignedAgent(), QStringLiteral("ann"));
    Clock::setFixed(quarterPast.addSecs(10));
    launch(salesAttempt(2));
    buffer({callBack, salesAttempt(5)});
    Clock::setFixed(quarterPast.addSecs(12));
    cycle();
    Log::closeLog();
    QVERIFY(verboseText(sales).isEmpty());

    // Switched on between two cycles: the next one writes the picture.
    environment.writeConfig(QStringLiteral("[%General]\nUseVerboseLog=true\n"));
    Log::reloadConfiguration();
    Clock::setFixed(quarterPast.addSecs(17));
    // hank let a hand-over ring out: he is out of the choice, and the
    // picture says so rather than counting him not ready.
    dialer->agentStatus()->markUnanswering(QStringLiteral("hank"), QStringLiteral("it rang out"));
    cycle();
    Log::closeLog();
    const QString expected = QStringLiteral(
        "QUEUE:   60009(judy)  60005\n\n\t\t\t"
        "60002-LAUNCHED-7s // 60003-ASSIGNED-ann-12s // \n\n\t\t\t"
        "ann-NOREADY  -AVAILA-57s (57s)\thank-LEFTOUT  -AVAILA--13s (0s)\tbob-INPROCESS-17s-60001\t\n\t\t\t"
        "carl-INBREAK  \tdave-LOGOUT   \tgus-PEERBUSY -NOPEER- AVAILA\t\n\t\t\t"
        "ivy-BACKOFFIC\tjudy-RESERVED -AVAILA\t\n\t\t\t\n");
    // Line by line first, so that a difference shows where it is.
    QCOMPARE(verboseText(sales).split(QLatin1Char('\n')), expected.split(QLatin1Char('\n')));
    QCOMPARE(verboseText(sales), expected);
    QVERIFY(verboseText(robot).isEmpty());
}

} // namespace tst_predictivestatuslogs

KESTROVANE_TEST_GUILESS_MAIN(tst_predictivestatuslogs::TestPredictiveStatusLogs)
#include "tst_predictivestatuslogs.moc"
