#include "cdr/callsmonitor.h"
#include "ami/managerthread.h"
#include "campaigns/campaign.h"
#include "campaigns/campaignlist.h"
#include "db/dbthread.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/cdr/callsmonitorfixture.h"
#include "support/db/campaignreload.h"
#include "support/db/testdbthread.h"
#include "support/testmain.h"

#include <QTest>
#include <QThread>

#include <functional>

namespace tst_callsmonitor {

// The calls monitor's live rows, campaigns, notices and hang-ups on its real
// neighbours (CallsMonitorFixture), the clock pinned and advanced; what it
// asks of Asterisk is read off the simulated Asterisk's wire.
namespace {

typedef std::function<void(CallsMonitor&, const CallsMonitorFixture::Legs&)> Steps;

} // namespace

} // namespace tst_callsmonitor
Q_DECLARE_METATYPE(tst_callsmonitor::Steps)
namespace tst_callsmonitor {

class TestCallsMonitor : public QObject, public CallsMonitorFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KV_REQUIRE_DATABASE(database);
        QVERIFY(startCase());
    }
    void init() { QVERIFY(startTest()); }
    void cleanup() { QVERIFY(endTest()); }
    void cleanupTestCase() { QVERIFY(endCase()); }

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

private:
    QString describeRows() const;
};

QString TestCallsMonitor::describeRows() const
{
    QStringList rows;
    for (const QString& key : monitor->rowKeys()) {
        const MonitorRow row = *monitor->row(key);
        const auto at = [](const QDateTime& time) {
            return time.isNull() ? QStringLiteral("-") : QString::number(callStart().secsTo(time));
        };
        rows << QStringLiteral("%1 %2 %3/%4 %5 %6 %7>%8")
                    .arg(key)
                    .arg(row.campaignId)
                    .arg(row.sourceUserName, row.destinationUserName, at(row.ringTime), at(row.answerTime),
                         row.source.channelWithInstanceId(), row.destination.channelWithInstanceId());
    }
    return rows.join(QLatin1String(" | "));
}

void TestCallsMonitor::rowsFromCallEvents_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("rows");

    const QString trunkKey = QStringLiteral("0~SIP/trunk-0000000a");
    QTest::newRow("incoming ring") << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
        m.registerRingingCall(l.trunk, l.agent);
    }) << trunkKey + " -1 /ana 0 - SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("ring, then answer 5 s later: one row, both times")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
               m.registerRingingCall(l.trunk, l.agent);
               Clock::advance(5000);
               m.registerAnsweredCall(l.trunk, l.agent);
           })
        << trunkKey + " -1 /ana 0 5 SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("answer without a ring: the ring time is the answer's")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
               Clock::advance(2000);
               m.registerAnsweredDialerCall(l.trunk, l.agent, 512);
           })
        << trunkKey + " -1 /ana 2 2 SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("callee's row found by its key: no second row")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
               m.registerQueueJoined(Queue(0, QStringLiteral("sales")), l.agent);
               m.registerRingingCall(l.trunk, l.agent);
           })
        << "0~SIP/100-0000000b 7 /ana 0 - SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("queue join of a campaign's queue")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
               m.registerQueueJoined(Queue(0, QStringLiteral("sales")), l.trunk);
           })
        << trunkKey + " 7 / - - SIP/trunk-0000000a>";
    QTest::newRow("queue join, then a ring: campaign and agent")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
               m.registerQueueJoined(Queue(0, QStringLiteral("sales")), l.trunk);
               Clock::advance(4000);
               m.registerRingingCall(l.trunk, l.agent);
           })
        << trunkKey + " 7 /ana 4 - SIP/trunk-0000000a>SIP/100-0000000b";
    // The join names one channel: the user names follow the two given.
    QTest::newRow("queue of no campaign clears the learned campaign")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
               m.registerRingingCall(l.trunk, l.agent);
               m.setCampaignId(l.trunk.id(), 9);
               m.registerQueueJoined(Queue(0, QStringLiteral("elsewhere")), l.trunk);
           })
        << trunkKey + " -1 / 0 - SIP/trunk-0000000a>SIP/100-0000000b";
    QTest::newRow("internal call: both agents")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
               m.registerRingingCall(l.agent, l.agent2);
           })
        << "0~SIP/100-0000000b -1 ana/bob 0 - SIP/100-0000000b>SIP/101-0000000c";
    QTest::newRow("invalid callee: no row")
        << Steps([](CallsMonitor& m, const CallsMonitorFixture::Legs& l) {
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
    QCOMPARE(monitor->lastAgentsHangup(QStringLiteral("ana")), callStart().addSecs(7));
    QCOMPARE(monitor->lastAgentsHangup(QStringLiteral("bob")), QDateTime());

    // The store may have let the channel go before the slot runs: the copy
    // the signal carries still names its agent.
    Clock::advance(5000);
    manager->asteriskStatus()->removeChannel(legs.agent.id());
    monitor->registerHungUpCall(legs.agent, Channel::HangupNormalClearing);
    QCOMPARE(monitor->lastAgentsHangup(QStringLiteral("ana")), callStart().addSecs(12));

    // Web services ask from their own threads, through the registration.
    QDateTime seen;
    QThread* asking = QThread::create([&seen] {
        CallsMonitor::withInstance(
            [&seen](CallsMonitor& m) { seen = m.lastAgentsHangup(QStringLiteral("ana")); });
    });
    asking->start();
    QVERIFY(asking->wait(10000));
    delete asking;
    QCOMPARE(seen, callStart().addSecs(12));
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

} // namespace tst_callsmonitor

KESTROVANE_TEST_MAIN(tst_callsmonitor::TestCallsMonitor)
#include "tst_callsmonitor.moc"
