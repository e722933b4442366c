#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_daemondialerdbloss {

// The built daemon's predictive dialer when its database server stops and
// comes back, on a cluster of the test's own: ann (SIP/100) and bob (SIP/102)
// are talking to phones 41 and 42 of campaign 8. Phone 41's call ends right
// after the server stopped: its end is written once the database is back,
// and nothing else. Phone 42's call stays up across the outage and is not
// touched. Phone 43's row says "inprocess" with no call behind it, as a call
// whose end the outage took leaves it: the settling after the recovery
// stores it as "error" and gives it its retry, once. The test functions are
// one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonDialerDbLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void callsAreTalking();
    void callEndingWhileTheServerIsDownIsWrittenOnce();
    void callUpAcrossTheOutageIsNotTouched();

private:
    QString value(const QString& query) const { return selectValue(m_db, query).toString(); }
    QString status(int phoneId, int sequenceId) const;
    int count(const QString& query) const { return selectValue(m_db, query).toInt(); }
    // The device of the agent the phone was handed to.
    QString peerOf(int phoneId) const;

    PrivateCluster m_cluster;
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

QString TestDaemonDialerDbLoss::status(int phoneId, int sequenceId) const
{
    return value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                                "sequenceid=%2")
                     .arg(phoneId)
                     .arg(sequenceId));
}

QString TestDaemonDialerDbLoss::peerOf(int phoneId) const
{
    const QString agent = value(
        QStringLiteral("SELECT assignedto FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                       "sequenceid=1")
            .arg(phoneId));
    return agent == QLatin1String("ann") ? QStringLiteral("100") : QStringLiteral("102");
}

void TestDaemonDialerDbLoss::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QString timetable;
    for (int day = 0; day <= 7; ++day) {
        timetable += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, "
                                    "slot, fromtime, totime) VALUES (8, %1, 1, '00:00:00', '23:59:59')")
                         .arg(day);
    }
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                 "context, timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, "
                 "maxautoattendrate, queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (8, 1, 'Renewals', "
                 "'predictive', 'from-campaign', 20, 'Renewals <908>', 'welcome', 'aa-renewals', 60, 1.0, 64, 10, "
                 "5);\n"
                 // "error" is counted under notattended.
                 "INSERT INTO merovantis_campaign_maximums (campaignid, notattended) VALUES (8, 3);\n"
                 "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (8, 'ann'), "
                 "(8, 'bob');\n"
                 "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true), "
                 "('bob', 'x', true);\n"
                 "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
                 "('ann', 'from-internal', '100', 'available', 'login'), "
                 "('bob', 'from-internal', '102', 'available', 'login');\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                 "contactid) VALUES (8, 41, '600800041', 0), (8, 42, '600800042', 0), (8, 43, '600800043', 0);\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                 "firstincontact, nextphonetocall) VALUES (8, 41, 1, 'unassigned', 1, 0), "
                 "(8, 42, 1, 'unassigned', 1, 0)")
                 + timetable),
             qPrintable(m_db.lastError()));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    for (const QString& number : {QStringLiteral("600800041"), QStringLiteral("600800042")})
        QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 human").arg(number)),
                 QStringLiteral("dial %1: human").arg(number));
    // Phone 43's retry, when it is dialled, rings on.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600800043 silence")),
             QStringLiteral("dial 600800043: silence"));
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 2 user(s) in the list.")},
                                       startTimeout));
    QVERIFY(m_run->asterisk().play(m_run->env().root() + QStringLiteral("/registered.txt"),
                                   "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:25100\n\n"
                                   "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:25102\n\n"));
}

void TestDaemonDialerDbLoss::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonDialerDbLoss::callsAreTalking()
{
    QTRY_COMPARE_WITH_TIMEOUT(status(41, 1), QStringLiteral("assigned"), startTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(status(42, 1), QStringLiteral("assigned"), stepTimeout);
    for (const int phoneId : {41, 42}) {
        QTRY_VERIFY_WITH_TIMEOUT(!value(QStringLiteral("SELECT assignedto FROM merovantis_predictivedialer_phonestatus "
                                                       "WHERE phoneid=%1 AND sequenceid=1")
                                            .arg(phoneId))
                                      .isEmpty(),
                                 stepTimeout);
    }
    QVERIFY(peerOf(41) != peerOf(42));
    for (const int phoneId : {41, 42}) {
        QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer ") + peerOf(phoneId)),
                                  QStringLiteral("agent %1 answered").arg(peerOf(phoneId)), stepTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(status(phoneId, 1), QStringLiteral("inprocess"), stepTimeout);
    }
    // A row in flight that no dialer follows: nothing finishes it while the
    // database stays up.
    QVERIFY2(m_db.exec(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                      "sequenceid, status, firstincontact, nextphonetocall, launchdate) VALUES "
                                      "(8, 43, 1, 'inprocess', 1, 0, NOW())")),
             qPrintable(m_db.lastError()));
}

void TestDaemonDialerDbLoss::callEndingWhileTheServerIsDownIsWrittenOnce()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    const qsizetype before = daemon.seen();
    const QString peer = peerOf(41);
    QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    // At once, most likely before the daemon's connection test finds the
    // server gone: the first write meets the dead session.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup %1 16").arg(peer)),
             QStringLiteral("agent %1 hung up").arg(peer));
    QVERIFY(daemon.waitForLog({QStringLiteral("TempLog: PhoneId '41'. Status: 'COMPLETE'. HangUp.")}));
    QVERIFY(daemon.waitForLogFrom({QStringLiteral("Entered the state DatabaseLostState")}, before, stepTimeout) >= 0);

    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                               QStringLiteral("Predictive Dialer: Attempt phoneid 43 sequenceid 1 left 'inprocess' "
                                              "while the database was away, set to 'error'.")},
                              startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(status(41, 1), QStringLiteral("complete"), stepTimeout);
    QCOMPARE(status(43, 1), QStringLiteral("error"));
    // The stale row's retry, from the maximum for calls not attended.
    QTRY_VERIFY_WITH_TIMEOUT(!status(43, 2).isEmpty(), stepTimeout);
    QVERIFY(!value(QStringLiteral("SELECT hangupdate FROM merovantis_predictivedialer_phonestatus WHERE phoneid=41 "
                                  "AND sequenceid=1"))
                 .isEmpty());
}

void TestDaemonDialerDbLoss::callUpAcrossTheOutageIsNotTouched()
{
    DaemonProcess& daemon = m_run->daemon();
    QCOMPARE(status(42, 1), QStringLiteral("inprocess"));
    const QString peer = peerOf(42);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup %1 16").arg(peer)),
             QStringLiteral("agent %1 hung up").arg(peer));
    QTRY_COMPARE_WITH_TIMEOUT(status(42, 1), QStringLiteral("complete"), stepTimeout);

    // By now every write posted before phone 42's end has run: each attempt
    // was settled once, and only the stale one was retried.
    const QStringList lines = daemon.log();
    QCOMPARE(lines.filter(QStringLiteral("Predictive Dialer: Attempt phoneid ")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("TempLog: PhoneId '41'. Status:")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("TempLog: PhoneId '42'. Status:")).size(), 1);
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE phoneid IN "
                                  "(41, 42)")),
             2);
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE phoneid=43")),
             2);
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM merovantis_callback_sequence WHERE sourcephoneid=43")), 1);
    QCOMPARE(count(QStringLiteral("SELECT sum(attempts) FROM merovantis_phone_maximums WHERE phoneid=43")), 1);
    // The AMI session stayed up throughout.
    QCOMPARE(m_run->asterisk().lines().filter(QStringLiteral(": logged in")).size(), 1);
}

} // namespace tst_daemondialerdbloss

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondialerdbloss::TestDaemonDialerDbLoss)
#include "tst_daemondialerdbloss.moc"
