#include "cdr/callsmonitor.h"
#include "cdr/findcampaignidaction.h"
#include "cdr/updaterecordaction.h"
#include "ami/managerthread.h"
#include "campaigns/campaignlist.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"
#include "users/user.h"
#include "users/userlist.h"
#include "base/appconstants.h"
#include "base/clock.h"

#include "support/ami/managerthreadextensions.h"
#include "support/ami/storefixture.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedcallcontrol.h"
#include "support/asterisk/simulatedpbx.h"
#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

// The calls monitor on its real neighbours: a manager thread logged in to the
// simulated Asterisk 11 of the recorded calls (devices 100, 101, 102, queue
// "sales"), the store filled by StoreFixture, the user list, campaigns with
// their notices loaded from the test cluster, and the clock pinned. What it
// asks of Asterisk is read off the simulated Asterisk's wire.
namespace {

const QDateTime callStart(QDate(2026, 3, 2), QTime(10, 0, 0));

// The legs the tests use, by role.
struct Legs
{
    ChannelInstance trunk;  // external caller, unique id 1234567890.12
    ChannelInstance agent;  // SIP/100, agent "ana"
    ChannelInstance agent2; // SIP/101, agent "bob"
    ChannelInstance desk;   // SIP/102, user with a blank name
};

typedef std::function<void(CallsMonitor&, const Legs&)> Steps;

int secondsSinceStart()
{
    return int(callStart.secsTo(Clock::currentDateTime()));
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestCallsMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void rowsFromCallEvents_data();
    void rowsFromCallEvents();
    void dialerCallCampaign_data();
    void dialerCallCampaign();
    void hangUpFoundThroughTheDestination();
    void renameEndsTheRow();
    void lastAgentsHangup();
    void notices_data();
    void notices();
    void popupHeadersAsSent();
    void rowCountLineEveryHundredChecks();
    void signalsFollowedOnceAfterRepeatedConnections();
    void reconnectionDropsCallsTheStoreLost();

    void autoRecordingRates_data();
    void autoRecordingRates();
    void autoRecordingLines();
    void waitingRequest_data();
    void waitingRequest();
    void alreadyRecorded();
    void transferredChannelHandsItsRecordingOver();
    void recordingRow_data();
    void recordingRow();
    void recordingEndedOnceAfterTheAgentHungUpFirst();
    void earlierSequenceKeepsItsEnd();
    void recordingOfAChannelGoneAfterReconnection();
    void recordStartedWithoutCall();

private:
    bool sql(const QString& statements);
    ChannelInstance live(const QString& channel, const QString& uniqueId, const QString& callerIdNumber,
                         ChannelInstance::State state = ChannelInstance::StateUp);
    // Waits until the simulated Asterisk has received everything the manager
    // thread was asked before this call.
    bool settleAmi();
    QStringList mainLog();
    QString describeRows() const;
    void setAutoRecordingRate(const QString& rate);
    // The Monitor and StopMonitor actions received, as "Monitor <channel>
    // <file> <mix>" and "StopMonitor <channel>".
    QStringList recordingActions() const;
    // merovantis_records as "<column>=<value>|..." per row, by id.
    QStringList recordRows(const QString& columns) const;

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> campaigns;
    std::unique_ptr<SimulatedAsterisk> asterisk;
    std::unique_ptr<SimulatedCallControl> control;
    ManagerThreadExtensions extensions;
    std::unique_ptr<ManagerThread> manager;
    std::unique_ptr<CallsMonitor> monitor;
    Legs legs;
    int barriers = 0;
    qsizetype logOffset = 0; // where the current test's lines begin
};

bool TestCallsMonitor::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

ChannelInstance TestCallsMonitor::live(const QString& channel, const QString& uniqueId,
                                       const QString& callerIdNumber, ChannelInstance::State state)
{
    ChannelInstance instance = StoreFixture(manager->asteriskStatus()).channel(channel, uniqueId, state);
    instance.setCallerId(callerIdNumber);
    manager->asteriskStatus()->updateChannelInstance(instance);
    control->addChannel(channel, uniqueId);
    return instance;
}

bool TestCallsMonitor::settleAmi()
{
    const QString mark = QString::number(++barriers);
    if (!manager->sendUserEvent(0, QStringLiteral("TestBarrier"), {{QStringLiteral("Mark"), mark}}))
        return false;
    return QTest::qWaitFor(
        [&] {
            const QList<SimulatedAsteriskAction> events = asterisk->actions(QStringLiteral("UserEvent"));
            return std::any_of(events.cbegin(), events.cend(), [&](const SimulatedAsteriskAction& event) {
                return event.value(QStringLiteral("Mark")) == mark;
            });
        },
        10000);
}

QStringList TestCallsMonitor::mainLog()
{
    Log::closeLog();
    QStringList lines;
    const QByteArray text = environment.readLogFile(QStringLiteral("mainlog")).mid(logOffset);
    for (const QByteArray& line : text.split('\n')) {
        // "[MMM dd hh:mm:ss.zzz] text"
        const qsizetype end = line.indexOf("] ");
        if (line.startsWith('[') && end > 0)
            lines << QString::fromUtf8(line.mid(end + 2));
    }
    return lines;
}

// Each row as "key campaign source-user/destination-user ring answer", the
// times in seconds since the call started ("-" when not set).
QString TestCallsMonitor::describeRows() const
{
    QStringList rows;
    for (const QString& key : monitor->rowKeys()) {
        const MonitorRow row = *monitor->row(key);
        const auto at = [](const QDateTime& time) {
            return time.isNull() ? QStringLiteral("-") : QString::number(callStart.secsTo(time));
        };
        rows << QStringLiteral("%1 %2 %3/%4 %5 %6 %7>%8")
                    .arg(key)
                    .arg(row.campaignId)
                    .arg(row.sourceUserName, row.destinationUserName, at(row.ringTime), at(row.answerTime),
                         row.source.channelWithInstanceId(), row.destination.channelWithInstanceId());
    }
    return rows.join(QLatin1String(" | "));
}

void TestCallsMonitor::initTestCase()
{
    registerMetaTypes();
    KV_REQUIRE_DATABASE(database);
    asterisk = std::make_unique<SimulatedAsterisk>();
    QVERIFY(asterisk->listen());
    SimulatedPbx::install(*asterisk);
    control = std::make_unique<SimulatedCallControl>(*asterisk);
    environment.writeConfig(asterisk->configSection());
    AppConstants::settings();

    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
    campaigns = createQuietCampaignList();
    // Campaign 7 serves queue sales; the dialer's phone 512 belongs to 9,
    // phone 513 is disabled.
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue) "
        "VALUES (7, 1, 'Sales', 'predictive', 'sales'), (9, 1, 'Dialer', 'predictive', 'dialer');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, enabled) "
        "VALUES (9, 512, '600100200', true), (9, 513, '600100201', false)")));
    QVERIFY(reloadCampaigns(*runner));

    manager = std::make_unique<ManagerThread>();
    manager->setClientSetup(extensions.setup());
    QSignalSpy connected(manager.get(), &ManagerThread::connected);
    manager->start();
    QVERIFY(connected.wait(10000));
}

void TestCallsMonitor::init()
{
    Clock::setFixed(callStart);
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_records RESTART IDENTITY")));
    QVERIFY(QMetaObject::invokeMethod(
        UserList::instance(), "updateUserList",
        Q_ARG(QList<User>, (QList<User>{User(QStringLiteral("ana"), QStringLiteral("100"), QStringLiteral("agents"),
                                             User::LoggedIn),
                                        User(QStringLiteral("bob"), QStringLiteral("101"), QStringLiteral("agents"),
                                             User::LoggedIn),
                                        User(QStringLiteral("  "), QStringLiteral("102"), QStringLiteral("agents"),
                                             User::LoggedIn)}))));
    legs.trunk = live(QStringLiteral("SIP/trunk-0000000a"), QStringLiteral("1234567890.12"),
                      QStringLiteral("600100200"));
    legs.agent = live(QStringLiteral("SIP/100-0000000b"), QStringLiteral("1234567890.13"), QStringLiteral("100"));
    legs.agent2 = live(QStringLiteral("SIP/101-0000000c"), QStringLiteral("1234567890.14"), QStringLiteral("101"));
    legs.desk = live(QStringLiteral("SIP/102-0000000d"), QStringLiteral("1234567890.15"), QStringLiteral("102"));
    monitor = std::make_unique<CallsMonitor>(manager.get(), threads.database(), campaigns.get(), users.list());
    CallsMonitor::setInstance(monitor.get());
    asterisk->clearReceivedActions();
    Log::closeLog();
    logOffset = environment.readLogFile(QStringLiteral("mainlog")).size();
}

void TestCallsMonitor::cleanup()
{
    // What the test set going ends here: Asterisk's answers and the rows they write.
    QVERIFY(settleAmi());
    QVERIFY(settleDatabaseThread(*runner));
    CallsMonitor::setInstance(nullptr);
    monitor.reset();
    for (const ChannelInstance& leg : {legs.trunk, legs.agent, legs.agent2, legs.desk})
        manager->asteriskStatus()->removeChannel(leg.id());
    Clock::reset();
}

void TestCallsMonitor::cleanupTestCase()
{
    monitor.reset();
    if (manager) {
        manager->managedQuit();
        QVERIFY(QTest::qWaitFor([this] { return manager->isFinished(); }, 10000));
        manager.reset();
    }
    if (runner)
        runner->stop();
    campaigns.reset();
    control.reset();
    asterisk.reset();
}

void TestCallsMonitor::rowsFromCallEvents_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("rows");

    const QString trunkKey = QStringLiteral("0~SIP/trunk-0000000a");
    QTest::newRow("incoming ring") << Steps([](CallsMonitor& m, const Legs& l) {
        m.registerRingingCall(l.trunk, l.agent);
    }) << trunkKey + " -1 /ana 0 - SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("ring, then answer 5 s later: one row, both times")
        << Steps([](CallsMonitor& m, const Legs& l) {
               m.registerRingingCall(l.trunk, l.agent);
               Clock::advance(5000);
               m.registerAnsweredCall(l.trunk, l.agent);
           })
        << trunkKey + " -1 /ana 0 5 SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("answer without a ring: the ring time is the answer's")
        << Steps([](CallsMonitor& m, const Legs& l) {
               Clock::advance(2000);
               m.registerAnsweredDialerCall(l.trunk, l.agent, 512);
           })
        << trunkKey + " -1 /ana 2 2 SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("callee's row found by its key: no second row")
        << Steps([](CallsMonitor& m, const Legs& l) {
               m.registerQueueJoined(Queue(0, QStringLiteral("sales")), l.agent);
               m.registerRingingCall(l.trunk, l.agent);
           })
        << "0~SIP/100-0000000b 7 /ana 0 - SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("queue join of a campaign's queue")
        << Steps([](CallsMonitor& m, const Legs& l) {
               m.registerQueueJoined(Queue(0, QStringLiteral("sales")), l.trunk);
           })
        << trunkKey + " 7 / - - SIP/trunk-0000000a>";
    QTest::newRow("queue join, then a ring: campaign and agent")
        << Steps([](CallsMonitor& m, const Legs& l) {
               m.registerQueueJoined(Queue(0, QStringLiteral("sales")), l.trunk);
               Clock::advance(4000);
               m.registerRingingCall(l.trunk, l.agent);
           })
        << trunkKey + " 7 /ana 4 - SIP/trunk-0000000a>SIP/100-0000000b";
    // The join names one channel: the user names follow the two given.
    QTest::newRow("queue of no campaign clears the learned campaign")
        << Steps([](CallsMonitor& m, const Legs& l) {
               m.registerRingingCall(l.trunk, l.agent);
               m.setCampaignId(l.trunk.id(), 9);
               m.registerQueueJoined(Queue(0, QStringLiteral("elsewhere")), l.trunk);
           })
        << trunkKey + " -1 / 0 - SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("internal call: both agents")
        << Steps([](CallsMonitor& m, const Legs& l) {
               m.registerRingingCall(l.agent, l.agent2);
           })
        << "0~SIP/100-0000000b -1 ana/bob 0 - SIP/100-0000000b>SIP/101-0000000c";
    QTest::newRow("invalid callee: no row")
        << Steps([](CallsMonitor& m, const Legs& l) {
               m.registerRingingCall(l.trunk, ChannelInstance());
               m.registerAnsweredCall(ChannelInstance(), l.agent);
           })
        << QString();
}

void TestCallsMonitor::rowsFromCallEvents()
{
    QFETCH(Steps, steps);
    QFETCH(QString, rows);
    steps(*monitor, legs);
    QCOMPARE(describeRows(), rows);
}

void TestCallsMonitor::dialerCallCampaign_data()
{
    QTest::addColumn<int>("phoneId");
    QTest::addColumn<bool>("breakQuery");
    QTest::addColumn<int>("campaignId");
    QTest::addColumn<QString>("logLine"); // the start of the line logged, empty: none

    QTest::newRow("enabled phone") << 512 << false << 9 << QString();
    QTest::newRow("disabled phone: no row") << 513 << false << -1
                                            << "ERROR: unable to find a campaign for the phoneId 513";
    QTest::newRow("failing query") << 512 << true << -1
                                   << "Error can't get the id of the campaign for the phoneId 512. ";
}

void TestCallsMonitor::dialerCallCampaign()
{
    QFETCH(int, phoneId);
    QFETCH(bool, breakQuery);
    QFETCH(int, campaignId);
    QFETCH(QString, logLine);

    if (breakQuery) {
        QVERIFY(sql(QStringLiteral(
            "ALTER TABLE merovantis_predictivedialer_phonenumbers RENAME COLUMN enabled TO enabled_away")));
    }
    monitor->registerRingingDialerCall(legs.trunk, legs.agent, phoneId);
    const bool settled = settleDatabaseThread(*runner);
    if (breakQuery) {
        QVERIFY(sql(QStringLiteral(
            "ALTER TABLE merovantis_predictivedialer_phonenumbers RENAME COLUMN enabled_away TO enabled")));
    }
    QVERIFY(settled);
    QCOMPARE(monitor->row(legs.trunk.id())->campaignId, campaignId);
    const QStringList found = mainLog().filter(QStringLiteral("phoneId %1").arg(phoneId));
    if (logLine.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    } else {
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.constFirst().startsWith(logLine), qPrintable(found.constFirst()));
    }
}

void TestCallsMonitor::hangUpFoundThroughTheDestination()
{
    monitor->registerRingingCall(legs.trunk, legs.agent);
    monitor->registerRingingCall(legs.agent2, legs.desk);
    monitor->registerHungUpCall(legs.agent, Channel::HangupNormalClearing);
    QCOMPARE(monitor->rowKeys(), QStringList{legs.agent2.id()});
    QVERIFY(mainLog().contains(
        QStringLiteral("Monitoring: Using key obtained from destination 0~SIP/trunk-0000000a at hang up.")));

    // A destination with another unique id is another call: nothing ends.
    ChannelInstance otherCall = legs.desk;
    otherCall.setUniqueId(QStringLiteral("1234567890.99"));
    monitor->registerHungUpCall(otherCall, Channel::HangupNormalClearing);
    QCOMPARE(monitor->rowKeys(), QStringList{legs.agent2.id()});
}

void TestCallsMonitor::renameEndsTheRow()
{
    monitor->registerRingingCall(legs.agent, legs.agent2);
    ChannelInstance renamed = legs.agent;
    renamed.setChannel(QStringLiteral("SIP/100-0000000e"));
    monitor->notifyChannelRename(legs.agent, renamed);
    QCOMPARE(monitor->rowCount(), 0);
    // The new channel opens a row of its own with its next event.
    monitor->registerAnsweredCall(renamed, legs.agent2);
    QCOMPARE(monitor->rowKeys(), QStringList{QStringLiteral("0~SIP/100-0000000e")});
}

void TestCallsMonitor::lastAgentsHangup()
{
    QCOMPARE(monitor->lastAgentsHangup(QStringLiteral("ana")), QDateTime());
    Clock::advance(7000);
    monitor->registerHungUpCall(legs.agent, Channel::HangupNormalClearing);
    monitor->registerHungUpCall(legs.trunk, Channel::HangupNormalClearing);
    QCOMPARE(monitor->lastAgentsHangup(QStringLiteral("ana")), callStart.addSecs(7));
    QCOMPARE(monitor->lastAgentsHangup(QStringLiteral("bob")), QDateTime());

    // A channel the store no longer holds tells nothing about its agent.
    Clock::advance(5000);
    manager->asteriskStatus()->removeChannel(legs.agent.id());
    monitor->registerHungUpCall(legs.agent, Channel::HangupNormalClearing);
    QCOMPARE(monitor->lastAgentsHangup(QStringLiteral("ana")), callStart.addSecs(7));

    // Web services ask from their own threads, through the registration.
    QDateTime seen;
    QThread* asking = QThread::create([&seen] {
        CallsMonitor::withInstance(
            [&seen](CallsMonitor& m) { seen = m.lastAgentsHangup(QStringLiteral("ana")); });
    });
    asking->start();
    QVERIFY(asking->wait(10000));
    delete asking;
    QCOMPARE(seen, callStart.addSecs(7));
}

void TestCallsMonitor::notices_data()
{
    // One notice per entry: "name|text|acoustic|trigger|period|start".
    QTest::addColumn<QStringList>("notices");
    // The call: "trunk" (an outside caller rings ana) or "agents" (ana rings
    // bob) or "desk" (an outside caller rings the blank-named user).
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("answerAt");     // seconds after the ring, -1: never
    QTest::addColumn<int>("leaveQueueAt"); // a join to a queue of no campaign, -1: never
    QTest::addColumn<int>("lastCheck");    // checks every 3 s from 3 s to this
    // "t=<seconds> popup <receiver> <title> <notice row>" and
    // "t=<seconds> acoustic <channel of the originate>".
    QTest::addColumn<QStringList>("expected");

    const QString welcome = QStringLiteral("Welcome|Say hello|0|1|0|10");
    QTest::newRow("ring trigger, start 10, no period: once, first check past 10 s")
        << QStringList{welcome} << "trunk" << -1 << -1 << 30 << QStringList{"t=12 popup ana Welcome 1"};
    QTest::newRow("the answer clears the clock: the ring notice fires once more")
        << QStringList{welcome} << "trunk" << 20 << -1 << 40
        << QStringList{"t=12 popup ana Welcome 1", "t=21 popup ana Welcome 1"};
    QTest::newRow("an answer notice behind a fired one never fires")
        << QStringList{welcome, QStringLiteral("Later|Close|0|2|0|30")} << "trunk" << 20 << -1 << 60
        << QStringList{"t=12 popup ana Welcome 1", "t=21 popup ana Welcome 1"};
    QTest::newRow("answer trigger, start 0, period 60: every 63 s")
        << QStringList{QStringLiteral("Offer|Offer now|0|2|60|0")} << "trunk" << 5 << -1 << 140
        << QStringList{"t=6 popup ana Offer 1", "t=69 popup ana Offer 1", "t=132 popup ana Offer 1"};
    QTest::newRow("start strictly greater: start 3 waits for the check at 6 s")
        << QStringList{QStringLiteral("Three|x|0|1|0|3")} << "trunk" << -1 << -1 << 9
        << QStringList{"t=6 popup ana Three 1"};
    QTest::newRow("empty text with the acoustic flag: only the acoustic notice")
        << QStringList{QStringLiteral("Beep||1|1|0|0")} << "trunk" << -1 << -1 << 9
        << QStringList{"t=3 acoustic Local/100@kestrovane-programed-notice"};
    QTest::newRow("text and acoustic flag to both agents")
        << QStringList{QStringLiteral("Both|x|1|1|0|0")} << "agents" << -1 << -1 << 6
        << QStringList{"t=3 popup ana Both 1", "t=3 popup bob Both 1",
                       "t=3 acoustic Local/100@kestrovane-programed-notice",
                       "t=3 acoustic Local/101@kestrovane-programed-notice"};
    QTest::newRow("two due at once: one notice per row per check")
        << QStringList{QStringLiteral("First|a|0|1|0|0"), QStringLiteral("Second|b|0|1|5|0")} << "trunk" << -1
        << -1 << 15
        << QStringList{"t=3 popup ana First 1", "t=9 popup ana Second 2", "t=15 popup ana Second 2"};
    QTest::newRow("blank user name: counted as fired, nothing sent")
        << QStringList{QStringLiteral("Blank|x|1|1|0|0")} << "desk" << -1 << -1 << 9 << QStringList();
    QTest::newRow("trigger 3 never fires") << QStringList{QStringLiteral("Odd|x|1|3|0|0")} << "trunk" << 10 << -1
                                           << 20 << QStringList();
    QTest::newRow("a queue of no campaign stops the notices")
        << QStringList{QStringLiteral("Tick|x|0|1|4|0")} << "trunk" << -1 << 7 << 15
        << QStringList{"t=3 popup ana Tick 1"};
}

void TestCallsMonitor::notices()
{
    QFETCH(QStringList, notices);
    QFETCH(QString, call);
    QFETCH(int, answerAt);
    QFETCH(int, leaveQueueAt);
    QFETCH(int, lastCheck);
    QFETCH(QStringList, expected);

    QVERIFY(sql(QStringLiteral("DELETE FROM mv_programed_notices")));
    QHash<int, int> rowOfNotice; // notice id -> its entry, from 1
    for (int i = 0; i < notices.size(); ++i) {
        const QStringList f = notices.at(i).split(QLatin1Char('|'));
        const int id = 40 + i;
        rowOfNotice.insert(id, i + 1);
        QVERIFY(sql(QStringLiteral("INSERT INTO mv_programed_notices (id, name, notificationtext, acusticnotice, "
                                   "\"trigger\", period, campaignid, starttime) VALUES (%1, '%2', '%3', %4, %5, %6, "
                                   "7, %7)")
                        .arg(id)
                        .arg(f[0], f[1], f[2] == QLatin1String("1") ? QStringLiteral("true") : QStringLiteral("false"),
                             f[3], f[4], f[5])));
    }
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(campaigns->campaign(7).programedNotices().size(), notices.size());

    const ChannelInstance caller = call == QLatin1String("agents") ? legs.agent : legs.trunk;
    const ChannelInstance callee = call == QLatin1String("agents") ? legs.agent2
                                   : call == QLatin1String("desk") ? legs.desk
                                                                   : legs.agent;
    monitor->registerQueueJoined(Queue(0, QStringLiteral("sales")), caller);
    monitor->registerRingingCall(caller, callee);
    QVERIFY(settleAmi());
    asterisk->clearReceivedActions();

    QStringList seen;
    for (int second = 1; second <= lastCheck; ++second) {
        Clock::advance(1000);
        if (second == answerAt)
            monitor->registerAnsweredCall(caller, callee);
        if (second == leaveQueueAt)
            monitor->registerQueueJoined(Queue(0, QStringLiteral("elsewhere")), caller);
        if (second % 3 != 0)
            continue;
        monitor->checkElapsedTime();
        QVERIFY(settleAmi());
        for (const SimulatedAsteriskAction& action : asterisk->receivedActions()) {
            const QString t = QStringLiteral("t=%1 ").arg(secondsSinceStart());
            if (action.type() == QLatin1String("UserEvent")
                && action.value(QStringLiteral("UserEvent")) == QLatin1String("KestrovaneUserPopup")) {
                seen << t + QStringLiteral("popup %1 %2 %3")
                                .arg(action.value(QStringLiteral("ReceiverUserName")),
                                     action.value(QStringLiteral("Title")))
                                .arg(rowOfNotice.value(action.value(QStringLiteral("NoticeId")).toInt()));
            } else if (action.type() == QLatin1String("Originate")) {
                seen << t + QStringLiteral("acoustic ") + action.value(QStringLiteral("Channel"));
            }
        }
        asterisk->clearReceivedActions();
    }
    QCOMPARE(seen, expected);
}

void TestCallsMonitor::popupHeadersAsSent()
{
    QVERIFY(sql(QStringLiteral("DELETE FROM mv_programed_notices;\n"
                               "INSERT INTO mv_programed_notices (id, name, notificationtext, acusticnotice, "
                               "\"trigger\", period, campaignid, starttime) VALUES (77, 'Close the sale', "
                               "'Ask for the card', false, 1, 0, 7, 0)")));
    QVERIFY(reloadCampaigns(*runner));
    monitor->registerQueueJoined(Queue(0, QStringLiteral("sales")), legs.trunk);
    monitor->registerRingingCall(legs.trunk, legs.agent);
    Clock::advance(3000);
    QVERIFY(settleAmi());
    asterisk->clearReceivedActions();
    monitor->checkElapsedTime();
    QVERIFY(settleAmi());

    const QList<SimulatedAsteriskAction> events = asterisk->actions(QStringLiteral("UserEvent"));
    QCOMPARE(events.size(), 2); // the pop-up and the barrier
    QStringList headers;
    for (const SimulatedAsteriskAction::Header& header : events.constFirst().headers()) {
        if (header.first != QLatin1String("ActionID"))
            headers << header.first + QLatin1String(": ") + header.second;
    }
    headers.sort();
    QCOMPARE(headers, (QStringList{"Action: UserEvent", "NoticeId: 77", "ReceiverUserName: ana",
                                   "Title: Close the sale", "UserEvent: KestrovaneUserPopup"}));
}

void TestCallsMonitor::rowCountLineEveryHundredChecks()
{
    monitor->registerRingingCall(legs.trunk, legs.agent);
    const QString line = QStringLiteral("Monitoring 1 Rows currently at Kestrovane.");
    for (int check = 1; check <= 99; ++check)
        monitor->checkElapsedTime();
    QCOMPARE(mainLog().count(line), 0);
    monitor->checkElapsedTime();
    QCOMPARE(mainLog().count(line), 1);
}

void TestCallsMonitor::signalsFollowedOnceAfterRepeatedConnections()
{
    // Connected at creation (the database thread was up), then told twice more.
    emit threads.database()->connected();
    emit threads.database()->connected();
    emit manager->receivingIncomingCall(legs.trunk, legs.agent);
    const QString ring = QStringLiteral(
        "------------registerRingingCall. SIP/trunk-0000000a. SIP/100-0000000b. 1. 1.");
    QCOMPARE(mainLog().count(ring), 1);

    emit threads.database()->disconnected();
    emit manager->receivingIncomingCall(legs.trunk, legs.agent);
    emit manager->hungUp(legs.trunk, Channel::HangupNormalClearing);
    QCOMPARE(mainLog().count(ring), 1);
    QCOMPARE(monitor->rowCount(), 1);

    emit threads.database()->connected();
    emit manager->hungUp(legs.trunk, Channel::HangupNormalClearing);
    QCOMPARE(monitor->rowCount(), 0);
    // The campaign list followed the same signals: let its reload end.
    QVERIFY(reloadCampaigns(*runner));
}

void TestCallsMonitor::reconnectionDropsCallsTheStoreLost()
{
    monitor->registerRingingCall(legs.trunk, legs.agent);
    monitor->registerRingingCall(legs.agent2, legs.desk);
    // The first call's hang-up was missed while Asterisk was away; the second
    // call's caller is gone but its callee still talks.
    manager->asteriskStatus()->removeChannel(legs.trunk.id());
    manager->asteriskStatus()->removeChannel(legs.agent.id());
    manager->asteriskStatus()->removeChannel(legs.agent2.id());
    emit manager->connected();
    QCOMPARE(monitor->rowKeys(), QStringList{legs.agent2.id()});
}

void TestCallsMonitor::setAutoRecordingRate(const QString& rate)
{
    environment.writeConfig(asterisk->configSection()
                            + (rate.isNull() ? QString() : QStringLiteral("[%General]\nAutoRecordingRate=%1\n").arg(rate)));
}

QStringList TestCallsMonitor::recordingActions() const
{
    QStringList seen;
    for (const SimulatedAsteriskAction& action : asterisk->receivedActions()) {
        if (action.type() == QLatin1String("Monitor")) {
            seen << QStringLiteral("Monitor %1 %2 %3")
                        .arg(action.value(QStringLiteral("Channel")), action.value(QStringLiteral("File")),
                             action.value(QStringLiteral("Mix")));
        } else if (action.type() == QLatin1String("StopMonitor")) {
            seen << QStringLiteral("StopMonitor ") + action.value(QStringLiteral("Channel"));
        }
    }
    return seen;
}

QStringList TestCallsMonitor::recordRows(const QString& columns) const
{
    QStringList rows;
    const QStringList names = columns.split(QStringLiteral(", "));
    for (const QVariantList& row :
         selectRows(database, QStringLiteral("SELECT %1 FROM merovantis_records ORDER BY id").arg(columns))) {
        QStringList values;
        for (int i = 0; i < row.size(); ++i)
            values << names.value(i) + QLatin1Char('=') + (row.at(i).isNull() ? QStringLiteral("<null>") : row.at(i).toString());
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

void TestCallsMonitor::autoRecordingRates_data()
{
    QTest::addColumn<QString>("rate");      // null: the key is missing
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("editAfter");     // calls after which the rate is edited, 0: never
    QTest::addColumn<QString>("editedRate");
    QTest::addColumn<QList<int>>("recorded"); // the numbers of the recorded calls

    QTest::newRow("50 %") << "50" << 12 << 0 << QString() << QList<int>{1, 2, 4, 6, 8, 10, 12};
    QTest::newRow("10 %") << "10" << 45 << 0 << QString() << QList<int>{1, 10, 19, 28, 37};
    QTest::newRow("100 %") << "100" << 4 << 0 << QString() << QList<int>{1, 2, 3, 4};
    QTest::newRow("0: none") << "0" << 4 << 0 << QString() << QList<int>();
    QTest::newRow("missing key: none") << QString() << 4 << 0 << QString() << QList<int>();
    QTest::newRow("100 edited to 0 after the second call") << "100" << 4 << 2 << "0" << QList<int>{1, 2};
    QTest::newRow("0 edited to 50 after the second call: counting starts then")
        << "0" << 6 << 2 << "50" << QList<int>{3, 4, 6};
}

void TestCallsMonitor::autoRecordingRates()
{
    QFETCH(QString, rate);
    QFETCH(int, calls);
    QFETCH(int, editAfter);
    QFETCH(QString, editedRate);
    QFETCH(QList<int>, recorded);

    setAutoRecordingRate(rate);
    QList<int> seen;
    for (int call = 1; call <= calls; ++call) {
        const qint64 before = monitor->recordedCalls();
        monitor->registerAnsweredCall(legs.trunk, legs.agent);
        if (monitor->recordedCalls() > before)
            seen << call;
        if (call == editAfter)
            setAutoRecordingRate(editedRate);
    }
    QCOMPARE(seen, recorded);
    if (recorded.isEmpty())
        QCOMPARE(mainLog().filter(QStringLiteral("Auto Recording")), QStringList());
    setAutoRecordingRate(QString());
}

void TestCallsMonitor::autoRecordingLines()
{
    setAutoRecordingRate(QStringLiteral("50"));
    for (int call = 1; call <= 3; ++call)
        monitor->registerAnsweredCall(legs.trunk, legs.agent);
    setAutoRecordingRate(QString());
    QCOMPARE(mainLog().filter(QStringLiteral("Auto Recording")),
             (QStringList{"Auto Recording: Desired rate 50, real rate 0.", "Auto Recording: Starting automatic record",
                          "Auto Recording: Desired rate 50, real rate 50.", "Auto Recording: Starting automatic record",
                          "Auto Recording: Desired rate 50, real rate 66.",
                          "Auto Recording: Skipping automatic record"}));
    // The first call is recorded at once, mixed, under the default name.
    QVERIFY(settleAmi());
    QCOMPARE(recordingActions(), QStringList{"Monitor SIP/trunk-0000000a merovantis-1234567890-12-0 1"});
}

void TestCallsMonitor::waitingRequest_data()
{
    QTest::addColumn<bool>("linkedFirst");  // the link names the waiting channel first
    QTest::addColumn<int>("linkAfter");     // seconds after the request
    QTest::addColumn<int>("cleanAfter");    // a clean-up run this many seconds after the request, -1: none
    QTest::addColumn<QStringList>("actions");

    const QStringList started{"Monitor SIP/102-0000000f waiting-file 0"};
    QTest::newRow("linked as first channel 20 s later: started with name and mix")
        << true << 20 << -1 << started;
    QTest::newRow("linked as second channel: nothing") << false << 20 << -1 << QStringList();
    QTest::newRow("a clean-up at 300 s keeps it") << true << 310 << 300 << started;
    QTest::newRow("a clean-up after 300 s drops it") << true << 310 << 301 << QStringList();
}

void TestCallsMonitor::waitingRequest()
{
    QFETCH(bool, linkedFirst);
    QFETCH(int, linkAfter);
    QFETCH(int, cleanAfter);
    QFETCH(QStringList, actions);

    const ChannelInstance ringing = live(QStringLiteral("SIP/102-0000000f"), QStringLiteral("1234567890.20"),
                                         QStringLiteral("102"), ChannelInstance::StateRinging);
    monitor->registerRingingCall(legs.trunk, ringing);
    monitor->starRecord(ringing, QStringLiteral("crm-9"), QStringLiteral("waiting-file"), 0);
    if (cleanAfter >= 0) {
        Clock::advance(cleanAfter * 1000);
        monitor->cleanWaitingRecords();
        Clock::advance((linkAfter - cleanAfter) * 1000);
    } else {
        Clock::advance(linkAfter * 1000);
    }
    ChannelInstance talking = ringing;
    talking.setState(ChannelInstance::StateUp);
    // Through the manager thread's signal, which the request connected.
    if (linkedFirst)
        emit manager->linkedCall(talking, legs.trunk);
    else
        emit manager->linkedCall(legs.trunk, talking);
    QVERIFY(settleAmi());
    QCOMPARE(recordingActions(), actions);
    QCOMPARE(mainLog().filter(QStringLiteral("Start recording channel")).size(), actions.size());
    manager->asteriskStatus()->removeChannel(ringing.id());
}

void TestCallsMonitor::alreadyRecorded()
{
    monitor->starRecord(legs.trunk, QString(), QString(), 1);
    monitor->starRecord(legs.trunk, QString(), QString(), 1);
    QCOMPARE(mainLog().filter(QStringLiteral("recording channel 0~SIP/trunk-0000000a"))
                 + mainLog().filter(QStringLiteral("already")),
             (QStringList{"Start recording channel 0~SIP/trunk-0000000a",
                          "The call is being recorded already at channel 0~SIP/trunk-0000000a"}));
    QVERIFY(settleAmi());
    QCOMPARE(recordingActions().size(), 1);

    ChannelInstance silent = legs.agent2;
    silent.setCallerId(QString());
    silent.setCallerIdNumber(QString());
    monitor->starRecord(silent, QString(), QString(), 1);
    QVERIFY(mainLog().contains(QStringLiteral("There is no call to record at channel 0~SIP/101-0000000c")));
}

void TestCallsMonitor::transferredChannelHandsItsRecordingOver()
{
    ChannelInstance transferred = legs.agent;
    transferred.setTransferredChannel(true);
    transferred.setRecording(true);
    manager->asteriskStatus()->updateChannelInstance(transferred);

    monitor->starRecord(transferred, QString(), QStringLiteral("handover"), 1);
    monitor->starRecord(transferred, QString(), QStringLiteral("handover"), 1);
    QVERIFY(settleAmi());
    QCOMPARE(recordingActions(),
             (QStringList{"StopMonitor SIP/100-0000000b", "Monitor SIP/100-0000000b handover 1"}));
    const QStringList log = mainLog();
    QVERIFY(log.contains(QStringLiteral("Start recording transferred channel 0~SIP/100-0000000b. Secuence: 1")));
    QVERIFY(log.contains(QStringLiteral("The call is being recorded already at channel 0~SIP/100-0000000b")));
}

void TestCallsMonitor::recordingRow_data()
{
    QTest::addColumn<QString>("call");     // trunk: outside caller to ana; agents: ana to bob; outgoing: ana to outside
    QTest::addColumn<bool>("inCampaign");  // the caller joined the queue of campaign 7
    QTest::addColumn<QString>("recorded"); // the leg recorded: caller or callee
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("row");

    const QString incoming = QStringLiteral(
        "sourcechannel=SIP/trunk-0000000a|sourcecallerid=600100200|sourceuniqueid=1234567890.12|"
        "destinationchannel=SIP/100-0000000b|destinationcallerid=100|destinationuniqueid=1234567890.13|");
    QTest::newRow("outside caller to an agent in campaign 7")
        << "trunk" << true << "caller" << "1234567890.12_100_7"
        << incoming + "username=ana|sequence=0|campaignid=7|xepid=1234567890.12_100_7|externalid=crm-5|"
                      "name=merovantis-1234567890-12-0|finished=<null>";
    QTest::newRow("the same call without campaign")
        << "trunk" << false << "caller" << "1234567890.12_100_0"
        << incoming + "username=ana|sequence=0|campaignid=0|xepid=1234567890.12_100_0|externalid=crm-5|"
                      "name=merovantis-1234567890-12-0|finished=<null>";
    QTest::newRow("the agent's leg recorded")
        << "trunk" << true << "callee" << "1234567890.12_100_7"
        << incoming + "username=ana|sequence=0|campaignid=7|xepid=1234567890.12_100_7|externalid=crm-5|"
                      "name=merovantis-1234567890-13-0|finished=<null>";
    QTest::newRow("internal to internal: the caller's unique id, the callee's device and user")
        << "agents" << false << "caller" << "1234567890.13_101_0"
        << "sourcechannel=SIP/100-0000000b|sourcecallerid=100|sourceuniqueid=1234567890.13|"
           "destinationchannel=SIP/101-0000000c|destinationcallerid=101|destinationuniqueid=1234567890.14|"
           "username=bob|sequence=0|campaignid=0|xepid=1234567890.13_101_0|externalid=crm-5|"
           "name=merovantis-1234567890-13-0|finished=<null>";
    QTest::newRow("agent to outside: the callee's unique id, the caller's device and user")
        << "outgoing" << false << "caller" << "1234567890.12_100_0"
        << "sourcechannel=SIP/100-0000000b|sourcecallerid=100|sourceuniqueid=1234567890.13|"
           "destinationchannel=SIP/trunk-0000000a|destinationcallerid=600100200|destinationuniqueid=1234567890.12|"
           "username=ana|sequence=0|campaignid=0|xepid=1234567890.12_100_0|externalid=crm-5|"
           "name=merovantis-1234567890-13-0|finished=<null>";
}

void TestCallsMonitor::recordingRow()
{
    QFETCH(QString, call);
    QFETCH(bool, inCampaign);
    QFETCH(QString, recorded);
    QFETCH(QString, identifier);
    QFETCH(QString, row);

    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_records RESTART IDENTITY")));
    const ChannelInstance caller = call == QLatin1String("outgoing") || call == QLatin1String("agents")
                                       ? legs.agent
                                       : legs.trunk;
    const ChannelInstance callee = call == QLatin1String("agents")     ? legs.agent2
                                   : call == QLatin1String("outgoing") ? legs.trunk
                                                                       : legs.agent;
    if (inCampaign)
        monitor->registerQueueJoined(Queue(0, QStringLiteral("sales")), caller);
    monitor->registerAnsweredCall(caller, callee);
    monitor->starRecord(recorded == QLatin1String("caller") ? caller : callee, QStringLiteral("crm-5"), QString(), 1);

    const QString columns = QStringLiteral(
        "sourcechannel, sourcecallerid, sourceuniqueid, destinationchannel, destinationcallerid, "
        "destinationuniqueid, username, sequence, campaignid, xepid, externalid, name, finished");
    QTRY_COMPARE_WITH_TIMEOUT(recordRows(columns), QStringList{row}, 10000);
    QVERIFY(!selectValue(database, QStringLiteral("SELECT started FROM merovantis_records")).isNull());

    // Both legs carry the identifier in their call-detail user field, with
    // an empty account code.
    QVERIFY(settleAmi());
    QStringList setVars;
    for (const SimulatedAsteriskAction& action : asterisk->actions(QStringLiteral("SetVar"))) {
        setVars << QStringLiteral("%1 %2=%3").arg(action.value(QStringLiteral("Channel")),
                                                  action.value(QStringLiteral("Variable")),
                                                  action.value(QStringLiteral("Value")));
    }
    const QString source = caller.channelWithInstanceId();
    const QString destination = callee.channelWithInstanceId();
    QCOMPARE(setVars, (QStringList{source + " CDR(UserField)=" + identifier, source + " Cdr(AccountCode)=",
                                   destination + " CDR(UserField)=" + identifier,
                                   destination + " Cdr(AccountCode)="}));
    QCOMPARE(manager->asteriskStatus()->channelInstanceFromId(caller.id()).xepIdForTransferred(), identifier);
    QCOMPARE(manager->asteriskStatus()->channelInstanceFromId(callee.id()).xepIdForTransferred(), identifier);
}

void TestCallsMonitor::recordingEndedOnceAfterTheAgentHungUpFirst()
{
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_records RESTART IDENTITY")));
    monitor->registerAnsweredCall(legs.trunk, legs.agent);
    monitor->starRecord(legs.trunk, QString(), QString(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(monitor->registeredRecordings(), QStringList{legs.trunk.id()}, 10000);

    // The agent hangs up first: the live row goes, the recording stays known.
    monitor->registerHungUpCall(legs.agent, Channel::HangupNormalClearing);
    QCOMPARE(monitor->rowCount(), 0);
    QVERIFY(manager->stopRecord(legs.trunk));
    QTRY_COMPARE_WITH_TIMEOUT(monitor->registeredRecordings(), QStringList(), 10000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(recordRows(QStringLiteral("sourceuniqueid, finished IS NOT NULL")),
             QStringList{"sourceuniqueid=1234567890.12|finished IS NOT NULL=true"});
    QVERIFY(mainLog().contains(QStringLiteral(
        "------------Detected registerEndRecord. Source: SIP/trunk-0000000a. Destination: SIP/100-0000000b.")));

    // A second stop of the same channel finds nothing to end.
    monitor->registerEndRecord(legs.trunk);
    QVERIFY(mainLog().contains(QStringLiteral(
        "Kestrovane can't stop the record of the channel SIP/trunk-0000000a because is not registered at Kestrovane.")));
}

void TestCallsMonitor::earlierSequenceKeepsItsEnd()
{
    QVERIFY(sql(QStringLiteral(
        "TRUNCATE merovantis_records RESTART IDENTITY;\n"
        "INSERT INTO merovantis_records (sourceuniqueid, destinationuniqueid, sequence, finished) VALUES "
        "('1234567890.12', '1234567890.13', 0, '2026-03-02 10:00:30+00'), "
        "('1234567890.12', '1234567890.13', 1, NULL), ('1234567890.12', '1234567890.99', 0, NULL)")));
    QVERIFY(runner->run([] {
        UpdateRecordAction action(QStringLiteral("SIP/trunk-0000000a"), QStringLiteral("SIP/100-0000000b"),
                                  QStringLiteral("1234567890.12"), QStringLiteral("1234567890.13"));
        action.execute();
    }));
    const QStringList rows = recordRows(QStringLiteral("sequence, finished = '2026-03-02 10:00:30+00', finished IS NULL"));
    QCOMPARE(rows, (QStringList{"sequence=0|finished = '2026-03-02 10:00:30+00'=true|finished IS NULL=false",
                                "sequence=1|finished = '2026-03-02 10:00:30+00'=false|finished IS NULL=false",
                                "sequence=0|finished = '2026-03-02 10:00:30+00'=<null>|finished IS NULL=true"}));
}

void TestCallsMonitor::recordingOfAChannelGoneAfterReconnection()
{
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_records RESTART IDENTITY")));
    monitor->registerAnsweredCall(legs.trunk, legs.agent);
    monitor->starRecord(legs.trunk, QString(), QString(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(monitor->registeredRecordings(), QStringList{legs.trunk.id()}, 10000);

    // Still held after a reconnection: its stop may still come.
    emit manager->connected();
    QCOMPARE(monitor->registeredRecordings(), QStringList{legs.trunk.id()});

    manager->asteriskStatus()->removeChannel(legs.trunk.id());
    emit manager->connected();
    QCOMPARE(monitor->registeredRecordings(), QStringList());
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(recordRows(QStringLiteral("finished IS NOT NULL")), QStringList{"finished IS NOT NULL=true"});
    QVERIFY(mainLog().contains(QStringLiteral(
        "Monitoring: the record of the channel 0~SIP/trunk-0000000a ends, the channel is gone after the "
        "reconnection.")));
}

void TestCallsMonitor::recordStartedWithoutCall()
{
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_records RESTART IDENTITY")));
    monitor->registerRecord(legs.desk);
    QVERIFY(mainLog().contains(QStringLiteral(
        "Kestrovane can't record the channel SIP/102-0000000d because is not registered at Kestrovane.")));
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(recordRows(QStringLiteral("id")), QStringList());
    QCOMPARE(monitor->registeredRecordings(), QStringList());
}

QTEST_MAIN(TestCallsMonitor)
#include "tst_callsmonitor.moc"
