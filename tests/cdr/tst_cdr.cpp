#include "cdr/cdr.h"
#include "cdr/cdrrecorderdbaction.h"
#include "cdr/cdrwritebacklog.h"
#include "ami/managerthread.h"
#include "log/log.h"
#include "base/clock.h"

#include "support/ami/storefixture.h"
#include "support/cdr/callsmonitorfixture.h"
#include "support/db/campaignreload.h"
#include "support/db/testdbthread.h"
#include "support/testmain.h"

#include <QThread>
#include <QTest>

#include <functional>
#include <memory>

namespace tst_cdr {

// The call-record tracker on its real neighbours (CallsMonitorFixture): the
// manager thread's signals emitted from another thread, so that they reach
// the tracker queued as in the daemon, the actions run by the database thread
// on the test cluster, and the merovantis_calls, merovantis_records and
// phone-status rows read back. Queue "support" is served by campaigns 3 and
// 5 besides the fixture's "sales" (7) and "dialer" (9).
class TestCdr : public QObject, public CallsMonitorFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { QVERIFY(endCase()); }

    void followedCalls_data();
    void followedCalls();
    void dialerCalls_data();
    void dialerCalls();
    void hangupCause_data();
    void hangupCause();

private:
    // Emits from a thread of its own and lets the tracker and the database
    // thread act on it.
    bool emitQueued(const std::function<void()>& emission);
    bool play(const QStringList& steps);
    ChannelInstance leg(const QString& name) const;
    QStringList rows(const QString& sql) const;

    std::unique_ptr<Cdr> m_cdr;
};

void TestCdr::initTestCase()
{
    KV_REQUIRE_DATABASE(database);
    QVERIFY(startCase());
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue) "
        "VALUES (5, 1, 'Support late', 'predictive', 'support'), (3, 1, 'Support', 'predictive', 'support')")));
    QVERIFY(reloadCampaigns(*runner));
}

void TestCdr::init()
{
    QVERIFY(startTest());
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_calls, mv_calls RESTART IDENTITY;\n"
                               "DELETE FROM merovantis_predictivedialer_phonestatus")));
    m_cdr = std::make_unique<Cdr>(manager.get(), threads.database(), campaigns.get());
}

void TestCdr::cleanup()
{
    m_cdr.reset();
    QVERIFY(sql(QStringLiteral("ALTER TABLE merovantis_calls DROP CONSTRAINT IF EXISTS refused_type")));
    QVERIFY(endTest());
}

bool TestCdr::emitQueued(const std::function<void()>& emission)
{
    QThread* emitter = QThread::create(emission);
    emitter->start();
    const bool ended = emitter->wait(10000);
    delete emitter;
    QCoreApplication::sendPostedEvents(m_cdr.get());
    return ended && settleDatabase();
}

ChannelInstance TestCdr::leg(const QString& name) const
{
    if (name == QLatin1String("agent"))
        return legs.agent;
    if (name == QLatin1String("agent2"))
        return legs.agent2;
    if (name == QLatin1String("desk"))
        return legs.desk;
    ChannelInstance caller = legs.trunk;
    caller.setInitialExtension(QStringLiteral("5000"));
    caller.setContext(QStringLiteral("from-trunk"));
    // A caller that Asterisk reported without a unique id.
    if (name == QLatin1String("anonymous"))
        caller.setUniqueId(QString());
    return caller;
}

// Steps: "join <leg> <queue>", "night <leg> <queue>", "overflow <leg> <queue>",
// "link <leg> <leg>", "ring <leg> <leg>", "answer <leg> <leg>", "hangup <leg>",
// "wait <seconds>", "refuse <type>" (inserts of that type fail),
// "machine <phone>", "fax <phone>", "failed <phone> <sequence> <channel>",
// "cause <unique id> <cause>".
bool TestCdr::play(const QStringList& steps)
{
    ManagerThread* thread = manager.get();
    for (const QString& step : steps) {
        const QStringList word = step.split(QLatin1Char(' '));
        const QString verb = word.value(0);
        bool done = true;
        if (verb == QLatin1String("wait")) {
            Clock::advance(word.value(1).toLongLong() * 1000);
        } else if (verb == QLatin1String("launched")) {
            // "launched PHONE SEQUENCE SECONDS": the attempt was launched
            // SECONDS after the call's start.
            done = sql(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET launchdate = '%1' WHERE "
                                      "phoneid = %2 AND sequenceid = %3")
                           .arg(callStart().addSecs(word.value(3).toInt()).toString(Qt::ISODateWithMs))
                           .arg(word.value(1).toInt())
                           .arg(word.value(2).toInt()));
        } else if (verb == QLatin1String("refuse")) {
            done = sql(QStringLiteral("ALTER TABLE merovantis_calls ADD CONSTRAINT refused_type CHECK (type <> '%1')")
                           .arg(word.value(1)));
        } else if (verb == QLatin1String("join")) {
            ChannelInstance caller = leg(word.value(1));
            caller.setLastQueueId(QStringLiteral("0~") + word.value(2));
            const Queue queue = StoreFixture(thread->asteriskStatus()).queue(word.value(2));
            done = emitQueued([=] { emit thread->queueJoined(queue, caller); });
        } else if (verb == QLatin1String("night")) {
            const ChannelInstance caller = leg(word.value(1));
            done = emitQueued([=] { emit thread->insertNightCall(caller, word.value(2)); });
        } else if (verb == QLatin1String("overflow")) {
            const ChannelInstance caller = leg(word.value(1));
            done = emitQueued([=] { emit thread->insertOverFlowCall(caller, word.value(2)); });
        } else if (verb == QLatin1String("link")) {
            const ChannelInstance caller = leg(word.value(1));
            const ChannelInstance callee = leg(word.value(2));
            done = emitQueued([=] { emit thread->linkedCall(caller, callee); });
        } else if (verb == QLatin1String("ring")) {
            const ChannelInstance caller = leg(word.value(1));
            const ChannelInstance callee = leg(word.value(2));
            done = emitQueued([=] { emit thread->receivingIncomingCall(caller, callee); });
        } else if (verb == QLatin1String("answer")) {
            const ChannelInstance caller = leg(word.value(1));
            const ChannelInstance callee = leg(word.value(2));
            done = emitQueued([=] { emit thread->incomingCallAnswered(caller, callee); });
        } else if (verb == QLatin1String("hangup")) {
            const ChannelInstance channel = leg(word.value(1));
            done = emitQueued([=] { emit thread->hungUp(channel, Channel::HangupNormalClearing); });
        } else if (verb == QLatin1String("machine") || verb == QLatin1String("fax")) {
            const int phoneId = word.value(1).toInt();
            const ChannelInstance dialed = leg(QStringLiteral("trunk"));
            done = emitQueued([=] {
                if (verb == QLatin1String("fax"))
                    emit thread->faxDetected(phoneId, dialed);
                else
                    emit thread->answeringMachineDetected(phoneId, dialed);
            });
        } else if (verb == QLatin1String("failed")) {
            Channel dialed(word.value(3));
            dialed.setContext(QStringLiteral("somecontext"));
            const QDateTime launch = Clock::currentDateTime();
            done = emitQueued([=] {
                emit thread->callOriginateFailedCdr(dialed, word.value(1).toInt(), word.value(2).toInt(), launch);
            });
        } else if (verb == QLatin1String("cause")) {
            // The unique id may hold blanks: the cause is the last word.
            const QString uniqueId = step.section(QLatin1Char(' '), 1, -2);
            const int cause = word.last().toInt();
            done = emitQueued([=] { emit thread->updateCdrHangUpCause(uniqueId, cause); });
        } else {
            qWarning("unknown step %s", qPrintable(step));
            return false;
        }
        if (!done)
            return false;
    }
    return true;
}

// Each row as "value|value|...": moments as seconds after the call's start
// ("+N"), NULL as "-".
QStringList TestCdr::rows(const QString& sqlText) const
{
    QStringList result;
    for (const QVariantList& row : selectRows(database, sqlText)) {
        QStringList values;
        for (const QVariant& value : row) {
            if (value.isNull())
                values << QStringLiteral("-");
            else if (value.metaType() == QMetaType::fromType<QDateTime>())
                values << QStringLiteral("+%1").arg(callStart().secsTo(value.toDateTime()));
            else
                values << value.toString();
        }
        result << values.join(QLatin1Char('|'));
    }
    return result;
}

void TestCdr::followedCalls_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("records");

    // calls: callid|type|sourcechannel|sourcecontext|sourcecallerid|sourceuniqueid|dialednumber|username|
    //        destinationchannel|destinationuniqueid|answertime|queue|jointime|campaignid|hanguptime
    // records: callid|sourcechannel|sourceuniqueid|username|destinationchannel|destinationcallerid|
    //          destinationuniqueid|started|finished|sequence|campaignid
    // The hang-up and the end of a night call's recording are the moment the
    // hang-up was seen.
    const QString trunk = QStringLiteral("SIP/trunk-0000000a|from-trunk|600100200|1234567890.12|5000");
    QTest::newRow("abandoned before any ring")
        << QStringList{"join trunk sales", "wait 30", "hangup trunk"}
        << QStringList{"1|Abandoned|" + trunk + "|-|-|-|-|sales|+0|7|+30"} << QStringList();
    QTest::newRow("abandoned in a queue of no campaign")
        << QStringList{"join trunk nowhere", "hangup trunk"}
        << QStringList{"1|Abandoned|" + trunk + "|-|-|-|-|nowhere|+0|0|+0"} << QStringList();
    QTest::newRow("abandoned takes the last campaign of the queue")
        << QStringList{"join trunk support", "hangup trunk"}
        << QStringList{"1|Abandoned|" + trunk + "|-|-|-|-|support|+0|5|+0"} << QStringList();
    QTest::newRow("ringing forgets the caller")
        << QStringList{"join trunk sales", "night trunk sales", "overflow trunk sales", "ring trunk agent",
                       "hangup trunk"}
        << QStringList() << QStringList();
    QTest::newRow("an answer forgets the caller")
        << QStringList{"night trunk sales", "answer trunk agent", "hangup trunk"} << QStringList() << QStringList();
    QTest::newRow("a second join keeps the first time")
        << QStringList{"join trunk sales", "wait 10", "join trunk sales", "wait 5", "hangup trunk"}
        << QStringList{"1|Abandoned|" + trunk + "|-|-|-|-|sales|+0|7|+15"} << QStringList();
    QTest::newRow("night call answered")
        << QStringList{"night trunk sales", "wait 5", "link trunk agent", "wait 60", "hangup trunk"}
        << QStringList{"1|Night|" + trunk + "|Kestrovane|SIP/100-0000000b|1234567890.13|+5|sales|+0|7|+65"}
        << QStringList{"1|SIP/trunk-0000000a|1234567890.12|Kestrovane|SIP/100-0000000b|100|1234567890.13|+0|+65|0|7"};
    QTest::newRow("night call nobody answered")
        << QStringList{"night trunk sales", "wait 40", "hangup trunk"}
        << QStringList{"1|Night|" + trunk + "|Kestrovane|-|-|-|sales|+0|7|+40"} << QStringList();
    QTest::newRow("night call takes the first campaign of the queue")
        << QStringList{"night trunk support", "hangup trunk"}
        << QStringList{"1|Night|" + trunk + "|Kestrovane|-|-|-|support|+0|3|+0"} << QStringList();
    QTest::newRow("queue then overflow gives one row")
        << QStringList{"join trunk sales", "wait 20", "overflow trunk support", "wait 10", "hangup trunk",
                       "hangup trunk"}
        << QStringList{"1|Overflowed|" + trunk + "|Kestrovane|-|-|-|support|+20|3|+30"} << QStringList();
    QTest::newRow("linked twice, the second link wins")
        << QStringList{"overflow trunk sales", "wait 5", "link trunk agent", "wait 5", "link trunk agent2",
                       "hangup trunk"}
        << QStringList{"1|Overflowed|" + trunk + "|Kestrovane|SIP/101-0000000c|1234567890.14|+10|sales|+0|7|+10"}
        << QStringList();
    QTest::newRow("a link does not touch a queue entry")
        << QStringList{"join trunk sales", "link trunk agent", "hangup trunk"}
        << QStringList{"1|Abandoned|" + trunk + "|-|-|-|-|sales|+0|7|+0"} << QStringList();
    QTest::newRow("a night entry outlives the queue entry")
        << QStringList{"join trunk sales", "night trunk sales", "wait 3", "hangup trunk", "hangup trunk"}
        << QStringList{"1|Abandoned|" + trunk + "|-|-|-|-|sales|+0|7|+3",
                       "2|Night|" + trunk + "|Kestrovane|-|-|-|sales|+0|7|+3"}
        << QStringList();
    QTest::newRow("caller without unique id")
        << QStringList{"night anonymous sales", "link anonymous agent", "hangup anonymous"}
        << QStringList{"1|Night|SIP/trunk-0000000a|from-trunk|600100200|Unknown|5000|Kestrovane|SIP/100-0000000b|"
                       "1234567890.13|+0|sales|+0|7|+0"}
        << QStringList{"1|SIP/trunk-0000000a|-|Kestrovane|SIP/100-0000000b|100|1234567890.13|+0|+0|0|7"};
    QTest::newRow("a failing night insert still registers the recording")
        << QStringList{"refuse Night", "night trunk sales", "link trunk agent", "hangup trunk"} << QStringList()
        << QStringList{"-1|SIP/trunk-0000000a|1234567890.12|Kestrovane|SIP/100-0000000b|100|1234567890.13|+0|+0|0|7"};
    QTest::newRow("hang-up of a channel in no list") << QStringList{"hangup desk"} << QStringList() << QStringList();
}

void TestCdr::followedCalls()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, records);

    QVERIFY(play(steps));
    QCOMPARE(rows(QStringLiteral(
                 "SELECT callid, type, sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
                 "username, destinationchannel, destinationuniqueid, answertime, queue, jointime, campaignid, "
                 "hanguptime FROM merovantis_calls ORDER BY callid")),
             calls);
    QCOMPARE(rows(QStringLiteral(
                 "SELECT callid, sourcechannel, sourceuniqueid, username, destinationchannel, destinationcallerid, "
                 "destinationuniqueid, started, finished, sequence, campaignid FROM merovantis_records "
                 "ORDER BY id")),
             records);
}

void TestCdr::dialerCalls_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("attempts");

    // Phone 512 (campaign 9) was dialed twice: sequence 1 holds call 77.
    // calls: callid|type|sourceuniqueid|destinationuniqueid|destinationchannel|destinationcontext|
    //        destinationcallerid|dialednumber|username|queue|answertime|ringtime|jointime|hanguptime|campaignid
    // A machine is answered, and an origination fails, at the moment it is seen.
    // attempts: sequenceid|callid of phone 512
    QTest::newRow("machine on the latest attempt")
        << QStringList{"machine 512"}
        << QStringList{"1|Machine|512-2|512-2|SIP/trunk-0000000a|from-trunk|600100200|600100200|Kestrovane|-|+0|-|-|"
                       "-|9"}
        << QStringList{"1|77", "2|1"};
    // Written late: the retry scheduled since (not launched yet, or
    // launched after the detection) does not take it.
    QTest::newRow("machine of the attempt launched before it")
        << QStringList{"launched 512 1 -30", "launched 512 2 20", "machine 512"}
        << QStringList{"1|Machine|512-1|512-1|SIP/trunk-0000000a|from-trunk|600100200|600100200|Kestrovane|-|+0|-|-|"
                       "-|9"}
        << QStringList{"1|1", "2|-"};
    QTest::newRow("machine of the attempt launched before it, retry not launched")
        << QStringList{"launched 512 1 -30", "machine 512"}
        << QStringList{"1|Machine|512-1|512-1|SIP/trunk-0000000a|from-trunk|600100200|600100200|Kestrovane|-|+0|-|-|"
                       "-|9"}
        << QStringList{"1|1", "2|-"};
    QTest::newRow("fax counts as a machine")
        << QStringList{"fax 512"}
        << QStringList{"1|Machine|512-2|512-2|SIP/trunk-0000000a|from-trunk|600100200|600100200|Kestrovane|-|+0|-|-|"
                       "-|9"}
        << QStringList{"1|77", "2|1"};
    QTest::newRow("two detections of one attempt")
        << QStringList{"machine 512", "machine 512"}
        << QStringList{"1|Machine|512-2|512-2|SIP/trunk-0000000a|from-trunk|600100200|600100200|Kestrovane|-|+0|-|-|"
                       "-|9",
                       "2|Machine|512-2|512-2|SIP/trunk-0000000a|from-trunk|600100200|600100200|Kestrovane|-|+0|-|-|"
                       "-|9"}
        << QStringList{"1|77", "2|2"};
    QTest::newRow("machine of a phone without status rows")
        << QStringList{"machine 600"}
        << QStringList{"1|Machine|600--1|600--1|SIP/trunk-0000000a|from-trunk|600100200|600100200|Kestrovane|-|+0|-|-|"
                       "-|-1"}
        << QStringList{"1|77", "2|-"};
    QTest::newRow("failed origination")
        << QStringList{"wait 12", "failed 512 1 Local/555@somecontext/n"}
        << QStringList{"1|Failed|512-1|512-1|Local/555@somecontext|somecontext|555|555|Kestrovane|-|-|+12|+12|"
                       "+12|9"}
        << QStringList{"1|1", "2|-"};
    QTest::newRow("failed origination of an unknown phone")
        << QStringList{"failed 600 4 SIP/trunk/600100200"}
        << QStringList{"1|Failed|600-4|600-4|SIP/trunk/600100200|somecontext|trunk/600100200|trunk/600100200|"
                       "Kestrovane|-|-|+0|+0|+0|0"}
        << QStringList{"1|77", "2|-"};
    QTest::newRow("a refused insert writes no call id")
        << QStringList{"refuse Machine", "machine 512"} << QStringList() << QStringList{"1|77", "2|-"};
}

void TestCdr::dialerCalls()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, attempts);

    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus "
                               "(campaignid, phoneid, sequenceid, callid) VALUES (9, 512, 1, 77), (9, 512, 2, NULL)")));
    QVERIFY(play(steps));
    QCOMPARE(rows(QStringLiteral(
                 "SELECT callid, type, sourceuniqueid, destinationuniqueid, destinationchannel, destinationcontext, "
                 "destinationcallerid, dialednumber, username, queue, answertime, ringtime, jointime, "
                 "hanguptime, campaignid FROM merovantis_calls ORDER BY callid")),
             calls);
    QCOMPARE(rows(QStringLiteral("SELECT sequenceid, callid FROM merovantis_predictivedialer_phonestatus "
                                 "WHERE phoneid = 512 ORDER BY sequenceid")),
             attempts);
}

void TestCdr::hangupCause_data()
{
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<QStringList>("dispositions");
    QTest::addColumn<bool>("updated");

    // The writer stored "1234567890.12", "12'34" and "x' OR 'a'='a".
    QTest::newRow("plain unique id") << "1234567890.12"
                                     << QStringList{"1234567890.12|3", "12'34|16", "x' OR 'a'='a|16"} << true;
    QTest::newRow("unique id with a quote")
        << "12'34" << QStringList{"1234567890.12|16", "12'34|3", "x' OR 'a'='a|16"} << true;
    QTest::newRow("unique id shaped as a condition")
        << "x' OR 'a'='a" << QStringList{"1234567890.12|16", "12'34|16", "x' OR 'a'='a|3"} << true;
    // No stored record has it (as the Cdr's destination leg): no update is
    // sent, it would match nothing.
    QTest::newRow("no such call") << "999.1" << QStringList{"1234567890.12|16", "12'34|16", "x' OR 'a'='a|16"}
                                  << false;
}

void TestCdr::hangupCause()
{
    QFETCH(QString, uniqueId);
    QFETCH(QStringList, dispositions);
    QFETCH(bool, updated);

    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.forget();
    for (const QString& stored : {QStringLiteral("1234567890.12"), QStringLiteral("12'34"),
                                  QStringLiteral("x' OR 'a'='a")}) {
        CdrPendingCall call;
        call.row.setUniqueId(stored);
        call.row.setDisposition(QStringLiteral("16"));
        backlog.append(call);
    }
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(database, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), 3,
                              30000);
    QVERIFY(settleDatabase());
    QVERIFY(play({QStringLiteral("cause ") + uniqueId + QStringLiteral(" 3")}));
    QCOMPARE(rows(QStringLiteral("SELECT sourceuniqueid, disposition FROM mv_calls ORDER BY callid")), dispositions);
    QCOMPARE(mainLog().contains(QStringLiteral("CDR: Update hangup cause '3' to call with uniqueid '%1'.").arg(uniqueId)),
             updated);
}

} // namespace tst_cdr

KESTROVANE_TEST_MAIN(tst_cdr::TestCdr)
#include "tst_cdr.moc"
