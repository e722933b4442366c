#include "cdr/callsmonitor.h"
#include "cdr/updaterecordaction.h"
#include "ami/managerthread.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedcallcontrol.h"
#include "support/cdr/callsmonitorfixture.h"
#include "support/db/campaignreload.h"
#include "support/db/testdbthread.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_callrecording {

// Call recording by the calls monitor on its real neighbours
// (CallsMonitorFixture): the automatic rule, requests that wait for a link,
// the hand-over of a transferred channel, the call identifier in both legs,
// and the merovantis_records rows in the test cluster.
class TestCallRecording : public QObject, public CallsMonitorFixture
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

    void autoRecordingRates_data();
    void autoRecordingRates();
    void autoRecordingLines();
    void autoRecordingCountsEachCallOnce_data();
    void autoRecordingCountsEachCallOnce();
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
};

void TestCallRecording::autoRecordingRates_data()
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

void TestCallRecording::autoRecordingRates()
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
        monitor->registerHungUpCall(legs.trunk, Channel::HangupNormalClearing);
        if (monitor->recordedCalls() > before)
            seen << call;
        if (call == editAfter)
            setAutoRecordingRate(editedRate);
    }
    QCOMPARE(seen, recorded);
    // Two lines for each call counted, none while the rate is 0 or missing.
    const QStringList lines = mainLog().filter(QStringLiteral("Auto Recording: "));
    QCOMPARE(lines.size(), 2 * monitor->answeredCalls());
    QCOMPARE(lines.filter(QStringLiteral("Auto Recording: Starting automatic record")).size(), recorded.size());
}

void TestCallRecording::autoRecordingLines()
{
    setAutoRecordingRate(QStringLiteral("50"));
    for (int call = 1; call <= 3; ++call) {
        monitor->registerAnsweredCall(legs.trunk, legs.agent);
        monitor->registerHungUpCall(legs.trunk, Channel::HangupNormalClearing);
    }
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

void TestCallRecording::autoRecordingCountsEachCallOnce_data()
{
    QTest::addColumn<QString>("call");        // trunk: outside caller to ana; agents: ana to bob
    QTest::addColumn<bool>("rings");          // the call is seen ringing before its answer
    QTest::addColumn<int>("announcements");   // answer announcements of each call

    QTest::newRow("outside caller to an agent, one announcement") << "trunk" << true << 1;
    QTest::newRow("agent to agent, announced as incoming and as outgoing") << "agents" << true << 2;
    QTest::newRow("agent to agent answered at once, both announcements") << "agents" << false << 2;
}

void TestCallRecording::autoRecordingCountsEachCallOnce()
{
    QFETCH(QString, call);
    QFETCH(bool, rings);
    QFETCH(int, announcements);

    const ChannelInstance caller = call == QLatin1String("trunk") ? legs.trunk : legs.agent;
    const ChannelInstance callee = call == QLatin1String("trunk") ? legs.agent : legs.agent2;
    setAutoRecordingRate(QStringLiteral("50"));
    QList<int> seen;
    for (int number = 1; number <= 8; ++number) {
        const qint64 before = monitor->recordedCalls();
        if (rings)
            monitor->registerRingingCall(caller, callee);
        for (int announcement = 0; announcement < announcements; ++announcement)
            monitor->registerAnsweredCall(caller, callee);
        monitor->registerHungUpCall(caller, Channel::HangupNormalClearing);
        if (monitor->recordedCalls() > before)
            seen << number;
    }
    // Half of the calls, not every call: each answered call counts once.
    QCOMPARE(seen, (QList<int>{1, 2, 4, 6, 8}));
    QCOMPARE(monitor->answeredCalls(), 8);
    QCOMPARE(mainLog().filter(QStringLiteral("Auto Recording: Desired rate 50,")).size(), 8);
    QCOMPARE(mainLog().filter(QStringLiteral("------------registerAnsweredCall.")).size(), 8 * announcements);
}

void TestCallRecording::waitingRequest_data()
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

void TestCallRecording::waitingRequest()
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

void TestCallRecording::alreadyRecorded()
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

void TestCallRecording::transferredChannelHandsItsRecordingOver()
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

void TestCallRecording::recordingRow_data()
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

void TestCallRecording::recordingRow()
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

    // Both legs carry the identifier in their call-detail user field; their
    // account codes are left as the call has them.
    QVERIFY(settleAmi());
    QStringList setVars;
    for (const SimulatedAsteriskAction& action : asterisk->actions(QStringLiteral("SetVar"))) {
        setVars << QStringLiteral("%1 %2=%3").arg(action.value(QStringLiteral("Channel")),
                                                  action.value(QStringLiteral("Variable")),
                                                  action.value(QStringLiteral("Value")));
    }
    const QString source = caller.channelWithInstanceId();
    const QString destination = callee.channelWithInstanceId();
    QCOMPARE(setVars, (QStringList{source + " CDR(UserField)=" + identifier,
                                   destination + " CDR(UserField)=" + identifier}));
    // Asterisk 11 took every one of them.
    QCOMPARE(control->refusedVariables(), QStringList());
    QCOMPARE(manager->asteriskStatus()->channelInstanceFromId(caller.id()).xepIdForTransferred(), identifier);
    QCOMPARE(manager->asteriskStatus()->channelInstanceFromId(callee.id()).xepIdForTransferred(), identifier);
}

void TestCallRecording::recordingEndedOnceAfterTheAgentHungUpFirst()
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

void TestCallRecording::earlierSequenceKeepsItsEnd()
{
    QVERIFY(sql(QStringLiteral(
        "TRUNCATE merovantis_records RESTART IDENTITY;\n"
        "INSERT INTO merovantis_records (sourceuniqueid, destinationuniqueid, sequence, finished) VALUES "
        "('1234567890.12', '1234567890.13', 0, '2026-03-02 10:00:30+00'), "
        "('1234567890.12', '1234567890.13', 1, NULL), ('1234567890.12', '1234567890.99', 0, NULL)")));
    QVERIFY(runner->run([] {
        // The end carries the moment it was seen.
        UpdateRecordAction action(UpdateRecordAction::rowOf(
            QStringLiteral("SIP/trunk-0000000a"), QStringLiteral("SIP/100-0000000b"), QStringLiteral("1234567890.12"),
            QStringLiteral("1234567890.13"), QDateTime(QDate(2026, 3, 2), QTime(10, 5, 0), Qt::UTC)));
        action.execute();
    }));
    const QStringList rows = recordRows(QStringLiteral(
        "sequence, finished = '2026-03-02 10:00:30+00', finished = '2026-03-02 10:05:00+00', finished IS NULL"));
    QCOMPARE(rows, (QStringList{"sequence=0|finished = '2026-03-02 10:00:30+00'=true|"
                                "finished = '2026-03-02 10:05:00+00'=false|finished IS NULL=false",
                                "sequence=1|finished = '2026-03-02 10:00:30+00'=false|"
                                "finished = '2026-03-02 10:05:00+00'=true|finished IS NULL=false",
                                "sequence=0|finished = '2026-03-02 10:00:30+00'=<null>|"
                                "finished = '2026-03-02 10:05:00+00'=<null>|finished IS NULL=true"}));
}

void TestCallRecording::recordingOfAChannelGoneAfterReconnection()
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

void TestCallRecording::recordStartedWithoutCall()
{
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_records RESTART IDENTITY")));
    monitor->registerRecord(legs.desk);
    QVERIFY(mainLog().contains(QStringLiteral(
        "Kestrovane can't record the channel SIP/102-0000000d because is not registered at Kestrovane.")));
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(recordRows(QStringLiteral("id")), QStringList());
    QCOMPARE(monitor->registeredRecordings(), QStringList());
}

} // namespace tst_callrecording

KESTROVANE_TEST_MAIN(tst_callrecording::TestCallRecording)
#include "tst_callrecording.moc"
